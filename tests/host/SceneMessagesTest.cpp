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

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/host/HostProgram.h"
#include "tests/host/QuadFrame.h"
#include "tests/host/SpecialEntry.h"
#include "tests/platform/Sanitized.h"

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

// What a message repeats of a long text: its first and last 20 characters.
std::string Start(char c) {
    return std::string(20, c) + "..." + std::string(20, c);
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
     "'name' must be a text of at most 255 characters, not \"" + Faces(20) + "..." + Faces(20) +
         "\" (256 characters)\n"},
    {"long_unknown_key", "",
     Node(R"({"name": "A", "class": "QK_LiquidSource", ")" + std::string(20000, 'k') + R"(": 1})"),
     1, "scene.json: node 'A': unknown key '" + Start('k') + "'\n"},
    {"text_longer_than_a_path", "", Node(R"({"name": ")" + std::string(1 << 20, 'k') + R"("})"), 1,
     "scene.json holds a text of 1048576 characters at line 1, column 21, longer than any text "
     "may be (32767): '" +
         Start('k') + "'\n"},
    // The two ends shown are the text's own, however long it is.
    {"text_longer_than_a_path_shows_its_end", "",
     Node(R"({"name": ")" + std::string((1 << 20) - 20, 'k') + std::string(20, 'z') + R"("})"), 1,
     "longer than any text may be (32767): '" + std::string(20, 'k') + "..." +
         std::string(20, 'z') + "'\n"},
    // Where the parser names the text it read last, the message shows that
    // text's two ends beside the parser's words.
    {"long_text_the_parser_read_last", "",
     R"({"nodes": [], "x": ")" + std::string(100, 'a') + "\n\"}", 1,
     "must be escaped to \\u000A or \\n; last read: '\"" + std::string(19, 'a') + "..." +
         std::string(12, 'a') + "<U+000A>')\n"},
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
     "ondrix_host: --run takes a JSON command; '{\"command\": \"print\",...text\": \"hello, "
     "world' is not valid JSON (line 1, column 43"},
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

// Values of every shape are counted as they are built and cost at most the
// budget the reference states (24 times the file and 16 MiB), however small
// each value is: before, a file of empty objects cost 36 times its size and
// one of empty texts 29 times. The host holds the file once beside them.

TEST(SceneFileMemory, EveryShapeOfValueCostsAtMostTheBudget) {
#if defined(ONDRIX_SANITIZED)
    // A sanitizer's shadow and its guard bytes round each value say nothing
    // of what the host itself holds: only the outcomes are checked, on a
    // smaller file.
    constexpr std::size_t kFileBytes = 2u << 20;
    constexpr bool kMeasured = false;
#else
    constexpr std::size_t kFileBytes = 16u << 20;
    constexpr bool kMeasured = true;
#endif
    hosttest::HostScratch scratch("scene_shapes");
    const std::string empty = scratch.Write("empty.json", R"({"nodes": []})");
    const std::string output = (scratch.Folder() / "out.txt").string();
    const PeakRun base = PeakMemoryOfHost(empty, output);
    ASSERT_EQ(base.status, 0);
    const double budget = 24.0 * kFileBytes + (16u << 20);
    // Whether a file of the shape is refused while it is read, or is read
    // whole and then refused for its unknown key; empty texts take about
    // the budget itself.
    enum class Read { kRefused, kWhole, kEither };
    struct Shape {
        const char* item;
        Read read;
    };
    for (const Shape& shape :
         {Shape{"{},", kMeasured ? Read::kRefused : Read::kWhole}, Shape{"\"\",", Read::kEither},
          Shape{"[],", Read::kWhole}, Shape{"[0],", Read::kWhole}, Shape{"[0,0,0],", Read::kWhole},
          Shape{"0,", Read::kWhole}}) {
        SCOPED_TRACE(shape.item);
        const std::string head = R"({"nodes": [], "values": [)";
        const std::size_t count = (kFileBytes - head.size() - 2) / std::strlen(shape.item);
        std::string text = head;
        text.reserve(kFileBytes);
        for (std::size_t i = 0; i < count; ++i)
            text += shape.item;
        text.back() = ']';
        text += '}';
        const std::string file = scratch.Write("shape.json", text);
        text = std::string();
        const PeakRun run = PeakMemoryOfHost(file, output);
        std::ifstream said(output);
        const std::string printed((std::istreambuf_iterator<char>(said)), {});
        EXPECT_EQ(run.status, 1) << printed;
        const bool refused =
            printed.find(" MiB of memory (24 times its size and 16 MiB, at most 1024 MiB)") !=
            std::string::npos;
        const bool whole = printed.find("unknown key 'values'") != std::string::npos;
        EXPECT_TRUE(shape.read == Read::kRefused ? refused
                    : shape.read == Read::kWhole ? whole
                                                 : refused || whole)
            << printed;
        if (kMeasured) {
            EXPECT_LT(double(run.peak - base.peak), budget + double(kFileBytes) + (16u << 20))
                << "peak " << run.peak << ", base " << base.peak;
        }
    }
}

