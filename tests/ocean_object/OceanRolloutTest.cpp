// The ocean rollout through the stand-in's dialogs and controls: tooltips,
// the wake resolution list, the buttons that drive the wake run, the cache
// location and clearing; and the wake cache commands behind them.

#include <filesystem>
#include <fstream>
#include <ostream>

#include "WakeRunFixture.h"
#include "ocean/OceanRollout.h"
#include "platform/win32/Text.h"
#include "resources/ResourceIds.h"

namespace {

namespace fs = std::filesystem;

// Adds to the wake run fixture what a test of the user interface needs: recorded message boxes and
// file dialogs start out empty, so a test can check the exact number it caused. Each test opens
// the rollout, sends it real window messages, then reads back control texts, parameters and the
// recorded dialogs.
class OceanRolloutTest : public WakeRunTest {
protected:
    // The base SetUp turns quiet mode on, so it has to run first; these tests turn it off because
    // they look at the boxes a click brings up. The two Take calls are made for their side effect
    // of emptying the records.
    void SetUp() override {
        WakeRunTest::SetUp();
        win32host::SetQuietMode(false);
        win32host::TakeMessageBoxes();
        win32host::TakeFileDialogs();
        theHold.Reset();
    }
    // Editing ends before the base resets the scene that holds the edited ocean. A test may
    // already have ended it itself, as the first one does.
    void TearDown() override {
        GetCOREInterface()->EndEditObject();
        WakeRunTest::TearDown();
    }

