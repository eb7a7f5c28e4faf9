/*
 * Saves simulator settings as preset text files, loads them back and checks the bytes written, the
 * values read, the undo steps and what is reported on failure. The fixture gives a test its own
 * folder on disk and helpers that write and read files there byte for byte. One table of keys and
 * values drives the round trip, a second one feeds hand-written texts to the loader, and a third
 * makes a chosen step of the save fail. The last two tests call the number helpers directly, with
 * no node or file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>

#include <unistd.h>

#include "platform/win32/HostControl.h"
#include "platform/win32/Text.h"
#include "simulator/Presets.h"
#include "solver/DurableFile.h"
#include "tests/simulator/SimulatorFixture.h"

namespace {

namespace fs = std::filesystem;

// Tests write into a folder that SetUp makes and TearDown removes, so the checks that count or
// compare files see nothing from an earlier test.
class PresetTest : public SimulatorTest {
protected:
    void SetUp() override {
        SimulatorTest::SetUp();
        // The process id keeps test processes running side by side out of each other's folder.
        // Tests of one process share the name, so they depend on the removal in TearDown.
        folder = fs::temp_directory_path() / ("ondrix_presets_" + std::to_string(::getpid()));
        fs::create_directories(folder);
    }
    void TearDown() override {
        std::error_code ignored;
        // The overload with an error code does not throw when a file cannot be removed, so the
        // base class's TearDown still runs after it.
        fs::remove_all(folder, ignored);
        SimulatorTest::TearDown();
    }
    std::wstring PathOf(const std::string& name) const {
        return win32host::Utf8ToWide((folder / name).string());
    }
    // Puts a text into hand.qkpreset and returns its path. Binary mode keeps line ends as the case
    // spells them, LF or CR LF. A second call in the same test replaces the first text.
    std::wstring WriteFile(const std::string& text) const {
        std::ofstream out(folder / "hand.qkpreset", std::ios::binary);
        out << text;
        return PathOf("hand.qkpreset");
    }
    // Returns the raw bytes, so a comparison also covers the CR LF line ends. A file that cannot
    // be opened gives an empty string, not an error.
    static std::string ReadFile(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    fs::path folder;
};

// Every key of a preset with a value away from its default, and the text
// the writer gives it.
struct PresetRow {
    const char* key;
    ParamID id;
    float value;
    const char* written;
};
const PresetRow kRows[] = {
    {"size_x", kSimSizeX, 123.456789f, "123.457"},
    {"size_y", kSimSizeY, 80.f, "80"},
    {"size_z", kSimSizeZ, 64.5f, "64.5"},
    {"cell_size", kSimCellSize, 1.25f, "1.25"},
    {"start_frame", kSimStartFrame, -5, "-5"},
    {"end_frame", kSimEndFrame, 240, "240"},
    {"gravity", kSimGravity, 1.234567e-5f, "1.23457e-05"},
    {"viscosity", kSimViscosity, 0.00001f, "1e-05"},
    {"surface_tension", kSimSurfaceTension, 2.5f, "2.5"},
    {"sleep_strength", kSimSleepStrength, 0.75f, "0.75"},
    {"droplet_adhesion", kSimDropletAdhesion, 1.5f, "1.5"},
    {"wall_stick", kSimWallStick, 2.25f, "2.25"},
    {"substeps", kSimSubsteps, 7, "7"},
    {"pressure_iters", kSimPressureIters, 150, "150"},
    {"closed_x", kSimClosedX, 0, "0"},
    {"closed_y", kSimClosedY, 1, "1"},
    {"closed_bottom", kSimClosedBottom, 0, "0"},
    {"closed_top", kSimClosedTop, 1, "1"},
    {"show_mesh", kSimShowMesh, 0, "0"},
    {"show_particles", kSimShowParticles, 1, "1"},
    {"show_whitewater", kSimShowWhitewater, 1, "1"},
    {"use_cuda", kSimUseCuda, 0, "0"},
    {"smooth_mesh", kSimSmoothMesh, 3, "3"},
    {"motion_blur_scale", kSimMotionBlurScale, 1.f / 3.f, "0.333333"},
    {"vp_update", kSimVpUpdate, 2, "2"},
    {"still_leveling", kSimStillLeveling, 4.5f, "4.5"},
    {"film_thickness_bias", kSimFilmThicknessBias, 0.6f, "0.6"},
    {"border_smooth", kSimBorderSmooth, 0.1f, "0.1"},
    {"whitewater", kSimWhitewater, 0, "0"},
    {"whitewater_rate", kSimWhitewaterRate, 12.5f, "12.5"},
    {"whitewater_life", kSimWhitewaterLife, 7.5f, "7.5"},
    {"turbulence_strength", kSimTurbulenceStrength, 33.3f, "33.3"},
    {"turbulence_size", kSimTurbulenceSize, 12345.6789f, "12345.7"},
    {"turbulence_rate", kSimTurbulenceRate, 0.05f, "0.05"},
};

// Saves from one node and loads into a fresh one, so a value that matches on the target must have
// come through the file.
TEST_F(PresetTest, RoundTripWritesEveryKeyAndReadsItBack) {
    INode* source = NewSimulatorNode(L"Source");
    IParamBlock2* from = BlockOf(source);
    for (const PresetRow& row : kRows)
        from->SetValue(row.id, 0, row.value);
    // This setting has no row in the table. It is changed on the source alone, so the target would
    // show 150 if the preset carried it.
    from->SetValue(kSimSpeedPercent, 0, 150.f);
    // Windows spelling, with folders that do not exist yet.
    std::wstring path = PathOf("nested") + L"\\deeper\\a.qkpreset";
    ASSERT_TRUE(savePreset(source, path));

    // The header and the substeps_scale line stand ahead of the rows. The scale marks the substeps
    // value as a level already: with it a stored 7 is read as 7 and not converted from a raw
    // count.
    std::string expected = "# Ondrix Simulator Preset v1\r\nsubsteps_scale=2\r\n";
    for (const PresetRow& row : kRows)
        expected += std::string(row.key) + "=" + row.written + "\r\n";
    EXPECT_EQ(ReadFile(folder / "nested" / "deeper" / "a.qkpreset"), expected);

    INode* target = NewSimulatorNode(L"Target");
    IParamBlock2* to = BlockOf(target);
    int steps = theHold.UndoCount();
    ASSERT_TRUE(loadPreset(target, path));
    // Six significant digits round a value by at most 5 parts in a million, which is the tolerance
    // used. For size_x, 123.456789 is stored as 123.457, off by about 0.0002 where about 0.0006 is
    // allowed. Rows with value 0 get no tolerance and must match exactly.
    for (const PresetRow& row : kRows)
        EXPECT_NEAR(to->GetFloat(row.id), from->GetFloat(row.id),
                    5e-6f * std::fabs(from->GetFloat(row.id)))
            << row.key;
    // Settings outside the table stay as they were.
    EXPECT_FLOAT_EQ(to->GetFloat(kSimSpeedPercent), 100.f);
    // The whole load is a single undo step however many parameters it sets, so one Undo below
    // brings back the values the target had before.
    ASSERT_EQ(theHold.UndoCount(), steps + 1);
    EXPECT_EQ(theHold.UndoName(), L"Load Ondrix Preset");
    ASSERT_TRUE(theHold.Undo());
    EXPECT_FLOAT_EQ(to->GetFloat(kSimSizeX), 100.f);
    EXPECT_FLOAT_EQ(to->GetFloat(kSimGravity), 9.81f);
    EXPECT_EQ(to->GetInt(kSimSmoothMesh), 1);
    EXPECT_EQ(to->GetInt(kSimUseCuda), 1);
}

// One text for the loader. The expected list names just the parameters worth checking; for a
// refused file it holds the values the node had before, to show that nothing was applied.
struct ReaderCase {
    const char* name;
    const char* text;
    bool loads;
    std::vector<std::pair<ParamID, float>> expected;
};

void PrintTo(const ReaderCase& c, std::ostream* os) {
    *os << c.name;
}

class PresetReader : public PresetTest, public ::testing::WithParamInterface<ReaderCase> {};

// Loads the case's text into a fresh node, so a parameter the text does not set must still have
// its default.
TEST_P(PresetReader, ReadsLeniently) {
    const ReaderCase& c = GetParam();
    INode* node = NewSimulatorNode();
    IParamBlock2* b = BlockOf(node);
    int steps = theHold.UndoCount();
    EXPECT_EQ(loadPreset(node, WriteFile(c.text)), c.loads);
    // A load is at most one undo step (none when nothing changed); a refused
    // file leaves the undo list alone.
    if (c.loads)
        EXPECT_LE(theHold.UndoCount(), steps + 1);
    else
        EXPECT_EQ(theHold.UndoCount(), steps);
    for (auto [id, value] : c.expected)
        EXPECT_FLOAT_EQ(b->GetFloat(id), value) << "parameter " << id;
}

// A text without a key=value line is refused, but one whose key is not matched, like "size_x
// =250", still loads and changes nothing. Without substeps_scale, 16 is a raw count and becomes
// level 7; with a scale it is taken as a level and clamped to 10. The older keys settle_threshold
// and rest_damping feed the sleep strength: a threshold of 0 gives 0 whatever the damping, and
// sleep_strength overrides the threshold. A grid that is too large refuses the whole file, so the
// valid viscosity before it is not applied either.
INSTANTIATE_TEST_SUITE_P(
    Cases, PresetReader,
    ::testing::Values(
        ReaderCase{"only_size_x", "size_x=250\n", true, {{kSimSizeX, 250}, {kSimSizeY, 100}}},
        ReaderCase{"blank_before_equals", "size_x =250\n", true, {{kSimSizeX, 100}}},
        ReaderCase{"trailing_text", "size_x=1.5abc\n", true, {{kSimSizeX, 1.5f}}},
        ReaderCase{"leading_blanks", "size_y=  42\n", true, {{kSimSizeY, 42}}},
        ReaderCase{"int_from_decimal", "pressure_iters=27.9\n", true, {{kSimPressureIters, 27}}},
        ReaderCase{"duplicate_takes_last", "size_x=120\nsize_x=130\n", true, {{kSimSizeX, 130}}},
        ReaderCase{"raw_substeps", "substeps=16\n", true, {{kSimSubsteps, 7}}},
        ReaderCase{"scaled_substeps", "substeps_scale=2\nsubsteps=6\n", true, {{kSimSubsteps, 6}}},
        ReaderCase{"scaled_substeps_clamped",
                   "substeps_scale=1\nsubsteps=16\n",
                   true,
                   {{kSimSubsteps, 10}}},
        ReaderCase{"smoothing_above", "smooth_mesh=5\n", true, {{kSimSmoothMesh, 3}}},
        ReaderCase{"smoothing_below", "smooth_mesh=-1\n", true, {{kSimSmoothMesh, 0}}},
        ReaderCase{"bool_two", "closed_top=2\n", true, {{kSimClosedTop, 1}}},
        ReaderCase{"bool_text_skipped", "show_particles=true\n", true, {{kSimShowParticles, 0}}},
        ReaderCase{"legacy_settle", "settle_threshold=0.2\n", true, {{kSimSleepStrength, 1}}},
        ReaderCase{"legacy_rest", "rest_damping=0.5\n", true, {{kSimSleepStrength, 0.5f}}},
        ReaderCase{"legacy_mean",
                   "settle_threshold=0.11\nrest_damping=0.9\n",
                   true,
                   {{kSimSleepStrength, 0.75f}}},
        ReaderCase{"legacy_no_settle",
                   "settle_threshold=0\nrest_damping=0.9\n",
                   true,
                   {{kSimSleepStrength, 0}}},
        ReaderCase{"strength_wins",
                   "sleep_strength=0.25\nsettle_threshold=0.2\n",
                   true,
                   {{kSimSleepStrength, 0.25f}}},
        ReaderCase{"cr_lf", "size_x=77\r\nsize_y=66\r\n", true, {{kSimSizeX, 77}, {kSimSizeY, 66}}},
        ReaderCase{"comments_and_unknown_keys",
                   "# size_x=5\n\nno equals\nfoo=1\ncell_size=2\n",
                   true,
                   {{kSimSizeX, 100}, {kSimCellSize, 2}}},
        ReaderCase{"non_finite_dropped",
                   "gravity=nan\nviscosity=inf\nsurface_tension=1e999\nwall_stick=2\n",
                   true,
                   {{kSimGravity, 9.81f},
                    {kSimViscosity, 0},
                    {kSimSurfaceTension, 0},
                    {kSimWallStick, 2}}},
        ReaderCase{"clamped_to_ranges",
                   "viscosity=5\nwhitewater_life=0\nend_frame=999999\n",
                   true,
                   {{kSimViscosity, 1}, {kSimWhitewaterLife, 0.1f}, {kSimEndFrame, 100000}}},
        ReaderCase{"empty_file", "", false, {}},
        ReaderCase{"comments_only", "# Ondrix Simulator Preset v1\n\n", false, {}},
        ReaderCase{"grid_too_large",
                   "viscosity=0.5\nsize_x=100000\nsize_y=100000\nsize_z=100000\ncell_size=0.1\n",
                   false,
                   {{kSimViscosity, 0}, {kSimSizeX, 100}, {kSimCellSize, 1.5f}}}),
    [](const ::testing::TestParamInfo<ReaderCase>& info) { return info.param.name; });

// Loads the same refused file twice, first in quiet mode and then with message boxes allowed, and
// checks that the node keeps its size after both.
TEST_F(PresetTest, RefusedGridIsReportedBeforeAnythingChanges) {
    INode* node = NewSimulatorNode();
    std::wstring path = WriteFile("size_x=100000\nsize_y=100000\nsize_z=100000\n");
    Interface* ip = GetCOREInterface();
    // Entries and boxes of earlier work are dropped here, since the counts below must be those of
    // this load.
    ip->Log()->Clear();
    win32host::TakeMessageBoxes();
    EXPECT_FALSE(loadPreset(node, path));
    EXPECT_TRUE(win32host::TakeMessageBoxes().empty());  // quiet mode: logged only
    ASSERT_EQ(ip->Log()->Entries().size(), 1u);
    EXPECT_EQ(ip->Log()->Entries()[0].type, SYSLOG_WARN);
    win32host::SetQuietMode(false);
    // The answer is queued before the load, because the box is raised inside the call.
    win32host::PushMessageBoxAnswer(IDOK);
    EXPECT_FALSE(loadPreset(node, path));
    // Quiet mode comes back before the assertion below, which would leave the test at once on
    // failure and let later tests run with message boxes on.
    win32host::SetQuietMode(true);
    auto boxes = win32host::TakeMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    // A search that may match at position 0 alone is a test for the prefix.
    EXPECT_EQ(boxes[0].caption.rfind(L"Ondrix", 0), 0u);
    EXPECT_FLOAT_EQ(BlockOf(node)->GetFloat(kSimSizeX), 100.f);
}

// The refused saves come before the good one, and the good file exists before the refused loads. A
// load with a wrong target therefore fails because of the target, not because the file is missing.
TEST_F(PresetTest, WrongTargetsAndFilesFail) {
    INode* node = NewSimulatorNode();
    INode* mesh = GetCOREInterface()->CreateObjectNode(CreateNewTriObject(), L"Mesh");
    std::wstring good = PathOf("good.qkpreset");
    EXPECT_FALSE(savePreset(nullptr, good));
    EXPECT_FALSE(savePreset(node, L""));
    EXPECT_FALSE(savePreset(mesh, good));
    EXPECT_FALSE(savePreset(node, win32host::Utf8ToWide(folder.string())));  // a folder
    ASSERT_TRUE(savePreset(node, good));
    EXPECT_FALSE(loadPreset(nullptr, good));
    EXPECT_FALSE(loadPreset(node, L""));
    EXPECT_FALSE(loadPreset(mesh, good));
    EXPECT_FALSE(loadPreset(node, PathOf("missing.qkpreset")));
    // A file far larger than any preset is refused, not read.
    EXPECT_FALSE(loadPreset(node, WriteFile("size_x=50\n" + std::string(2 << 20, '#'))));
    // The oversized file starts with a valid size_x=50, so the untouched 100 shows that not even
    // its first line was applied.
    EXPECT_FLOAT_EQ(BlockOf(node)->GetFloat(kSimSizeX), 100.f);
    EXPECT_TRUE(loadPreset(node, good));
}

// A save over a preset the user already has, on a disk that fails it at one
// step: the old preset stays whole, the save answers false, and the log says
// so; nothing is left beside the preset.
struct SaveFaultCase {
    const char* name;
    df::DurableStep step;
};
void PrintTo(const SaveFaultCase& c, std::ostream* os) {
    *os << c.name;
}

// The fault check is global, so it is cleared in TearDown as well: a failed assertion can leave
// the test before its own reset.
class PresetSaveFault : public PresetTest, public ::testing::WithParamInterface<SaveFaultCase> {
protected:
    void TearDown() override {
        df::SetDurableFaultCheck({});
        PresetTest::TearDown();
    }
};

// Saves once without faults, then again with one step failing, and compares the file with the
// bytes of the first save.
TEST_P(PresetSaveFault, KeepsThePresetItWouldReplace) {
    INode* node = NewSimulatorNode();
    const std::wstring path = PathOf("Water.qkpreset");
    ASSERT_TRUE(savePreset(node, path));
    const std::string saved = ReadFile(folder / "Water.qkpreset");
    // The second save must have something different to write. With equal settings a replaced file
    // would look the same as a kept one.
    BlockOf(node)->SetValue(kSimSizeX, 0, 250.f);
    GetCOREInterface()->Log()->Clear();
    // The check is asked before a durable step and answers true for the one that shall fail. The
    // step is captured by value, so the check holds no reference into the test.
    df::SetDurableFaultCheck([step = GetParam().step](df::DurableStep asked, const df::FilePath&) {
        return asked == step;
    });

    EXPECT_FALSE(savePreset(node, path));

    EXPECT_EQ(ReadFile(folder / "Water.qkpreset"), saved);
    // One entry in the folder is the preset itself; a temporary file left by the failed save would
    // make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    const auto& log = GetCOREInterface()->Log()->Entries();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const LogSys::Entry& e) {
        return e.type == SYSLOG_WARN && e.text.find(L"could not be saved") != std::wstring::npos;
    }));
    // With the fault gone, the kept file is loaded into another node: it must still be readable
    // and give 100, not the 250 that failed to be saved.
    df::SetDurableFaultCheck({});
    INode* other = NewSimulatorNode();
    ASSERT_TRUE(loadPreset(other, path));
    EXPECT_FLOAT_EQ(BlockOf(other)->GetFloat(kSimSizeX), 100.f);
}

INSTANTIATE_TEST_SUITE_P(Steps, PresetSaveFault,
                         ::testing::Values(SaveFaultCase{"Write", df::DurableStep::kWrite},
                                           SaveFaultCase{"Flush", df::DurableStep::kFlush},
                                           SaveFaultCase{"Rename", df::DurableStep::kRename}),
                         [](const auto& info) { return std::string(info.param.name); });

// In this table counts up to 8 give level 1 and counts from 20 on give level 10, with steps
// between, such as 12 to 4 and 16 to 7. The extreme int values are there because arithmetic on the
// count could overflow before the result is clamped.
TEST(PresetSubsteps, RawCountsBecomeTheNearestLevel) {
    struct Case {
        int count;
        int level;
    } cases[] = {{-5, 1},  {0, 1},        {8, 1},       {9, 2},          {10, 2},
                 {12, 4},  {15, 7},       {16, 7},      {19, 10},        {20, 10},
                 {25, 10}, {INT_MAX, 10}, {INT_MIN, 1}, {INT_MIN + 1, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(SubstepsToLevel(c.count), c.level) << c.count;
}

// Leading blanks and trailing text are accepted, so " 7x" reads as 7, while "x7" has no number at
// its start and "1e999" is too large for a finite float.
TEST(PresetFloat, ReadsOnlyPresentFiniteNumbers) {
    std::map<std::string, std::string> values = {
        {"a", "2.5"}, {"b", " 7x"}, {"c", "x7"}, {"d", "1e999"}};
    float out = -1.f;
    EXPECT_TRUE(ParsePresetFloat(values, "a", out));
    EXPECT_EQ(out, 2.5f);
    EXPECT_TRUE(ParsePresetFloat(values, "b", out));
    EXPECT_EQ(out, 7.f);
    // Set back to a value no entry holds, so the final check shows that a failed read leaves the
    // output alone instead of writing 0 to it.
    out = -1.f;
    EXPECT_FALSE(ParsePresetFloat(values, "c", out));
    EXPECT_FALSE(ParsePresetFloat(values, "d", out));
    EXPECT_FALSE(ParsePresetFloat(values, "missing", out));
    EXPECT_EQ(out, -1.f);
}

}  // namespace
