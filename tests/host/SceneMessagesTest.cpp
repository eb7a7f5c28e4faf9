// What a user learns when a scene file, a command or an option is wrong, as
// the host program prints it: the value is refused (never rounded, never
// taken as another kind), and the message says what the parameter takes in
// the reference's words and ranges, repeating at most the start of a long
// text. A scene file costs memory about its size, whatever texts it holds.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <fstream>
#include <iterator>
#include <string>

#include "tests/host/HostProgram.h"

namespace {

// A scene file, or arguments, and what the host says about them: its exit
// status and the line it prints (the whole line, or its start where the
// JSON parser's own words follow).
struct BadInput {
    const char* name;
    std::string arguments;
    std::string scene;  // "" for none
    int status;
    std::string line;
};

void PrintTo(const BadInput& c, std::ostream* out) {
    *out << c.name;
}

std::string Node(const std::string& node) {
    return R"({"nodes": [)" + node + "]}";
}

std::string Simulator(const std::string& params) {
    return Node(R"({"name": "Tank", "class": "QK_LiquidSimulator", "params": {)" + params + "}}");
}

// What a message repeats of a long text: its first 40 characters.
std::string Start(char c) {
    return std::string(40, c) + "...";
}

// A character outside the basic plane, two UTF-16 characters (four bytes of
// UTF-8), `count` times.
std::string Faces(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "\xF0\x9F\x98\x80";
    return text;
}

const BadInput kBadInputs[] = {
    // A value of another kind, or outside the range, says what the parameter
    // takes with the range as the reference writes it.
    {"fraction_for_a_whole_number", "", Simulator(R"("substeps": 2.5)"), 1,
     "ondrix_host: node 'Tank': parameter substeps takes a whole number from 1 to 10, not 2.5\n"},
    {"number_for_true_or_false", "", Simulator(R"("whitewater": 1)"), 1,
     "ondrix_host: node 'Tank': parameter whitewater takes true or false, not 1\n"},
    {"true_for_a_whole_number", "", Simulator(R"("smooth_mesh": true)"), 1,
     "ondrix_host: node 'Tank': parameter smooth_mesh takes a whole number from 0 to 3, not "
     "true\n"},
    {"text_for_a_number", "", Simulator(R"("cell_size": "2.0")"), 1,
     "ondrix_host: node 'Tank': parameter cell_size takes a number from 0.1 to 1000, not "
     "\"2.0\"\n"},
    {"below_a_float_range", "", Simulator(R"("cell_size": 0.05)"), 1,
     "ondrix_host: node 'Tank': parameter cell_size takes a number from 0.1 to 1000, not 0.05\n"},
    {"gravity_beyond_what_a_run_keeps", "", Simulator(R"("gravity": 3.4e38)"), 1,
     "ondrix_host: node 'Tank': parameter gravity takes a number from -1000 to 1000, not "
     "3.4e+38\n"},
    {"fraction_in_a_key", "", Simulator(R"("sleep_steps": {"keys": [{"frame": 0, "value": 1.5}]})"),
     1,
     "ondrix_host: node 'Tank': key at ticks 0: parameter sleep_steps takes a whole number from 0 "
     "to 60, not 1.5\n"},
    {"unit_scale_of_zero", "", R"({"scene": {"units": {"scale": 0}}})", 1,
     "scene.json: scene file, scene, units: 'scale' must be a number above 0, not 0\n"},
    // Texts are as long as a name or a path at most; a message repeats the
    // start of a long one.
    {"name_longer_than_a_name", "", Simulator(R"("cache_name": ")" + std::string(300, 'a') + "\""),
     1,
     "ondrix_host: node 'Tank': parameter cache_name takes a text of at most 255 characters, not "
     "\"" +
         Start('a') + "\" (300 characters)\n"},
    {"path_made_longer_than_a_path", "",
     Simulator(R"("output": "{temp}/)" + std::string(32760, 'p') + "\""), 1,
     "ondrix_host: node 'Tank': parameter output takes a path of at most 32767 characters, not "
     "\"/"},
    {"node_name_longer_than_a_name", "",
     Node(R"({"name": ")" + std::string(300, 'n') + R"(", "class": "QK_LiquidSource"})"), 1,
     "scene.json: node '" + Start('n') +
         "': 'name' must be a text of at most 255 characters, not \"" + Start('n') +
         "\" (300 characters)\n"},
    // Lengths are counted as the application counts them, in UTF-16
    // characters: 128 characters beyond the basic plane are 256.
    {"name_of_wide_characters_longer_than_a_name", "",
     Node(R"({"name": ")" + Faces(128) + R"(", "class": "QK_LiquidSource"})"), 1,
     "'name' must be a text of at most 255 characters, not \"" + Faces(40) +
         "...\" (256 characters)\n"},
    {"long_unknown_key", "",
     Node(R"({"name": "A", "class": "QK_LiquidSource", ")" + std::string(20000, 'k') + R"(": 1})"),
     1, "scene.json: node 'A': unknown key '" + Start('k') + "'\n"},
    {"text_longer_than_a_path", "", Node(R"({"name": ")" + std::string(1 << 20, 'k') + R"("})"), 1,
     "scene.json holds a text of 1048576 characters at line 1, column 21, longer than any text "
     "may be (32767): '" +
         Start('k') + "'\n"},
    // A call with too few arguments names those it takes.
    {"call_with_too_few_arguments", "",
     R"({"commands": [{"command": "call", "interface": "ondrix", "function": "bakeBuoyancy",
                      "args": ["Sea"]}]})",
     1, R"(: bakeBuoyancy takes 2 arguments (ocean, boat), not ["Sea"])"},
    // Options are named, and a --run text that is not JSON is quoted with
    // where it fails.
    {"unknown_option", "--frobnicate", "", 2, "ondrix_host: unknown option '--frobnicate'\n"},
    {"option_without_its_value", "--run", "", 2, "ondrix_host: --run needs a value\n"},
    {"run_text_that_is_not_json", "--run 'print hello'", "", 2,
     "ondrix_host: --run takes a JSON command; 'print hello' is not valid JSON (line 1, column 1"},
    {"long_run_text_that_is_not_json", "--run '{\"command\": \"print\", \"text\": \"hello, world'",
     "", 2,
     "ondrix_host: --run takes a JSON command; '{\"command\": \"print\", \"text\": \"hello, "
     "wor...' is not valid JSON (line 1, column 43"},
    {"scene_file_that_is_not_json", "", "{\"nodes\": [\n  {\"name\": ", 1,
     "scene.json is not valid JSON (line 2, column 12"},
};

