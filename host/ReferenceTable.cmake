# Keeps the parameter reference in host/README.md the same as what the host
# prints with --describe: MODE "update" writes it between the markers, MODE
# "check" fails when it differs or when a row of it says nothing in its last
# column (a parameter without a meaning, a key without one).
#   cmake -DHOST=<ondrix_host> -DREADME=<host/README.md> -DMODE=update|check -P ReferenceTable.cmake

set(begin_marker "<!-- begin: ondrix_host --describe -->\n")
set(end_marker "<!-- end: ondrix_host --describe -->")

execute_process(COMMAND "${HOST}" --describe
                OUTPUT_VARIABLE reference RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${HOST} --describe failed (${status}): ${errors}")
endif()

file(READ "${README}" text)
string(FIND "${text}" "${begin_marker}" begin_at)
string(FIND "${text}" "${end_marker}" end_at)
if(begin_at EQUAL -1 OR end_at EQUAL -1 OR end_at LESS begin_at)
    message(FATAL_ERROR "${README} lacks the markers of the parameter reference")
endif()
string(LENGTH "${begin_marker}" begin_length)
math(EXPR table_at "${begin_at} + ${begin_length}")
math(EXPR table_length "${end_at} - ${table_at}")
string(SUBSTRING "${text}" ${table_at} ${table_length} table)

if(MODE STREQUAL "check")
    # Each match starts where its row starts (a row is one line); the list
    # of matches puts its separator after each row's line end.
    string(REGEX MATCHALL "[^\n]*\\|  \\|\n" undescribed "${reference}")
    if(undescribed)
        string(REPLACE "\n;" "\n    " rows "${undescribed}")
        message(FATAL_ERROR "`ondrix_host --describe` leaves these rows without a meaning; give "
                            "each its description in the descriptor:\n    ${rows}")
    endif()
    if(NOT table STREQUAL reference)
        message(FATAL_ERROR "The parameter reference in ${README} differs from `ondrix_host "
                            "--describe`; regenerate it with: cmake --build --preset release "
                            "--target host_reference")
    endif()
elseif(MODE STREQUAL "update")
    string(SUBSTRING "${text}" 0 ${table_at} before)
    string(SUBSTRING "${text}" ${end_at} -1 after)
    file(WRITE "${README}" "${before}${reference}${after}")
else()
    message(FATAL_ERROR "MODE is update or check")
endif()
