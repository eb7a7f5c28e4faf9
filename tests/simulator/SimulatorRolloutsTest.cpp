// The simulator rollouts through the stand-in's dialogs and controls: the
// buttons follow the run, labels, tooltips, cache clearing, presets, the
// Water / Oil / Honey buttons, the version label and the tyFlow pick mode.

#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <ostream>

#include "SimulatorFixture.h"
#include "platform/win32/HostControl.h"
#include "platform/win32/HttpHostControl.h"
#include "platform/win32/Text.h"
#include "resources/ResourceIds.h"
#include "simulator/CacheNaming.h"
#include "simulator/PluginFilePath.h"
#include "simulator/Presets.h"
#include "simulator/SimulationRun.h"
#include "simulator/SimulatorParamIds.h"
#include "simulator/SimulatorRollouts.h"
#include "simulator/UpdateCheck.h"

namespace {

namespace fs = std::filesystem;

// A node whose base object reports the tyFlow class name.
class FakeTyFlow : public GeomObject {
public:
    // The pick test tells this node from a FakeOcean by the class name below, which FakeOcean does
    // not override.
    Class_ID ClassID() override { return Class_ID(0x7e57f10, 0x7e57f10); }
    void GetClassName(MSTR& s, bool) const override { s = L"TyFlow"; }
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage,
                               BOOL) override {
        return REF_SUCCEED;
    }
};

// These IDs go to GetParamMap in Rollout, so they must equal the map IDs of the simulator's block
// descriptor. A number that differs would make the helpers look in another rollout or in none.
enum RolloutMap : MapID {
    kSimulation = 0,
    kDynamics = 2,
    kMeshing = 3,
    kWhitewater = 4,
    kLinks = 5
};

