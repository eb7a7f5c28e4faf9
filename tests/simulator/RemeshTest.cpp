/*
 * Rebuilds the surfaces of cached simulation frames and checks which cache files were rewritten,
 * what the command answers and what it logs. Frames are written with a marker triangle; after a
 * remesh, a frame that still has it was left alone. Actions that a user or script could take
 * midway run from a timer at the remesh's message pump, and write failures come from a write
 * function handed in by the test. The fixture resets the shared host state after a test, because
 * cancel settings, the clock and the pending action would otherwise reach the next one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "platform/win32/FileApi.h"
#include "platform/win32/HostControl.h"
#include "simulator/CacheNaming.h"
#include "simulator/CacheRelocation.h"
#include "simulator/LiquidSimulator.h"
#include "simulator/Remesh.h"
#include "simulator/RemeshWriter.h"
#include "surface/CacheFile.h"
#include "tests/simulator/CacheTestSupport.h"
#include "tests/simulator/SimulatorFixture.h"

namespace {

// A marker surface: one triangle no mesher would build from the particles
// (beside them, within the reach of a surface), so a frame that still holds
// it was not rewritten.
df::FrameData CachedFrame(int frame) {
    // The particles form a block of 11 by 11 by 6, 726 in all, that rises by 0.1 per frame: the
    // lowest layer is at 0.5 in frame 0 and at 0.8 in frame 3.
    df::FrameData data;
    for (int z = 0; z < 6; ++z)
        for (int y = -5; y <= 5; ++y)
            for (int x = -5; x <= 5; ++x)
                data.particlePositions.push_back(
                    df::Vec3{float(x), float(y), float(z) + 0.5f + 0.1f * float(frame)});
    data.particleVelocities.assign(data.particlePositions.size(), df::Vec3{0.f, 0.f, -1.f});
    // The outermost particles are at x = 5, so a triangle from 5.5 to 6.5 lies just beside them.
    data.vertices = {df::Vec3{5.5f, 0.f, 0.f}, df::Vec3{6.5f, 0.f, 0.f}, df::Vec3{5.5f, 1.f, 0.f}};
    data.indices = {0, 1, 2};
    return data;
}

// The exact comparison relies on the cache file returning 5.5 unchanged. Both conditions must
// hold, so a rebuilt surface with more vertices is never taken for the marker.
bool IsMarker(const df::FrameData& frame) {
    return frame.vertices.size() == 3 && frame.vertices[0].x == 5.5f;
}

// A timer that fires once, at the remesh's first message pump, and runs a
// test's action there, as a user's click or script would.
std::function<void()> gPumpAction;
// The timer would repeat, so it is stopped before the action runs. The action is also moved out of
// the global first: a pump nested inside it, or an exception from it, then finds nothing left to
// run a second time.
void RunPumpAction(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    if (gPumpAction)
        std::exchange(gPumpAction, nullptr)();
}

// Sets up one simulator node with a small grid and the frame range 0 to 3, with its cache in the
// sandbox folder.
class RemeshTest : public CacheSandboxTest {
protected:
    static void SetUpTestSuite() { RegisterSimulatorClass(); }
    void SetUp() override {
        CacheSandboxTest::SetUp();
        // The test moves the clock itself, so timers and waits do not depend on how fast the
        // machine is.
        win32host::UseManualClock(true);
        node_ = NewLiquidSimulatorNode(L"Tank");
        IParamBlock2* block = Block();
        for (ParamID size : {kSimSizeX, kSimSizeY, kSimSizeZ})
            block->SetValue(size, 0, 20.f);
        // A size of 20 with cells of 2 gives 10 cells along each axis, which keeps the meshing
        // quick.
        block->SetValue(kSimCellSize, 0, 2.f);
        block->SetValue(kSimStartFrame, 0, 0);
        block->SetValue(kSimEndFrame, 0, 3);
        // The mesh display starts switched off, so the tests can tell whether a remesh switched it
        // on.
        block->SetValue(kSimShowMesh, 0, FALSE);
        block->SetValue(kSimCacheName, 0, L"Tank");
        SetOutput(Sandbox() + L"cache\\");
    }
    void TearDown() override {
        // An action that never ran may refer to local variables of a finished test. Clearing it
        // makes a timer that still fires do nothing.
        gPumpAction = nullptr;
        win32host::SetEscapeDown(false);
        GetCOREInterface()->SetCancelAfterUpdates(-1);
        CacheSandboxTest::TearDown();
        win32host::UseManualClock(false);
    }

    IParamBlock2* Block() const { return SimulatorBlockOf(node_); }
    void SetOutput(const std::wstring& folder) { Block()->SetValue(kSimOutput, 0, folder.c_str()); }
    // Asks the node's block anew on each call, so the path follows a change of the output folder.
    // It needs a living node: a test that deletes the node must take its paths before.
    std::wstring Path(int frame) const { return CacheFramePath(node_, Block(), frame); }
    // The folder is made from the path of frame 0, since the frames share one. A failed assertion
    // in here ends this helper alone; the test is marked as failed but goes on.
    void WriteFrames(std::initializer_list<int> frames) const {
        std::filesystem::create_directories(FileSystemPath(Path(0)).Native().parent_path());
        for (int f : frames)
            ASSERT_TRUE(df::WriteCacheFrame(FileSystemPath(Path(f)), CachedFrame(f)));
    }
    df::FrameData ReadFrame(int frame) const {
        df::FrameData data;
        EXPECT_TRUE(df::ReadCacheFrame(FileSystemPath(Path(frame)), data));
        return data;
    }

public:
    // Runs the action at the remesh's first pump (after its first frame).
    static void AtFirstPump(std::function<void()> action) {
        gPumpAction = std::move(action);
        // Moving the clock by the timer's own 10 ms makes it due at once, but its callback waits
        // until messages are pumped, which the remesh does. The helper is public because the
        // cancel cases call it from lambdas outside the class.
        SetTimer(nullptr, 0, 10, RunPumpAction);
        win32host::AdvanceClock(10);
    }

protected:
    // Lists the whole folder, so a leftover temporary file shows up in the comparison. The names
    // are sorted because a directory is read in no fixed order.
    std::vector<std::string> FolderFiles() const {
        std::vector<std::string> names;
        for (const auto& entry :
             std::filesystem::directory_iterator(FileSystemPath(Path(0)).Native().parent_path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    INode* node_ = nullptr;
};

// Frame 2 is left out of a range of four, to show that a gap neither stops the remesh nor makes it
// fail.
TEST_F(RemeshTest, RewritesEveryCachedFrameOfTheRangeAndSkipsMissingOnes) {
    WriteFrames({0, 1, 3});
    const df::FrameData before = CachedFrame(1);
    // The prompt history holds earlier texts too, so the search below starts at the count taken
    // here.
    const size_t earlierPrompts = GetCOREInterface()->PromptHistory().size();

    EXPECT_TRUE(remesh(node_));

    for (int f : {0, 1, 3}) {
        const df::FrameData after = ReadFrame(f);
        EXPECT_FALSE(IsMarker(after)) << "frame " << f;
        // More than three indices means more than the marker's single triangle.
        EXPECT_GT(after.indices.size(), 3u) << "frame " << f;
        EXPECT_EQ(after.particlePositions.size(), CachedFrame(f).particlePositions.size());
    }
    EXPECT_EQ(ReadFrame(1).particleVelocities.size(), before.particleVelocities.size());
    // The missing frame stays missing, and nothing temporary is left beside.
    EXPECT_EQ(FolderFiles(),
              (std::vector<std::string>{"Tank_0000.qkc", "Tank_0001.qkc", "Tank_0003.qkc"}));
    EXPECT_NE(Block()->GetInt(kSimShowMesh, 0), 0);
    EXPECT_FALSE(IsRemeshRunning());
    // The percentage counts every frame of the range, the missing one too.
    std::vector<std::wstring> frames;
    const auto& prompts = GetCOREInterface()->PromptHistory();
    for (size_t i = earlierPrompts; i < prompts.size(); ++i)
        if (prompts[i].starts_with(L"Ondrix: Remesh Frame "))
            frames.push_back(prompts[i]);
    ASSERT_EQ(frames.size(), 4u);
    // The percentage is the number of frames reached, the current one included, over the length of
    // the range: frame 0 of 0 to 3 is 1 of 4, or 25%.
    const wchar_t* expected[] = {L"0 / 3 (25%)", L"1 / 3 (50%)", L"2 / 3 (75%)", L"3 / 3 (100%)"};
    for (int i = 0; i < 4; ++i) {
        // "Ondrix: Remesh " is 15 characters long, so the frame text must begin at position 15.
        EXPECT_EQ(frames[i].find(std::wstring(L"Frame ") + expected[i] + L" - "), 15u) << i;
        EXPECT_TRUE(frames[i].ends_with(L"s - ESC to stop")) << i;
    }
}

// One write of four fails. The remesh carries on with the frames after it and still answers false
// at the end.
TEST_F(RemeshTest, AFailedWriteKeepsThatFrameAndTheCommandReportsIt) {
    WriteFrames({0, 1, 2, 3});
    const std::wstring failing = Path(2);
    std::set<std::wstring> attempted;
    const bool result = RemeshWithWriter(
        node_, [&](const std::wstring& path, const df::FrameData& frame, std::wstring&) {
            // The path is noted before the outcome is decided, so the failing frame counts as
            // attempted too. Returning false without writing leaves the old file of frame 2 in
            // place.
            attempted.insert(path);
            return path != failing && df::WriteCacheFrame(FileSystemPath(path), frame);
        });

    EXPECT_FALSE(result);
    EXPECT_EQ(attempted.size(), 4u);
    EXPECT_TRUE(IsMarker(ReadFrame(2)));
    for (int f : {0, 1, 3})
        EXPECT_FALSE(IsMarker(ReadFrame(f))) << "frame " << f;
    const auto& log = GetCOREInterface()->Log()->Entries();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const LogSys::Entry& e) {
        return e.type == SYSLOG_WARN &&
               e.text.find(L"could not write 1 of 4") != std::wstring::npos;
    }));
}

// A remesh whose writes keep failing (a full disk) stops after a few frames
// instead of meshing the whole range for nothing; failures with written
// frames between them do not stop it.
struct WriteFailureCase {
    // Says by frame number which writes fail, and whether that pattern must end the remesh early.
    const char* name;
    std::function<bool(int frame)> fails;
    bool stops;
};
void PrintTo(const WriteFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class RemeshWriteFailureTest : public RemeshTest,
                               public ::testing::WithParamInterface<WriteFailureCase> {};

// Records the frames in the order the writer gets them, then checks the order, the log and the
// files against the case's pattern.
TEST_P(RemeshWriteFailureTest, StopsOnlyWhenWritesFailInARow) {
    // Twelve frames are enough that a stop after three failures, even with some frames still
    // waiting, leaves part of the range untouched.
    constexpr int kLast = 11;
    Block()->SetValue(kSimEndFrame, 0, kLast);
    std::vector<int> all;
    for (int f = 0; f <= kLast; ++f) {
        WriteFrames({f});
        all.push_back(f);
    }
    std::vector<int> attempted;
    const bool result = RemeshWithWriter(
        node_, [&](const std::wstring& path, const df::FrameData& frame, std::wstring& why) {
            int f = 0;
            // The writer is given a path and not a frame number, so the number is found by
            // comparing paths. A path that matches none would give 12, one past the last frame.
            while (f <= kLast && Path(f) != path)
                ++f;
            attempted.push_back(f);
            if (GetParam().fails(f)) {
                // This reason must come back at the end of the log entry checked below.
                why = L"no space left on device";
                return false;
            }
            return df::WriteCacheFrame(FileSystemPath(path), frame);
        });

    // The answer is false even when the remesh runs to its end, because each case fails at least
    // one write.
    EXPECT_FALSE(result);
    const auto& log = GetCOREInterface()->Log()->Entries();
    const bool stoppedInLog = std::any_of(log.begin(), log.end(), [](const LogSys::Entry& e) {
        // With the system's reason for the last of them.
        return e.type == SYSLOG_WARN &&
               e.text.find(L"remesh stopped after") != std::wstring::npos &&
               e.text.find(L"3 frames in a row could not be written") != std::wstring::npos &&
               e.text.find(L"\"): no space left on device") != std::wstring::npos;
    });
    EXPECT_EQ(stoppedInLog, GetParam().stops);
    if (GetParam().stops) {
        // The writer runs a bounded number of frames behind the meshing.
        const auto failed = std::count_if(attempted.begin(), attempted.end(), GetParam().fails);
        // Three failures in a row trigger the stop. Frames already waiting for the writer may
        // still fail after that, up to its queue limit, and a few more may be on their way.
        EXPECT_LT(failed, 3 + int(RemeshWriter::kMaxWaiting) + 2);
        EXPECT_LT(attempted.size(), all.size());
    } else {
        // Comparing the lists checks the order as well: with failures scattered, frames 0 to 11
        // are all tried, in sequence.
        EXPECT_EQ(attempted, all);
    }
    // A frame whose write failed keeps the file it had.
    for (int f : attempted)
        EXPECT_EQ(IsMarker(ReadFrame(f)), GetParam().fails(f)) << "frame " << f;
}

// With the disk full from frame 4 on, frames 0 to 3 are written and the row of failures is 4, 5
// and 6. When odd frames fail, six of twelve are lost, but a written frame always lies between two
// failures, so the row never grows past one.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemeshWriteFailureTest,
    ::testing::Values(WriteFailureCase{"DiskFull", [](int) { return true; }, true},
                      WriteFailureCase{"FullFromFrameFour", [](int f) { return f >= 4; }, true},
                      WriteFailureCase{"EveryOtherFrame", [](int f) { return f % 2 == 1; }, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The arrange function receives the fixture's simulator, may change it, and returns the node to
// hand to the remesh, which can be another node or null.
struct RefusalCase {
    const char* name;
    std::function<INode*(INode* simulator)> arrange;
};
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class RemeshRefusalTest : public RemeshTest, public ::testing::WithParamInterface<RefusalCase> {};

// A refusal must come before the work begins: the files keep their marker, the progress bar gets
// no update and the mesh display stays off.
TEST_P(RemeshRefusalTest, RefusesAndChangesNothing) {
    WriteFrames({0, 1});
    INode* target = GetParam().arrange(node_);
    const int updates = GetCOREInterface()->ProgressUpdateCount();

    EXPECT_FALSE(remesh(target));

    EXPECT_TRUE(IsMarker(ReadFrame(0)));
    EXPECT_TRUE(IsMarker(ReadFrame(1)));
    EXPECT_EQ(GetCOREInterface()->ProgressUpdateCount(), updates);
    EXPECT_EQ(Block()->GetInt(kSimShowMesh, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RemeshRefusalTest,
    ::testing::Values(RefusalCase{"NoNode", [](INode*) -> INode* { return nullptr; }},
                      RefusalCase{"NotASimulator",
                                  [](INode*) {
                                      return GetCOREInterface()->CreateObjectNode(new TriObject(),
                                                                                  L"Box");
                                  }},
                      RefusalCase{"EmptyRange",
                                  [](INode* sim) {
                                      // A start of 2 with an end of 1 leaves no frame to visit,
                                      // although files for frames 0 and 1 exist.
                                      SimulatorBlockOf(sim)->SetValue(kSimStartFrame, 0, 2);
                                      SimulatorBlockOf(sim)->SetValue(kSimEndFrame, 0, 1);
                                      return sim;
                                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// No cache file is written here. Unlike a refusal, the range is valid and the remesh runs, so the
// mesh display is switched on even though the answer is false.
TEST_F(RemeshTest, NoReadableFrameGivesFalseButStillShowsTheMesh) {
    EXPECT_FALSE(remesh(node_));
    EXPECT_NE(Block()->GetInt(kSimShowMesh, 0), 0);
    EXPECT_FALSE(IsRemeshRunning());
}

struct CancelCase {
    const char* name;
    std::function<void()> cancel;  // during the first frame
};
void PrintTo(const CancelCase& c, std::ostream* os) {
    *os << c.name;
}

class RemeshCancelTest : public RemeshTest, public ::testing::WithParamInterface<CancelCase> {};

// A cancel is no failure: the frame already meshed is written and the answer is true. The cancel
// is arranged before the call and takes effect inside it.
TEST_P(RemeshCancelTest, StopsBeforeTheNextFrameAndStillWritesTheFirst) {
    WriteFrames({0, 1, 2, 3});
    GetParam().cancel();

    EXPECT_TRUE(remesh(node_));

    EXPECT_FALSE(IsMarker(ReadFrame(0)));
    for (int f : {1, 2, 3})
        EXPECT_TRUE(IsMarker(ReadFrame(f))) << "frame " << f;
}

// The three ways take different routes: the progress bar reports a cancel after one update, the
// Escape key is found held down at the pump, or a key message already waits in the queue when the
// remesh pumps it.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemeshCancelTest,
    ::testing::Values(
        CancelCase{"ProgressBarCancel", [] { GetCOREInterface()->SetCancelAfterUpdates(1); }},
        CancelCase{"EscHeld",
                   [] { RemeshTest::AtFirstPump([] { win32host::SetEscapeDown(true); }); }},
        CancelCase{
            "EscKeyMessage",
            [] { PostMessageW(GetCOREInterface()->GetMAXHWnd(), WM_KEYDOWN, VK_ESCAPE, 0); }}),
    [](const auto& info) { return std::string(info.param.name); });

// The action calls remesh again on the same node while the first call is still on the stack.
TEST_F(RemeshTest, ASecondRemeshFromTheMessagePumpIsRefused) {
    WriteFrames({0, 1});
    // Starts as true, so the check below also fails if the action never ran.
    bool nested = true;
    AtFirstPump([&] {
        EXPECT_TRUE(IsRemeshRunning());
        EXPECT_EQ(RemeshingNode(), node_);
        nested = remesh(node_);
    });

    // The refused inner call must not end the outer one, so frame 1, which comes after the pump,
    // is still rewritten.
    EXPECT_TRUE(remesh(node_));

    EXPECT_FALSE(nested);
    EXPECT_FALSE(IsMarker(ReadFrame(1)));
}

TEST_F(RemeshTest, DeletingTheNodeStopsTheRemeshBeforeItsNextFrame) {
    WriteFrames({0, 1, 2});
    // Taken while the node exists, since Path reads the node's block.
    const df::FilePath second = FileSystemPath(Path(1));
    AtFirstPump([&] { GetCOREInterface()->DeleteNode(node_); });

    // The answer is left open here; what counts is that the remesh ends and that frame 1 keeps its
    // marker.
    remesh(node_);

    EXPECT_FALSE(IsRemeshRunning());
    df::FrameData frame;
    ASSERT_TRUE(df::ReadCacheFrame(second, frame));
    EXPECT_TRUE(IsMarker(frame));
}

// Stopping from inside the pump acts like a cancel: frame 0 is still written, frame 1 is not
// touched and the answer is true.
TEST_F(RemeshTest, UnloadingFromTheMessagePumpJoinsTheWriter) {
    WriteFrames({0, 1, 2});
    AtFirstPump([] { StopRemesh(); });

    EXPECT_TRUE(remesh(node_));

    EXPECT_FALSE(IsMarker(ReadFrame(0)));
    EXPECT_TRUE(IsMarker(ReadFrame(1)));
}

// The exception leaves the timer callback in the middle of the remesh, which must catch it, finish
// the writes it has handed over and close its progress bar.
TEST_F(RemeshTest, AnInterruptionStillWritesTheFramesHandedOverAndReportsFalse) {
    WriteFrames({0, 1, 2});
    AtFirstPump([] { throw std::bad_alloc(); });

    EXPECT_FALSE(remesh(node_));

    EXPECT_FALSE(IsRemeshRunning());
    EXPECT_FALSE(IsMarker(ReadFrame(0)));
    EXPECT_TRUE(IsMarker(ReadFrame(1)));
    EXPECT_FALSE(GetCOREInterface()->ProgressActive());
    const auto& log = GetCOREInterface()->Log()->Entries();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const LogSys::Entry& e) {
        // The log counts the range 0 to 3, so it says 4 although three files exist. On failure the
        // last log entry is printed to show what was said instead.
        return e.text.find(L"interrupted after 1 of 4") != std::wstring::npos;
    })) << (log.empty() ? std::string() : win32host::WideToUtf8(log.back().text));
}

bool LogHas(const std::wstring& text) {
    const auto& log = GetCOREInterface()->Log()->Entries();
    return std::any_of(log.begin(), log.end(), [&](const LogSys::Entry& e) {
        return e.text.find(text) != std::wstring::npos;
    });
}

// A remesh whose grid cannot be held is refused before it takes anything:
// every frame keeps its file and the log says why.
TEST_F(RemeshTest, ARemeshThatCannotFitIsRefusedAndKeepsTheCache) {
    WriteFrames({0, 1, 2, 3});
    {
        // The inner block limits this object to the remesh call, so the files are read back after
        // it is gone. The 1000 bytes appear as 1 kB in the log.
        const AvailableMemory available(1000);
        EXPECT_FALSE(remesh(node_));
    }
    EXPECT_FALSE(IsRemeshRunning());
    EXPECT_FALSE(GetCOREInterface()->ProgressActive());
    for (int f = 0; f <= 3; ++f)
        EXPECT_TRUE(IsMarker(ReadFrame(f))) << f;
    EXPECT_TRUE(LogHas(L"Ondrix: the remesh needs about "));
    EXPECT_TRUE(LogHas(L"only 1 kB is available"));
}

// Each frame's particles are weighed as it is read: a frame too large for
// what is left stops the remesh before it, the frames before are written.
TEST_F(RemeshTest, AFrameThatCannotFitStopsTheRemeshBeforeIt) {
    WriteFrames({0, 1, 3});
    // The frame keeps its marker surface while its particles are replaced by 200000. With three
    // floats for position and three for velocity that is 4.8 MB of raw data, which leaves little
    // of the 5 MB set below for the meshing itself.
    df::FrameData large = CachedFrame(2);
    large.particlePositions.assign(200000, df::Vec3{1.0f, 1.0f, 4.0f});
    large.particleVelocities.assign(200000, df::Vec3{0.0f, 0.0f, 0.0f});
    ASSERT_TRUE(df::WriteCacheFrame(FileSystemPath(Path(2)), large));
    {
        const AvailableMemory available(5000000);
        EXPECT_FALSE(remesh(node_));
    }
    EXPECT_FALSE(IsMarker(ReadFrame(0)));
    EXPECT_FALSE(IsMarker(ReadFrame(1)));
    EXPECT_TRUE(IsMarker(ReadFrame(2)));
    // Frame 3 is small and would fit, but the remesh stops at the large frame instead of skipping
    // it.
    EXPECT_TRUE(IsMarker(ReadFrame(3)));
    EXPECT_TRUE(LogHas(L"Ondrix: the remesh of frame 2 needs about "));
    EXPECT_TRUE(LogHas(L"interrupted after 2 of 4"));
}

// While the remesh runs, its files must not move from under it. The save is only noted, and the
// cache goes to the scene's folder once the remesh has ended.
TEST_F(RemeshTest, ASaveDuringTheRemeshRelocatesItsCacheWhenItEnds) {
    const std::wstring temporary = TempCacheFolder() + L"Unsaved_1\\";
    SetOutput(temporary);
    WriteFrames({0, 1});
    GetCOREInterface()->SetCurFilePath(MSTR(Sandbox() + L"shots\\shot.max"));
    const std::wstring scene = Sandbox() + L"shots\\Ondrix_Cache\\shot";
    std::wstring outputDuringRemesh;
    // Runs the save handler midway and copies the output folder at that moment, to compare it with
    // the folder after the remesh.
    AtFirstPump([&] {
        OnSceneSaved(nullptr, nullptr);
        outputDuringRemesh = Block()->GetStr(kSimOutput);
    });

    EXPECT_TRUE(remesh(node_));

    EXPECT_EQ(outputDuringRemesh, temporary);
    EXPECT_EQ(std::wstring(Block()->GetStr(kSimOutput)), scene);
    // The path now follows the new output folder, so this reads the rewritten frame at its new
    // place. The next check shows that it was moved and not copied.
    EXPECT_FALSE(IsMarker(ReadFrame(1)));
    EXPECT_FALSE(Exists(temporary + L"Tank_0001.qkc"));
}

// Uses the writer alone, with a write function that can succeed, answer false or throw. The list
// of paths is read after Finish, when the queue has been drained.
TEST(RemeshWriterTest, WritesInOrderDrainsOnFinishAndCountsFailures) {
    std::vector<std::wstring> written;
    RemeshWriter writer([&](const std::wstring& path, const df::FrameData&, std::wstring&) {
        written.push_back(path);
        // An exception counts as a failed write like a false answer, and the writer goes on to the
        // next frame.
        if (path == L"throws")
            throw std::runtime_error("disk gone");
        return path != L"fails";
    });
    // Push answers whether the frame was taken, not whether it was written, so it is true for the
    // two that fail later.
    for (const wchar_t* path : {L"a", L"fails", L"b", L"throws", L"c"})
        EXPECT_TRUE(writer.Push(path, df::FrameData{}));
    writer.Finish();
    // A second Finish must change nothing, neither the list nor the counts.
    writer.Finish();

    EXPECT_EQ(written, (std::vector<std::wstring>{L"a", L"fails", L"b", L"throws", L"c"}));
    EXPECT_EQ(writer.Written(), 3);
    EXPECT_EQ(writer.Failures(), 2);
    // Once finished, the writer takes no more frames and says so.
    EXPECT_FALSE(writer.Push(L"late", df::FrameData{}));
}

// How long the file stays open in another program, in milliseconds from the start of the remesh,
// and whether its frame is written in the end.
struct HeldFrameCase {
    const char* name;
    ULONGLONG heldForMs;
    bool written;
};

void PrintTo(const HeldFrameCase& c, std::ostream* os) {
    *os << c.name;
}
class RemeshHeldFrameTest : public RemeshTest,
                            public ::testing::WithParamInterface<HeldFrameCase> {};

// A viewer holding a frame open without delete sharing: the replace waits
// for it briefly; held longer, that frame keeps its previous file and the
// command reports the failure.
TEST_P(RemeshHeldFrameTest, AHeldFrameIsWaitedForBrieflyThenCountedAsNotWritten) {
    WriteFrames({0, 1});
    // The hold allows others to read but not to delete, so the file cannot be replaced until the
    // given time on the test's clock.
    win32host::HoldFileOpenUntil(Path(1), FILE_SHARE_READ,
                                 win32host::ClockMilliseconds() + GetParam().heldForMs);

    EXPECT_EQ(remesh(node_), GetParam().written);

    EXPECT_FALSE(IsMarker(ReadFrame(0)));
    EXPECT_EQ(IsMarker(ReadFrame(1)), !GetParam().written);
    // Both outcomes must leave the two frames alone in the folder, so a replace that was given up
    // also removes its temporary file.
    EXPECT_EQ(FolderFiles(), (std::vector<std::string>{"Tank_0000.qkc", "Tank_0001.qkc"}));
    win32host::ReleaseFileHolds();
}

// A hold of 100 ms ends while the replace is still waiting; one of 100000 ms outlasts the wait.
INSTANTIATE_TEST_SUITE_P(Cases, RemeshHeldFrameTest,
                         ::testing::Values(HeldFrameCase{"ReleasedWithinTheWindow", 100, true},
                                           HeldFrameCase{"HeldLonger", 100000, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
