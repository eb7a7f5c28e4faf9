// The log (--log) follows the rule of every file the host writes: whatever
// is not a file, a link to one, nothing yet or a named pipe somebody reads
// is refused by what it is before anything runs, and stays as it was; a
// link to a file is written through, and the link stays.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/host/FourFrameTank.h"
#include "tests/host/HostProgram.h"
#include "tests/host/SpecialEntry.h"

namespace {

namespace fs = std::filesystem;

constexpr int kTimeLimitSeconds = 60;

// A tank of four frames whose cache goes beside "scene.max".
const std::string kTankScene = hosttest::FourFrameTankScene(
    hosttest::kBesideTheSceneFile, "", R"({ "command": "simulate", "node": "Tank" })");

std::string Contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

enum class LogEntry { kFolder, kSocket, kDeviceLink, kLinkToNothing, kLinkLoop };

struct RefusedCase {
    const char* name;
    LogEntry entry;
    const char* found;  // what the refusal names
};

void PrintTo(const RefusedCase& c, std::ostream* out) {
    *out << c.name;
}

// Puts `entry` at `at`; a link that leads nowhere names "missing.log" beside it.
void MakeEntry(LogEntry entry, const fs::path& at) {
    switch (entry) {
        case LogEntry::kFolder:
            hosttest::MakeSpecialEntry(hosttest::SpecialEntry::kFolder, at);
            break;
        case LogEntry::kSocket:
            hosttest::MakeSpecialEntry(hosttest::SpecialEntry::kSocket, at);
            break;
        case LogEntry::kDeviceLink:
            hosttest::MakeSpecialEntry(hosttest::SpecialEntry::kDeviceLink, at);
            break;
        case LogEntry::kLinkToNothing:
            fs::create_symlink(at.parent_path() / "missing.log", at);
            break;
        case LogEntry::kLinkLoop:
            fs::create_symlink(at.parent_path() / "loop.log", at);
            fs::create_symlink(at, at.parent_path() / "loop.log");
            break;
    }
}

class HostLogRefusedTest : public testing::TestWithParam<RefusedCase> {};

TEST_P(HostLogRefusedTest, ByWhatStandsThereBeforeAnythingRuns) {
    const RefusedCase& c = GetParam();
    hosttest::HostScratch scratch(std::string("log_refused_") + c.name);
    const fs::path log = scratch.Folder() / "run.log";
    MakeEntry(c.entry, log);
    const fs::file_type before = fs::symlink_status(log).type();
    const std::string scene = scratch.Write("scene.json", kTankScene);

    const hosttest::HostRun run =
        scratch.Run("--log " + log.string() + " " + scene, "", kTimeLimitSeconds);

    ASSERT_NE(run.status, 124) << "the host waited on its log";
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find("ondrix_host: --log '" + scratch.Folder().string().substr(0, 20)),
              std::string::npos)
        << run.output;
    const std::string refusal =
        std::string("cannot be opened for writing: it is ") + c.found + ", not a file";
    EXPECT_NE(run.output.find(refusal), std::string::npos) << refusal << "\n" << run.output;
    EXPECT_EQ(fs::symlink_status(log).type(), before);
    EXPECT_FALSE(fs::exists(scratch.Folder() / "missing.log")) << "the log made a link's target";
    EXPECT_FALSE(fs::exists(scratch.Folder() / "Ondrix_Cache")) << "the scene ran";
}

INSTANTIATE_TEST_SUITE_P(
    Entries, HostLogRefusedTest,
    testing::Values(RefusedCase{"Folder", LogEntry::kFolder, "a folder"},
                    RefusedCase{"Socket", LogEntry::kSocket, "a socket"},
                    RefusedCase{"Device", LogEntry::kDeviceLink, "a device"},
                    RefusedCase{"LinkThatLeadsNowhere", LogEntry::kLinkToNothing,
                                "a link that leads nowhere"},
                    RefusedCase{"LinkLoop", LogEntry::kLinkLoop, "a loop of links"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// Named as the application's paths are, with backslashes.
TEST(HostLogFileTest, ALinkToAFileIsWrittenThroughAndStays) {
    hosttest::HostScratch scratch("log_link");
    scratch.Write("kept.log", "an earlier line\n");
    fs::create_directories(scratch.Folder() / "logs");
    fs::create_symlink(scratch.Folder() / "kept.log", scratch.Folder() / "logs" / "link.log");
    const std::string windowsText = scratch.Folder().string() + "\\logs\\link.log";
    const std::string scene = scratch.Write("scene.json", kTankScene);

    const hosttest::HostRun run =
        scratch.Run("--log '" + windowsText + "' " + scene, "", kTimeLimitSeconds);
    // A host that took the text for a file name made that file.
    std::error_code ignored;
    fs::remove(fs::path(windowsText), ignored);

    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(fs::is_symlink(scratch.Folder() / "logs" / "link.log"));
    const std::string log = Contents(scratch.Folder() / "kept.log");
    EXPECT_EQ(log.rfind("an earlier line\n", 0), 0u) << log;
    EXPECT_NE(log.find("info [Ondrix] Ondrix Perf (4 frames)"), std::string::npos) << log;
}

}  // namespace