// Gives each test one simulator node with its own cache folder, and leaves the rollouts closed so
// that a test can prepare parameter values before calling Open. Most helpers address a control by
// rollout and resource ID and look the window up again on each call, so no handle outlives a
// closed rollout unless a test keeps one itself.
class SimulatorRolloutsTest : public SimulatorTest {
protected:
    // The host records and settings are process-wide, so whatever an earlier test left behind has
    // to go first. The Take calls are made for their side effect of emptying the lists; without
    // them a check such as "exactly one message box" would count old entries.
    void SetUp() override {
        SimulatorTest::SetUp();
        win32host::SetQuietMode(false);
        // With the manual clock, time moves only when a test calls AdvanceClock, which keeps the
        // update label's timer from firing between two checks.
        win32host::UseManualClock(true);
        ResetUpdateCheckForTesting();
        win32host::SetHttpServer(nullptr);
        win32host::TakeMessageBoxes();
        win32host::TakeFileDialogs();
        win32host::TakeShellOpens();
        win32host::TakeHttpRequests();
        theHold.Reset();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Process ID and test name together keep tests that run in parallel out of each other's
        // folders. The folder is removed before it is made, because a reused process ID could
        // otherwise bring back old frames.
        folder_ = fs::temp_directory_path() /
                  ("ondrix_rollouts_" + std::to_string(::getpid()) + "_" + info->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        node_ = NewSimulatorNode(L"Sim");
        block_ = BlockOf(node_);
        block_->SetValue(kSimOutput, 0, Folder().c_str());
    }
    // The order matters: the rollouts close first, then the run and the update check are finished,
    // and only then are the server, the services and the scene they may use reset. The folder goes
    // last, when no run is left to write into it.
    void TearDown() override {
        GetCOREInterface()->EndEditObject();
        FinishSimulation(false);
        FinishUpdateCheck();
        ResetUpdateCheckForTesting();
        SetUpdateThreadStartFailsForTesting(false);
        win32host::SetHttpServer(nullptr);
        SetTyFlowServices({});
        win32host::UseManualClock(false);
        SimulatorTest::TearDown();
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // Ends with a slash, so tests append a file name directly, as in Folder() + L"thick".
    std::wstring Folder() const { return win32host::Utf8ToWide(folder_.string()) + L"/"; }
    void Open() { GetCOREInterface()->BeginEditObject(SimulatorOfNode(node_)); }
    // Returns null while the rollout is not open. A test that needs the handle after closing must
    // fetch it before.
    static HWND Rollout(MapID id) {
        IParamMap2* map = GetLiquidSimulatorDesc()->GetParamMap(GetLiquidSimulatorBlockDesc(), id);
        return map ? map->GetHWnd() : nullptr;
    }
    // SendMessageW returns only after the button's handler has run, so answers to message boxes
    // and file dialogs must be pushed before the click. A missing control fails the test, but
    // ASSERT_NE leaves only this helper and the calling test carries on.
    static void Click(MapID rollout, int id) {
        HWND control = GetDlgItem(Rollout(rollout), id);
        ASSERT_NE(control, nullptr) << id;
        SendMessageW(control, BM_CLICK, 0, 0);
    }
    static std::wstring Text(MapID rollout, int id) {
        return win32host::WindowText(GetDlgItem(Rollout(rollout), id));
    }
    static bool Enabled(MapID rollout, int id) {
        return IsWindowEnabled(GetDlgItem(Rollout(rollout), id)) != FALSE;
    }
    static bool Visible(MapID rollout, int id) {
        return IsWindowVisible(GetDlgItem(Rollout(rollout), id)) != FALSE;
    }
    // The tooltip windows the rollout owns, by their maximum tip width.
    static HWND TooltipOf(HWND rollout, int maxWidth) {
        // The Simulation rollout owns two tooltip windows, one 280 wide for the general tips and
        // one 400 wide for the cache path, so owner and width are both needed to find the right
        // one.
        for (HWND tooltip : win32host::FindWindowsOfClass(L"tooltips_class32"))
            if (win32host::WindowOwner(tooltip) == rollout &&
                win32host::TooltipMaxWidth(tooltip) == maxWidth)
                return tooltip;
        return nullptr;
    }
    // The "(none)" result keeps a control without a tool apart from one whose tip is empty.
    static std::wstring ToolText(HWND tooltip, HWND control) {
        for (const win32host::ToolRecord& tool : win32host::TooltipTools(tooltip))
            if (tool.control == control)
                return tool.text;
        return L"(none)";
    }
    // Asks CacheFramePath for each name, so the files land where the node's current output folder
    // and cache name point; set both before calling. Both ends count: 0 to 3 writes four files.
    // Each stream is a temporary that closes its file at the end of the statement.
    void WriteFrames(INode* node, int first, int last) const {
        for (int f = first; f <= last; ++f)
            std::ofstream(FileSystemPath(CacheFramePath(node, BlockOf(node), f)).Native())
                << "frame";
    }
    // Paths are worked out again from the block's present values, so changing the output or cache
    // name after WriteFrames makes this look for other files.
    int FramesOnDisk(INode* node, int first, int last) const {
        int count = 0;
        for (int f = first; f <= last; ++f)
            count += fs::exists(FileSystemPath(CacheFramePath(node, BlockOf(node), f)).Native());
        return count;
    }
    // A small, fast run: no sources, a coarse grid.
    void MakeRunSmall() {
        // 20 / 4 gives 5 cells along each axis, and frames 0 to 2 make three frames. CUDA is
        // turned off so the run does not depend on a device.
        block_->SetValue(kSimSizeX, 0, 20.f);
        block_->SetValue(kSimSizeY, 0, 20.f);
        block_->SetValue(kSimSizeZ, 0, 20.f);
        block_->SetValue(kSimCellSize, 0, 4.f);
        block_->SetValue(kSimStartFrame, 0, 0);
        block_->SetValue(kSimEndFrame, 0, 2);
        block_->SetValue(kSimUseCuda, 0, 0);
    }

    fs::path folder_;
    INode* node_ = nullptr;
    IParamBlock2* block_ = nullptr;
};

TEST_F(SimulatorRolloutsTest, OpeningShowsIdleButtonsCacheNameVersionAndTooltips) {
    Open();
    EXPECT_EQ(Text(kSimulation, IDC_SIM_SIMULATE), L"Simulate");
    EXPECT_EQ(Text(kSimulation, IDC_SIM_PAUSE), L"Pause");
    EXPECT_FALSE(Enabled(kSimulation, IDC_SIM_PAUSE));
    // An empty cache name is filled from the node's name when the rollout opens.
    EXPECT_EQ(Text(kSimulation, IDC_SIM_CACHE_LABEL), L"Sim_####.qkc");
    EXPECT_EQ(Text(kSimulation, IDC_SIM_VERSION), L"Ondrix 1.3.0");
    EXPECT_FALSE(Visible(kSimulation, IDC_SIM_DOWNLOAD));

    HWND simulation = Rollout(kSimulation);
    HWND tips = TooltipOf(simulation, 280);
    ASSERT_NE(tips, nullptr);
    // The delay is in milliseconds, so a tip stays up for 15 seconds.
    EXPECT_EQ(win32host::TooltipAutoPopDelay(tips), 15000);
    EXPECT_EQ(win32host::WindowExStyle(tips) & WS_EX_TOPMOST, WS_EX_TOPMOST);
    EXPECT_EQ(ToolText(tips, GetDlgItem(simulation, IDC_SIM_PAUSE)),
              L"Pause or resume the active simulation without losing progress.");
    // Only controls the rollout has get tools: the edit fields and spinners
    // of Start and End, seven buttons and the two labels.
    EXPECT_EQ(win32host::TooltipTools(tips).size(), 13u);
    HWND cacheTip = TooltipOf(simulation, 400);
    ASSERT_NE(cacheTip, nullptr);
    EXPECT_EQ(ToolText(cacheTip, GetDlgItem(simulation, IDC_SIM_CACHE_LABEL)),
              L"Cache files: " + Folder() + L"Sim_####.qkc");
    HWND links = Rollout(kLinks);
    // Only the first 26 characters are compared, which is exactly the length of the expected text;
    // the rest of the tip may change freely.
    EXPECT_EQ(
        ToolText(TooltipOf(links, 280), GetDlgItem(links, IDC_SIM_CREATE_TYFLOW)).substr(0, 26),
        L"Create a typical tyFlow th");
}

TEST_F(SimulatorRolloutsTest, WithoutACudaDeviceTheGpuBoxIsClearedUnrecordedAndGreyed) {
    // The box has to start out set, or finding it cleared after Open would prove nothing.
    ASSERT_EQ(block_->GetInt(kSimUseCuda, 0), 1);
    const int undoSteps = theHold.UndoCount();
    Open();
    EXPECT_EQ(block_->GetInt(kSimUseCuda, 0), 0);
    // Merely opening the rollouts must not give the user something to undo, so the change has to
    // bypass the undo system.
    EXPECT_EQ(theHold.UndoCount(), undoSteps);
    EXPECT_FALSE(Enabled(kMeshing, IDC_SIM_USE_CUDA));
    EXPECT_EQ(IsDlgButtonChecked(Rollout(kMeshing), IDC_SIM_USE_CUDA), BST_UNCHECKED);
}

TEST_F(SimulatorRolloutsTest, SimulatePauseAndStopButtonsFollowTheRun) {
    win32host::UseManualClock(false);  // the worker's frames take real time
    MakeRunSmall();
    Open();
    Click(kSimulation, IDC_SIM_SIMULATE);
    ASSERT_TRUE(isSimulating());
    EXPECT_EQ(Text(kSimulation, IDC_SIM_SIMULATE), L"Stop");
    EXPECT_TRUE(Enabled(kSimulation, IDC_SIM_PAUSE));
    // Pausing also holds the three-frame run in place, so it does not end by itself during the
    // cache checks that follow. Those checks show that a paused run still counts as running.
    Click(kSimulation, IDC_SIM_PAUSE);
    EXPECT_TRUE(isPaused());
    EXPECT_EQ(Text(kSimulation, IDC_SIM_PAUSE), L"Resume");

    // The cache cannot move under a running simulation.
    win32host::TakeMessageBoxes();
    const std::wstring output = block_->GetStr(kSimOutput, 0);
    // An empty path would make the later comparison pass even if the output had never been set.
    ASSERT_FALSE(output.empty());
    Click(kSimulation, IDC_SIM_SAVE_CACHE_AS);
    std::vector<win32host::MessageBoxRecord> boxes = win32host::TakeMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, L"Stop the simulation before changing the cache.");
    EXPECT_EQ(boxes[0].caption, L"Ondrix cache");
    // The refusal has to come before the file dialog opens, not after the user has chosen a name.
    EXPECT_TRUE(win32host::TakeFileDialogs().empty());
    EXPECT_EQ(std::wstring(block_->GetStr(kSimOutput, 0)), output);

    Click(kSimulation, IDC_SIM_SIMULATE);  // Stop
    // Stopping is not finished when the click returns, so messages are pumped until the run has
    // ended, for at most 120000 ms, or two minutes. The button texts are checked only after that.
    win32host::PumpUntil([] { return !isSimulating(); }, 120000);
    ASSERT_FALSE(isSimulating());
    EXPECT_EQ(Text(kSimulation, IDC_SIM_SIMULATE), L"Simulate");
    EXPECT_EQ(Text(kSimulation, IDC_SIM_PAUSE), L"Pause");
    EXPECT_FALSE(Enabled(kSimulation, IDC_SIM_PAUSE));
}

struct RefusedRunCase {
    const char* name;
    // What the run is refused for, as the user reads it.
    const wchar_t* reason;
};

// GoogleTest finds this by overload and prints the case name in failure messages instead of the
// struct's raw bytes.
void PrintTo(const RefusedRunCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusedRunTest : public SimulatorRolloutsTest,
                       public ::testing::WithParamInterface<RefusedRunCase> {};

// Pressing Simulate on a run that cannot start tells the user why, in a box
// and in the log, instead of doing nothing.
TEST_P(RefusedRunTest, PressingSimulateShowsAndLogsTheReason) {
    // Every case starts from the small run, so the single change made below is what the refusal
    // must be about. The chain compares the case name as text: a name that matches no branch
    // leaves a small run with nothing changed, and the refusal checks then fail.
    MakeRunSmall();
    const std::string name = GetParam().name;
    std::unique_ptr<AvailableMemory> memory;
    if (name == "GridTooLarge") {
        // The request is 1e9 / 0.25 = 4e9 cells along X and again along Y, while Z stays at 20 /
        // 0.25 = 80.
        block_->SetValue(kSimSizeX, 0, 1e9f);
        block_->SetValue(kSimSizeY, 0, 1e9f);
        block_->SetValue(kSimCellSize, 0, 0.25f);
    } else if (name == "MemoryShort") {
        // Held by a pointer declared outside the chain, so the limit is still in force when
        // Simulate is pressed and is lifted when the test returns. The 1000 bytes appear in the
        // expected message as 1 kB.
        memory = std::make_unique<AvailableMemory>(1000);
    } else if (name == "CacheFolderCannotBeMade") {
        // A regular file takes the name the cache folder would need, so creating the directory
        // must fail whatever the user's rights are.
        std::ofstream(folder_ / "file") << "a file where the cache folder should be";
        block_->SetValue(kSimOutput, 0,
                         (win32host::Utf8ToWide((folder_ / "file").string()) + L"/").c_str());
    } else if (name == "EndBeforeStart") {
        block_->SetValue(kSimStartFrame, 0, 5);
        block_->SetValue(kSimEndFrame, 0, 4);
    }
    Open();
    // Log and boxes are emptied after Open, so what is found later comes from the click alone.
    GetCOREInterface()->Log()->Clear();
    win32host::TakeMessageBoxes();
    Click(kSimulation, IDC_SIM_SIMULATE);
    EXPECT_FALSE(isSimulating());
    EXPECT_EQ(Text(kSimulation, IDC_SIM_SIMULATE), L"Simulate");
    const std::vector<win32host::MessageBoxRecord> boxes = win32host::TakeMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, L"Ondrix");
    // A position of 0 means the text begins with this phrase. The reason may stand anywhere after
    // it, since the memory message puts a computed amount in front of the expected part.
    EXPECT_EQ(boxes[0].text.find(L"Ondrix cannot simulate: "), 0u) << boxes[0].text;
    EXPECT_NE(boxes[0].text.find(GetParam().reason), std::wstring::npos) << boxes[0].text;
    bool logged = false;
    // The log must hold the very text of the box, as a warning; other entries are allowed beside
    // it.
    for (const LogSys::Entry& entry : GetCOREInterface()->Log()->Entries())
        logged = logged || (entry.type == SYSLOG_WARN && entry.text == boxes[0].text);
    EXPECT_TRUE(logged);
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores. They also select the branch in the test body, so rename them in both
// places.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedRunTest,
    ::testing::Values(RefusedRunCase{"GridTooLarge", L"the simulator's grid is too large"},
                      RefusedRunCase{"MemoryShort", L"of memory, but only 1 kB is available"},
                      RefusedRunCase{"CacheFolderCannotBeMade", L"could not be created"},
                      RefusedRunCase{"EndBeforeStart", L"the end frame lies before the start"}),
    [](const auto& info) { return std::string(info.param.name); });

// Both simulators write to the same folder and differ only in cache name, so clearing by folder
// alone would also delete the other one's frames.
TEST_F(SimulatorRolloutsTest, ClearCacheAsksAndDeletesOnlyThisSimulatorsFrames) {
    INode* other = NewSimulatorNode(L"Other");
    BlockOf(other)->SetValue(kSimOutput, 0, Folder().c_str());
    BlockOf(other)->SetValue(kSimCacheName, 0, L"Other");
    block_->SetValue(kSimCacheName, 0, L"Mine");
    block_->SetValue(kSimStartFrame, 0, 0);
    block_->SetValue(kSimEndFrame, 0, 3);
    WriteFrames(node_, 0, 3);
    WriteFrames(other, 0, 3);
    Open();

    // The answer is queued before the click because the box is shown and answered inside it.
    win32host::PushMessageBoxAnswer(IDNO);
    Click(kSimulation, IDC_SIM_CLEAR_CACHE);
    std::vector<win32host::MessageBoxRecord> boxes = win32host::TakeMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    // The low four bits of the type hold the button set; the mask drops icon and default-button
    // flags.
    EXPECT_EQ(boxes[0].type & 0xF, MB_YESNO);
    EXPECT_NE(boxes[0].text.find(L"Mine_####.qkc"), std::wstring::npos);
    EXPECT_EQ(FramesOnDisk(node_, 0, 3), 4);

    win32host::PushMessageBoxAnswer(IDYES);
    Click(kSimulation, IDC_SIM_CLEAR_CACHE);
    EXPECT_EQ(FramesOnDisk(node_, 0, 3), 0);
    EXPECT_EQ(FramesOnDisk(other, 0, 3), 4);
}

TEST_F(SimulatorRolloutsTest, UseTimelineRangeTakesTheAnimationRangeInFrames) {
    // The tick setting is global and is put back by the last line, so use EXPECT rather than
    // ASSERT in between: an early return would leave 160 set for later tests.
    const int ticks = GetTicksPerFrame();
    SetTicksPerFrame(160);
    // The range is given in ticks: 100 * 160 = 16000 ticks, which the button must turn into frame
    // 100.
    GetCOREInterface()->SetAnimRange(Interval(0, 100 * 160));
    Open();
    Click(kSimulation, IDC_SIM_TIMELINE_RANGE);
    EXPECT_EQ(block_->GetInt(kSimStartFrame, 0), 0);
    EXPECT_EQ(block_->GetInt(kSimEndFrame, 0), 100);
    SetTicksPerFrame(ticks);
}

TEST_F(SimulatorRolloutsTest, PresetFilesRoundTripAndALoadIsOneUndoStep) {
    Open();
    block_->SetValue(kSimViscosity, 0, 0.5f);
    block_->SetValue(kSimPressureIters, 0, 70);
    // The name has no extension on purpose; the save has to add .qkpreset, as the check for the
    // file shows.
    const std::wstring saved = Folder() + L"thick";
    win32host::PushFileDialogAnswer(saved);
    Click(kDynamics, IDC_SIM_SAVE_PRESET);
    std::vector<win32host::FileDialogRecord> dialogs = win32host::TakeFileDialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, L"Save Ondrix Preset");
    EXPECT_EQ(dialogs[0].initialName, L"Sim");
    EXPECT_EQ(dialogs[0].filter, L"Ondrix Preset (*.qkpreset)|*.qkpreset|All Files (*.*)|*.*");
    EXPECT_EQ(dialogs[0].flags, OFN_PATHMUSTEXIST | OFN_OVERWRITEPROMPT | OFN_NOCHANGEDIR);
    ASSERT_TRUE(fs::exists(FileSystemPath(saved + L".qkpreset").Native()));

