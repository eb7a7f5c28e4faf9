// What a user asks the host for besides running a scene: the parameter
// reference (--describe), chosen commands instead of the scene's own
// (--no-commands with --run), and a render that says when a frame has
// nothing to show.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/host/HostProgram.h"
#include "tests/host/QuadFrame.h"

namespace {

namespace fs = std::filesystem;

// One row of the reference table: the class handed to `--describe`, and the texts its output must
// and must not hold. Each text is looked for as a plain substring, so the order of the lists does
// not matter, and a text that stops partway through a table row checks only the part it spells
// out.
struct DescribeCase {
    const char* name;
    // The empty string leaves the argument off altogether, so the host gets a bare `--describe`.
    // It must not be null, because the test reads its first character.
    const char* className;                // "" for everything
    std::vector<const char*> printed;     // rows and texts the reference holds
    // An empty list checks nothing. A text here may extend one that is printed: "###
    // QK_LiquidForce" has to be found while "QK_LiquidForceMod" must not occur anywhere.
    std::vector<const char*> notPrinted;  // what only other classes have
};

// GoogleTest finds this overload through the argument's type and shows the row's name in its
// messages; without it, it would dump the struct's bytes.
void PrintTo(const DescribeCase& c, std::ostream* out) {
    *out << c.name;
}

// A row's name serves as test name suffix and as part of the scratch folder's name. It therefore
// has to be unique and made of letters, digits and underscores only, which GoogleTest requires and
// which also keeps the unquoted log path in the shell command in one piece.
const DescribeCase kDescribeCases[] = {
    {"liquid_source",
     "QK_LiquidSource",
     {"### QK_LiquidSource", "| `size` | number, animatable | 3.5 | 0.1 to 10000 | scene units |",
      "0: Sphere: emits from a sphere of radius `size`",
      "1: Box: emits from a cube of half-extent `size`", "3: Container (pre-filled)",
      "| `vel_x` | number, animatable | 0 | -100000 to 100000 | scene units per second"},
     {"### QK_LiquidSimulator", "### Scene settings"}},
    {"simulator_defaults_that_are_on",
     "QK_LiquidSimulator",
     {"| `whitewater` | true or false | true |", "| `use_cuda` | true or false | true |",
      "| `gravity` | number | 9.81 | -1000 to 1000 | m/s^2 |", "4: 12 substeps per frame",
      "| `substeps_scaled` | true or false | true |",
      "| `output` | text | \"\" | at most 32767 characters | folder |"},
     {}},
    {"ocean_in_inches",
     "QK_Ocean",
     {"| `wind_speed` | number, animatable | 12 | 0.5 to 60 | m/s |",
      "| `wave_height` | number, animatable | 33.76772 |", "0: a wake grid of 256 x 256 cells"},
     {}},
    {"line_node_key", "Line", {"Node key `\"splines\"`", "| `points` (required) |"}, {}},
    {"path_follow_node_key",
     "Path Follow",
     {"Node key `\"pathFollow\"`", "| `p10` | whole number |"},
     {}},
    {"modifier", "QK_Wetmap", {"A modifier (in a node's \"modifiers\" list)", "`map_channel`"}, {}},
    {"scripting_interface",
     "ondrix",
     {"### Scripting interface `ondrix`",
      "| `bakeBuoyancy` | `ocean` (node name: a QK_Ocean), `boat` (node name: the hull, its bow "
      "along its local +Y; null: the ocean's first boat) | text |",
      "| `simulate` | `node` (node name: a liquid simulator) | true or false |",
      "| `isOceanSimulating` | none | true or false | whether a wake run runs |"},
     {"### Scene settings", "### QK_Ocean"}},
    {"node_keys_and_the_rows_of_a_matrix",
     "",
     {"### Nodes",
      "| `matrix` (required) | four rows [x, y, z] of numbers |  |  | the transform relative to "
      "the parent",
      "where the node's local X, Y and Z axes point (their lengths are the scale), then its "
      "position",
      "### Scripting interface `ondrix`"},
     {}},
    {"box_axes",
     "Box",
     {"| `length` | number, animatable | 25 | 0 to 1000000 | scene units, along local Y |",
      "| `width` | number, animatable | 25 | 0 to 1000000 | scene units, along local X |",
      "| `height` | number, animatable | 25 | -1000000 to 1000000 | scene units, along local Z |"},
     {}},
    {"whitewater_size_in_a_preview",
     "QK_LiquidWhitewater",
     {"| `spray_size` | number, animatable | 0.15 | 0.005 to 100 | scene units, a diameter | "
      "Diameter of Spray particles in scene units.",
      "Lower: finer mist. The particles' size in renders and in a preview: the default is about a "
      "pixel",
      "| `size` | number | 0.5 | 0.005 to 100 | scene units | The particle size of the older "
      "layout; each type's size was its scale times this. Older layout: read once"},
     {}},
    {"where_a_cache_goes",
     "QK_LiquidSimulator",
     {"`Ondrix_Cache/Unsaved_<process>_<time>_<n>` in the temporary folder",
      "| `cache_name` | text | \"\" | at most 255 characters |  | The base name of the cache "
      "frame files. Frames are `<cache_name>_####.qkc`"},
     {}},
    // Where a parameter acts only in some cases, its row says when.
    {"wall_stick_and_droplet_adhesion_on_the_gpu_frame_alone",
     "QK_LiquidSimulator",
     {"| `wall_stick` | number, animatable | 1 | 0 to 3 |  | Viscous liquids on colliders "
      "(Viscosity > 0), default 1.",
      "No effect on water. Acts only in frames simulated on the GPU",
      "and there only with `viscosity` above 0, on liquid within 1.5 cells of an object of "
      "`colliders`",
      "| `droplet_adhesion` | number, animatable | 0.5 | 0 to 2 |  | Adhesion of droplets on "
      "colliders",
      "while `viscosity` is below 0.5: the CPU frame does not read it, so a CPU run is the same "
      "whatever its value"},
     {}},
    {"whitewater_settings_with_whitewater_on",
     "QK_LiquidSimulator",
     {"| `whitewater` | true or false | true |  |  | Generate whitewater particles",
      "faster than 0.75 m/s against it, or moves more than 0.85 m/s faster or slower than the "
      "flow around it",
      "a run that made none says so in its summary",
      "| `whitewater_rate` | number | 2.5 | 0 to 20 |  | Emission rate multiplier",
      "Acts only with `whitewater` on. |"},
     {}},
    {"mesher_settings_on_the_gpu_mesher_alone",
     "QK_LiquidSimulator",
     {"| `border_smooth` | number, animatable | 1 | 0 to 1 |  | How strongly the mesher smooths "
      "the surface near the domain's border",
      "Acts only where the surface is meshed on the GPU"},
     {}},
    {"a_rotate_forces_own_settings",
     "QK_LiquidForce",
     {"| `waveTilt` | number, animatable | 1 | 0 to 100 |  | How much floating objects follow the "
      "tilt",
      "Acts only in Rotate mode (`mode` 1); the Rotate force reads its own value", "| `drag` |",
      "Acts only in Push mode (`mode` 0)."},
     {}},
    {"remesh_rewrites_in_place_and_what_must_match",
     "ondrix",
     {"again and rewrites each frame file in place",
      "What finds and places the particles must match the cache: `output` and `cache_name` "
      "(which files), `size_x`, `size_y`, `size_z` and `cell_size`"},
     {}},
    {"everything",
     "",
     {"### Scene settings", "| `units` | object |  | inches times 1 |", "### Box", "### Plane",
      "### ParticleDrop", "### QK_LiquidWhitewater", "### QK_LiquidForce", "### QK_Boat"},
     {"QK_LiquidForceMod"}},
};

class DescribeTest : public testing::TestWithParam<DescribeCase> {};

// Runs the host once per row and searches the combined standard output and error stream, since
// `Run` merges the two.
TEST_P(DescribeTest, PrintsTheReferenceFromTheDescriptors) {
    const DescribeCase& c = GetParam();
    hosttest::HostScratch scratch(std::string("describe_") + c.name);
    // The single quotes keep a name with a space as one shell argument: "Path Follow" becomes
    // `--describe 'Path Follow'`. The leading space belongs to the name part, so that the empty
    // case adds nothing.
    const std::string className = *c.className != 0 ? std::string(" '") + c.className + "'" : "";
    const hosttest::HostRun run = scratch.Run("--describe" + className);
    // A failed run ends the test here, so its output is shown once instead of once for each text
    // that is then missing.
    ASSERT_EQ(run.status, 0) << run.output;
    // These checks go on after a failure, so one run lists every missing text of the row.
    for (const char* text : c.printed)
        EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n" << run.output;
    for (const char* text : c.notPrinted)
        EXPECT_EQ(run.output.find(text), std::string::npos) << text;
}

// The row's name replaces the default numeric suffix, giving for example
// `Classes/DescribeTest.PrintsTheReferenceFromTheDescriptors/ocean_in_inches`, which can be picked
// with a filter.
INSTANTIATE_TEST_SUITE_P(Classes, DescribeTest, testing::ValuesIn(kDescribeCases),
                         [](const testing::TestParamInfo<DescribeCase>& info) {
                             return std::string(info.param.name);
                         });

// As a plain `TEST` it takes no row and is registered under `DescribeTest`, apart from the rows
// under `Classes/DescribeTest`.
TEST(DescribeTest, AnUnknownClassIsRefusedWithTheKnownOnes) {
    hosttest::HostScratch scratch("describe_unknown");
    const hosttest::HostRun run = scratch.Run("--describe QK_Fountain");
    // Exactly 1 is asked for, so a host that hangs (124) or is ended by a signal does not pass as
    // a refusal.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("no class named 'QK_Fountain'; classes:"), std::string::npos)
        << run.output;
    // One known class stands for the whole list, so adding a class does not change this test.
    EXPECT_NE(run.output.find("'QK_LiquidSimulator'"), std::string::npos) << run.output;
}

// A simulator scene with a cached frame 20 and its own commands: a
// simulation of three frames that would write frames 0 to 2 again.
struct CachedScene {
    // Writes the frame and the scene into the caller's scratch folder, which must outlive the host
    // run because its destructor deletes both. The frame is checked with `EXPECT_TRUE` because
    // GoogleTest's `ASSERT_` macros cannot be used in a constructor.
    explicit CachedScene(const hosttest::HostScratch& scratch) {
        // The path has to agree with the scene text below: "tank" is the stem of its `filePath`,
        // and the file is the node's name with the frame in four digits. Changing one means
        // changing the other.
        cachedFrame = scratch.Folder() / "Ondrix_Cache" / "tank" / "Tank_0020.qkc";
        EXPECT_TRUE(hosttest::WriteQuadFrame(cachedFrame));
        // Frame 20 lies outside the range 0 to 2, so a simulation shows itself by new files and
        // not by replacing the prepared one.
        scene = scratch.Write("tank.json", R"({
  "scene": { "filePath": "tank.max" },
  "nodes": [ { "name": "Tank", "class": "QK_LiquidSimulator",
               "params": { "start_frame": 0, "end_frame": 2, "use_cuda": false,
                           "size_x": 30.0, "size_y": 30.0, "size_z": 30.0, "cell_size": 3.0 } },
             { "name": "Tap", "class": "QK_LiquidSource", "params": { "size": 5.0 } } ],
  "commands": [ { "command": "set", "node": "Tank", "param": "sources", "value": ["Tap"] },
                { "command": "simulate", "node": "Tank" } ]
})");
    }
    fs::path cachedFrame;
    // The full path of the scene file, ready to be the host's last argument.
    std::string scene;
};

