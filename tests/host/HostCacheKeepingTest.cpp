// A user's cache through the host program. A re-run whose writes fail (here
// a limit on the size of the files the host may write, which fails a write
// as a full disk does) keeps every frame of the earlier run it could not
// replace, names them with the system's reason and fails, and says where
// the frames are only for those it wrote; a re-run over a shorter range says
// that the earlier frames beyond it remain; a scene simulated before it had a file
// reopens with its cache once saved, and so does one saved that way before
// its file named the folder the cache moved to; and only our own files are
// removed or replaced: a named pipe, a socket or a link to a device at a
// frame path stays as it is, a write aimed at a link goes through it, and a
// log target that cannot be opened at once is refused, never waited on.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "tests/host/HostProgram.h"
#include "tests/host/QuadFrame.h"
#include "tests/host/SpecialEntry.h"

namespace {

namespace fs = std::filesystem;

// Far more than any of these runs takes; a host that waits is stopped.
constexpr int kTimeLimitSeconds = 60;

// Fails every write of a file above 8 kB (the size is counted in blocks of
// 512 bytes) while what the host prints still fits.
const char* const kWritesFail = "trap '' XFSZ; ulimit -f 16;";

std::string Contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file of a folder by name, with its content.
std::map<std::string, std::string> FilesIn(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files[entry.path().filename().string()] = Contents(entry.path());
    return files;
}

void ExpectPrinted(const hosttest::HostRun& run, const std::string& text) {
    EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n" << run.output;
}

// A tank of four frames whose cache goes to its default place beside the
// scene file "scene.max": Ondrix_Cache/scene/Tank_####.qkc. With `lateFlow`
// its source flows only from frame 3 on, so that frames 0-2 are empty (72
// bytes) and frame 3 far larger than the limit of kWritesFail.
std::string TankScene(bool gpu, const std::string& commands, bool lateFlow = false) {
    return std::string(R"({
  "scene": { "frameRate": 30, "units": { "type": "centimeters", "scale": 1.0 },
             "animationRange": [0, 3], "filePath": "scene.max" },
  "nodes": [
    { "name": "Tank", "class": "QK_LiquidSimulator",
      "params": { "size_x": 40.0, "size_y": 40.0, "size_z": 40.0, "cell_size": 4.0,
                  "end_frame": 3, "use_cuda": )") +
           (gpu ? "true" : "false") + R"(, "sources": ["Dam"] } },
    { "name": "Dam", "class": "QK_LiquidSource", "transform": { "position": [0, 0, 10] },
      "params": { "shape": 1, "size": 16.0)" +
           (lateFlow ? R"(, "flow": { "keys": [ { "frame": 2, "value": 0.0 },
                                               { "frame": 3, "value": 1.0 } ] })"
                     : "") +
           R"( } }
  ],
  "commands": [ )" +
           commands + R"( ]
})";
}

const char* const kSimulateTank = R"({ "command": "simulate", "node": "Tank" })";

struct DeviceCase {
    const char* name;
    bool gpu;
};

void PrintTo(const DeviceCase& c, std::ostream* out) {
    *out << c.name;
}

class HostReRunTest : public testing::TestWithParam<DeviceCase> {};