    // Both values move away from the saved ones, so the load has something to restore and the undo
    // has a different state to return to: viscosity goes 0.5, 0, 0.5 by loading, then 0 by
    // undoing.
    block_->SetValue(kSimViscosity, 0, 0.f);
    block_->SetValue(kSimPressureIters, 0, 100);
    const int undoSteps = theHold.UndoCount();
    win32host::PushFileDialogAnswer(saved + L".qkpreset");
    Click(kDynamics, IDC_SIM_LOAD_PRESET);
    dialogs = win32host::TakeFileDialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, L"Load Ondrix Preset");
    EXPECT_EQ(dialogs[0].initialName, L"");
    EXPECT_FLOAT_EQ(block_->GetFloat(kSimViscosity, 0), 0.5f);
    EXPECT_EQ(block_->GetInt(kSimPressureIters, 0), 70);
    // Two parameters changed but just one step was added, so the single Undo below must bring both
    // back. The ASSERT keeps Undo from reverting some other step.
    ASSERT_EQ(theHold.UndoCount(), undoSteps + 1);
    EXPECT_EQ(theHold.UndoName(), L"Load Ondrix Preset");
    ASSERT_TRUE(theHold.Undo());
    EXPECT_FLOAT_EQ(block_->GetFloat(kSimViscosity, 0), 0.f);
    EXPECT_EQ(block_->GetInt(kSimPressureIters, 0), 100);
}

