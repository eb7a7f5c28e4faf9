// A user's slips, answered: a misspelt class, parameter, key, command or
// function is refused with the name meant and where the names are listed;
// --describe finds a class whatever the case of its name; --help prints the
// usage on the standard output; nothing but the refusal is printed when the
// command line is refused.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/host/HostProgram.h"

namespace {

using hosttest::HostRun;
using hosttest::HostScratch;

// Runs the host program on scenes and command lines with one mistake each and checks the exit
// status, the wording of the answer and the stream it is printed on. Tables of slips feed
// parameterised tests: each writes a scene into its own scratch folder, runs the program and
// searches what it printed. Run serves where it does not matter which stream spoke, RunApart where
// standard output must be told from errors. The tests of late slips also look for a file that an
// earlier command would have saved, to tell a refusal made up front from one made midway.
struct Slip {
    const char* name;
    std::string scene;                  // the scene file's text
    std::string arguments;              // before the scene file
    std::vector<const char*> answered;  // parts of the refusal
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of Slip; without it a failure would show the struct's raw bytes.
void PrintTo(const Slip& slip, std::ostream* out) {
    *out << slip.name;
}

// Both texts are pasted in as they are, so params is a list of members without its braces and
// commands a list of objects without its brackets. Left empty they give {} and [], which is a
// valid scene with one simulator called Tank.
std::string TankWith(const std::string& params, const std::string& commands = "") {
    return R"({"nodes": [{"name": "Tank", "class": "QK_LiquidSimulator", "params": {)" + params +
           R"(}}], "commands": [)" + commands + "]}";
}

// Kept apart from the rows because the refusals from a scene file, from set and from expect must
// all end with the same hint.
const char* const kParameterHint =
    "(ondrix_host --describe QK_LiquidSimulator lists its parameters)";

// The name of a row becomes part of a test name and of a folder name, so it must be unique and
// made of letters, digits and underscores. Neighbouring literals without a comma join into one
// part that must appear unbroken; parts separated by a comma are searched for one by one. Names
// that differ in case alone, such as 'Gravity', are refused too, and 'teapot', which resembles no
// parameter, gets the hint without a suggestion.
const Slip kSlips[] = {
    {"parameter_in_a_scene_file",
     TankWith(R"("cell_sise": 2.0)"),
     "",
     {"node 'Tank': no parameter 'cell_sise'; did you mean 'cell_size'? ", kParameterHint}},
    {"parameter_of_set",
     TankWith("", R"({"command": "set", "node": "Tank", "param": "whitewter", "value": false})"),
     "",
     {"no parameter 'whitewter'; did you mean 'whitewater'? ", kParameterHint}},
    {"parameter_of_expect",
     TankWith("", R"({"command": "expect", "node": "Tank", "param": "Gravity", "value": 9.81})"),
     "",
     {"no parameter 'Gravity' on 'Tank'; did you mean 'gravity'? ", kParameterHint}},
    {"parameter_of_a_modifier",
     R"({"nodes": [{"name": "P", "class": "Plane", "modifiers": [{"class": "QK_Wetmap",
         "params": {"dry_tiem": 2.0}}]}]})",
     "",
     {"no parameter 'dry_tiem'; did you mean 'dry_time'? ",
      "(ondrix_host --describe QK_Wetmap lists its parameters)"}},
    {"a_parameter_nothing_is_near",
     TankWith(R"("teapot": 1)"),
     "",
     {"no parameter 'teapot' (ondrix_host --describe QK_LiquidSimulator lists its parameters)"}},
    {"class",
     R"({"nodes": [{"name": "Tank", "class": "QK_LiquidSimulater"}]})",
     "",
     {"node 'Tank': unknown class 'QK_LiquidSimulater'; did you mean 'QK_LiquidSimulator'? "
      "(ondrix_host --describe lists the classes)"}},
    {"class_in_another_case",
     R"({"nodes": [{"name": "Tap", "class": "qk_liquidsource"}]})",
     "",
     {"unknown class 'qk_liquidsource'; did you mean 'QK_LiquidSource'?"}},
    {"modifier",
     R"({"nodes": [{"name": "P", "class": "Plane", "modifiers": [{"class": "QK_Wetmp"}]}]})",
     "",
     {"unknown modifier 'QK_Wetmp'; did you mean 'QK_Wetmap'? "
      "(ondrix_host --describe lists the modifiers)"}},
    {"node_key",
     R"({"nodes": [{"name": "Tank", "class": "QK_LiquidSimulator", "trasnform": {}}]})",
     "",
     {"node 'Tank': unknown key 'trasnform'; did you mean 'transform'?"}},
    {"command",
     TankWith("", R"({"command": "simulte", "node": "Tank"})"),
     "",
     {"unknown command 'simulte'; did you mean 'simulate'? (the commands: setTime, set, expect,",
      "simulate, render, mapChannel)"}},
    {"command_given_with_run",
     TankWith(""),
     R"(--run '{"command": "reprot"}')",
     {"unknown command 'reprot'; did you mean 'report'?"}},
    {"function",
     TankWith("", R"({"command": "call", "interface": "ondrix", "function": "remsh",
                      "args": ["Tank"]})"),
     "",
     {"no function 'ondrix.remsh'; did you mean 'remesh'? "
      "(ondrix_host --describe ondrix lists its functions)"}},
    {"interface",
     TankWith("", R"({"command": "call", "interface": "ondirx", "function": "isSimulating"})"),
     "",
     {"no interface 'ondirx'; did you mean 'ondrix'? (ondrix_host --describe lists the "
      "interfaces)"}},
    {"the_command_key",
     TankWith("", R"({"comand": "report"})"),
     "",
     {R"(a command is an object with a "command" text, not {"comand":"report"}: unknown key )"
      R"('comand'; did you mean 'command'?)"}},
    {"the_keys_of_an_animated_value",
     R"({"nodes": [{"name": "Tap", "class": "QK_LiquidSource",
                    "params": {"flow": {"kyes": [{"frame": 0, "value": 1.0}]}}}]})",
     "",
     {"node 'Tap': parameter flow: unknown key 'kyes'; did you mean 'keys'?"}},
    {"the_keys_of_a_value_set",
     TankWith("", R"({"command": "set", "node": "Tank", "param": "still_leveling",
                      "value": {"kys": [{"frame": 0, "value": 2.0}]}})"),
     "",
     {"node 'Tank': parameter still_leveling: unknown key 'kys'; did you mean 'keys'?"}},
};