TEST_P(HostReRunTest, AReRunThatCannotWriteKeepsEveryFrameOfTheEarlierRun) {
#if defined(__SANITIZE_THREAD__)
    // A frame on the device stand-in is millions of fiber switches, which the
    // thread checker's host program does not get through in the time a test
    // has; the run's writers meet in the simulator's tests, and release and
    // the address checker run this row.
    if (GetParam().gpu)
        GTEST_SKIP();
#endif
    hosttest::HostScratch scratch(std::string("rerun_") + GetParam().name);
    const std::string scene = scratch.Write("scene.json", TankScene(GetParam().gpu, kSimulateTank));
    const std::string device = GetParam().gpu ? "--emulated-cuda-devices " : "";
    // The sanitizer builds run the emulated kernels many times slower.
    const int limit = GetParam().gpu ? 900 : kTimeLimitSeconds;
    const fs::path cache = scratch.Folder() / "Ondrix_Cache" / "scene";
    ASSERT_EQ(scratch.Run(device + scene, "", limit).status, 0);
    const std::map<std::string, std::string> earlier = FilesIn(cache);
    ASSERT_EQ(earlier.size(), 4u);

    const hosttest::HostRun run = scratch.Run(device + scene, kWritesFail, limit);

    EXPECT_EQ(run.status, 1) << run.output;
    ExpectPrinted(run, "frames 0-3 are from the earlier run");
    ExpectPrinted(run, "3 frames in a row could not be written to the cache (the last: \"");
    ExpectPrinted(run, "\"): file too large");
    EXPECT_EQ(run.output.find("simulate Tank: cache"), std::string::npos)
        << "this run wrote no frame\n"
        << run.output;
    EXPECT_EQ(FilesIn(cache), earlier) << "every frame of the earlier run is there as it was";
}

INSTANTIATE_TEST_SUITE_P(Devices, HostReRunTest,
                         testing::Values(DeviceCase{"Cpu", false}, DeviceCase{"EmulatedGpu", true}),
                         [](const testing::TestParamInfo<DeviceCase>& info) {
                             return std::string(info.param.name);
                         });

// One frame that cannot be written, among frames that are: the run fails,
// keeps the earlier run's copy of that frame, names it with the system's
// reason, and says which frames it wrote.
TEST(HostCacheKeepingTest, AReRunThatCannotWriteOneFrameKeepsItsEarlierCopy) {
    hosttest::HostScratch scratch("rerun_one");
    const std::string scene = scratch.Write("scene.json", TankScene(false, kSimulateTank, true));
    const fs::path cache = scratch.Folder() / "Ondrix_Cache" / "scene";
    ASSERT_EQ(scratch.Run(scene, "", kTimeLimitSeconds).status, 0);
    const std::map<std::string, std::string> earlier = FilesIn(cache);
    ASSERT_EQ(earlier.size(), 4u);
    ASSERT_GT(earlier.at("Tank_0003.qkc").size(), 16u * 512) << "frame 3 is to fail alone";

    const hosttest::HostRun run = scratch.Run(scene, kWritesFail, kTimeLimitSeconds);

    EXPECT_EQ(run.status, 1) << run.output;
    ExpectPrinted(run, "frame 3 could not be written to the cache: file too large");
    ExpectPrinted(run, "frame 3 is from the earlier run");
    ExpectPrinted(run, "simulate Tank: cache " + (cache / "Tank_####.qkc").string() +
                           " (only frames 0-2 written)");
    EXPECT_EQ(FilesIn(cache), earlier) << "frame 3 of the earlier run is there as it was";
}

// A re-run over a shorter range is no part of the earlier frames beyond it:
// they stay, and its summary says so.
TEST(HostCacheKeepingTest, AReRunOverAShorterRangeSaysTheEarlierFramesBeyondItRemain) {
    hosttest::HostScratch scratch("rerun_shorter");
    const std::string scene = scratch.Write(
        "scene.json",
        TankScene(false, std::string(kSimulateTank) +
                             R"(, { "command": "set", "node": "Tank", "param": "end_frame",
                                    "value": 1 }, )" +
                             kSimulateTank));
    const fs::path cache = scratch.Folder() / "Ondrix_Cache" / "scene";

    const hosttest::HostRun run = scratch.Run(scene, "", kTimeLimitSeconds);

    EXPECT_EQ(run.status, 0) << run.output;
    ExpectPrinted(run,
                  "Ondrix: frames 2-3 of an earlier run remain beyond this run's range (0-1).");
    EXPECT_EQ(FilesIn(cache).size(), 4u);
}