// One row per button, holding the values expected after the click. Where a button leaves a
// parameter alone, the row repeats the value the test stored beforehand.
struct MaterialCase {
    const char* name;
    int button;
    float viscosity;
    int substeps;
    float cellSize;       // 3 when kept
    float stillLeveling;  // 4 when kept
    int smoothMesh;
    float whitewaterRate;
    float whitewaterLife;
};
void PrintTo(const MaterialCase& c, std::ostream* os) {
    *os << c.name;
}

class MaterialPresetTest : public SimulatorRolloutsTest,
                           public ::testing::WithParamInterface<MaterialCase> {};

TEST_P(MaterialPresetTest, SetsItsValuesAndKeepsTheOthers) {
    const MaterialCase& c = GetParam();
    // The starting values reveal which parameters a button writes. Water keeps the cell size of 3
    // but sets leveling to 2.5, while oil sets the cell size to 0.65 and keeps leveling at 4. No
    // row expects a whitewater rate of 7, so each button must overwrite it.
    block_->SetValue(kSimCellSize, 0, 3.f);
    block_->SetValue(kSimStillLeveling, 0, 4.f);
    block_->SetValue(kSimWhitewaterRate, 0, 7.f);
    Open();
    const int undoSteps = theHold.UndoCount();
    Click(kDynamics, c.button);
    EXPECT_FLOAT_EQ(block_->GetFloat(kSimViscosity, 0), c.viscosity);
    EXPECT_EQ(block_->GetInt(kSimSubsteps, 0), c.substeps);
    EXPECT_FLOAT_EQ(block_->GetFloat(kSimCellSize, 0), c.cellSize);
    EXPECT_FLOAT_EQ(block_->GetFloat(kSimStillLeveling, 0), c.stillLeveling);
    EXPECT_EQ(block_->GetInt(kSimSmoothMesh, 0), c.smoothMesh);
    EXPECT_FLOAT_EQ(block_->GetFloat(kSimWhitewaterRate, 0), c.whitewaterRate);
    EXPECT_FLOAT_EQ(block_->GetFloat(kSimWhitewaterLife, 0), c.whitewaterLife);
    // The rollout's controls show the new values.
    EXPECT_FLOAT_EQ(GetISpinner(GetDlgItem(Rollout(kDynamics), IDC_SIM_VISCOSITY_SPIN))->GetFVal(),
                    c.viscosity);
    // A button writes several parameters, yet the user should need one undo to take them all back.
    EXPECT_EQ(theHold.UndoCount(), undoSteps + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, MaterialPresetTest,
    ::testing::Values(MaterialCase{"water", IDC_SIM_WATER, 0.f, 2, 3.f, 2.5f, 1, 2.f, 1.5f},
                      MaterialCase{"oil", IDC_SIM_OIL, 0.65f, 1, 0.65f, 4.f, 1, 1.f, 2.f},
                      MaterialCase{"honey", IDC_SIM_HONEY, 0.94f, 3, 0.7f, 4.f, 3, 1.f, 2.f}),
    [](const auto& info) { return std::string(info.param.name); });

// Holds the server's reply back to look at the label in three states: while the request is
// pending, after the reply but before the timer, and after the timer.
TEST_F(SimulatorRolloutsTest, TheVersionLabelShowsANewerVersionOnceTheCheckFinishes) {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    // The lambda refers to the test's locals, so the check must be finished before the test
    // returns. Use no ASSERT ahead of FinishUpdateCheck, since leaving early would destroy the
    // mutex while the server may still be waiting on it.
    win32host::SetHttpServer([&](const win32host::HttpRequestRecord&) {
        std::unique_lock lock(mutex);
        // The predicate covers both orders: if the reply is released before the request arrives,
        // the wait returns at once.
        changed.wait(lock, [&] { return released; });
        win32host::HttpReply reply;
        reply.body = R"({"ok":1,"latest":"1.4.0","download_url":"https://www.qk-labs.com/dl"})";
        return reply;
    });
    Open();
    EXPECT_EQ(Text(kSimulation, IDC_SIM_VERSION), L"Ondrix 1.3.0");
    {
        // The inner block gives up the lock before FinishUpdateCheck. The waiting server needs the
        // mutex to wake up, so holding it there would block both sides.
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    FinishUpdateCheck();
    // The label waits for the rollout's timer.
    EXPECT_EQ(Text(kSimulation, IDC_SIM_VERSION), L"Ondrix 1.3.0");
    // Advancing the clock makes the timer due, and pumping delivers its message; neither alone
    // updates the label.
    win32host::AdvanceClock(1000);
    win32host::PumpMessages();
    EXPECT_EQ(Text(kSimulation, IDC_SIM_VERSION), L"Ondrix 1.3.0  (1.4.0 available)");
    EXPECT_EQ(Text(kSimulation, IDC_SIM_DOWNLOAD), L"Download 1.4.0...");
    EXPECT_TRUE(Visible(kSimulation, IDC_SIM_DOWNLOAD));
    Click(kSimulation, IDC_SIM_DOWNLOAD);
    EXPECT_EQ(win32host::TakeShellOpens(),
              std::vector<std::wstring>{L"https://www.qk-labs.com/dl"});

    // Reopening shows the result at once and asks nobody again.
    GetCOREInterface()->EndEditObject();
    Open();
    // No clock is advanced after reopening, so the text must come from the stored result and not
    // from a timer. The one request counted below covers both openings.
    EXPECT_EQ(Text(kSimulation, IDC_SIM_VERSION), L"Ondrix 1.3.0  (1.4.0 available)");
    EXPECT_EQ(win32host::TakeHttpRequests().size(), 1u);
}

// The failure has to be armed before Open, which starts the check. A thread that cannot start
// counts as a finished check, so nothing is left to wait for. KillTimer serves as a query at the
// end, since it returns FALSE when the window has no timer with that ID.
TEST_F(SimulatorRolloutsTest, AFailedCheckThreadLeavesTheInstalledVersionWithoutPolling) {
    SetUpdateThreadStartFailsForTesting(true);
    Open();
    EXPECT_TRUE(IsUpdateCheckDone());
    EXPECT_EQ(Text(kSimulation, IDC_SIM_VERSION), L"Ondrix 1.3.0");
    EXPECT_FALSE(Visible(kSimulation, IDC_SIM_DOWNLOAD));
    // No poll timer is left to fire on the rollout.
    EXPECT_FALSE(KillTimer(Rollout(kSimulation), kUpdateLabelTimerId));
}

// Replaces the real coupling and only returns a report, which lets the test see that the returned
// text ends up in the message box.
std::wstring ConnectedReport(INode*, INode*) {
    return L"Connected.";
}

TEST_F(SimulatorRolloutsTest, ConnectTyFlowUsesTheSelectionOrPicksOnlyATyFlow) {
    INode* tyFlow = GetCOREInterface()->CreateObjectNode(new FakeTyFlow(), L"tyFlow001");
    INode* box = GetCOREInterface()->CreateObjectNode(new FakeOcean(), L"NotATyFlow");
    Open();

    // Selected: coupled at once; without the effect objects the coupling fails.
    GetCOREInterface()->SelectNode(box);
    // The 0 keeps the existing selection, so both nodes are now selected and the button has to
    // find the tyFlow among them.
    GetCOREInterface()->SelectNode(tyFlow, 0);
    Click(kLinks, IDC_SIM_CONNECT_TYFLOW);
    EXPECT_EQ(GetCOREInterface()->GetCurPickMode(), nullptr);
    std::vector<win32host::MessageBoxRecord> boxes = win32host::TakeMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, L"Ondrix: Connect tyFlow");
    EXPECT_EQ(boxes[0].text,
              L"Could not connect the tyFlow (MAXScript error, see the MAXScript Listener).");
    // The mask picks out the icon bits; a failed coupling shows a warning and the successful one
    // further down an information icon.
    EXPECT_EQ(boxes[0].type & 0xF0, MB_ICONWARNING);

    // Not selected: the pick mode takes only the tyFlow.
    TyFlowServices services;
    services.connectTyFlow = &ConnectedReport;
    SetTyFlowServices(services);
    // With nothing selected the button cannot couple directly and has to start the pick mode.
    GetCOREInterface()->ClearNodeSelection();
    Click(kLinks, IDC_SIM_CONNECT_TYFLOW);
    EXPECT_EQ(GetCOREInterface()->GetCurPickMode(), &TyFlowPickMode());
    GetCOREInterface()->PushPickAnswer(box);
    // Picking the other node is turned down without a message and without ending the mode, so the
    // next pick works with no second click on the button.
    EXPECT_FALSE(GetCOREInterface()->RunPick());
    EXPECT_TRUE(win32host::TakeMessageBoxes().empty());
    GetCOREInterface()->PushPickAnswer(tyFlow);
    EXPECT_TRUE(GetCOREInterface()->RunPick());
    EXPECT_EQ(GetCOREInterface()->GetCurPickMode(), nullptr);
    boxes = win32host::TakeMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, L"Connected.");
    EXPECT_EQ(boxes[0].type & 0xF0, MB_ICONINFORMATION);
}