// A message repeats at most the two ends of a text it quotes, a path as
// long as a path may be included: every failure of the host and every entry
// the plug-in writes to the log stays a line a user can read (a failed save
// used to print a line of 32,878 characters).
struct LongTextCase {
    const char* name;
    std::string nodes;
    std::string commands;  // in both, "@PATH@" stands for the long path
};

void PrintTo(const LongTextCase& c, std::ostream* out) {
    *out << c.name;
}

class LongTextMessageTest : public testing::TestWithParam<LongTextCase> {};

// The characters of the longest line of a program's output.
std::size_t LongestLine(const std::string& output) {
    std::size_t longest = 0;
    for (std::size_t begin = 0; begin < output.size();) {
        const std::size_t line = std::min(output.find('\n', begin), output.size());
        longest = std::max(longest, line - begin);
        begin = line + 1;
    }
    return longest;
}

// The line of a program's output that holds `marker`; empty without one.
std::string LineWith(const std::string& output, const std::string& marker) {
    const std::size_t at = output.find(marker);
    if (at == std::string::npos)
        return {};
    const std::size_t begin = output.rfind('\n', at);
    const std::size_t start = begin == std::string::npos ? 0 : begin + 1;
    return output.substr(start, output.find('\n', at) - start);
}

TEST_P(LongTextMessageTest, QuotesTheTextsEndsOnALineOfItsOwn) {
    const LongTextCase& c = GetParam();
    hosttest::HostScratch scratch(std::string("long_text_") + c.name);
    // A path of the longest length a path may have once {temp} is put in,
    // in a folder that does not exist.
    const std::string end = "/missing/last.json";
    const std::string start = "{temp}/";
    const std::string folder = scratch.Folder().string();
    const std::string path = start + std::string(32767 - folder.size() - 1 - end.size(), 'p') + end;
    std::string scene = R"({ "scene": { "frameRate": 30 }, "nodes": [ )" + c.nodes +
                        R"( ], "commands": [ )" + c.commands + " ] }";
    for (std::size_t at; (at = scene.find("@PATH@")) != std::string::npos;)
        scene.replace(at, 6, path);
    scene = scratch.Write("scene.json", scene);
    const hosttest::HostRun run = scratch.Run("--verbose " + scene, "TMPDIR='" + folder + "'", 120);
    EXPECT_EQ(run.status, 1) << run.output.substr(0, 2000);
    EXPECT_LT(LongestLine(run.output), 400u) << run.output.substr(0, 2000);
    // The path by its two ends: where it began, and which file it named
    // (the cache folder's with the separator the plug-in ends a folder by).
    const std::string head = folder.substr(0, 20) + "...";
    const std::size_t at = run.output.find(head);
    ASSERT_NE(at, std::string::npos) << head << "\n" << run.output.substr(0, 2000);
    EXPECT_NE(run.output.substr(at + head.size(), 21).find("missing/last.json"), std::string::npos)
        << run.output.substr(at, 100);
}

const char* const kLongTextTank = R"({ "name": "Tank", "class": "QK_LiquidSimulator",
    "params": { "size_x": 20.0, "size_y": 20.0, "size_z": 20.0, "cell_size": 4.0, "end_frame": 1,
                "use_cuda": false } })";

