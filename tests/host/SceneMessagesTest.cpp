// What a user learns when a scene file, a command or an option is wrong: the
// value is refused (never rounded, never taken as another kind), and the
// message says what the parameter takes in the reference's words and ranges,
// repeating at most the start of a long text. A scene file costs memory
// about its size, whatever texts it holds.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <string>

#include "tests/host/HostProgram.h"
#include "tests/host/LoadedPluginTest.h"

namespace {

using host::Json;

struct BadValue {
    const char* name;
    std::string node;     // a node entry of the scene file
    std::string message;  // the whole message
};

void PrintTo(const BadValue& c, std::ostream* out) {
    *out << c.name;
}

std::string Simulator(const std::string& params) {
    return R"({"name": "Tank", "class": "QK_LiquidSimulator", "params": {)" + params + "}}";
}

const std::string kLongName(300, 'n');
const std::string kLongKey(1 << 20, 'k');
const std::string kLongPath = "/" + std::string(33000, 'p');
const std::string k40 = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

const BadValue kBadValues[] = {
    {"fraction_for_a_whole_number", Simulator(R"("substeps": 2.5)"),
     "node 'Tank': parameter substeps takes a whole number from 1 to 10, not 2.5"},
    {"number_for_true_or_false", Simulator(R"("whitewater": 1)"),
     "node 'Tank': parameter whitewater takes true or false, not 1"},
    {"true_for_a_whole_number", Simulator(R"("smooth_mesh": true)"),
     "node 'Tank': parameter smooth_mesh takes a whole number from 0 to 3, not true"},
    {"text_for_a_number", Simulator(R"("cell_size": "2.0")"),
     R"(node 'Tank': parameter cell_size takes a number from 0.1 to 1000, not "2.0")"},
    {"below_a_float_range", Simulator(R"("cell_size": 0.05)"),
     "node 'Tank': parameter cell_size takes a number from 0.1 to 1000, not 0.05"},
    {"gravity_a_float_holds", Simulator(R"("gravity": 3.4e38)"),
     "node 'Tank': parameter gravity takes a number from -1000 to 1000, not 3.4e+38"},
    {"fraction_in_a_key", Simulator(R"("sleep_steps": {"keys": [{"frame": 0, "value": 1.5}]})"),
     "node 'Tank': key at ticks 0: parameter sleep_steps takes a whole number from 0 to 60, not "
     "1.5"},
    {"name_longer_than_a_name", Simulator(R"("cache_name": ")" + std::string(300, 'a') + "\""),
     "node 'Tank': parameter cache_name takes a text of at most 255 characters, not \"" + k40 +
         "...\" (300 characters)"},
    {"path_longer_than_a_path", Simulator(R"("output": ")" + kLongPath + "\""),
     "node 'Tank': parameter output takes a path of at most 32767 characters, not \"/" +
         std::string(39, 'p') + "...\" (33001 characters)"},
    {"node_name_longer_than_a_name",
     R"({"name": ")" + kLongName + R"(", "class": "QK_LiquidSource"})",
     "node '" + kLongName.substr(0, 40) +
         "...': 'name' must be a text of at most 255 characters, "
         "not \"" +
         kLongName.substr(0, 40) + "...\" (300 characters)"},
    {"long_unknown_key", R"({"name": "A", "class": "QK_LiquidSource", ")" + kLongKey + R"(": 1})",
     "node 'A': unknown key '" + kLongKey.substr(0, 40) + "...'"},
};

class BadValueTest : public LoadedPluginTest, public testing::WithParamInterface<BadValue> {
protected:
    void SetUp() override { GetCOREInterface()->ResetScene(); }
    void TearDown() override { GetCOREInterface()->ResetScene(); }
};

TEST_P(BadValueTest, IsRefusedSayingWhatTheParameterTakes) {
    const BadValue& c = GetParam();
    std::string error;
    EXPECT_FALSE(host::BuildNodes(Json::array({Json::parse(c.node)}), false, error));
    EXPECT_EQ(error, c.message);
    EXPECT_TRUE(GetCOREInterface()->AllNodes().empty());
}

INSTANTIATE_TEST_SUITE_P(Values, BadValueTest, testing::ValuesIn(kBadValues),
                         [](const testing::TestParamInfo<BadValue>& info) {
                             return std::string(info.param.name);
                         });

class SceneMessages : public HostCommandTest {
protected:
    SceneMessages() : HostCommandTest("ondrix_scene_messages") {}
};