class BadInputMessageTest : public testing::TestWithParam<BadInput> {};

TEST_P(BadInputMessageTest, SaysWhatWasWrongAndWhatIsTaken) {
    const BadInput& c = GetParam();
    hosttest::HostScratch scratch(std::string("message_") + c.name);
    const std::string scene = c.scene.empty() ? "" : " " + scratch.Write("scene.json", c.scene);
    const hosttest::HostRun run =
        scratch.Run(c.arguments + scene, "TMPDIR='" + scratch.Folder().string() + "'");
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_NE(run.output.find(c.line), std::string::npos) << c.line << "\nin:\n" << run.output;
}

INSTANTIATE_TEST_SUITE_P(Inputs, BadInputMessageTest, testing::ValuesIn(kBadInputs),
                         [](const testing::TestParamInfo<BadInput>& info) {
                             return std::string(info.param.name);
                         });

// The host program's run on a scene file: its exit status and its peak
// resident memory in bytes.
struct PeakRun {
    int status = -1;
    long peak = -1;
};

PeakRun PeakMemoryOfHost(const std::string& scene, const std::string& output) {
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
    PeakRun run;
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child)
        return run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.peak = usage.ru_maxrss * 1024L;
    return run;
}

// A text of 30 MB in a scene file (a cache name) cost 18 times that before
// it was refused, in copies and wide texts; it is refused now before the
// file is parsed, so the host holds little more than the file.
TEST(SceneFileMemory, ALongTextCostsAboutTheFileOnce) {
#if defined(__SANITIZE_THREAD__)
    // The thread checker keeps shadow memory for every byte a program
    // touches, several times the bytes themselves, so the host's peak there
    // says nothing about what the host itself holds.
    GTEST_SKIP();
#endif
    hosttest::HostScratch scratch("scene_file_memory");
    const std::string empty = scratch.Write("empty.json", R"({"nodes": []})");
    constexpr std::size_t kTextBytes = 30u << 20;
    const std::string large =
        scratch.Write("large.json", R"({"nodes": [{"name": "Tank", "class": "QK_LiquidSimulator", )"
                                    R"("params": {"cache_name": ")" +
                                        std::string(kTextBytes, 'a') + R"("}}]})");
    const std::string output = (scratch.Folder() / "out.txt").string();
    const PeakRun base = PeakMemoryOfHost(empty, output);
    ASSERT_EQ(base.status, 0);
    ASSERT_GT(base.peak, 0);
    const PeakRun run = PeakMemoryOfHost(large, output);
    // The peak says something only of a host that read the file and refused
    // its text, not of one that failed before it.
    std::ifstream said(output);
    const std::string text((std::istreambuf_iterator<char>(said)), {});
    EXPECT_EQ(run.status, 1) << text;
    EXPECT_NE(text.find("holds a text of 31457280 characters"), std::string::npos) << text;
    EXPECT_LT(run.peak - base.peak, static_cast<long>(2 * kTextBytes))
        << "peak " << run.peak << ", base " << base.peak;
}

}  // namespace