TEST(HostCacheKeepingTest, AWakeReRunThatCannotWriteKeepsTheEarlierWakeAndFails) {
    hosttest::HostScratch scratch("rerun_wake");
    const std::string sample = scratch.CopySample("ocean_boat.json");
    const std::string temporary = "TMPDIR='" + scratch.Folder().string() + "' ";
    const fs::path cache = scratch.Folder() / "Ondrix_Cache" / "ocean_boat";
    // The sample's thirteen wake frames take the sanitizer builds a while.
    constexpr int kWakeLimitSeconds = 300;
    ASSERT_EQ(scratch.Run(sample, temporary, kWakeLimitSeconds).status, 0);
    const std::map<std::string, std::string> earlier = FilesIn(cache);
    ASSERT_EQ(earlier.size(), 13u);

    const hosttest::HostRun run =
        scratch.Run(sample, std::string(kWritesFail) + temporary, kWakeLimitSeconds);

    EXPECT_EQ(run.status, 1) << run.output;
    ExpectPrinted(run, "the ocean wake run failed: Ondrix Ocean Wake failed: ");
    ExpectPrinted(run, "wake frames 0-12 hold files of the earlier run");
    EXPECT_EQ(FilesIn(cache), earlier) << "every wake frame of the earlier run is there as it was";
}

// A scene that had no file simulates into the temporary folder; its save
// moves the frames beside it, and the saved file names where they went.
TEST(HostCacheKeepingTest, ASceneSavedAfterSimulatingReopensWithItsCache) {
    hosttest::HostScratch scratch("saved_after");
    const fs::path temporary = scratch.Folder() / "temporary";
    fs::create_directories(temporary);
    const std::string environment = "TMPDIR='" + temporary.string() + "'";
    const std::string scene = scratch.Write("unsaved.json", R"({
  "scene": { "frameRate": 30, "units": { "type": "centimeters", "scale": 1.0 },
             "animationRange": [0, 2] },
  "nodes": [
    { "name": "Tank", "class": "QK_LiquidSimulator",
      "params": { "size_x": 40.0, "size_y": 40.0, "size_z": 40.0, "cell_size": 4.0,
                  "end_frame": 2, "sources": ["Dam"] } },
    { "name": "Dam", "class": "QK_LiquidSource", "transform": { "position": [0, 0, 10] },
      "params": { "shape": 1, "size": 10.0 } }
  ],
  "commands": [
    { "command": "simulate", "node": "Tank" },
    { "command": "save", "path": "saved.json" }
  ]
})");
    ASSERT_EQ(scratch.Run(scene, environment, kTimeLimitSeconds).status, 0);
    EXPECT_TRUE(fs::exists(scratch.Folder() / "Ondrix_Cache" / "saved" / "Tank_0002.qkc"));

    const hosttest::HostRun reopened = scratch.Run(
        "--no-commands --run '{\"command\": \"load\", \"path\": \"saved.json\"}' --run "
        "'{\"command\": \"render\", \"frame\": 2, \"file\": \"tank.png\", \"width\": 64, "
        "\"height\": 48}' " +
            scratch.Folder().string() + "/saved.json",
        environment, kTimeLimitSeconds);

    EXPECT_EQ(reopened.status, 0) << reopened.output;
    ExpectPrinted(reopened, "render: frame 2, 1 primitive(s)");
}

// A scene saved that way before its file named the cache's new folder: its
// `output` is the unsaved scene's temporary folder (as the real target
// spells it), long gone, and the frames lie in the scene's cache folder.
TEST(HostCacheKeepingTest, AnEarlierSaveNamingAGoneTemporaryFolderFindsItsFrames) {
    hosttest::HostScratch scratch("saved_before");
    ASSERT_TRUE(
        hosttest::WriteQuadFrame(scratch.Folder() / "Ondrix_Cache" / "shot" / "Tank_0003.qkc"));
    scratch.Write("shot.json", R"({
  "format": 1,
  "scene": { "frameRate": 30, "units": { "type": "centimeters", "scale": 1.0 },
             "animationRange": [0, 10], "frame": 0 },
  "nodes": [
    { "id": 0, "name": "Tank", "class": "QK_LiquidSimulator",
      "params": { "size_x": 60.0, "size_y": 40.0, "size_z": 40.0, "cache_name": "Tank",
                  "output": "C:\\Users\\Ann\\AppData\\Local\\Temp\\Ondrix_Cache\\Unsaved_4242_86731_1" } }
  ]
})");

    const hosttest::HostRun run = scratch.Run(
        "--verbose --run '{\"command\": \"load\", \"path\": \"" +
            (scratch.Folder() / "shot.json").string() +
            "\"}' --run '{\"command\": \"render\", \"frame\": 3, \"file\": \"" +
            (scratch.Folder() / "shot.png").string() + "\", \"width\": 64, \"height\": 48}'",
        "", kTimeLimitSeconds);

    EXPECT_EQ(run.status, 0) << run.output;
    ExpectPrinted(run, "render: frame 3, 1 primitive(s)");
    ExpectPrinted(run, "Unsaved_4242_86731_1\", which is gone");
}

