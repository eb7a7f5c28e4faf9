# Helpers that keep every folder's CMakeLists.txt short and alike.

set(ONDRIX_WARNINGS -Wall -Wextra)

# CMake 3.25 does not yet know how nvcc 12+ selects C++20; tell it.
if(ONDRIX_CUDA AND CMAKE_CUDA_COMPILER_ID STREQUAL "NVIDIA"
   AND CMAKE_CUDA_COMPILER_VERSION VERSION_GREATER_EQUAL 12.0
   AND NOT DEFINED CMAKE_CUDA20_STANDARD_COMPILE_OPTION)
    set(CMAKE_CUDA20_STANDARD_COMPILE_OPTION "-std=c++20")
    set(CMAKE_CUDA20_EXTENSION_COMPILE_OPTION "-std=c++20")
endif()

# Adds every immediate sub-folder of `parent` that has a CMakeLists.txt.
function(ondrix_add_subfolders parent)
    file(GLOB children RELATIVE ${CMAKE_SOURCE_DIR}/${parent} ${CMAKE_SOURCE_DIR}/${parent}/*)
    list(SORT children)
    foreach(child ${children})
        if(EXISTS ${CMAKE_SOURCE_DIR}/${parent}/${child}/CMakeLists.txt)
            add_subdirectory(${CMAKE_SOURCE_DIR}/${parent}/${child}
                             ${CMAKE_BINARY_DIR}/${parent}/${child})
        endif()
    endforeach()
endfunction()

# ondrix_library(name SOURCES ... [CUDA_SOURCES ...] [LINK ...])
# A static library whose include root is the repository root, so headers are
# included as "solver/Particle.h". CUDA_SOURCES are .cu files that include
# "platform/cuda/CudaCompat.h": with ONDRIX_CUDA they are real CUDA compiled
# by nvcc (one SASS target plus PTX) and the library links the CUDA runtime;
# otherwise they compile as C++ against the CPU device stand-in
# (ondrix_cuda_emulation), so every kernel also runs, and is tested, here.
# Host files of such a library include the same header and get the runtime
# that matches.
function(ondrix_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;CUDA_SOURCES;LINK" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES} ${ARG_CUDA_SOURCES})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${ONDRIX_WARNINGS}>)
    if(ARG_CUDA_SOURCES)
        if(ONDRIX_CUDA)
            set_source_files_properties(${ARG_CUDA_SOURCES} PROPERTIES LANGUAGE CUDA)
            set_target_properties(${name} PROPERTIES CUDA_SEPARABLE_COMPILATION OFF)
            target_compile_definitions(${name} PUBLIC ONDRIX_REAL_CUDA=1)
            target_compile_options(${name} PRIVATE
                $<$<COMPILE_LANGUAGE:CUDA>:-Xcompiler=-Wall,-Wextra --expt-relaxed-constexpr>)
            target_link_libraries(${name} PUBLIC CUDA::cudart)
        else()
            set_source_files_properties(${ARG_CUDA_SOURCES} PROPERTIES
                LANGUAGE CXX COMPILE_OPTIONS "-xc++")
            target_link_libraries(${name} PUBLIC ondrix_cuda_emulation)
        endif()
    endif()
    target_link_libraries(${name} PUBLIC ${ARG_LINK} Threads::Threads)
endfunction()

# ondrix_test(name SOURCES ... LINK ... [LABELS threads]): one GoogleTest binary
# per subsystem. Label "threads" marks binaries that the thread-sanitizer job runs.
function(ondrix_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LINK;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE ${ONDRIX_WARNINGS})
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
    # Tests make their fixtures' engine paths of native folders (solver/NativeFilePath.h).
    target_compile_definitions(${name} PRIVATE ONDRIX_NATIVE_FILE_PATHS)
    target_link_libraries(${name} PRIVATE ${ARG_LINK} GTest::gtest GTest::gtest_main
                                          Threads::Threads)
    # One label at most: the list would not survive the trip through the
    # discovered tests' property list. Test names carry the binary's name and
    # the case name each parameterised suite gives, never the printed value.
    set(properties TIMEOUT 900)
    if(ARG_LABELS)
        list(APPEND properties LABELS ${ARG_LABELS})
    endif()
    if("threads" IN_LIST ARG_LABELS)
        set_property(GLOBAL APPEND PROPERTY ONDRIX_THREAD_TESTS ${name})
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                         TEST_PREFIX "${name}." PROPERTIES ${properties})
endfunction()

# ondrix_bench(name SOURCES ... LINK ...): a Google Benchmark program.
function(ondrix_bench name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LINK" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE ${ONDRIX_WARNINGS})
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
    target_compile_definitions(${name} PRIVATE ONDRIX_NATIVE_FILE_PATHS)
    target_link_libraries(${name} PRIVATE ${ARG_LINK} benchmark::benchmark Threads::Threads)
endfunction()
