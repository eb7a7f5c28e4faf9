// Bad scene files and commands, as a new user writes them or a damaged file
// holds them: each ends with a message naming what was refused and a
// non-zero exit status, never a crash, a hang or a sanitizer report.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/host/HostProgram.h"

namespace {

using hosttest::HostRun;
using hosttest::HostScratch;

// The host runs with its temporary folder ("{temp}" in commands) in the
// case's scratch folder, "{folder}" in arguments and the environment.
struct BadInput {
    // Serves three purposes: the suffix of the test's name, the name of the case's scratch folder
    // and the text printed for a failing case. It must be unique in the table and hold only
    // letters, digits and underscores, as GoogleTest refuses other names.
    const char* name;
    // With an empty text no scene file is written and no path is added to the command line, so
    // `arguments` alone decides what the host opens or runs.
    std::string scene;      // the scene file's text ("" for none)
    // These stand before the scene file's path. They pass through a shell, so JSON given to --run
    // needs the single quotes around it.
    std::string arguments;  // more arguments
    // Compared exactly. The rows expect 1 for a refused scene or command and 2 for a refused
    // command line. A --run text that is no JSON gives 2, while one that parses but names an
    // unknown command gives 1.
    int status;
    // Matched anywhere in the output, letter for letter, so a row needs just enough of the message
    // to show what was refused and why.
    const char* message;         // a part of what the host prints
    // A relative path. The one row that sets it names the folder literally "{temp}", so the path
    // put in place of the placeholder contains the placeholder again.
    std::string temporary = "";  // the temporary folder below the scratch folder
    // The commands reach this file as "{temp}/extra.json". When the text is empty no file is made.
    std::string extra = "";      // text of "extra.json" in the temporary folder
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BadInput. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const BadInput& input, std::ostream* out) {
    *out << input.name;
}

// `more` is pasted in right after the class, so it has to begin with a comma: Source("A", R"(,
// "id": 1)") gives {"name": "A", "class": "QK_LiquidSource", "id": 1}. Nothing is escaped or
// checked, which lets a row pass in a wrong key or value.
std::string Source(const std::string& name, const std::string& more = "") {
    return R"({"name": ")" + name + R"(", "class": "QK_LiquidSource")" + more + "}";
}

// Both arguments are the inside of a JSON array. Several nodes or commands need their own commas
// between them, and an empty text leaves an empty array. No scene settings are written, so these
// cases run at the host's defaults.
std::string Nodes(const std::string& nodes, const std::string& commands = "") {
    return R"({"nodes": [)" + nodes + R"(], "commands": [)" + commands + "]}";
}

// Gives the commands a scene with a single node, "S". Commands that are to get past the node
// lookup name it, and the missing-node row names "T" instead.
std::string Commands(const std::string& commands) {
    return Nodes(Source("S"), commands);
}

// Nested(2) is "[[1]]". The brackets balance, so the text is well-formed JSON and its depth is
// what is left to refuse. `depth` must not be negative, as it becomes an unsigned length.
std::string Nested(int depth) {
    return std::string(depth, '[') + "1" + std::string(depth, ']');
}

// Fills in "{folder}" for the test and also builds long texts for the table. In the spline row
// 100000 "@" become as many "[0,0,0]," and one last point follows, which makes 100001 points, one
// above the limit.
std::string Replace(std::string text, const std::string& key, const std::string& value) {
    // The search goes on behind the inserted value, so a value that contains the key is not
    // replaced again. With "@" to "@@", "a@b@" becomes "a@@b@" and the search resumes at 3, finds
    // the next at 4, and ends with "a@@b@@". The key must not be empty: it would match at every
    // position and the loop would not end.
    for (size_t at = text.find(key); at != std::string::npos;
         at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
    return text;
}

// Holds no state of its own. What a case needs is made in the test's body from its row.
class BadInputTest : public testing::TestWithParam<BadInput> {};

// Runs once for each row: lays out the files, runs the host once, then checks status, message and
// the absence of crash reports. The checks are EXPECTs, so a wrong status still lets the message
// be compared, and each failure prints the whole output.
TEST_P(BadInputTest, EndsWithAMessageAndStatus) {
    const BadInput& input = GetParam();
    HostScratch scratch(input.name);
    const std::string folder = scratch.Folder().string();
    // The empty path leaves just a trailing space on the command line, which the shell drops.
    std::string scenePath =
        input.scene.empty() ? std::string() : scratch.Write("scene.json", input.scene);
    // An empty `temporary` leaves the scratch folder itself. An absolute one would replace the
    // scratch folder instead of going below it.
    const std::filesystem::path temporary = scratch.Folder() / input.temporary;
    // A folder that is already there is no error, which is the usual case here. This has to come
    // before extra.json is written, as a stream does not create folders.
    std::filesystem::create_directories(temporary);
    // The unnamed stream closes at the end of the statement, so the text is complete on disk
    // before the host starts.
    if (!input.extra.empty())
        std::ofstream(temporary / "extra.json") << input.extra;
    // "{folder}" is replaced in the arguments alone; a "{temp}" in the scene's commands goes to
    // the host as it stands. The single quotes keep the shell from reading anything into the
    // folder's name.
    HostRun run = scratch.Run(Replace(input.arguments, "{folder}", folder) + " " + scenePath,
                              "TMPDIR='" + temporary.string() + "'");
    EXPECT_EQ(run.status, input.status) << run.output;
    EXPECT_NE(run.output.find(input.message), std::string::npos)
        << "expected \"" << input.message << "\" in:\n"
        << run.output;
    // The status alone does not tell a refusal from a crash: a sanitizer may also end the program
    // with 1, and the undefined behaviour checker by default reports a "runtime error" and carries
    // on. "terminate called" is what libstdc++ prints for an exception nobody caught.
    for (const char* report : {"Sanitizer", "runtime error", "terminate called"})
        EXPECT_EQ(run.output.find(report), std::string::npos) << run.output;
}

// Each row is meant to be wrong in one way, so that its message has one cause. 1e39 is a valid
// double above the largest float, about 3.4e38. Times are counted in ticks, 4800 a second: at 30
// frames a second a frame is 160 ticks, so the key at frame 5 is named as ticks 800, and frame
// 15000000 would be 2400000000 ticks, above the largest 32-bit int, 2147483647.
const BadInput kBadInputs[] = {
    // The whole file.
    {"top_level_array", "[1, 2]", "", 1, "a scene file holds an object"},
    {"top_level_number", "42", "", 1, "a scene file holds an object"},
    {"top_level_text", "\"scene\"", "", 1, "a scene file holds an object"},
    {"top_level_null", "null", "", 1, "a scene file holds an object"},
    {"not_json", "{\"nodes\": [", "", 1, "is not valid JSON"},
    {"scene_file_is_a_folder", "", "{folder}", 1, "is a folder"},
    {"scene_file_missing", "", "{folder}/none.json", 1, "cannot open"},
    {"scene_file_is_a_device", "", "/dev/zero", 1, "/dev/zero is not a file"},
    {"unknown_top_level_key", R"({"node": []})", "", 1, "unknown key 'node'"},
    {"newer_format", R"({"format": 2})", "", 1, "'format' must be a whole number from 1 to 1, not 2"},
    {"settings_not_an_object", R"({"scene": [30]})", "", 1, "'scene' must be an object"},
    {"parameter_nested_deeply",
     Nodes(Source("Deep", R"(, "params": {"size": )" + Nested(30000) + "}")), "", 1,
     "nests deeper than"},
    // Scene settings.
    {"animation_range_end_overflows", R"({"scene": {"animationRange": [0, 2000000000]}})", "", 1,
     "animationRange [0,2000000000] holds a frame outside"},
    {"animation_range_backwards", R"({"scene": {"animationRange": [10, 5]}})", "", 1,
     "ends before it starts"},
    {"scene_frame_overflows", R"({"scene": {"frame": 15000000}})", "", 1,
     "frame 15000000 is outside"},
    {"frame_rate_not_dividing", R"({"scene": {"frameRate": 7}})", "", 1, "must divide 4800"},
    {"frame_rate_not_whole", R"({"scene": {"frameRate": 29.97}})", "", 1,
     "'frameRate' must be a whole number"},
    {"unit_scale_beyond_float", R"({"scene": {"units": {"type": "meters", "scale": 1e39}}})", "", 1,
     "'scale' must be a number"},
    {"unit_scale_zero", R"({"scene": {"units": {"scale": 0}}})", "", 1, "'scale' must be a number"},
    {"unknown_unit", R"({"scene": {"units": {"type": "parsecs"}}})", "", 1,
     "'type' cannot be \"parsecs\""},
    // Nodes.
    {"node_name_not_text", Nodes(R"({"name": 5, "class": "QK_LiquidSource"})"), "", 1,
     "node 0: 'name' must be a text"},
    {"node_without_class", Nodes(R"({"name": "A"})"), "", 1, "node 'A': 'class' is required"},
    {"unknown_class", Nodes(R"({"name": "A", "class": "Teapot"})"), "", 1,
     "node 'A': unknown class 'Teapot'"},
    {"misspelt_node_key", Nodes(Source("A", R"(, "param": {})")), "", 1,
     "node 'A': unknown key 'param'"},
    {"position_beyond_float", Nodes(Source("A", R"(, "transform": {"position": [1e39, 0, 0]})")),
     "", 1, "node 'A', transform: 'position' must be [x, y, z] of numbers a float holds"},
    {"matrix_and_position",
     Nodes(Source(
         "A",
         R"(, "transform": {"matrix": [[1,0,0],[0,1,0],[0,0,1],[0,0,0]], "position": [0,0,0]})")),
     "", 1, "not both"},
    {"colour_beyond_float", Nodes(Source("A", R"(, "params": {"liquid_color": [1e39, 0, 0]})")), "",
     1, "node 'A': parameter liquid_color takes [x, y, z] of numbers a float holds"},
    {"integer_beyond_int", Nodes(Source("A", R"(, "params": {"shape": 1e19})")), "", 1,
     "node 'A': parameter shape takes a whole number from 0 to 3, not 1e+19"},
    {"float_beyond_float", Nodes(Source("A", R"(, "params": {"flow": 1e39})")), "", 1,
     "node 'A': parameter flow takes a number from 0 to 50, not 1e+39"},
    {"value_outside_range", Nodes(Source("A", R"(, "params": {"shape": 9})")), "", 1,
     "node 'A': parameter shape takes a whole number from 0 to 3, not 9"},
    {"key_outside_range",
     Nodes(Source(
         "A",
         R"(, "params": {"flow": {"keys": [{"frame": 0, "value": 1}, {"frame": 5, "value": 99}]}})")),
     "", 1, "node 'A': key at ticks 800: parameter flow takes a number from 0 to 50, not 99"},
    {"key_time_overflows",
     Nodes(Source("A", R"(, "params": {"flow": {"keys": [{"frame": 15000000, "value": 1}]}})")), "",
     1, "frame 15000000 is not a time the scene can hold"},
    {"key_without_value", Nodes(Source("A", R"(, "params": {"flow": {"keys": [{"frame": 1}]}})")),
     "", 1, "'value' is required"},
    {"missing_parameter", Nodes(Source("A", R"(, "params": {"sise": 1})")), "", 1,
     "node 'A': no parameter 'sise'"},
    {"missing_parent", Nodes(Source("A", R"(, "parent": "Nobody")")), "", 1,
     "node 'A': no parent node \"Nobody\""},
    {"parent_loop",
     Nodes(Source("A", R"(, "parent": "B")") + "," + Source("B", R"(, "parent": "A")")), "", 1,
     "which is linked under it"},
    {"duplicate_ids", Nodes(Source("A", R"(, "id": 1)") + "," + Source("B", R"(, "id": 1)")), "", 1,
     "node 'B': id 1 is used twice"},
    {"missing_node_reference", Nodes(Source("A", R"(, "params": {"mesh_node": "Nobody"})")), "", 1,
     "no node \"Nobody\" for parameter mesh_node"},
    {"transform_key_overflows",
     Nodes(Source(
         "A",
         R"(, "transformKeys": [{"ticks": 2147483647, "matrix": [[1,0,0],[0,1,0],[0,0,1],[0,0,0]]}])")),
     "", 1, "ticks 2147483647 is not a time the scene can hold"},
    // Lines and Path Follow warps.
    {"splines_on_a_box", Nodes(R"({"name": "B", "class": "Box", "splines": [{"points": []}]})"), "",
     1, "node 'B': 'splines' belongs to a Line"},
    {"spline_point_beyond_float",
     Nodes(R"({"name": "L", "class": "Line", "splines": [{"points": [[1e39, 0, 0]]}]})"), "", 1,
     "'points[0]' must be [x, y, z] of numbers a float holds"},
    {"spline_with_too_many_points",
     Nodes(R"({"name": "L", "class": "Line", "splines": [{"points": [)" +
           Replace(std::string(100000, '@'), "@", "[0,0,0],") + "[0,0,0]]}]}"),
     "", 1, "a spline holds at most 100000 points, not 100001"},
    {"path_follow_on_a_line", Nodes(R"({"name": "L", "class": "Line", "pathFollow": {"p0": 1}})"),
     "", 1, "node 'L': 'pathFollow' belongs to a Path Follow warp"},
    {"path_follow_missing_path",
     Nodes(R"({"name": "F", "class": "Path Follow", "pathFollow": {"path": "Nobody"}})"), "", 1,
     "node 'F': no path node \"Nobody\""},
    {"path_follow_unread_index",
     Nodes(R"({"name": "F", "class": "Path Follow", "pathFollow": {"p2": 1}})"), "", 1,
     "unknown key 'p2'"},
    {"path_follow_time_beyond_int",
     Nodes(R"({"name": "F", "class": "Path Follow", "pathFollow": {"p10": 1e10}})"), "", 1,
     "'p10' must be a whole number"},
    // Commands.
    {"unknown_command", Commands(R"({"command": "fly"})"), "", 1, "unknown command 'fly'"},
    {"command_not_an_object", Commands("[]"), "", 1, "'commands[0]' must be an object, not []"},
    {"command_misspelt_key",
     Commands(R"({"command": "set", "node": "S", "parm": "size", "value": 1})"), "", 1,
     "command 'set': unknown key 'parm'"},
    {"command_missing_key", Commands(R"({"command": "set", "param": "size", "value": 1})"), "", 1,
     "command 'set': 'node' is required"},
    {"command_wrong_type", Commands(R"({"command": "setTime", "frame": "x"})"), "", 1,
     "command 'setTime': 'frame' must be a number"},
    {"set_time_overflows", Commands(R"({"command": "setTime", "frame": 15000000})"), "", 1,
     "frame 15000000 is not a time the scene can hold"},
    {"set_beyond_float",
     Commands(R"({"command": "set", "node": "S", "param": "vel_x", "value": 1e39})"), "", 1,
     "node 'S': parameter vel_x takes a number from -100000 to 100000, not 1e+39"},
    {"set_missing_node",
     Commands(R"({"command": "set", "node": "T", "param": "size", "value": 1})"), "", 1,
     "no node named 'T'"},
    {"expect_misspelt_parameter_null",
     Commands(R"({"command": "expect", "node": "S", "param": "sise", "value": null})"), "", 1,
     "no parameter 'sise' on 'S'"},
    {"expect_differs",
     Commands(R"({"command": "expect", "node": "S", "param": "size", "value": 9})"), "", 1,
     "S.size is 3.5, expected 9"},
    {"load_a_folder", Commands(R"({"command": "load", "path": "{temp}"})"), "", 1, "is a folder"},
    {"load_a_missing_file", Commands(R"({"command": "load", "path": "{temp}/none/x.json"})"), "", 1,
     "cannot open"},
    {"load_a_file_that_is_no_scene",
     Commands(R"({"command": "load", "path": "{temp}/extra.json"})"), "", 1,
     "extra.json: a scene file holds an object", "", "[1, 2]"},
    {"load_a_file_with_a_bad_value",
     Commands(R"({"command": "load", "path": "{temp}/extra.json"})"), "", 1,
     "extra.json: node 'A', transform: 'position' must be", "",
     Nodes(Source("A", R"(, "transform": {"position": [0, "x", 0]})"))},
    {"temporary_folder_holding_the_placeholder",
     Commands(R"({"command": "save", "path": "{temp}/saved.json"},
                 {"command": "load", "path": "{temp}/saved.json"},
                 {"command": "print", "text": "saved and loaded"})"),
     "", 0, "saved and loaded", "{temp}"},
    {"command_nested_deeply", Commands(R"({"command": "print", "text": )" + Nested(5000) + "}"), "",
     1, "nests deeper than"},
    {"message_box_answer_unknown",
     Commands(R"({"command": "messageBoxAnswer", "answer": "maybe"})"), "", 1,
     "no message box answer \"maybe\""},
    {"script_answer_beyond_float",
     Commands(R"({"command": "scriptAnswer", "contains": "x", "result": 1e39})"), "", 1,
     "'result' must be true, false, a number a float holds"},
    {"pump_too_long", Commands(R"({"command": "pump", "milliseconds": 1e12})"), "", 1,
     "'milliseconds' must be a whole number from 0 to "},
    {"run_not_json", "", "--run '{'", 2, "--run takes a JSON command"},
    {"run_nested_deeply", "", "--run '" + Nested(20000) + "'", 2, "nests deeper than"},
    {"run_unknown_command", "", R"(--run '{"command": "jump"}')", 1, "unknown command 'jump'"},
    {"device_count_not_a_number", "", "--emulated-cuda-devices=two", 2, "usage:"},
    {"device_count_beyond_the_devices", "", "--emulated-cuda-devices=17", 2, "usage:"},
    {"device_count_negative", "", "--emulated-cuda-devices=-1", 2, "usage:"},
};

// A new row in the table becomes a test without any change here. Its full name is like
// Cases/BadInputTest.EndsWithAMessageAndStatus/not_json, which a test filter can pick out.
INSTANTIATE_TEST_SUITE_P(Cases, BadInputTest, testing::ValuesIn(kBadInputs),
                         [](const testing::TestParamInfo<BadInput>& info) {
                             // Without this the tests would be numbered by position, and a row put
                             // in the middle would rename those after it.
                             return std::string(info.param.name);
                         });

}  // namespace