TEST_F(SimulatorRolloutsTest, ButtonsNeedingAbsentClassesChangeNothing) {
    Open();
    // Counts are taken after Open so that nodes or redraws caused by opening are not charged to
    // the buttons.
    const size_t nodes = GetCOREInterface()->AllNodes().size();
    const int redraws = GetCOREInterface()->RedrawCount();
    Click(kWhitewater, IDC_SIM_CREATE_WHITEWATER);
    EXPECT_EQ(GetCOREInterface()->AllNodes().size(), nodes);
    EXPECT_GT(GetCOREInterface()->RedrawCount(), redraws);

    Click(kLinks, IDC_SIM_CREATE_TYFLOW);
    std::vector<win32host::MessageBoxRecord> boxes = win32host::TakeMessageBoxes();
    // The list was not emptied after the whitewater click, so a count of one also shows that this
    // button raised no box of its own.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, L"Ondrix: Create tyFlow");
    EXPECT_EQ(boxes[0].text,
              L"Could not create the tyFlow (MAXScript error, see the MAXScript Listener).");
    EXPECT_EQ(GetCOREInterface()->AllNodes().size(), nodes);
}

TEST_F(SimulatorRolloutsTest, ClosingForgetsTheRolloutsAndTheirTimer) {
    Open();
    // The handle is kept because Rollout returns null once editing ends, and the last check needs
    // the old window to see that it was destroyed.
    HWND simulation = Rollout(kSimulation);
    EXPECT_EQ(SimulationRolloutWindow(), simulation);
    EXPECT_EQ(MeshingRolloutWindow(), Rollout(kMeshing));
    GetCOREInterface()->EndEditObject();
    EXPECT_EQ(SimulationRolloutWindow(), nullptr);
    EXPECT_EQ(MeshingRolloutWindow(), nullptr);
    UpdateSimButtons();  // with no rollout open: nothing to touch
    EXPECT_FALSE(IsWindow(simulation));
}

}  // namespace