class SlipTest : public testing::TestWithParam<Slip> {};

// Covers slips found while the scene is built as well as those found in its commands; both end
// with status 1.
TEST_P(SlipTest, IsAnsweredWithTheNameMeant) {
    const Slip& slip = GetParam();
    HostScratch scratch(std::string("slip_") + slip.name);
    const std::string scene = scratch.Write("scene.json", slip.scene);
    // Options stand before the scene file; for rows without any this leaves just a leading space,
    // which the shell drops.
    const HostRun run = scratch.Run(slip.arguments + " " + scene);
    EXPECT_EQ(run.status, 1) << run.output;
    // Each part is looked for in the whole output, so the order of the parts is not checked.
    for (const char* text : slip.answered)
        EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n" << run.output;
}

INSTANTIATE_TEST_SUITE_P(Slips, SlipTest, testing::ValuesIn(kSlips),
                         [](const testing::TestParamInfo<Slip>& info) {
                             // GoogleTest would otherwise number the cases; with the name, a
                             // failing slip can be run by itself.
                             return std::string(info.param.name);
                         });

// A slip in any command is refused before the first command runs: the save
// before it writes nothing, the refusal comes alone (no banner) with the
// place of the command, as the host refuses a misspelt command.
struct LateSlip {
    // Used like the name of a Slip, for the test and for its scratch folder, with the same limits
    // on its letters.
    const char* name;
    std::string command;  // after a save of the scene
    // Starts with "command 1" in the rows below because commands are counted from 0 and the save
    // before the slip is command 0.
    std::string answered;
};

void PrintTo(const LateSlip& slip, std::ostream* out) {
    *out << slip.name;
}

// The commands are passed to the shell between single quotes in one of the two runs, so they must
// not contain a single quote. The row for the arguments of a call has its names right and leaves
// out the argument that remesh needs, so counts are checked up front as well as spelling.
const LateSlip kLateSlips[] = {
    {"function_of_call",
     R"({"command": "call", "interface": "ondrix", "function": "simulte", "args": ["Tank"]})",
     "command 1: no function 'ondrix.simulte'; did you mean 'simulate'? (ondrix_host --describe "
     "ondrix lists its functions)"},
    {"interface_of_call",
     R"({"command": "call", "interface": "ondirx", "function": "isSimulating"})",
     "command 1: no interface 'ondirx'; did you mean 'ondrix'?"},
    {"function_of_wait_until",
     R"({"command": "waitUntil", "call": {"interface": "ondrix", "function": "isOceanSimulatin"},
         "equals": false})",
     "command 1: no function 'ondrix.isOceanSimulatin'; did you mean 'isOceanSimulating'?"},
    {"arguments_of_call", R"({"command": "call", "interface": "ondrix", "function": "remesh"})",
     "command 1: remesh takes 1 argument (node), not []"},
    {"parameter_of_set",
     R"({"command": "set", "node": "Tank", "param": "cell_sise", "value": 2.0})",
     std::string("command 1: node 'Tank': no parameter 'cell_sise'; did you mean 'cell_size'? ") +
         kParameterHint},
    {"parameter_of_expect",
     R"({"command": "expect", "node": "Tank", "param": "Gravity", "value": 9.81})",
     std::string("command 1: no parameter 'Gravity' on 'Tank'; did you mean 'gravity'? ") +
         kParameterHint},
};