TEST(CommandSelectionTest, RendersACachedFrameWithoutTheScenesOwnCommands) {
    hosttest::HostScratch scratch("only_chosen_commands");
    const CachedScene cached(scratch);
    // Taken before the host starts, as the reference for the comparison at the end.
    const auto written = fs::last_write_time(cached.cachedFrame);
    // The single quotes carry the JSON, with its double quotes, through the shell as one argument.
    // The relative picture name is expected beside the scene file, which here is the scratch
    // folder itself.
    const hosttest::HostRun run = scratch.Run(
        "--no-commands --run '{\"command\": \"render\", \"frame\": 20, \"file\": "
        "\"tank_20.png\"}' " +
        cached.scene);
    ASSERT_EQ(run.status, 0) << run.output;
    // The one primitive is the prepared quad frame, so this shows that the cache was found and
    // drawn, not just that a picture was written.
    EXPECT_NE(run.output.find("render: frame 20, 1 primitive(s)"), std::string::npos) << run.output;
    EXPECT_TRUE(fs::exists(scratch.Folder() / "tank_20.png"));
    // Nothing was simulated: no new frames, the cached one untouched.
    EXPECT_FALSE(fs::exists(scratch.Folder() / "Ondrix_Cache" / "tank" / "Tank_0000.qkc"));
    EXPECT_EQ(fs::last_write_time(cached.cachedFrame), written);
}