using hosttest::SpecialEntry;

const char* KindText(SpecialEntry entry) {
    switch (entry) {
        case SpecialEntry::kPipe:
            return "a named pipe";
        case SpecialEntry::kFolder:
            return "a folder";
        case SpecialEntry::kSocket:
            return "a socket";
        case SpecialEntry::kDeviceLink:
            break;
    }
    return "a device";
}

struct NotOursCase {
    const char* name;
    SpecialEntry entry;
    bool wake;      // at the wake's frame 2, else at the tank's
    bool clearing;  // clearCache / clearOceanWake, else a run
};

void PrintTo(const NotOursCase& c, std::ostream* out) {
    *out << c.name;
}

const char* const kSea = R"({ "name": "Sea", "class": "QK_Ocean",
    "params": { "angular_segs": 16, "radial_rings": 16, "outer_radius": 500.0,
                "detail_radius": 400.0, "wake_res": 0, "start_frame": 0, "end_frame": 3,
                "range_set": true } })";

class HostNotOurFileTest : public testing::TestWithParam<NotOursCase> {};

TEST_P(HostNotOurFileTest, IsLeftAsItIsAndNamed) {
    const NotOursCase& c = GetParam();
    // A short folder: a socket's path has room for 107 characters.
    hosttest::HostScratch scratch("notours_" + std::to_string(int(c.entry)) + (c.wake ? "w" : "l") +
                                  (c.clearing ? "c" : "r"));
    const fs::path cache = scratch.Folder() / "Ondrix_Cache" / "scene";
    const std::string file = c.wake ? "Sea_wake_0002.qkwake" : "Tank_0002.qkc";
    const std::string other = c.wake ? "Sea_wake_0001.qkwake" : "Tank_0001.qkc";
    if (c.clearing)
        scratch.Write("Ondrix_Cache/scene/" + other, "an earlier frame");
    hosttest::MakeSpecialEntry(c.entry, cache / file);
    std::string commands;
    if (c.wake && c.clearing)
        commands = R"({ "command": "call", "interface": "ondrix", "function": "clearOceanWake",
                        "args": ["Sea"] })";
    else if (c.wake)
        commands = R"({ "command": "call", "interface": "ondrix", "function": "simulateOceanWake",
                        "args": ["Sea"] },
                      { "command": "waitUntil", "equals": false,
                        "call": { "interface": "ondrix", "function": "isOceanSimulating" } })";
    else if (c.clearing)
        commands = R"({ "command": "call", "interface": "ondrix", "function": "clearCache",
                        "args": ["Tank"], "expect": true })";
    else
        commands = kSimulateTank;
    std::string scene = TankScene(false, commands);
    if (c.wake)
        scene.replace(scene.find(R"({ "name": "Tank")"), 0, std::string(kSea) + ",\n    ");
    const hosttest::HostRun run =
        scratch.Run("--verbose " + scratch.Write("scene.json", scene), "", kTimeLimitSeconds);

    ASSERT_NE(run.status, 124) << "the host waited on " << file;
    // A frame the run could not write leaves its cache incomplete.
    EXPECT_EQ(run.status, c.clearing ? 0 : 1) << run.output;
    ExpectPrinted(run, file + "\" is " + KindText(c.entry) + ", not a file; it was left as it is");
    if (!c.clearing)
        ExpectPrinted(run, c.wake ? "and the wake frame was not written"
                                  : "and the frame was not "
                                    "written");
    EXPECT_EQ(fs::symlink_status(cache / file).type(), hosttest::EntryTypeOf(c.entry));
    // The frames around it: written by the run, removed by the clearing.
    EXPECT_EQ(fs::exists(cache / other), !c.clearing);
}

