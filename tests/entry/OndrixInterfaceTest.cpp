/*
 * Checks the plug-in's script-facing function interface by calling it as a script host would,
 * through numeric ids and argument lists. One table of expected declarations drives the first two
 * groups of tests: it is compared with the declared functions, then each row is invoked with
 * valueless arguments and with no argument list. The remaining tests cover ids outside the table,
 * the lifetime of returned texts, and preset saving and loading on a real scene node with a
 * temporary folder.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "entry/OndrixInterface.h"
#include "platform/max/Max.h"
#include "platform/win32/Text.h"
#include "simulator/PluginFilePath.h"
#include "tests/simulator/SimulatorFixture.h"

namespace {

struct FunctionCase {
    FunctionID id;
    const wchar_t* name;
    std::vector<ParamType2> params;
    ParamType2 result;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the id and name when a
// row fails, instead of the raw bytes of the struct.
void PrintTo(const FunctionCase& c, std::ostream* os) {
    *os << c.id << " " << win32host::WideToUtf8(c.name);
}

// Rows must stay in ascending id order, because the interface test compares them by position with
// the declared functions. Ids have gaps, so position and id differ: the row at index 9 has id 11.
// An id added here must also leave the list of unknown ids below.
const std::vector<FunctionCase> kFunctions = {
    {0, L"simulate", {TYPE_INODE}, TYPE_BOOL},
    {1, L"clearCache", {TYPE_INODE}, TYPE_BOOL},
    {2, L"savePreset", {TYPE_INODE, TYPE_STRING}, TYPE_BOOL},
    {3, L"loadPreset", {TYPE_INODE, TYPE_STRING}, TYPE_BOOL},
    {4, L"remesh", {TYPE_INODE}, TYPE_BOOL},
    {5, L"stopSimulation", {}, TYPE_BOOL},
    {6, L"pauseSimulation", {}, TYPE_BOOL},
    {7, L"isSimulating", {}, TYPE_BOOL},
    {8, L"isPaused", {}, TYPE_BOOL},
    {11, L"forceStats", {}, TYPE_STRING},
    {12, L"forceStatsReset", {}, TYPE_BOOL},
    {13, L"connectTyFlow", {TYPE_INODE, TYPE_INODE}, TYPE_STRING},
    {14, L"createTyFlow", {TYPE_INODE}, TYPE_STRING},
    {15, L"bakeBuoyancy", {TYPE_INODE, TYPE_INODE}, TYPE_STRING},
    {16, L"resetBuoyancy", {TYPE_INODE}, TYPE_STRING},
    {17, L"simulateOceanWake", {TYPE_INODE}, TYPE_STRING},
    {18, L"clearOceanWake", {TYPE_INODE}, TYPE_STRING},
    {22, L"isOceanSimulating", {}, TYPE_BOOL},
    {23, L"stopOceanWake", {}, TYPE_BOOL},
    {24, L"pauseOceanWake", {}, TYPE_BOOL},
    {25, L"isOceanPaused", {}, TYPE_BOOL},
};

// Arguments of the declared types, each without a value (no node, no text).
FPParams EmptyArguments(const FPFunctionDef& def) {
    FPParams params;
    for (const FPParamDef& p : def.params) {
        FPValue value;
        // Anything that is not a node is loaded as text, which fits the table because it declares
        // only node and string parameters. A new parameter type needs its own branch here.
        if (p.type == TYPE_INODE)
            value.LoadNode(nullptr);
        else
            value.LoadString(nullptr);
        params.params.Append(value);
    }
    return params;
}

TEST(OndrixInterfaceTest, IsPublishedAsTheCoreInterfaceOndrix) {
    EXPECT_EQ(FindCoreInterfaceByName(L"ondrix"), &OndrixInterface());
    EXPECT_EQ(GetCOREInterface(Interface_ID(0x6d110010, 0x4a220010)), &OndrixInterface());
    EXPECT_EQ(OndrixInterface().flags, FP_CORE);
    EXPECT_EQ(OndrixInterface().cd, nullptr);
    // Asserted rather than expected, since the loop below indexes both lists up to the table's
    // size.
    ASSERT_EQ(OndrixInterface().functions.size(), kFunctions.size());
    // Declared in the order of their ids.
    for (size_t i = 0; i < kFunctions.size(); ++i)
        EXPECT_EQ(OndrixInterface().functions[i].ID, kFunctions[i].id);
}

class OndrixFunctionTest : public ::testing::TestWithParam<FunctionCase> {};

TEST_P(OndrixFunctionTest, IsDeclaredByIdAndAnswersWithItsResultType) {
    const FunctionCase& c = GetParam();
    OndrixFPInterface& ondrix = OndrixInterface();
    const FPFunctionDef* def = ondrix.FindFunction(c.id);
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->internal_name, c.name);
    // Lookup by name must lead to the very same definition object as lookup by id, hence the
    // pointer comparison.
    EXPECT_EQ(ondrix.FindFunction(std::wstring(c.name)), def);
    EXPECT_EQ(def->result_type, c.result);
    EXPECT_EQ(def->flags, 0u);
    // Gathering the types into a list lets one comparison check their number, order and kind.
    std::vector<ParamType2> types;
    for (const FPParamDef& p : def->params)
        types.push_back(p.type);
    EXPECT_EQ(types, c.params);

    FPParams params = EmptyArguments(*def);
    FPValue result;
    EXPECT_EQ(ondrix.Invoke(c.id, 0, result, &params), FPS_OK);
    EXPECT_EQ(result.type, c.result);
    // Without a run, a simulator or the later objects, only the statistics
    // reset succeeds (it always does); texts say why nothing happened.
    if (c.result == TYPE_BOOL) {
        EXPECT_EQ(result.b, c.id == kOndrixForceStatsReset);
    }
    // A script that passes too few arguments gets the same answers.
    FPValue bare;
    // A null argument list must still give FPS_OK and the declared result type, even for functions
    // that take nodes or strings.
    EXPECT_EQ(ondrix.Invoke(c.id, 0, bare, nullptr), FPS_OK);
    EXPECT_EQ(bare.type, c.result);
}

INSTANTIATE_TEST_SUITE_P(Functions, OndrixFunctionTest, ::testing::ValuesIn(kFunctions),
                         [](const auto& info) { return win32host::WideToUtf8(info.param.name); });

class UnknownFunctionTest : public ::testing::TestWithParam<FunctionID> {};

// An unknown id must be reported through the status alone, with the result still typed as void.
TEST_P(UnknownFunctionTest, AnswersNoSuchFunction) {
    FPValue result;
    FPParams params;
    EXPECT_EQ(OndrixInterface().Invoke(GetParam(), 0, result, &params), FPS_NO_SUCH_FUNCTION);
    EXPECT_EQ(result.type, TYPE_VOID);
}

// Covers a negative id, the gaps 9 to 10 and 19 to 21, and 26, one past the last declared id. Test
// names may not contain a minus sign, so -1 gets a word instead of a number.
INSTANTIATE_TEST_SUITE_P(Ids, UnknownFunctionTest, ::testing::Values(-1, 9, 10, 19, 20, 21, 26),
                         [](const auto& info) {
                             return info.param < 0 ? std::string("Negative")
                                                   : "Id" + std::to_string(info.param);
                         });

TEST(OndrixInterfaceTest, TextResultsStayValidUntilTheirOwnFunctionIsCalledAgain) {
    FPValue stats;
    ASSERT_EQ(OndrixInterface().Invoke(kOndrixForceStats, 0, stats, nullptr), FPS_OK);
    // Copied now, so that the later check compares the text behind the returned pointer with an
    // independent copy after two other functions have run.
    const std::wstring statsText = stats.s;
    EXPECT_FALSE(statsText.empty());
    FPValue wake;
    ASSERT_EQ(OndrixInterface().Invoke(kOndrixSimulateOceanWake, 0, wake, nullptr), FPS_OK);
    FPValue clear;
    ASSERT_EQ(OndrixInterface().Invoke(kOndrixClearOceanWake, 0, clear, nullptr), FPS_OK);
    EXPECT_EQ(std::wstring(stats.s), statsText);
    // Compares addresses, not characters: both texts read the same, so only separate storage for
    // each function makes this hold.
    EXPECT_NE(wake.s, clear.s);
    EXPECT_EQ(std::wstring(wake.s), L"Error: No QK_Ocean node provided.");
    EXPECT_EQ(std::wstring(clear.s), L"Error: No QK_Ocean node provided.");
}

class PresetCallTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, ahead of the node creation in SetUp.
    static void SetUpTestSuite() { RegisterSimulatorClass(); }
    void SetUp() override {
        GetCOREInterface()->ResetScene();
        // The process id keeps test processes running at the same time out of each other's
        // folders.
        folder_ = std::filesystem::temp_directory_path() /
                  ("ondrix_preset_call_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        node_ = NewLiquidSimulatorNode(L"Tank");
    }
    void TearDown() override {
        GetCOREInterface()->ResetScene();
        std::filesystem::remove_all(folder_);
    }
    // Passes the node first and the path second, the order the preset functions declare. The
    // status is returned and the boolean goes to `answer`, which is overwritten whatever the
    // status is.
    int Call(FunctionID id, const MCHAR* path, bool& answer) {
        FPParams params;
        FPValue node;
        node.LoadNode(node_);
        FPValue text;
        text.LoadString(path);
        params.params.Append(node);
        params.params.Append(text);
        FPValue result;
        const int status = OndrixInterface().Invoke(id, 0, result, &params);
        answer = result.b;
        return status;
    }

    std::filesystem::path folder_;
    INode* node_ = nullptr;
};

TEST_F(PresetCallTest, APathWithoutTextGivesFalseAndTouchesNoFile) {
    // Starts as true so that the first false has to come from the call.
    bool answer = true;
    EXPECT_EQ(Call(kOndrixSavePreset, nullptr, answer), FPS_OK);
    EXPECT_FALSE(answer);
    EXPECT_EQ(Call(kOndrixLoadPreset, nullptr, answer), FPS_OK);
    EXPECT_FALSE(answer);
    EXPECT_TRUE(std::filesystem::is_empty(folder_));

    // The same calls with a real path succeed, which shows that the missing text caused the
    // refusals above. Saving comes first because loading reads the file it writes.
    const std::wstring path = win32host::Utf8ToWide((folder_ / "water.txt").string());
    EXPECT_EQ(Call(kOndrixSavePreset, path.c_str(), answer), FPS_OK);
    EXPECT_TRUE(answer);
    EXPECT_TRUE(std::filesystem::exists(FileSystemPath(path).Native()));
    EXPECT_EQ(Call(kOndrixLoadPreset, path.c_str(), answer), FPS_OK);
    EXPECT_TRUE(answer);
}

}  // namespace