class LateSlipTest : public testing::TestWithParam<LateSlip> {};

TEST_P(LateSlipTest, IsRefusedBeforeAnyCommandRuns) {
    const LateSlip& slip = GetParam();
    HostScratch scratch(std::string("late_slip_") + slip.name);
    // Points {temp} at the scratch folder, so the save would land where the test looks for it and
    // not in the machine's shared temporary folder.
    const std::string environment = "TMPDIR='" + scratch.Folder().string() + "'";
    // In the raw string the two backslashes are JSON's escape for one, so the host receives
    // {temp}\saved.json and has to treat the backslash as a separator.
    const std::string save = R"({"command": "save", "path": "{temp}\\saved.json"})";
    const std::string inFile =
        scratch.Write("in_file.json", TankWith("", save + ", " + slip.command));
    const std::string withRun = scratch.Write("with_run.json", TankWith("", save));
    // The same slip is tried as the second command of the file and as a --run option after a file
    // that holds just the save. Both expect "command 1", so commands given with --run are numbered
    // on from those of the file.
    for (const std::string& arguments : {inFile, withRun + " --run '" + slip.command + "'"}) {
        const HostRun run = scratch.RunApart(arguments, environment);
        EXPECT_EQ(run.status, 1) << arguments << "\n" << run.errors;
        // An empty standard output means that the banner was not printed either.
        EXPECT_EQ(run.output, "") << arguments;
        EXPECT_NE(run.errors.find("ondrix_host: " + slip.answered), std::string::npos)
            << arguments << "\n"
            << run.errors;
        // The save is valid and comes first, so a missing file proves that no command ran before
        // the refusal.
        EXPECT_FALSE(std::filesystem::exists(scratch.Folder() / "saved.json")) << arguments;
    }
}

INSTANTIATE_TEST_SUITE_P(Slips, LateSlipTest, testing::ValuesIn(kLateSlips),
                         [](const testing::TestParamInfo<LateSlip>& info) {
                             return std::string(info.param.name);
                         });

// What follows a load may name the nodes of the scene it loads, which no
// file holds before the commands run: its parameter is checked when it runs.
// What comes before the load is checked at once.
TEST(LateSlipTest, AfterALoadANodesParameterIsCheckedWhenItRuns) {
    HostScratch scratch("late_slip_after_load");
    const std::string environment = "TMPDIR='" + scratch.Folder().string() + "'";
    // The save gives the load a scene to read. That scene holds Tank, so when set runs the node is
    // found and the parameter is what it is refused for.
    const std::string commands =
        R"({"command": "save", "path": "{temp}\\saved.json"},
           {"command": "load", "path": "{temp}\\saved.json"},
           {"command": "set", "node": "Tank", "param": "cell_sise", "value": 2.0})";
    const HostRun late =
        scratch.RunApart(scratch.Write("late.json", TankWith("", commands)), environment);
    EXPECT_EQ(late.status, 1) << late.errors;
    // Unlike the slips above, this one is met after the run has begun, so the banner is there
    // although the status is 1.
    EXPECT_NE(late.output.find("Ondrix simulator for Vray"), std::string::npos);
    EXPECT_NE(late.errors.find("node 'Tank': no parameter 'cell_sise'; did you mean 'cell_size'?"),
              std::string::npos)
        << late.errors;
    // Shows that the commands before the slip were carried out.
    EXPECT_TRUE(std::filesystem::exists(scratch.Folder() / "saved.json"));
    // Both runs use the same folder; without this the file of the first run would fail the last
    // check of the second.
    std::filesystem::remove(scratch.Folder() / "saved.json");

    // The same three commands with set moved before the load: Tank is now the node of the scene
    // file, whose parameters can be checked up front, so the slip is refused as command 1 and
    // nothing is saved.
    const std::string early =
        R"({"command": "save", "path": "{temp}\\saved.json"},
           {"command": "set", "node": "Tank", "param": "cell_sise", "value": 2.0},
           {"command": "load", "path": "{temp}\\saved.json"})";
    const HostRun before =
        scratch.RunApart(scratch.Write("early.json", TankWith("", early)), environment);
    EXPECT_EQ(before.status, 1) << before.errors;
    EXPECT_EQ(before.output, "");
    EXPECT_NE(before.errors.find("ondrix_host: command 1: node 'Tank': no parameter 'cell_sise'"),
              std::string::npos)
        << before.errors;
    EXPECT_FALSE(std::filesystem::exists(scratch.Folder() / "saved.json"));
}

