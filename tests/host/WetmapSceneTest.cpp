// A host scene wets a plane from a fixture cache through the wetmap
// modifier on the plane's stack, and reads the map channel back.

#include <gtest/gtest.h>

#include <string>

#include "HostProgram.h"
#include "solver/NativeFilePath.h"
#include "surface/CacheFile.h"

namespace {

// Frame 2 of the cache "Wave" has one particle over the plane's +X, -Y
// corner; 3 x 3 vertices, row by row from the -X, -Y corner.
const char kWetParams[] =
    R"("simulator": "Sim", "contact_dist": 1.0, "edge_soft": 0.0, "map_channel": 2)";

// Writes the cache frame into the scratch folder and returns the scene text that reads it.
// `modifierParams` is pasted between the braces of the modifier's "params", so it holds bare JSON
// members; `commands` is pasted into a list and may be empty.
std::string WetmapScene(const hosttest::HostScratch& scratch, const std::string& modifierParams,
                        const std::string& commands) {
    // The trailing slash matters: the text is joined directly to the file name below and also
    // becomes the simulator's "output".
    const std::string output = scratch.Folder().string() + "/";
    df::FrameData frame;
    // The corner vertex is at (10, -10, 0), so the particle is 0.5 from it, within the contact
    // distance of 1.0 in kWetParams; the next vertices are 10 units away.
    frame.particlePositions = {{10.f, -10.f, 0.5f}};
    // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(df::WriteCacheFrame(df::NativeFilePath::Of(output + "Wave_0002.qkc"), frame));
    return R"({
  "scene": { "frameRate": 30 },
  "nodes": [
    { "name": "Sim", "class": "QK_LiquidSimulator",
      "params": { "cache_name": "Wave", "output": ")" +
           output + R"(" } },
    { "name": "Ground", "class": "Plane",
      "params": { "length": 20.0, "width": 20.0, "lengthsegs": 2, "widthsegs": 2 },
      "modifiers": [ { "class": "QK_Wetmap", "params": { )" +
           modifierParams + R"( } } ] }
  ],
  "commands": [ )" +
           commands + R"( ]
})";
}

TEST(HostWetmapTest, APlaneIsWetWhereTheCachedLiquidTouchedIt) {
    hosttest::HostScratch scratch("wetmap");
    // Vertices run along X first, so the +X, -Y corner is the third of the nine: index 2 of row 0.
    const std::string wetCorner =
        "[[0,0,0],[0,0,0],[1,1,1],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],"
        "[0,0,0]]";
    const std::string dry =
        "[[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],"
        "[0,0,0]]";
    // Frame 1 is asked after frame 2 and must still be dry, so wetness may not carry back to an
    // earlier frame. The last read follows a save and a load, so the modifier and its parameters
    // must survive both.
    const std::string scene = scratch.Write(
        "wet.json",
        WetmapScene(scratch, kWetParams,
                    R"({ "command": "mapChannel", "node": "Ground", "channel": 2, "frame": 2,
                         "expect": )" +
                        wetCorner + R"( },
                       { "command": "mapChannel", "node": "Ground", "channel": 2, "frame": 1,
                         "expect": )" +
                        dry + R"( },
                       { "command": "save", "path": ")" +
                        (scratch.Folder() / "saved.json").string() + R"(" },
                       { "command": "load", "path": ")" +
                        (scratch.Folder() / "saved.json").string() + R"(" },
                       { "command": "mapChannel", "node": "Ground", "channel": 2, "frame": 2,
                         "expect": )" +
                        wetCorner + R"( })"));
    const hosttest::HostRun run = scratch.Run(scene);
    EXPECT_EQ(run.status, 0) << run.output;
    // The scene's own text has a space after each colon, so only a printed result can match this.
    EXPECT_NE(run.output.find(R"("channel":2,"node":"Ground")"), std::string::npos) << run.output;
}

TEST(HostWetmapTest, ModifierEntriesAreCheckedLikeNodes) {
    struct Case {
        const char* name;
        std::string extra;
        std::string expected;
    };
    // Each entry replaces the modifier's whole parameter list. The last names a node that exists
    // but is a Plane.
    const Case cases[] = {
        {"UnknownParameter", R"("simulator": "Sim", "wetness": 1.0)", "no parameter 'wetness'"},
        {"OutOfRange", R"("strength": 2.0)", "parameter strength takes a number from 0 to 1, not 2"},
        {"NotASimulator", R"("simulator": "Ground")", "refused"},
    };
    for (const Case& c : cases) {
        hosttest::HostScratch scratch(std::string("wetmap_bad_") + c.name);
        // With no commands, a failure can only come from setting up the scene.
        const std::string text = WetmapScene(scratch, c.extra, "");
        const hosttest::HostRun run = scratch.Run(scratch.Write("bad.json", text));
        EXPECT_EQ(run.status, 1) << c.name << ": " << run.output;
        EXPECT_NE(run.output.find(c.expected), std::string::npos) << c.name << ": " << run.output;
    }
    hosttest::HostScratch scratch("wetmap_bad_key");
    std::string text = WetmapScene(scratch, kWetParams, "");
    // The 21 characters are the searched text with its comma, so the new key lands beside "class"
    // and not inside "params". If WetmapScene spells that text differently, find gives npos and
    // replace throws.
    text.replace(text.find(R"("class": "QK_Wetmap",)"), 21,
                 R"("class": "QK_Wetmap", "enabled": false,)");
    const hosttest::HostRun run = scratch.Run(scratch.Write("bad.json", text));
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("unknown key 'enabled'"), std::string::npos) << run.output;
}

}  // namespace