    // Starting to edit the ocean is what creates the rollout; its window is then found through the
    // class's parameter map. Returns null when there is no map.
    HWND Open() {
        GetCOREInterface()->BeginEditObject(ocean_);
        IParamMap2* map = GetOceanDesc()->GetParamMap(GetOceanBlockDesc());
        return map != nullptr ? map->GetHWnd() : nullptr;
    }
    // SendMessageW returns after the click has been handled, so answers for a dialog or box the
    // button opens must be queued before this call.
    static void Click(HWND rollout, int id) {
        SendMessageW(GetDlgItem(rollout, id), BM_CLICK, 0, 0);
    }
    static std::wstring Text(HWND rollout, int id) {
        return win32host::WindowText(GetDlgItem(rollout, id));
    }
    static bool Enabled(HWND rollout, int id) {
        return IsWindowEnabled(GetDlgItem(rollout, id)) != FALSE;
    }
    // The temporary stream closes at the end of the statement, so the file is on disk, one byte
    // long, when this returns.
    void Touch(const std::string& name) const { std::ofstream(folder_ / name) << "x"; }
};

TEST_F(OceanRolloutTest, OpensWithTooltipsTheCacheLabelAndTheWakeResolution) {
    // Set before the rollout opens, so the selection of 2 checked below must come from the stored
    // parameter and not from a default.
    block_->SetValue(df::kOceanWakeRes, 0, 2);
    HWND rollout = Open();
    ASSERT_NE(rollout, nullptr);
    EXPECT_EQ(OceanRolloutWindow(), rollout);
    const auto tips = win32host::FindWindowsOfClass(L"tooltips_class32");
    size_t tools = 0;
    // Tooltip windows of other owners are skipped, and the tools are summed because the count may
    // be spread over several windows.
    for (HWND tip : tips)
        if (win32host::WindowOwner(tip) == rollout && win32host::TooltipMaxWidth(tip) == 280)
            tools += win32host::TooltipTools(tip).size();
    EXPECT_EQ(tools, 43u) << "one tool per control of the table";
    EXPECT_EQ(Text(rollout, IDC_OCEAN_CACHE_LABEL), L"Harbor_####.qkwake");
    HWND list = GetDlgItem(rollout, IDC_OCEAN_WAKE_RES);
    EXPECT_EQ(SendMessageW(list, CB_GETCOUNT, 0, 0), 3);
    EXPECT_EQ(SendMessageW(list, CB_GETCURSEL, 0, 0), 2);
    // CB_SETCURSEL does not notify the parent, so the CBN_SELCHANGE a user's choice would cause is
    // sent by hand; without it the parameter would stay at 2.
    SendMessageW(list, CB_SETCURSEL, 0, 0);
    SendMessageW(rollout, WM_COMMAND, MAKEWPARAM(IDC_OCEAN_WAKE_RES, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(list));
    EXPECT_EQ(block_->GetInt(df::kOceanWakeRes, 0), 0);
    GetCOREInterface()->EndEditObject();
    EXPECT_EQ(OceanRolloutWindow(), nullptr);
}

TEST_F(OceanRolloutTest, SimulateAndStopFollowTheRunAndTheCacheButtonsWaitForIt) {
    SetRange(0, 30);
    HWND rollout = Open();
    EXPECT_EQ(Text(rollout, IDC_OCEAN_SIMULATE), L"Simulate");
    Click(rollout, IDC_OCEAN_SIMULATE);
    ASSERT_TRUE(isOceanSimulating());
    EXPECT_EQ(Text(rollout, IDC_OCEAN_SIMULATE), L"Stop");
    for (int id : {IDC_OCEAN_CLEAR, IDC_OCEAN_SAVE_AS, IDC_OCEAN_LOAD, IDC_OCEAN_CREATE_WHITEWATER})
        EXPECT_FALSE(Enabled(rollout, id)) << id;
    // Disabled buttons ignore clicks; a command sent anyway is refused.
    SendMessageW(rollout, WM_COMMAND, MAKEWPARAM(IDC_OCEAN_CLEAR, BN_CLICKED), 0);
    // Taking the boxes also empties the record, which is why the later check for none covers just
    // the time since this refusal.
    auto boxes = win32host::TakeMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, L"Stop the running Ocean Wake simulation first.");
    EXPECT_EQ(boxes[0].caption, L"Ondrix Ocean Wake");
    ASSERT_TRUE(pauseOceanWake());
    EXPECT_EQ(Text(rollout, IDC_OCEAN_SIMULATE), L"Stop (paused)");
    // The same call resumes a paused run. A stop while paused with a frame pending finishes at
    // once, so the run goes on first to let the button show "Stopping...".
    ASSERT_TRUE(pauseOceanWake());
    Click(rollout, IDC_OCEAN_SIMULATE);
    EXPECT_EQ(Text(rollout, IDC_OCEAN_SIMULATE), L"Stopping...");
    PumpToEnd();
    EXPECT_EQ(Text(rollout, IDC_OCEAN_SIMULATE), L"Simulate");
    for (int id : {IDC_OCEAN_CLEAR, IDC_OCEAN_SAVE_AS, IDC_OCEAN_LOAD, IDC_OCEAN_CREATE_WHITEWATER})
        EXPECT_TRUE(Enabled(rollout, id)) << id;
    EXPECT_TRUE(win32host::TakeMessageBoxes().empty());

    Click(rollout, IDC_OCEAN_CLEAR);
    boxes = win32host::TakeMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    // rfind from position 0 tests for a prefix. The number is left open because it depends on how
    // many frames were written before the stop.
    EXPECT_EQ(boxes[0].text.rfind(L"Cleared ", 0), 0u);
    EXPECT_FALSE(OnDisk(0, 0));
}

TEST_F(OceanRolloutTest, ARefusedSimulateIsShownAsAWarning) {
    HWND rollout = Open();
    // Makes the start fail after a valid ocean was given; the base TearDown resets the hooks, so
    // the failure does not reach the next test.
    WakeRunTestHooks().failThreadStart = true;
    Click(rollout, IDC_OCEAN_SIMULATE);
    const auto boxes = win32host::TakeMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text.rfind(L"Error: ", 0), 0u);
    // The mask 0xF0 keeps the icon bits of the box type and drops the button bits, leaving 0x30
    // for a warning.
    EXPECT_EQ(boxes[0].type & 0xF0u, MB_ICONWARNING);
    EXPECT_EQ(Text(rollout, IDC_OCEAN_SIMULATE), L"Simulate");
}