TEST(DescribeSlipTest, FindsAClassWhateverTheCaseOfItsName) {
    HostScratch scratch("describe_any_case");
    // Covers a plug-in class in lower and in upper case, the class Box, and the scripting
    // interface, which is found in the same way.
    for (const char* asked : {"qk_liquidsimulator", "QK_LIQUIDSIMULATOR", "box", "ONDRIX"}) {
        const HostRun run = scratch.Run(std::string("--describe ") + asked);
        EXPECT_EQ(run.status, 0) << asked << "\n" << run.output;
    }
    // The heading must show the name as it is registered, not as it was typed.
    EXPECT_NE(scratch.Run("--describe qk_liquidsimulator").output.find("### QK_LiquidSimulator"),
              std::string::npos);
    EXPECT_NE(scratch.Run("--describe ONDRIX").output.find("### Scripting interface `ondrix`"),
              std::string::npos);
}

TEST(DescribeSlipTest, AMisspeltClassIsAnsweredWithTheNameMeant) {
    HostScratch scratch("describe_misspelt");
    const HostRun run = scratch.Run("--describe QK_Wetmpa");
    EXPECT_EQ(run.status, 1);
    // Ending the text with "The classes:" checks that the list follows in the same answer, so the
    // user need not ask again.
    EXPECT_NE(run.output.find("no class named 'QK_Wetmpa'; did you mean 'QK_Wetmap'? The classes:"),
              std::string::npos)
        << run.output;
}

TEST(HelpTest, PrintsTheUsageOnTheStandardOutput) {
    HostScratch scratch("help");
    for (const char* option : {"--help", "-h"}) {
        const HostRun run = scratch.RunApart(option);
        EXPECT_EQ(run.status, 0) << option;
        // Searching backwards from position 0 can match only at the very start, so a result of 0
        // means that the output begins with the usage and has no banner before it.
        EXPECT_EQ(run.output.rfind("usage: ondrix_host [options] [scene.json]\n", 0), 0u)
            << option << "\n"
            << run.output;
        EXPECT_NE(run.output.find("  --help, -h       print this usage and exit\n"),
                  std::string::npos)
            << run.output;
        EXPECT_EQ(run.errors, "") << option;
    }
}

TEST(HelpTest, ARefusedOptionGetsTheUsageOnTheErrorStream) {
    HostScratch scratch("help_refused");
    const HostRun run = scratch.RunApart("--fly");
    // Status 2 stands for a command line that cannot be read, as opposed to 1 for one that is read
    // and then refused or fails.
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.output, "");
    EXPECT_NE(run.errors.find("ondrix_host: unknown option '--fly'\nusage: ondrix_host"),
              std::string::npos)
        << run.errors;
}

// A refused command line is answered on the error stream alone: the banner
// would tell the user the run had begun.
TEST(BannerTest, IsNotPrintedBeforeARefusalOfTheCommandLine) {
    HostScratch scratch("banner");
    const std::string good = scratch.Write("good.json", TankWith(""));
    // Valid JSON whose one fault is a parameter of a node, which comes to light when the node is
    // built. The next scene has an unknown key at the top level, which is found before that.
    const std::string badKey = scratch.Write("bad_key.json", TankWith(R"("cell_sise": 2)"));
    const std::string badFile = scratch.Write("bad_file.json", R"({"nodez": []})");
    struct Refusal {
        std::string arguments;
        int status;
    };
    // The first --run text is not JSON and gives 2. The others give 1: an unknown command, a set
    // without its parameter, and a scene file with an unknown key.
    const Refusal refusals[] = {
        {"--run '{' " + good, 2},
        {"--run '{\"command\": \"jump\"}' " + good, 1},
        {"--run '{\"command\": \"set\", \"node\": \"Tank\"}' " + good, 1},
        {badFile, 1},
    };
    for (const Refusal& refusal : refusals) {
        const HostRun run = scratch.RunApart(refusal.arguments);
        EXPECT_EQ(run.status, refusal.status) << refusal.arguments << "\n" << run.errors;
        // Whatever the status, the refusal must leave standard output empty.
        EXPECT_EQ(run.output, "") << refusal.arguments;
        EXPECT_NE(run.errors.find("ondrix_host: "), std::string::npos) << refusal.arguments;
    }
    // A scene that passes its checks and then fails to build is no refusal
    // of the command line: the banner says the run began.
    EXPECT_NE(scratch.RunApart(badKey).output.find("Ondrix simulator for Vray"), std::string::npos);
    // A scene without commands is no mistake: it is built and the program ends with 0.
    const HostRun run = scratch.RunApart(good);
    EXPECT_EQ(run.status, 0) << run.errors;
    // The number of classes is part of the text compared, so this line has to change whenever that
    // number does.
    EXPECT_EQ(run.output.rfind("Ondrix simulator for Vray (Pellmark / QK-Labs) (8 classes)\n", 0),
              0u)
        << run.output;
}

}  // namespace
