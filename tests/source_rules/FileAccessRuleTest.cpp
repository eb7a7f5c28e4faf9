// The path rule, over every source of the engine, the plug-in, the host and
// the platform stand-ins: the plug-in's paths are Windows texts, which only
// FileSystemPath turns into the engine's df::FilePath (the compiler sees to
// that: no other code can make one of a text), and only the engine's file
// functions open, test, list, move or remove a df::FilePath. This test keeps
// the other doors shut: no source reaches the file system on its own (a
// stream, std::filesystem, the C library, POSIX, the Windows C runtime or the
// Windows API would take a text as it stands), apart from the few files on
// the list below that implement those functions or stand in for the system.
//
// Tests and benchmarks are not read: they make their fixtures and look at
// what landed on disk with the standard library on purpose, apart from the
// functions they test, and they make engine paths of their native folders
// with NativeFilePath, which no other code may include.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/source_rules/FileAccessScan.h"

namespace {

namespace fs = std::filesystem;

// A file or a folder ("platform/win32/") of sources, and why they may.
struct Allowed {
    const char* start;  // of the paths from the repository root
    const char* why;
};

// The sources that reach the file system themselves, each because it must.
const Allowed kReachFiles[] = {
    {"solver/FileOperations.", "the engine's tests, listings, renames, removals and stamps"},
    {"solver/FileKind.", "the engine's look at what stands at a path, without opening it"},
    {"solver/InputFile.", "the engine's reader"},
    {"solver/DurableFile.", "the engine's writer: write, flush and rename into place"},
    {"simulator/FileReplacing.",
     "the plug-in's replace of a user's file moves the staged copy with the platform's retrying "
     "move, which waits out Windows' sharing refusals"},
    {"platform/win32/",
     "the stand-in of Windows is the system itself: its file API, shell and memory report, and "
     "Windows' rule for path texts, which lists folders to match names in any case"},
    {"platform/max/Interface.", "the application stand-in writes its own log file"},
};

// The sources that name the maker of engine paths from native texts.
const Allowed kNativePathFiles[] = {
    {"solver/FilePath.h", "makes the maker a friend of the path"},
    {"solver/NativeFilePath.h", "the maker itself, for tests and benchmarks"},
};

bool IsSource(const fs::path& file) {
    static const std::set<std::string> kExtensions = {".c",   ".cc", ".cpp", ".cu",
                                                      ".cuh", ".h",  ".hpp", ".inl"};
    return kExtensions.count(file.extension().string()) != 0;
}

// Every source of every folder of code, by its path from the repository root
// ("solver/FileOperations.cpp"). A folder of code is one that builds (it has a
// CMakeLists.txt); tests and benchmarks are left out, as said above.
const std::map<std::string, std::string>& CodeFiles() {
    static const std::map<std::string, std::string> files = [] {
        std::map<std::string, std::string> read;
        const fs::path root = ONDRIX_SOURCE_DIR;
        for (const fs::directory_entry& folder : fs::directory_iterator(root)) {
            const std::string name = folder.path().filename().string();
            if (!folder.is_directory() || name == "tests" || name == "bench" ||
                !fs::exists(folder.path() / "CMakeLists.txt"))
                continue;
            for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
                if (!entry.is_regular_file() || !IsSource(entry.path()))
                    continue;
                std::ifstream in(entry.path(), std::ios::binary);
                std::ostringstream text;
                text << in.rdbuf();
                read[entry.path().lexically_relative(root).generic_string()] = text.str();
            }
        }
        return read;
    }();
    return files;
}

// Fails for every finding outside the allowed files and for every allowed
// file that has none (it no longer needs to be on the list).
template <size_t N, typename Find>
void ExpectFindingsOnlyIn(const Allowed (&allowed)[N], Find find, const char* rule) {
    std::map<std::string, bool> used;
    for (const Allowed& entry : allowed)
        used[entry.start] = false;
    for (const auto& source : CodeFiles()) {
        const std::string& file = source.first;
        const std::vector<rules::Finding> found = find(source.second);
        const auto listed = std::find_if(used.begin(), used.end(), [&file](const auto& entry) {
            return file.compare(0, entry.first.size(), entry.first) == 0;
        });
        if (listed != used.end()) {
            listed->second = listed->second || !found.empty();
            continue;
        }
        for (const rules::Finding& finding : found)
            ADD_FAILURE() << file << ":" << finding.line << ": " << finding.name << ": " << rule;
    }
    for (const auto& [start, seen] : used) {
        EXPECT_TRUE(seen) << start << "* is on the list but no longer " << rule
                          << ": take it off the list";
    }
}

TEST(FileAccessRuleTest, EveryFolderOfCodeIsRead) {
    std::set<std::string> folders;
    for (const auto& entry : CodeFiles())
        folders.insert(entry.first.substr(0, entry.first.find('/')));
    for (const char* folder : {"solver", "surface", "gpu", "ocean", "effects", "render",
                               "simulator", "entry", "host", "platform"})
        EXPECT_EQ(folders.count(folder), 1u) << folder;
    EXPECT_GT(CodeFiles().size(), 500u);
}

TEST(FileAccessRuleTest, OnlyTheFileFunctionsAndTheSystemStandInsReachFiles) {
    ExpectFindingsOnlyIn(kReachFiles, rules::FileSystemReaches,
                         "reaches the file system past the engine's file functions");
}

TEST(FileAccessRuleTest, NoCodeMakesEnginePathsOfNativeTexts) {
    ExpectFindingsOnlyIn(kNativePathFiles, rules::NativePathMakers,
                         "makes engine paths of native texts, which only tests may do");
}

}  // namespace