const NotOursCase kNotOurs[] = {
    {"PipeAtAFrameARunWrites", SpecialEntry::kPipe, false, false},
    {"SocketAtAFrameARunWrites", SpecialEntry::kSocket, false, false},
    {"DeviceLinkAtAFrameARunWrites", SpecialEntry::kDeviceLink, false, false},
    {"PipeAtAFrameClearCacheRemoves", SpecialEntry::kPipe, false, true},
    {"SocketAtAFrameClearCacheRemoves", SpecialEntry::kSocket, false, true},
    {"DeviceLinkAtAFrameClearCacheRemoves", SpecialEntry::kDeviceLink, false, true},
    {"PipeAtAWakeFrameARunWrites", SpecialEntry::kPipe, true, false},
    {"DeviceLinkAtAWakeFrameClearOceanWakeRemoves", SpecialEntry::kDeviceLink, true, true},
    {"SocketAtAWakeFrameClearOceanWakeRemoves", SpecialEntry::kSocket, true, true},
};

INSTANTIATE_TEST_SUITE_P(Entries, HostNotOurFileTest, testing::ValuesIn(kNotOurs),
                         [](const testing::TestParamInfo<NotOursCase>& info) {
                             return std::string(info.param.name);
                         });

// A save and a frame write aimed at a symbolic link to a file go through
// it: the file gets the new content and the link stays. A link that leads
// nowhere or into a loop is refused by name and stays as it was.
TEST(HostCacheKeepingTest, ASaveThroughALinkWritesTheFileItNames) {
    hosttest::HostScratch scratch("link_save");
    scratch.Write("kept/real.json", "an earlier scene");
    fs::create_symlink(scratch.Folder() / "kept" / "real.json", scratch.Folder() / "saved.json");
    const std::string scene = scratch.Write(
        "scene.json", TankScene(false, R"({ "command": "save", "path": "saved.json" })"));

    const hosttest::HostRun run = scratch.Run(scene, "", kTimeLimitSeconds);

    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(fs::is_symlink(scratch.Folder() / "saved.json"));
    EXPECT_NE(Contents(scratch.Folder() / "kept" / "real.json").find("QK_LiquidSimulator"),
              std::string::npos);
    EXPECT_EQ(
        std::distance(fs::directory_iterator(scratch.Folder() / "kept"), fs::directory_iterator()),
        1)
        << "nothing is left beside the file";
}

TEST(HostCacheKeepingTest, AFrameWrittenThroughALinkLandsInTheFileItNames) {
    hosttest::HostScratch scratch("link_frame");
    scratch.Write("far/Tank_0002.qkc", "an earlier frame");
    fs::create_directories(scratch.Folder() / "Ondrix_Cache" / "scene");
    fs::create_symlink(scratch.Folder() / "far" / "Tank_0002.qkc",
                       scratch.Folder() / "Ondrix_Cache" / "scene" / "Tank_0002.qkc");
    const std::string scene = scratch.Write("scene.json", TankScene(false, kSimulateTank));

    const hosttest::HostRun run = scratch.Run(scene, "", kTimeLimitSeconds);

    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(fs::is_symlink(scratch.Folder() / "Ondrix_Cache" / "scene" / "Tank_0002.qkc"));
    EXPECT_EQ(Contents(scratch.Folder() / "far" / "Tank_0002.qkc").rfind("DFCACHE1", 0), 0u);
}

struct BadLinkCase {
    const char* name;
    const char* leadsTo;  // from the scene's folder
    const char* refusal;
};

void PrintTo(const BadLinkCase& c, std::ostream* out) {
    *out << c.name;
}

class HostBadLinkTest : public testing::TestWithParam<BadLinkCase> {};

