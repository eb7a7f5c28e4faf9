// The ocean wake run on the application stand-in's message loop: a one-frame
// range, the boats' files and seeds, pause / resume / stop, failed steps and
// writes, refusals, deleted nodes and the bounded write queue.

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "WakeRunFixture.h"
#include "ocean/BuoyancyLayers.h"
#include "platform/cuda/EmulatedDevice.h"
#include "solver/DurableFile.h"
#include "solver/SystemError.h"

namespace {

TEST_F(WakeRunTest, OneFrameRangeRunsOneJobWritesItsFileAndCompletes) {
    SetRange(5, 5);
    AddBoat(0, 0.0f, 0.0f);
    int steps = 0;
    WakeRunTestHooks().beforeStep = [&](int, int, uint32_t) { return ++steps > 0; };
    EXPECT_EQ(simulateOceanWake(oceanNode_),
              L"Ocean Wake simulation started (live viewport preview active).");
    EXPECT_TRUE(isOceanSimulating());
    PumpToEnd();
    EXPECT_EQ(steps, 1);
    EXPECT_TRUE(OnDisk(5, 0));
    EXPECT_FALSE(OnDisk(5, 1));
    EXPECT_EQ(Summary().rfind("Ondrix Ocean Wake complete: 1 frames", 0), 0u) << Summary();
    EXPECT_TRUE(LogHas(L"Ondrix Ocean Wake complete: 1 frames", SYSLOG_INFO));
    df::WakeFrame frame;
    EXPECT_TRUE(
        df::ReadWakeFrame(FileSystemPath(MakeWakeCachePath(oceanNode_, 5, 0)), frame, false));
    EXPECT_EQ(frame.n, 256);
    // The preview went with the run.
    EXPECT_FALSE(ocean_->wakes.previewValid);
}

struct BoatsCase {
    const char* name;
    int boats;
};

void PrintTo(const BoatsCase& c, std::ostream* os) {
    *os << c.name;
}

class WakeBoatsTest : public WakeRunTest, public ::testing::WithParamInterface<BoatsCase> {};

// Each boat writes its own file every frame; the first boat steps with the
// frame's seed and each further one adds its index times 7919.
TEST_P(WakeBoatsTest, EachBoatWritesItsFilesWithItsOwnSeed) {
    const int boats = GetParam().boats;
    for (int b = 0; b < boats; ++b)
        AddBoat(b, 1000.0f * float(b), 500.0f * float(b));
    SetRange(3, 7);
    std::mutex lock;
    std::vector<std::pair<int, uint32_t>> seedsAtFrame7;
    WakeRunTestHooks().beforeStep = [&](int frame, int boat, uint32_t seed) {
        std::lock_guard guard(lock);
        if (frame == 7)
            seedsAtFrame7.push_back({boat, seed});
        return true;
    };
    simulateOceanWake(oceanNode_);
    PumpToEnd();
    const int written = std::max(boats, 1);
    for (int f = 3; f <= 7; ++f)
        for (int b = 0; b < 3; ++b)
            EXPECT_EQ(OnDisk(f, b), b < written) << "frame " << f << " boat " << b;
    std::vector<std::pair<int, uint32_t>> expected;
    for (int b = 0; b < written; ++b)
        expected.push_back({b, 1341u + 7919u * uint32_t(b)});
    EXPECT_EQ(seedsAtFrame7, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, WakeBoatsTest,
                         ::testing::Values(BoatsCase{"NoBoatFollowsTheOcean", 0},
                                           BoatsCase{"OneBoat", 1}, BoatsCase{"ThreeBoats", 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// Pausing while frame 10 is stepped lets frame 10 finish and be written;
// nothing more is submitted until the resume submits frame 11.
TEST_F(WakeRunTest, PauseDuringFrameTenThenResumeSubmitsFrameEleven) {
    SetRange(8, 13);
    AddBoat(0, 0.0f, 0.0f);
    // The worker holds frame 10 until the pause is in.
    std::mutex lock;
    std::condition_variable changed;
    std::atomic<bool> atTen{false};
    bool release = false;
    WakeRunTestHooks().beforeStep = [&](int frame, int, uint32_t) {
        if (frame == 10) {
            atTen = true;
            std::unique_lock guard(lock);
            changed.wait(guard, [&] { return release; });
        }
        return true;
    };
    simulateOceanWake(oceanNode_);
    QKWakeSession& s = WakeSession();
    win32host::PumpUntil([&] { return atTen.load(); }, 60000);
    ASSERT_EQ(s.jobFrame, 10);
    ASSERT_TRUE(pauseOceanWake());
    {
        std::lock_guard guard(lock);
        release = true;
    }
    changed.notify_all();
    EXPECT_TRUE(isOceanPaused());
    win32host::PumpUntil([&] { return s.pendingFrame == 11; }, 60000);
    EXPECT_EQ(s.pendingFrame, 11);
    EXPECT_EQ(s.jobFrame, 10);
    EXPECT_EQ(s.framesDone, 3);
    ASSERT_TRUE(pauseOceanWake());
    EXPECT_FALSE(isOceanPaused());
    EXPECT_EQ(s.jobFrame, 11);
    EXPECT_EQ(s.pendingFrame, -1);
    PumpToEnd();
    for (int f = 8; f <= 13; ++f)
        EXPECT_TRUE(OnDisk(f, 0)) << f;
    EXPECT_NE(Summary().find("complete: 6 frames"), std::string::npos) << Summary();
}

TEST_F(WakeRunTest, StopWhilePausedFinishesAtOnce) {
    SetRange(0, 3);
    AddBoat(0, 0.0f, 0.0f);
    simulateOceanWake(oceanNode_);
    ASSERT_TRUE(pauseOceanWake());
    win32host::PumpUntil([] { return WakeSession().pendingFrame >= 0; }, 60000);
    ASSERT_EQ(WakeSession().pendingFrame, 1);
    ASSERT_TRUE(stopOceanWake());
    EXPECT_FALSE(isOceanSimulating());
    EXPECT_FALSE(stopOceanWake());
    EXPECT_FALSE(pauseOceanWake());
    EXPECT_TRUE(OnDisk(0, 0));
    EXPECT_FALSE(OnDisk(1, 0));
    EXPECT_NE(Summary().find("stopped: 1 frames"), std::string::npos) << Summary();
}

TEST_F(WakeRunTest, StartingWhileARunIsActiveStopsIt) {
    SetRange(0, 50);
    simulateOceanWake(oceanNode_);
    EXPECT_EQ(simulateOceanWake(oceanNode_), L"Stopping Ocean Wake simulation...");
    EXPECT_TRUE(isOceanWakeStopping());
    EXPECT_FALSE(pauseOceanWake()) << "no pause while stopping";
    PumpToEnd();
    EXPECT_NE(Summary().find("stopped"), std::string::npos) << Summary();
}

TEST_F(WakeRunTest, EscHeldWhenAFrameArrivesEndsTheRunAfterThatFrame) {
    SetRange(0, 50);
    simulateOceanWake(oceanNode_);
    win32host::SetEscapeDown(true);
    PumpToEnd();
    EXPECT_TRUE(OnDisk(0, 0));
    EXPECT_FALSE(OnDisk(1, 0));
    EXPECT_NE(Summary().find("stopped: 1 frames"), std::string::npos) << Summary();
}

// How a re-run ends decides what becomes of the wake files an earlier run
// left in its range, of every boat: none goes before the new file of its
// name is on disk; a finished or stopped run leaves none of them behind (and
// nothing outside its range); a run whose writes fail keeps every one it did
// not replace and names their frames.
struct WakeReRunCase {
    const char* name;
    enum { kFinish, kEscAfterTheFirstFrame, kWritesFailFromFrameOne } end;
    const char* firstBoat;   // per frame 0..3: n new, o old, - none
    const char* secondBoat;  // the same for the file of a second boat
    const char* summary;
};

void PrintTo(const WakeReRunCase& c, std::ostream* os) {
    *os << c.name;
}
class WakeReRunTest : public WakeRunTest, public ::testing::WithParamInterface<WakeReRunCase> {};

TEST_P(WakeReRunTest, LeavesTheEarlierRunsFilesAsItsEndDecides) {
    const WakeReRunCase& c = GetParam();
    SetRange(0, 3);
    auto text = [&](int frame, int boat) {
        std::ifstream in(FileSystemPath(MakeWakeCachePath(oceanNode_, frame, boat)).Native());
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    for (int frame : {0, 1, 2, 3, 5}) {
        for (int boat : {0, 1})
            std::ofstream(FileSystemPath(MakeWakeCachePath(oceanNode_, frame, boat)).Native())
                << "earlier run";
    }
    if (c.end == WakeReRunCase::kWritesFailFromFrameOne) {
        WakeRunTestHooks().writeFrame = [](const std::wstring& path, const df::WakeFrame& frame) {
            return path.find(L"_0000.") != std::wstring::npos &&
                   df::WriteWakeFrame(FileSystemPath(path), frame);
        };
    }
    simulateOceanWake(oceanNode_);
    if (c.end == WakeReRunCase::kEscAfterTheFirstFrame)
        win32host::SetEscapeDown(true);
    PumpToEnd();

    for (int frame = 0; frame <= 3; ++frame) {
        for (int boat : {0, 1}) {
            const char want = (boat == 0 ? c.firstBoat : c.secondBoat)[frame];
            df::WakeFrame read;
            if (want == 'n') {
                EXPECT_TRUE(df::ReadWakeFrame(
                    FileSystemPath(MakeWakeCachePath(oceanNode_, frame, boat)), read, false))
                    << frame << " " << boat;
            } else if (want == 'o') {
                EXPECT_EQ(text(frame, boat), "earlier run") << frame << " " << boat;
            } else {
                EXPECT_FALSE(OnDisk(frame, boat)) << frame << " " << boat;
            }
        }
    }
    EXPECT_TRUE(OnDisk(5, 0) && OnDisk(5, 1)) << "a frame outside the range is no part of the run";
    EXPECT_NE(Summary().find(c.summary), std::string::npos) << Summary();
}

INSTANTIATE_TEST_SUITE_P(
    Ends, WakeReRunTest,
    ::testing::Values(WakeReRunCase{"Finished", WakeReRunCase::kFinish, "nnnn", "----",
                                    "complete: 4 frames"},
                      WakeReRunCase{"Stopped", WakeReRunCase::kEscAfterTheFirstFrame, "n---",
                                    "----", "stopped: 1 frames"},
                      WakeReRunCase{"WritesFail", WakeReRunCase::kWritesFailFromFrameOne, "nooo",
                                    "oooo", "; wake frames 0-3 hold files of the earlier run"}),
    [](const auto& info) { return std::string(info.param.name); });

struct WakeMemoryCase {
    const char* name;
    bool device;
    const wchar_t* says;
};

void PrintTo(const WakeMemoryCase& c, std::ostream* os) {
    *os << c.name;
}

class WakeMemoryRefusalTest : public WakeRunTest,
                              public ::testing::WithParamInterface<WakeMemoryCase> {};

// A wake run that cannot fit is refused before it bakes the boats' buoyancy
// or deletes the old wake files, saying what it needs and what is there.
TEST_P(WakeMemoryRefusalTest, ARunThatCannotFitIsRefusedBeforeTheSceneChanges) {
    std::optional<cuda_emulation::ScopedDevice> device;
    if (GetParam().device) {
        device.emplace();
        cuda_emulation::SetDeviceMemoryLimit(1000000);
    } else {
        win32host::SetAvailablePhysicalMemory(100000);
    }
    SetRange(0, 2);
    INode* boat = AddBoat(0, 0.0f, 0.0f);
    std::filesystem::create_directories(
        FileSystemPath(MakeWakeCachePath(oceanNode_, 1, 0)).Native().parent_path());
    std::ofstream(FileSystemPath(MakeWakeCachePath(oceanNode_, 1, 0)).Native()) << "old";
    const std::wstring message = simulateOceanWake(oceanNode_);
    win32host::SetAvailablePhysicalMemory(0);
    EXPECT_EQ(message.rfind(L"Error: the ocean wake needs about ", 0), 0u) << message.c_str();
    EXPECT_NE(message.find(GetParam().says), std::wstring::npos) << message.c_str();
    EXPECT_FALSE(isOceanSimulating());
    EXPECT_TRUE(OnDisk(1, 0));
    EXPECT_EQ(BoatListControl(boat, false), nullptr) << "the refused run baked the boat";
}

INSTANTIATE_TEST_SUITE_P(
    Memory, WakeMemoryRefusalTest,
    ::testing::Values(WakeMemoryCase{"Host", false, L"of memory, but only 100 kB is available"},
                      WakeMemoryCase{"Device", true, L"on the GPU, but only 1.0 MB of its 1.0 MB"}),
    [](const auto& info) { return std::string(info.param.name); });

// A failed step ends the run as failed, with a warning, and leaves no file
// for that frame.
TEST_F(WakeRunTest, AFailedStepIsNotReportedComplete) {
    SetRange(0, 5);
    AddBoat(0, 0.0f, 0.0f);
    WakeRunTestHooks().beforeStep = [](int frame, int, uint32_t) { return frame != 2; };
    simulateOceanWake(oceanNode_);
    PumpToEnd();
    EXPECT_TRUE(OnDisk(1, 0));
    EXPECT_FALSE(OnDisk(2, 0));
    EXPECT_FALSE(OnDisk(3, 0));
    EXPECT_EQ(Summary().find("complete"), std::string::npos) << Summary();
    EXPECT_NE(Summary().find("Ondrix Ocean Wake failed: 2 frames"), std::string::npos);
    EXPECT_TRUE(LogHas(L"Ondrix Ocean Wake failed", SYSLOG_WARN));
}

TEST_F(WakeRunTest, FilesTheWriterCouldNotWriteAreCounted) {
    SetRange(0, 3);
    WakeRunTestHooks().writeFrame = [](const std::wstring& path, const df::WakeFrame& frame) {
        return path.find(L"_0002.") == std::wstring::npos &&
               df::WriteWakeFrame(FileSystemPath(path), frame);
    };
    simulateOceanWake(oceanNode_);
    PumpToEnd();
    // A file that never reached the disk fails the run: its cache is not complete.
    EXPECT_NE(Summary().find("Ondrix Ocean Wake failed: 4 frames"), std::string::npos) << Summary();
    EXPECT_NE(Summary().find(" (1 files not written)"), std::string::npos) << Summary();
    EXPECT_TRUE(LogHas(L"(1 files not written)", SYSLOG_WARN));
}

// A disk that fills after two frames: the run stops a few frames later with
// the reason instead of simulating the rest of its range, and the frames it
// wrote stay whole.
TEST_F(WakeRunTest, WritesThatKeepFailingStopTheRunWithTheReason) {
    SetRange(0, 40);
    df::SetDurableFaultCheck([](df::DurableStep step, const df::FilePath& target) {
        const std::string name = target.Native().filename().string();
        return step == df::DurableStep::kWrite && name.rfind("Harbor_0000", 0) != 0 &&
               name.rfind("Harbor_0001", 0) != 0;
    });
    simulateOceanWake(oceanNode_);
    PumpToEnd();
    df::SetDurableFaultCheck({});

    EXPECT_EQ(Summary().rfind("Ondrix Ocean Wake failed: ", 0), 0u) << Summary();
    EXPECT_NE(Summary().find("3 files in a row could not be written to the wake cache (the last: "),
              std::string::npos)
        << Summary();
    // With the system's reason, as the liquid's cache says it.
    EXPECT_NE(Summary().find("\"): " + df::SystemError::DiskFull().Text()), std::string::npos)
        << Summary();
    EXPECT_TRUE(LogHas(L"files in a row could not be written", SYSLOG_WARN));
    const int framesDone = std::stoi(Summary().substr(Summary().find(": ") + 2));
    EXPECT_LT(framesDone, 2 + WriteFailureStreak::kStopAfter + int(kMaxQueuedWakeWrites) + 3);
    for (int f = 0; f <= 1; ++f) {
        df::WakeFrame frame;
        EXPECT_TRUE(
            df::ReadWakeFrame(FileSystemPath(MakeWakeCachePath(oceanNode_, f, 0)), frame, false))
            << f;
    }
    EXPECT_FALSE(OnDisk(2, 0));
}

struct RefusalCase {
    const char* name;
    int kind;  // 0 no node, 1 not an ocean, 2 no message window, 3 no threads
    const wchar_t* message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class WakeRefusalTest : public WakeRunTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(WakeRefusalTest, IsRefusedWithAnErrorAndLeavesNoRun) {
    const RefusalCase& c = GetParam();
    INode* node = oceanNode_;
    if (c.kind == 0)
        node = nullptr;
    if (c.kind == 1)
        node = AddBoat(0, 0.0f, 0.0f);
    WakeRunTestHooks().failMessageWindow = c.kind == 2;
    WakeRunTestHooks().failThreadStart = c.kind == 3;
    std::ofstream(FileSystemPath(MakeWakeCachePath(oceanNode_, 1, 0)).Native()) << "earlier run";
    const std::wstring before = GetCOREInterface()->CurrentPrompt();
    EXPECT_EQ(simulateOceanWake(node), c.message);
    EXPECT_FALSE(isOceanSimulating());
    EXPECT_TRUE(OnDisk(1, 0)) << "a refused start keeps the earlier wake cache";
    EXPECT_FALSE(WakeSession().worker.joinable());
    EXPECT_FALSE(WakeSession().writer.joinable());
    EXPECT_TRUE(WakeSession().boats.empty());
    EXPECT_EQ(GetCOREInterface()->CurrentPrompt(), before);
    // Nothing is left that a message could reach.
    win32host::PumpMessages();
    EXPECT_FALSE(isOceanSimulating());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WakeRefusalTest,
    ::testing::Values(RefusalCase{"NoNode", 0, L"Error: No QK_Ocean node provided."},
                      RefusalCase{"NotAnOcean", 1, L"Error: Selected node is not an QK_Ocean."},
                      RefusalCase{"NoMessageWindow", 2,
                                  L"Error: the ocean wake's message window could not be created."},
                      RefusalCase{"NoThreads", 3,
                                  L"Error: the ocean wake's threads could not be started."}),
    [](const auto& info) { return std::string(info.param.name); });

struct DeletedCase {
    const char* name;
    bool ocean;  // else the boat
};

void PrintTo(const DeletedCase& c, std::ostream* os) {
    *os << c.name;
}

class WakeDeletedNodeTest : public WakeRunTest,
                            public ::testing::WithParamInterface<DeletedCase> {};

// Deleting a node the run reads finishes it before the pointer is used again.
TEST_P(WakeDeletedNodeTest, FinishesTheRun) {
    SetRange(0, 3);
    INode* boat = AddBoat(0, 0.0f, 0.0f);
    simulateOceanWake(oceanNode_);
    // Held after the first frame, so the run is surely still active.
    ASSERT_TRUE(pauseOceanWake());
    win32host::PumpUntil([] { return WakeSession().pendingFrame >= 0; }, 60000);
    ASSERT_TRUE(isOceanSimulating());
    GetCOREInterface()->DeleteNode(GetParam().ocean ? oceanNode_ : boat);
    EXPECT_FALSE(isOceanSimulating());
    win32host::PumpMessages();
    EXPECT_FALSE(isOceanSimulating());
    EXPECT_NE(Summary().find("stopped"), std::string::npos) << Summary();
}

INSTANTIATE_TEST_SUITE_P(Cases, WakeDeletedNodeTest,
                         ::testing::Values(DeletedCase{"Ocean", true}, DeletedCase{"Boat", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A scene reset ends the run before its end frame without a stop of the
// user's: it ended as a stop does, its cache is not complete, and the old
// files of the range it did not reach go.
TEST_F(WakeRunTest, ASceneResetDuringTheRunEndsItAsStopped) {
    SetRange(0, 3);
    AddBoat(0, 0.0f, 0.0f);
    std::ofstream(FileSystemPath(MakeWakeCachePath(oceanNode_, 3, 0)).Native()) << "earlier run";
    simulateOceanWake(oceanNode_);
    // Held after the first frame, so the reset surely comes before the end.
    ASSERT_TRUE(pauseOceanWake());
    win32host::PumpUntil([] { return WakeSession().pendingFrame >= 0; }, 60000);
    ASSERT_TRUE(isOceanSimulating());
    BroadcastNotification(NOTIFY_SYSTEM_PRE_RESET, nullptr);
    EXPECT_FALSE(isOceanSimulating());
    EXPECT_EQ(Summary().rfind("Ondrix Ocean Wake stopped: 1 frames", 0), 0u) << Summary();
    EXPECT_TRUE(OnDisk(0, 0));
    EXPECT_FALSE(OnDisk(3, 0)) << "a stopped run leaves no old file in its range";
}

// The queue holds 18 frames: the nineteenth waits until the writer has taken
// one, then goes to the back.
TEST_F(WakeRunTest, TheNineteenthQueuedWriteWaitsForRoom) {
    QKWakeSession& s = WakeSession();
    ASSERT_FALSE(isOceanSimulating());
    for (int i = 0; i < 18; ++i)
        ASSERT_TRUE(QueueWakeWrite(s, L"frame" + std::to_wstring(i), df::WakeFrame{}));
    std::mutex lock;
    std::condition_variable changed;
    bool waiting = false;
    WakeRunTestHooks().queueFull = [&] {
        std::lock_guard guard(lock);
        waiting = true;
        changed.notify_all();
    };
    bool pushed = false;
    std::thread ui([&] { pushed = QueueWakeWrite(s, L"frame18", df::WakeFrame{}); });
    {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return waiting; });
    }
    {
        std::lock_guard queue(s.writerMutex);
        EXPECT_EQ(s.writeQueue.size(), 18u);
        EXPECT_EQ(s.writeQueue.back().path, L"frame17");
        s.writeQueue.pop_front();
    }
    s.writerChanged.notify_all();
    ui.join();
    EXPECT_TRUE(pushed);
    std::lock_guard queue(s.writerMutex);
    EXPECT_EQ(s.writeQueue.size(), 18u);
    EXPECT_EQ(s.writeQueue.back().path, L"frame18");
    s.writeQueue.clear();
}

}  // namespace