TEST(CommandSelectionTest, WithoutTheOptionTheScenesCommandsRunFirst) {
    // The folder's name must not contain the word "chosen": a path printed early in the output
    // could otherwise be taken for the text of the `--run` command.
    hosttest::HostScratch scratch("own_commands_first");
    const CachedScene cached(scratch);
    const hosttest::HostRun run =
        scratch.Run("--run '{\"command\": \"print\", \"text\": \"chosen\"}' " + cached.scene);
    ASSERT_EQ(run.status, 0) << run.output;
    // Frame 2 is the scene's `end_frame`, so its file shows that the simulation got to its last
    // frame.
    EXPECT_TRUE(fs::exists(scratch.Folder() / "Ondrix_Cache" / "tank" / "Tank_0002.qkc"));
    // Compares where the two texts first occur. If "Ondrix Perf" is absent, `find` gives `npos`,
    // the largest value, and the check fails.
    EXPECT_LT(run.output.find("Ondrix Perf"), run.output.find("chosen")) << run.output;
}

// A render that would show nothing of what the scene caches fails with the
// reason and writes no picture.
struct NothingCase {
    const char* name;
    // Node objects separated by commas, without the brackets, which the test adds. An empty string
    // gives the valid scene `{"nodes": []}`.
    std::string nodes;
    // Matched as a substring, so the short message of the empty scene is also the beginning of the
    // longer ones that name nodes.
    const char* message;
};