TEST_P(HostBadLinkTest, IsRefusedByNameAndStays) {
    const BadLinkCase& c = GetParam();
    hosttest::HostScratch scratch(std::string("link_") + c.name);
    fs::create_symlink(scratch.Folder() / c.leadsTo, scratch.Folder() / "saved.json");
    // The far end of a loop leads back.
    fs::create_symlink(scratch.Folder() / "saved.json", scratch.Folder() / "loop.json");
    const std::string scene = scratch.Write(
        "scene.json", TankScene(false, R"({ "command": "save", "path": "saved.json" })"));

    const hosttest::HostRun run = scratch.Run(scene, "", kTimeLimitSeconds);

    EXPECT_EQ(run.status, 1) << run.output;
    ExpectPrinted(run, std::string("saved.json: it is ") + c.refusal + ", not a file");
    EXPECT_TRUE(fs::is_symlink(scratch.Folder() / "saved.json"));
    EXPECT_EQ(fs::read_symlink(scratch.Folder() / "saved.json"), scratch.Folder() / c.leadsTo);
    EXPECT_FALSE(fs::exists(scratch.Folder() / "missing.json"));
}

INSTANTIATE_TEST_SUITE_P(
    Links, HostBadLinkTest,
    testing::Values(BadLinkCase{"ThatLeadsNowhere", "missing.json", "a link that leads nowhere"},
                    BadLinkCase{"InALoop", "loop.json", "a loop of links"}),
    [](const testing::TestParamInfo<BadLinkCase>& info) { return std::string(info.param.name); });

// The log opens at once or is refused: a named pipe that nobody reads is
// never waited on, and a pipe that is read or a file get every entry.
TEST(HostLogTargetTest, ANamedPipeThatNobodyReadsIsRefusedAtOnce) {
    hosttest::HostScratch scratch("log_unread");
    ASSERT_EQ(::mkfifo((scratch.Folder() / "log.pipe").c_str(), 0644), 0);
    const std::string scene = scratch.Write("scene.json", TankScene(false, kSimulateTank));

    const hosttest::HostRun run = scratch.Run(
        "--log " + (scratch.Folder() / "log.pipe").string() + " " + scene, "", kTimeLimitSeconds);

    ASSERT_NE(run.status, 124) << "the host waited for a reader of its log";
    EXPECT_EQ(run.status, 2) << run.output;
    ExpectPrinted(run, "ondrix_host: --log '" + scratch.Folder().string().substr(0, 20));
    ExpectPrinted(run, "cannot be opened for writing: it is a named pipe that nobody reads");
    EXPECT_FALSE(fs::exists(scratch.Folder() / "Ondrix_Cache")) << "nothing ran";
}

TEST(HostLogTargetTest, APipeThatIsReadAndAFileGetTheLog) {
    hosttest::HostScratch scratch("log_read");
    const fs::path pipe = scratch.Folder() / "log.pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    scratch.Write("log.txt", "an earlier line\n");
    const std::string scene = scratch.Write("scene.json", TankScene(false, kSimulateTank));

    const hosttest::HostRun toPipe =
        scratch.Run("--log " + pipe.string() + " " + scene, "", kTimeLimitSeconds);
    const hosttest::HostRun toFile = scratch.Run(
        "--log " + (scratch.Folder() / "log.txt").string() + " " + scene, "", kTimeLimitSeconds);

    EXPECT_EQ(toPipe.status, 0) << toPipe.output;
    EXPECT_EQ(toFile.status, 0) << toFile.output;
    char buffer[65536];
    const ssize_t read = ::read(reader, buffer, sizeof buffer);
    ::close(reader);
    ASSERT_GT(read, 0);
    EXPECT_NE(std::string(buffer, size_t(read)).find("info [Ondrix] Ondrix Perf (4 frames)"),
              std::string::npos);
    const std::string log = Contents(scratch.Folder() / "log.txt");
    EXPECT_EQ(log.rfind("an earlier line\n", 0), 0u);
    EXPECT_NE(log.find("info [Ondrix] Ondrix Perf (4 frames)"), std::string::npos);
}

}  // namespace
