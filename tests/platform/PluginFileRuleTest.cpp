// The plug-in's paths are Windows texts, and the file system takes them only
// through FileSystemPath. The engine's file functions take df::FilePath, so
// the compiler refuses a text there; this test keeps the other door shut: no
// source of the plug-in reaches the file system through the standard
// library's or the C library's own calls, which would take a text as it
// stands (the Windows API stand-in converts what it is given).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

TEST(PluginFileRuleTest, PluginSourcesReachFilesOnlyThroughThePathConversion) {
    const char* const folders[] = {"effects", "entry",     "gpu",      "ocean",
                                   "render",  "resources", "simulator"};
    const char* const forbidden[] = {"std::filesystem", "<filesystem>", "<fstream>", "fopen",
                                     "ifstream",        "ofstream",     "::unlink(", "::rename(",
                                     "std::rename(",    "::open(",      "_wremove",  "_wrename"};
    size_t files = 0;
    std::vector<std::string> found;
    for (const char* folder : folders) {
        for (const auto& entry :
             fs::recursive_directory_iterator(fs::path(ONDRIX_SOURCE_DIR) / folder)) {
            const std::string extension = entry.path().extension().string();
            if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h" &&
                                             extension != ".cu" && extension != ".cuh"))
                continue;
            ++files;
            std::ifstream in(entry.path());
            std::string line;
            for (int number = 1; std::getline(in, line); ++number) {
                for (const char* token : forbidden) {
                    if (line.find(token) != std::string::npos)
                        found.push_back(
                            entry.path().lexically_relative(ONDRIX_SOURCE_DIR).string() + ":" +
                            std::to_string(number) + ": " + token);
                }
            }
        }
    }
    EXPECT_GT(files, 100u);
    for (const std::string& place : found)
        ADD_FAILURE() << place;
}

}  // namespace
