/*
 * Checks that saving a scene moves its simulators' caches out of the temporary root into the
 * scene's own cache folder, and that a cache moves whole or stays where it was. The fixture
 * registers the notification handlers and names a scene file in the sandbox. A test then writes
 * frame files, points simulator nodes at their folder and broadcasts a save; the handlers finish
 * inside the broadcast, so files, stored folders, log and message boxes can be compared right
 * after it. A fault check hooked into the file layer interrupts some moves halfway.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "platform/win32/HostControl.h"
#include "simulator/CacheNaming.h"
#include "simulator/CacheRelocation.h"
#include "simulator/PluginFilePath.h"
#include "simulator/SimulatorParamIds.h"
#include "solver/DurableFile.h"
#include "solver/ShortText.h"
#include "tests/simulator/CacheTestSupport.h"
#include "tests/simulator/SimulatorStandIn.h"

namespace {

class CacheRelocationTest : public CacheSandboxTest {
protected:
    // The base set-up has to run first, since the scene path is built from the sandbox it
    // provides.
    void SetUp() override {
        CacheSandboxTest::SetUp();
        RegisterLibNotifications();
        GetCOREInterface()->SetCurFilePath(MSTR(Sandbox() + L"shots\\shot.max"));
        // What shots\shot.max should lead to: the cache folder beside the scene, then the scene's
        // name without its extension.
        scene_ = Sandbox() + L"shots\\Ondrix_Cache\\shot";
    }
    // Undoes SetUp in reverse, so no handler is still registered while the sandbox is taken down.
    void TearDown() override {
        UnregisterLibNotifications();
        CacheSandboxTest::TearDown();
    }

    // No path goes with this notification, so the handler has only the core interface's current
    // file path to go by.
    static void SaveScene() { BroadcastNotification(NOTIFY_FILE_POST_SAVE); }
    static std::wstring Output(INode* node) { return BlockOf(node)->GetStr(kSimOutput); }
    // The unchecked cast holds only for nodes whose object is a StandInSimulator, as those of
    // NewSimulatorNode are.
    static StandInSimulator* SimulatorOf(INode* node) {
        return static_cast<StandInSimulator*>(node->GetObjectRef());
    }
    // No cache name is set, so the simulator's frames are called Water_0000.qkc and so on, after
    // its node.
    INode* SimulatorWithOutput(const std::wstring& output) {
        INode* node = NewSimulatorNode(L"Water");
        BlockOf(node)->SetValue(kSimOutput, 0, output.c_str());
        return node;
    }

    std::wstring scene_;
};

TEST_F(CacheRelocationTest, FirstSaveMovesTemporaryCachesIntoTheSceneFolder) {
    const std::wstring unsaved = TempCacheFolder() + L"Unsaved_1_2_1";
    Touch(unsaved + L"\\Water_0000.qkc", "frame 0");
    // No simulator here uses the base Foam. The file has to move all the same, because the folder
    // is moved and not one simulator's frames.
    Touch(unsaved + L"\\Foam_0001.qkc", "frame 1");
    INode* writer = SimulatorWithOutput(unsaved);
    INode* sharer = SimulatorWithOutput(unsaved + L"\\");  // same folder, written with a separator
    // Has no folder and no frames; the save only gives it the scene folder to write to.
    INode* fresh = SimulatorWithOutput(L"");
    const std::wstring elsewhere = Sandbox() + L"elsewhere\\";
    Touch(elsewhere + L"Water_0000.qkc", "mine");
    // A folder outside the temporary root is the user's own choice and must be left as it is.
    INode* outside = SimulatorWithOutput(elsewhere);
    const int redraws = GetCOREInterface()->RedrawCount();

    SaveScene();

    EXPECT_EQ(Read(scene_ + L"\\Water_0000.qkc"), "frame 0");
    EXPECT_EQ(Read(scene_ + L"\\Foam_0001.qkc"), "frame 1");
    EXPECT_FALSE(Exists(unsaved));
    EXPECT_EQ(Output(writer), scene_);
    EXPECT_EQ(Output(sharer), scene_);
    EXPECT_EQ(Output(fresh), scene_);
    EXPECT_GE(SimulatorOf(writer)->uiRefreshes, 1);
    EXPECT_GE(SimulatorOf(fresh)->uiRefreshes, 1);
    EXPECT_EQ(Output(outside), elsewhere);
    EXPECT_EQ(Read(elsewhere + L"Water_0000.qkc"), "mine");
    EXPECT_GT(GetCOREInterface()->RedrawCount(), redraws);

    // Saved again under another name: the folder stays on the first scene's.
    GetCOREInterface()->SetCurFilePath(MSTR(Sandbox() + L"shots\\other.max"));
    SaveScene();
    EXPECT_EQ(Output(writer), scene_);
}

TEST_F(CacheRelocationTest, UnsavedSceneMovesNothing) {
    // Replaces the path set by the fixture. Without a scene path there is no folder to move to, so
    // even an empty output stays empty.
    GetCOREInterface()->SetCurFilePath(MSTR(L""));
    const std::wstring unsaved = TempCacheFolder() + L"Unsaved_1_2_1";
    Touch(unsaved + L"\\Water_0000.qkc");
    INode* node = SimulatorWithOutput(unsaved);
    INode* fresh = SimulatorWithOutput(L"");
    SaveScene();
    EXPECT_TRUE(Exists(unsaved + L"\\Water_0000.qkc"));
    EXPECT_EQ(Output(node), unsaved);
    EXPECT_EQ(Output(fresh), L"");
}

// Folders that look like, or climb out of, the temporary cache root are
// never emptied and keep their simulator's folder.
struct GuardCase {
    const char* name;
    const wchar_t* output;  // after the temporary cache root
};
void PrintTo(const GuardCase& c, std::ostream* os) {
    *os << c.name;
}

class RelocationGuards : public CacheRelocationTest,
                         public ::testing::WithParamInterface<GuardCase> {};

TEST_P(RelocationGuards, LeaveTheFolderAlone) {
    const std::wstring output = TempCacheFolder() + GetParam().output;
    Touch(output + L"\\Water_0000.qkc", "keep");
    INode* node = SimulatorWithOutput(output);
    SaveScene();
    // The stored text must come back exactly as written, dots included, and not in a resolved
    // form.
    EXPECT_EQ(Output(node), output);
    EXPECT_EQ(Read(output + L"\\Water_0000.qkc"), "keep");
    EXPECT_FALSE(Exists(scene_ + L"\\Water_0000.qkc"));
}

// The last row begins with the root and a child's name, so comparing the text's beginning would
// accept it. Followed step by step, Unsaved_1\.. is the root, the next .. its parent, and Outside
// ends up beside the root. The root itself is refused because the folders of other unsaved scenes
// lie in it.
INSTANTIATE_TEST_SUITE_P(
    Folders, RelocationGuards,
    ::testing::Values(GuardCase{"TheRootItself", L""}, GuardCase{"TheRootWithADot", L"."},
                      GuardCase{"BesideTheRoot", L"..\\Outside"},
                      GuardCase{"ClimbingOutOfAChild", L"Unsaved_1\\..\\..\\Outside"}),
    [](const ::testing::TestParamInfo<GuardCase>& info) { return std::string(info.param.name); });

TEST_F(CacheRelocationTest, OnlyMovedFilesGoAndTheFolderOnlyWhenEmpty) {
    const std::wstring unsaved = TempCacheFolder() + L"Unsaved_7";
    Touch(unsaved + L"\\Water_0000.qkc");
    // A file in a subfolder is not part of the move, and it keeps the old folder from being
    // removed. The simulator changes over regardless, since its frames have all gone.
    Touch(unsaved + L"\\notes\\keep.txt", "notes");
    INode* node = SimulatorWithOutput(unsaved);
    SaveScene();
    EXPECT_TRUE(Exists(scene_ + L"\\Water_0000.qkc"));
    EXPECT_FALSE(Exists(unsaved + L"\\Water_0000.qkc"));
    EXPECT_EQ(Read(unsaved + L"\\notes\\keep.txt"), "notes");
    EXPECT_EQ(Output(node), scene_);
}

TEST_F(CacheRelocationTest, AClashingFileNameLeavesThatCacheWhereItIs) {
    const std::wstring first = TempCacheFolder() + L"Unsaved_1";
    const std::wstring second = TempCacheFolder() + L"Unsaved_2";
    Touch(first + L"\\Water_0000.qkc", "first");
    Touch(second + L"\\Water_0000.qkc", "second");
    // This name is free in the scene folder, but the clash on frame 0 has to keep it back as well,
    // or the second cache would be split between two folders.
    Touch(second + L"\\Water_0001.qkc", "second 1");
    INode* a = SimulatorWithOutput(first);
    INode* b = SimulatorWithOutput(second);
    SaveScene();
    EXPECT_EQ(Output(a), scene_);
    EXPECT_EQ(Read(scene_ + L"\\Water_0000.qkc"), "first");
    // Nothing of the second cache moved, nothing was overwritten.
    EXPECT_EQ(Output(b), second);
    EXPECT_EQ(Read(second + L"\\Water_0000.qkc"), "second");
    EXPECT_EQ(Read(second + L"\\Water_0001.qkc"), "second 1");
    EXPECT_FALSE(Exists(scene_ + L"\\Water_0001.qkc"));
    const auto& log = GetCOREInterface()->Log()->Entries();
    // Only the cache that stayed is reported; the successful move of the first one adds no entry.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].type, SYSLOG_WARN);
    EXPECT_EQ(log[0].title, L"Ondrix");
    EXPECT_NE(log[0].text.find(df::ShortText(second)), std::wstring::npos);
}

// A cache moves whole or not at all. When the scene cache folder cannot be
// made (a file holds the name "Ondrix_Cache") or one file fails to move
// after others have (the second move fails, as a full disk would fail it),
// every frame is where it was, the simulator still points at them, and the
// user is told why in the log and in one message.
struct StayCase {
    const char* name;
    bool fileHoldsTheCacheFolderName;
    bool secondMoveFails;
};
void PrintTo(const StayCase& c, std::ostream* os) {
    *os << c.name;
}

class CacheThatCannotMove : public CacheRelocationTest,
                            public ::testing::WithParamInterface<StayCase> {
protected:
    // The fault check refers to local variables of the test body, so it must be cleared before
    // anything else touches files. Doing it here covers a test that ended early on a failed
    // assertion.
    void TearDown() override {
        df::SetDurableFaultCheck({});
        win32host::SetQuietMode(true);
        CacheRelocationTest::TearDown();
    }
};

TEST_P(CacheThatCannotMove, StaysWholeAndFound) {
    const std::wstring unsaved = TempCacheFolder() + L"Unsaved_1_2_1";
    // Three frames give one that has moved before the fault, one that fails and one not yet tried.
    const std::vector<std::wstring> frames = {L"Water_0000.qkc", L"Water_0001.qkc",
                                              L"Water_0002.qkc"};
    // Each file holds its own name, so a frame put back under the wrong name would be noticed.
    for (const std::wstring& frame : frames)
        Touch(unsaved + L"\\" + frame, win32host::WideToUtf8(frame));
    INode* node = SimulatorWithOutput(unsaved);
    if (GetParam().fileHoldsTheCacheFolderName)
        Touch(Sandbox() + L"shots\\Ondrix_Cache", "not a folder");
    std::vector<df::FilePath> targets;
    if (GetParam().secondMoveFails) {
        // Targets are listed in the order they first appear, and each step on the second one
        // fails. Any other target passes, including those used to put the first file back.
        df::SetDurableFaultCheck([&](df::DurableStep, const df::FilePath& target) {
            if (std::find(targets.begin(), targets.end(), target) == targets.end())
                targets.push_back(target);
            return targets.size() >= 2 && target == targets[1];
        });
    }
    win32host::SetQuietMode(false);
    // Drops older records, so that the single box expected below comes from this save.
    win32host::TakeMessageBoxes();

    SaveScene();

    EXPECT_EQ(Output(node), unsaved);
    for (int f = 0; f < 3; ++f) {
        // The path is asked of the simulator and not put together by hand, which shows that it
        // still finds its frames.
        const std::wstring path = CacheFramePath(node, BlockOf(node), f);
        EXPECT_EQ(Read(path), win32host::WideToUtf8(frames[f])) << win32host::WideToUtf8(path);
        EXPECT_FALSE(Exists(scene_ + L"\\" + frames[f]));
    }
    const auto& log = GetCOREInterface()->Log()->Entries();
    // One entry for the whole cache, not one for each frame.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].type, SYSLOG_WARN);
    // Named as every message names a path: by its two ends.
    EXPECT_NE(log[0].text.find(df::ShortText(unsaved)), std::wstring::npos)
        << win32host::WideToUtf8(log[0].text);
    if (GetParam().fileHoldsTheCacheFolderName) {
        EXPECT_NE(log[0].text.find(L"Ondrix_Cache\" is a file, not a folder"), std::wstring::npos)
            << win32host::WideToUtf8(log[0].text);
    }
    const auto boxes = win32host::TakeMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, L"Ondrix cache");
    EXPECT_NE(boxes[0].text.find(L"The scene was saved"), std::wstring::npos);
    EXPECT_NE(boxes[0].text.find(df::ShortText(unsaved)), std::wstring::npos);
}

INSTANTIATE_TEST_SUITE_P(Faults, CacheThatCannotMove,
                         ::testing::Values(StayCase{"AFileHoldsTheCacheFolderName", true, false},
                                           StayCase{"TheSecondFileFailsToMove", false, true}),
                         [](const ::testing::TestParamInfo<StayCase>& info) {
                             return std::string(info.param.name);
                         });

// The targets are looked at once before a move that can take minutes; a
// file that another program puts in the scene's cache folder after that is
// never replaced: the move stops there and the cache goes back whole.
TEST_F(CacheRelocationTest, AFileThatAppearsInTheSceneFolderDuringTheMoveStays) {
    const std::wstring unsaved = TempCacheFolder() + L"Unsaved_1_2_1";
    Touch(unsaved + L"\\Water_0000.qkc", "frame 0");
    Touch(unsaved + L"\\Water_0001.qkc", "frame 1");
    INode* node = SimulatorWithOutput(unsaved);
    // Counts renames, so that the hook acts on the second alone; renames that put files back push
    // the count past 2 and do not trigger it again.
    int moves = 0;
    df::SetDurableFaultCheck([&](df::DurableStep step, const df::FilePath& target) {
        // Before the second file's move, its name in the scene folder is taken.
        if (step == df::DurableStep::kRename && ++moves == 2)
            Touch(WindowsPathText(target), "another program's");
        // No fault is injected. The move has to fail by itself on finding the name taken.
        return false;
    });

    SaveScene();
    // Cleared by hand because this fixture's TearDown does not do it, and the hook refers to
    // locals that end with the test.
    df::SetDurableFaultCheck({});

    EXPECT_EQ(Output(node), unsaved);
    EXPECT_EQ(Read(unsaved + L"\\Water_0000.qkc"), "frame 0");
    EXPECT_EQ(Read(unsaved + L"\\Water_0001.qkc"), "frame 1");
    // Either frame may be the second to move, so both names are looked up, and exactly one file,
    // the other program's, may be there.
    std::vector<std::string> inScene;
    for (const std::wstring name : {L"Water_0000.qkc", L"Water_0001.qkc"}) {
        if (Exists(scene_ + L"\\" + name))
            inScene.push_back(Read(scene_ + L"\\" + name));
    }
    EXPECT_EQ(inScene, std::vector<std::string>{"another program's"});
}

// The caches move before the scene's file is written, so that the file names
// the folder each one went to; the application's own backups of the scene
// (its automatic backup, its hold file) are saves that move nothing.
struct PreSaveCase {
    const char* name;
    const wchar_t* savedAs;  // below the sandbox
    bool moves;
};
void PrintTo(const PreSaveCase& c, std::ostream* os) {
    *os << c.name;
}

class PreSaveTest : public CacheRelocationTest,
                    public ::testing::WithParamInterface<PreSaveCase> {};

TEST_P(PreSaveTest, MovesTheCachesBeforeTheFileIsWrittenUnlessItIsABackup) {
    // Leaves the interface without a scene path, so the target can only come from the path sent
    // with the notification.
    GetCOREInterface()->SetCurFilePath(MSTR(L""));
    const std::wstring unsaved = TempCacheFolder() + L"Unsaved_1_2_1";
    Touch(unsaved + L"\\Water_0000.qkc", "frame 0");
    INode* node = SimulatorWithOutput(unsaved);
    const std::wstring path = Sandbox() + GetParam().savedAs;

    // The notification's argument is a plain pointer to non-const data, hence the cast.
    BroadcastNotification(NOTIFY_FILE_PRE_SAVE, const_cast<wchar_t*>(path.c_str()));

    // Worked out for the backup rows too, to show that nothing arrived in the folder such a save
    // would lead to.
    const std::wstring folder = SceneCacheFolderOf(path);
    EXPECT_EQ(Output(node), GetParam().moves ? folder : unsaved);
    // This check and the next are opposites: the frame must be in exactly one of the two places.
    EXPECT_EQ(Exists(folder + L"\\Water_0000.qkc"), GetParam().moves);
    EXPECT_EQ(Exists(unsaved + L"\\Water_0000.qkc"), !GetParam().moves);
    BroadcastNotification(NOTIFY_FILE_POST_SAVE, const_cast<wchar_t*>(path.c_str()));
}

// The automatic backup ends in .max like a real save, so the extension alone cannot tell the two
// apart.
INSTANTIATE_TEST_SUITE_P(
    Saves, PreSaveTest,
    ::testing::Values(PreSaveCase{"TheScenesFirstSave", L"shots\\shot.max", true},
                      PreSaveCase{"AnAutomaticBackup", L"3dsMax\\autoback\\AutoBackup01.max",
                                  false},
                      PreSaveCase{"TheHoldFile", L"3dsMax\\autoback\\maxhold.mx", false}),
    [](const ::testing::TestParamInfo<PreSaveCase>& info) { return std::string(info.param.name); });

// A rename cannot cross volumes; the files are copied and only then removed.
TEST_F(CacheRelocationTest, AcrossVolumesFilesAreCopiedThenRemoved) {
    const std::filesystem::path volume = "/dev/shm";
    struct stat shm {
    }, here{};
    // Equal device numbers mean one file system, where a plain rename works and the copying would
    // go untested, so the test is skipped.
    if (::stat(volume.c_str(), &shm) != 0 || ::stat(sandbox_.c_str(), &here) != 0 ||
        shm.st_dev == here.st_dev)
        GTEST_SKIP() << "no second volume at /dev/shm";
    const std::filesystem::path tmp =
        volume / ("ondrix_relocation_" + sandbox_.filename().string());
    std::filesystem::create_directories(tmp);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    // Must come after TMPDIR is changed, since the root is worked out at the time of the call.
    const std::wstring unsaved = TempCacheFolder() + L"Unsaved_3";
    Touch(unsaved + L"\\Water_0000.qkc", "far");
    INode* node = SimulatorWithOutput(unsaved);
    SaveScene();
    EXPECT_EQ(Read(scene_ + L"\\Water_0000.qkc"), "far");
    EXPECT_FALSE(Exists(unsaved));
    EXPECT_EQ(Output(node), scene_);
    // This folder lies outside the sandbox, so the test removes it itself.
    std::filesystem::remove_all(tmp);
}

}  // namespace