TEST_F(SceneMessages, TheUnitScaleIsAboveZeroAsTheReferenceSays) {
    std::string error;
    EXPECT_FALSE(host::ApplySceneSettings(Json::parse(R"({"units": {"scale": 0}})"), error));
    EXPECT_EQ(error, "scene settings, units: 'scale' must be a number above 0, not 0");
}

TEST_F(SceneMessages, AFunctionCalledWithTooFewArgumentsNamesThem) {
    ASSERT_TRUE(Run(R"({"command": "print", "text": "scene"})"));
    EXPECT_FALSE(Run(R"({"command": "call", "interface": "ondrix", "function": "bakeBuoyancy",
                         "args": ["Sea"]})"));
    EXPECT_EQ(error_, R"(bakeBuoyancy takes 2 arguments (ocean, boat), not ["Sea"])");
}

// Options and texts the host program itself reads.
struct BadArgument {
    const char* name;
    std::string arguments;
    std::string scene;  // "" for none
    int status;
    std::string line;  // the first line the host prints about it, whole or its start
};

void PrintTo(const BadArgument& c, std::ostream* out) {
    *out << c.name;
}

const BadArgument kBadArguments[] = {
    {"unknown_option", "--frobnicate", "", 2, "ondrix_host: unknown option '--frobnicate'\n"},
    {"option_without_its_value", "--run", "", 2, "ondrix_host: --run needs a value\n"},
    {"run_text_that_is_not_json", "--run 'print hello'", "", 2,
     "ondrix_host: --run takes a JSON command; 'print hello' is not valid JSON (line 1, column 1"},
    {"long_run_text_that_is_not_json", "--run '{\"command\": \"print\", \"text\": \"hello, world'",
     "", 2,
     "ondrix_host: --run takes a JSON command; '{\"command\": \"print\", \"text\": \"hello, wor...' "
     "is not valid JSON (line 1, column 43"},
    {"scene_file_that_is_not_json", "", "{\"nodes\": [\n  {\"name\": ", 1,
     "scene.json is not valid JSON (line 2, column 12"},
    {"text_longer_than_a_path", "", R"({"nodes": [{"name": ")" + kLongPath + R"("}]})", 1,
     "scene.json holds a text of 33001 characters at line 1, column 21, longer than any text may "
     "be (32767): '/" +
         std::string(39, 'p') + "...'\n"},
};

class BadArgumentTest : public testing::TestWithParam<BadArgument> {};

TEST_P(BadArgumentTest, IsNamedOrQuoted) {
    const BadArgument& c = GetParam();
    hosttest::HostScratch scratch(std::string("bad_argument_") + c.name);
    const std::string scene = c.scene.empty() ? "" : " " + scratch.Write("scene.json", c.scene);
    const hosttest::HostRun run = scratch.Run(c.arguments + scene);
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_NE(run.output.find(c.line), std::string::npos) << c.line << "\nin:\n" << run.output;
}

INSTANTIATE_TEST_SUITE_P(Arguments, BadArgumentTest, testing::ValuesIn(kBadArguments),
                         [](const testing::TestParamInfo<BadArgument>& info) {
                             return std::string(info.param.name);
                         });

// The peak resident memory of the host program on a scene file, in bytes.
long PeakMemoryOfHost(const std::string& scene, const std::string& output) {
    const pid_t child = ::fork();
    if (child == 0) {
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execl(ONDRIX_HOST_PROGRAM, ONDRIX_HOST_PROGRAM, scene.c_str(), nullptr);
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child)
        return -1;
    return usage.ru_maxrss * 1024L;
}

// A text of 30 MB in a scene file (a cache name) cost 18 times that before
// it was refused, in copies and wide texts; it is refused now before the
// file is parsed, so the host holds little more than the file.
TEST(SceneFileMemory, ALongTextCostsAboutTheFileOnce) {
    hosttest::HostScratch scratch("scene_file_memory");
    const std::string empty = scratch.Write("empty.json", R"({"nodes": []})");
    constexpr std::size_t kTextBytes = 30u << 20;
    const std::string large =
        scratch.Write("large.json", R"({"nodes": [{"name": "Tank", "class": "QK_LiquidSimulator", )"
                                    R"("params": {"cache_name": ")" +
                                        std::string(kTextBytes, 'a') + R"("}}]})");
    const std::string output = (scratch.Folder() / "out.txt").string();
    const long base = PeakMemoryOfHost(empty, output);
    const long peak = PeakMemoryOfHost(large, output);
    ASSERT_GT(base, 0);
    EXPECT_LT(peak - base, static_cast<long>(2 * kTextBytes))
        << "peak " << peak << ", base " << base;
}

}  // namespace