void PrintTo(const NothingCase& c, std::ostream* out) {
    *out << c.name;
}

// The frame number in the messages must equal the one in the test's render command, 5. In the last
// row the ocean does not count as something to show, and both the simulator and the whitewater
// node that refers to it are named.
const NothingCase kNothingCases[] = {
    {"empty_scene", "", "frame 5 has nothing to render"},
    {"simulator_without_its_frame", R"({ "name": "Tank", "class": "QK_LiquidSimulator" })",
     "frame 5 has nothing to render: no cached frame of 'Tank'"},
    {"ocean_beside_a_simulator_without_its_frame",
     R"({ "name": "Sea", "class": "QK_Ocean", "params": { "angular_segs": 16,
          "radial_rings": 16 } },
        { "name": "Tank", "class": "QK_LiquidSimulator" },
        { "name": "Foam", "class": "QK_LiquidWhitewater", "params": { "simulator": "Tank" } })",
     "frame 5 has nothing to render: no cached frame of 'Tank', 'Foam'"},
};

class RenderNothingTest : public testing::TestWithParam<NothingCase> {};

TEST_P(RenderNothingTest, FailsWithTheReason) {
    const NothingCase& c = GetParam();
    hosttest::HostScratch scratch(std::string("render_nothing_") + c.name);
    const std::string scene = scratch.Write("scene.json", R"({"nodes": [)" + c.nodes + "]}");
    // The scene has no `filePath`, and an unsaved scene keeps its cache in the temporary folder.
    // Pointing TMPDIR at the scratch folder keeps frames left elsewhere out of the result and lets
    // the scratch cleanup remove whatever the run leaves.
    const hosttest::HostRun run = scratch.Run(
        "--run '{\"command\": \"render\", \"frame\": 5, \"file\": \"frame5.png\"}' " + scene,
        "TMPDIR='" + scratch.Folder().string() + "'");
    // All three checks are `EXPECT`s, so a wrong status does not hide whether the reason was
    // printed or a picture left behind.
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(scratch.Folder() / "frame5.png"));
}

// The prefix keeps these rows together as `Scenes/RenderNothingTest`, each ending in its own name,
// such as `empty_scene`.
INSTANTIATE_TEST_SUITE_P(Scenes, RenderNothingTest, testing::ValuesIn(kNothingCases),
                         [](const testing::TestParamInfo<NothingCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