TEST_F(OceanRolloutTest, SaveAsAndLoadMoveTheCacheAndUseTimelineRangeSetsTheRange) {
    HWND rollout = Open();
    fs::create_directories(folder_ / "other");
    const std::wstring other = Folder() + L"other";
    // The picked file is taken apart: the folder becomes the cache location, without a trailing
    // slash, and "Bay_0007.qkwake" gives the name "Bay" with frame number and extension dropped.
    win32host::PushFileDialogAnswer(other + L"/Bay_0007.qkwake");
    Click(rollout, IDC_OCEAN_SAVE_AS);
    EXPECT_EQ(std::wstring(block_->GetStr(df::kOceanCacheDir, 0)), other);
    EXPECT_EQ(std::wstring(block_->GetStr(df::kOceanCacheName, 0)), L"Bay");
    EXPECT_EQ(Text(rollout, IDC_OCEAN_CACHE_LABEL), L"Bay_####.qkwake");
    EXPECT_TRUE(win32host::TakeMessageBoxes().empty()) << "no frames there: nothing to ask";
    auto dialogs = win32host::TakeFileDialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, L"Save Ondrix Ocean Wake cache as");
    // The dialog offered the name in use before the choice, not the new one.
    EXPECT_EQ(dialogs[0].initialName, L"Harbor");

    // Frames of the chosen prefix exist: the user is asked, and No keeps the old place.
    Touch("Tide_0001.qkwake");
    Touch("Tide_0002.qkwake");
    win32host::PushFileDialogAnswer(Folder() + L"Tide_0001.qkwake");
    win32host::PushMessageBoxAnswer(IDNO);
    Click(rollout, IDC_OCEAN_SAVE_AS);
    auto boxes = win32host::TakeMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find(L"already has 2 wake cache frames named \"Tide\""),
              std::wstring::npos);
    // Neither the name nor the folder may change before the question is answered, so "Bay" must
    // still be there after No.
    EXPECT_EQ(std::wstring(block_->GetStr(df::kOceanCacheName, 0)), L"Bay");

    win32host::PushFileDialogAnswer(Folder() + L"Tide_0002.qkwake");
    Click(rollout, IDC_OCEAN_LOAD);
    EXPECT_EQ(std::wstring(block_->GetStr(df::kOceanCacheName, 0)), L"Tide");
    EXPECT_EQ(Text(rollout, IDC_OCEAN_CACHE_LABEL), L"Tide_####.qkwake");
    dialogs = win32host::TakeFileDialogs();
    // The two are the Save As answered with No and the Load; the first Save As was taken out
    // above.
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[1].title, L"Load Ondrix Ocean Wake cache (pick any frame)");
    // Cancelling changes nothing.
    Click(rollout, IDC_OCEAN_LOAD);
    EXPECT_EQ(std::wstring(block_->GetStr(df::kOceanCacheName, 0)), L"Tide");

    // The timeline counts in ticks, 160 to a frame as the fixture sets it, so 1920 to 7680 must
    // arrive as frames 12 to 48.
    GetCOREInterface()->SetAnimRange(Interval(12 * 160, 48 * 160));
    Click(rollout, IDC_OCEAN_TIMELINE_RANGE);
    EXPECT_EQ(block_->GetInt(df::kOceanStartFrame, 0), 12);
    EXPECT_EQ(block_->GetInt(df::kOceanEndFrame, 0), 48);
}

TEST_F(WakeRunTest, ClearTriesTenFramesAroundTheRangeForAllBoatsAndCountsTheFirstBoat) {
    SetRange(0, 100);
    // The first boat gets 123 files, one frame beyond the cleared span at each end. The second
    // gets 13, at -10, 0 and so on to 110; were they counted too, the answer would be 134 instead
    // of 121.
    for (int f = -11; f <= 111; ++f) {
        std::ofstream(FileSystemPath(MakeWakeCachePath(oceanNode_, f, 0)).Native()) << "x";
        if (f % 10 == 0)
            std::ofstream(FileSystemPath(MakeWakeCachePath(oceanNode_, f, 1)).Native()) << "x";
    }
    EXPECT_EQ(clearOceanWake(oceanNode_), L"Cleared 121 ocean wake cache frame(s).");
    EXPECT_TRUE(OnDisk(-11, 0));
    EXPECT_TRUE(OnDisk(111, 0));
    for (int f = -10; f <= 110; ++f)
        EXPECT_FALSE(OnDisk(f, 0) || OnDisk(f, 1)) << f;
    EXPECT_EQ(clearOceanWake(oceanNode_), L"Cleared 0 ocean wake cache frame(s).");
    EXPECT_EQ(clearOceanWake(nullptr), L"Error: No QK_Ocean node provided.");
    INode* box = GetCOREInterface()->CreateObjectNode(
        static_cast<Object*>(GetBoxObjDesc()->Create(FALSE)), L"Box");
    EXPECT_EQ(clearOceanWake(box), L"Error: Selected node is not an QK_Ocean.");
}