INSTANTIATE_TEST_SUITE_P(
    Messages, LongTextMessageTest,
    testing::Values(
        LongTextCase{"save", "", R"({ "command": "save", "path": "@PATH@" })"},
        LongTextCase{"load", "", R"({ "command": "load", "path": "@PATH@" })"},
        LongTextCase{"render",
                     R"({ "name": "Sea", "class": "QK_Ocean",
                          "params": { "angular_segs": 16, "radial_rings": 16 } })",
                     R"({ "command": "render", "frame": 0, "view": "top", "file": "@PATH@" })"},
        LongTextCase{"preset_of_the_plug_in", kLongTextTank,
                     R"({ "command": "call", "interface": "ondrix", "function": "savePreset",
                          "args": ["Tank", "@PATH@"], "expect": true })"},
        LongTextCase{"cache_folder_of_the_plug_in",
                     R"({ "name": "Tank", "class": "QK_LiquidSimulator",
                          "params": { "size_x": 20.0, "size_y": 20.0, "size_z": 20.0,
                                      "cell_size": 4.0, "end_frame": 1, "use_cuda": false,
                                      "output": "@PATH@" } })",
                     R"({ "command": "simulate", "node": "Tank" })"}),
    [](const testing::TestParamInfo<LongTextCase>& info) { return std::string(info.param.name); });

// What the plug-in leaves alone in a cache folder it names by the path's two
// ends too: a named pipe where a frame goes, in a folder of a few thousand
// characters (as long as this system lets a path be made).
TEST(LongTextMessages, ANamedPipeInALongCacheFolderIsNamedByItsEnds) {
    hosttest::HostScratch scratch("long_text_pipe");
    std::filesystem::path cache = scratch.Folder();
    for (int level = 0; level < 12; ++level)
        cache /= std::string(200, 'p');
    std::filesystem::create_directories(cache);
    hosttest::MakeSpecialEntry(hosttest::SpecialEntry::kPipe, cache / "Tank_0001.qkc");
    const std::string scene = scratch.Write(
        "scene.json",
        R"({ "scene": { "frameRate": 30 }, "nodes": [ { "name": "Tank",
    "class": "QK_LiquidSimulator", "params": { "size_x": 20.0, "size_y": 20.0, "size_z": 20.0,
    "cell_size": 4.0, "end_frame": 1, "use_cuda": false, "output": ")" +
            cache.string() +
            R"(" } } ], "commands": [ { "command": "simulate", "node": "Tank" } ] })");
    const hosttest::HostRun run = scratch.Run("--verbose " + scene, "", 120);
    EXPECT_EQ(run.status, 1) << run.output.substr(0, 2000);
    // The result line says in full where the cache went; the warning cuts.
    const std::string warning =
        LineWith(run.output, "Tank_0001.qkc\" is a named pipe, not a file; it was left as it is");
    EXPECT_FALSE(warning.empty()) << run.output.substr(0, 2000);
    EXPECT_LT(warning.size(), 400u) << warning.substr(0, 2000);
}

// A scene saved before its file named the cache's new folder names a gone
// temporary folder; the log entry that says where its frames are now read
// from names that folder by its two ends, however long the path it held.
TEST(LongTextMessages, AGoneTemporaryFolderIsNamedByItsEnds) {
    hosttest::HostScratch scratch("long_text_gone");
    ASSERT_TRUE(
        hosttest::WriteQuadFrame(scratch.Folder() / "Ondrix_Cache" / "shot" / "Tank_0003.qkc"));
    const std::string gone = "C:\\\\Users\\\\" + std::string(3000, 'A') +
                             "\\\\AppData\\\\Local\\\\Temp\\\\Ondrix_Cache\\\\Unsaved_4242_86731_1";
    scratch.Write("shot.json", R"({
  "format": 1,
  "scene": { "frameRate": 30, "units": { "type": "centimeters", "scale": 1.0 },
             "animationRange": [0, 10], "frame": 0 },
  "nodes": [
    { "id": 0, "name": "Tank", "class": "QK_LiquidSimulator",
      "params": { "size_x": 60.0, "size_y": 40.0, "size_z": 40.0, "cache_name": "Tank",
                  "output": ")" + gone +
                                   R"(" } }
  ]
})");
    const hosttest::HostRun run =
        scratch.Run("--verbose --run '{\"command\": \"load\", \"path\": \"" +
                        (scratch.Folder() / "shot.json").string() + "\"}'",
                    "", 120);
    EXPECT_EQ(run.status, 0) << run.output.substr(0, 2000);
    EXPECT_NE(run.output.find("Unsaved_4242_86731_1\", which is gone"), std::string::npos)
        << run.output.substr(0, 2000);
    EXPECT_LT(LongestLine(run.output), 400u) << run.output.substr(0, 2000);
}

}  // namespace