// A wake frame the clearing may not delete (read-only, as the system would
// refuse it) stays: the answer is an error naming it and why, as the log
// does, and the frames around it go.
TEST_F(WakeRunTest, AClearThatCannotDeleteAFrameSaysWhichStayedAndWhy) {
    SetRange(0, 3);
    for (int f = 0; f <= 3; ++f)
        std::ofstream(FileSystemPath(MakeWakeCachePath(oceanNode_, f, 0)).Native()) << "x";
    const std::filesystem::path kept = FileSystemPath(MakeWakeCachePath(oceanNode_, 2, 0)).Native();
    // Replacing the mode takes away all write bits. POSIX lets a file go by its folder's
    // permissions, so the expected refusal rests on the file's own mode being respected.
    std::filesystem::permissions(kept, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
    const std::wstring message = clearOceanWake(oceanNode_);
    std::filesystem::permissions(kept, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    // This check ends at the opening quote and the next begins at the closing one, so the path
    // between them is not pinned down.
    EXPECT_EQ(message.rfind(L"Error: Cleared 3 ocean wake cache frame(s). Wake frame 2 of the wake "
                            L"cache \"",
                            0),
              0u)
        << win32host::WideToUtf8(message);
    EXPECT_NE(message.find(L"\" stayed: it is read-only."), std::wstring::npos)
        << win32host::WideToUtf8(message);
    EXPECT_TRUE(LogHas(L"wake frame 2 of the wake cache \"", SYSLOG_WARN));
    EXPECT_TRUE(OnDisk(2, 0));
    for (int f : {0, 1, 3})
        EXPECT_FALSE(OnDisk(f, 0)) << f;
}

// One file name and whether it counts as a frame of the first boat.
struct CountCase {
    const char* name;
    const char* file;
    int counted;
};

// GoogleTest finds this by argument lookup and prints the case's name instead of its raw bytes.
void PrintTo(const CountCase& c, std::ostream* os) {
    *os << c.name;
}

class CountWakeFramesTest : public WakeRunTest, public ::testing::WithParamInterface<CountCase> {};

// Each case has a scratch folder of its own, so the one file made here decides the count.
TEST_P(CountWakeFramesTest, CountsOnlyTheFirstBoatsFramesOfThePrefix) {
    std::ofstream(folder_ / GetParam().file) << "x";
    EXPECT_EQ(CountWakeCacheFrames(Folder(), L"Harbor_wake"), GetParam().counted);
}

// Upper case and a negative number still count. "b2" between prefix and number marks another
// boat's file, and "Harbor_0001" shows that a shorter prefix is no match.
INSTANTIATE_TEST_SUITE_P(Cases, CountWakeFramesTest,
                         ::testing::Values(CountCase{"Frame", "Harbor_wake_0001.qkwake", 1},
                                           CountCase{"OtherCaseNegativeFrame",
                                                     "HARBOR_WAKE_-003.QKWAKE", 1},
                                           CountCase{"SecondBoat", "Harbor_wake_b2_0001.qkwake", 0},
                                           CountCase{"OtherExtension", "Harbor_wake_0001.txt", 0},
                                           CountCase{"NoFrameNumber", "Harbor_wake_.qkwake", 0},
                                           CountCase{"OtherPrefix", "Harbor_0001.qkwake", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A folder that does not exist counts as an empty one, with no exception.
TEST_F(WakeRunTest, CountingAMissingFolderFindsNothing) {
    EXPECT_EQ(CountWakeCacheFrames(Folder() + L"missing", L"Harbor"), 0);
}

}  // namespace
