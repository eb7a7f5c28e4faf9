// Scenes at the edges of what the host takes: extreme but valid values that
// must come back equal after saving and loading, keys given at one time,
// deep hierarchies, and failures that must leave the scene and the saved file
// as they were.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include "host/Commands.h"
#include "host/PluginLoader.h"
#include "host/SceneJson.h"
#include "platform/win32/Text.h"

namespace {

using host::Json;

// Drives the host's scene code in process through one global interface: tests build settings and
// nodes from JSON text, pass them through a saved file, and compare what the host holds before and
// after. Since that state is global, the fixture resets the scene around each test and afterwards
// puts the frame rate, units and animation range back to fixed values. The parameterised fixtures
// for repeated keys and deep chains derive from it and so share its plug-in pointer and its file.
// The path expansion test at the end uses none of this state.
class SceneLimits : public ::testing::Test {
protected:
    // Runs once per suite, the suites of the derived fixtures included, so each suite loads the
    // plug-in anew after the one before has deleted its loader.
    static void SetUpTestSuite() {
        plugin = new host::PluginLoader();
        ASSERT_TRUE(plugin->Load(host::DefaultPluginPath())) << plugin->error();
    }
    static void TearDownTestSuite() {
        delete plugin;
        plugin = nullptr;
    }
    void SetUp() override {
        GetCOREInterface()->ResetScene();
        // The process id keeps two test programs running at once from writing the same file; tests
        // within one process share the name, which is why TearDown deletes the file.
        path = (std::filesystem::temp_directory_path() /
                ("ondrix_scene_limits_" + std::to_string(::getpid()) + ".json"))
                   .string();
    }
    void TearDown() override {
        GetCOREInterface()->ResetScene();
        SetFrameRate(30);
        SetSystemUnitInfo(UNITS_INCHES, 1.f);
        // At 30 frames a second a frame is 160 ticks, so this range is frames 0 to 100.
        GetCOREInterface()->SetAnimRange(Interval(0, 100 * 160));
        std::remove(path.c_str());
    }
    // The names come in the order of AllNodes, so comparing the whole vector catches a node left
    // over as well as one lost.
    std::vector<std::string> NodeNames() {
        std::vector<std::string> names;
        for (INode* node : GetCOREInterface()->AllNodes())
            names.push_back(win32host::WideToUtf8(node->GetName()));
        return names;
    }
    static inline host::PluginLoader* plugin = nullptr;
    std::string path;
};

TEST_F(SceneLimits, ExtremeButValidValuesComeBackEqual) {
    // At 4800 frames a second a frame is one tick, so the frame numbers here are ticks, one short
    // of either end of a 32-bit int. 3.4e38 lies just below the largest float, and 1e-38 and 1e-45
    // are below the smallest normal one, so they come back only if denormals survive the text.
    Json scene = Json::parse(R"({
      "scene": { "frameRate": 4800, "units": { "type": "kilometers", "scale": 3.4e38 },
                 "animationRange": [-2147483647, 2147483646], "frame": 2147483646 },
      "nodes": [
        { "name": "Far", "class": "QK_LiquidSource",
          "transform": { "position": [3.4e38, -3.4e38, 1e-38], "rotation": [1e30, -7e5, 0] },
          "transformKeys": [ { "ticks": -2147483647, "matrix": [[1,0,0],[0,1,0],[0,0,1],[0,0,0]] },
                             { "ticks": 2147483646, "matrix": [[2,0,0],[0,2,0],[0,0,2],[3e38,0,0]] } ],
          "params": { "liquid_color": { "keys": [ { "ticks": -2147483647, "value": [3.4e38, -3.4e38, 0] },
                                                  { "ticks": 2147483646, "value": [1e-38, 0, -1e-45] } ] },
                      "vel_x": 100000, "vel_y": -100000, "flow": 50, "size": 0.1,
                      "shape": 3, "color_number": 3, "fill_percent": 100 } },
        { "name": "Thin", "class": "QK_LiquidSource",
          "transform": { "scale": [1e-30, 1e30, 3.4e38] } },
        { "name": "Base", "class": "QK_LiquidSource", "transform": { "position": [1, 2, 4] } },
        { "name": "Near", "class": "QK_LiquidSource", "parent": "Base",
          "params": { "vel_z": { "keys": [ { "ticks": 1, "value": -100000 } ] }, "color_number": 2 } }
      ]
    })");
    std::string error;
    ASSERT_TRUE(host::ApplySceneSettings(scene["scene"], error)) << error;
    ASSERT_TRUE(host::BuildNodes(scene["nodes"], false, error)) << error;
    EXPECT_EQ(GetCOREInterface()->GetAnimRange(), Interval(-2147483647, 2147483646));
    // Taken from the host after the build, not from the text above, so rounding to float and
    // filled-in defaults are already in both sides of the comparison.
    Json before = host::WriteScene();
    ASSERT_TRUE(host::SaveSceneFile(path, error)) << error;
    ASSERT_TRUE(host::LoadSceneFile(path, error)) << error;
    Json after = host::WriteScene();
    EXPECT_EQ(before, after) << before.dump(1) << "\n---\n" << after.dump(1);
    // Checked against the number itself: the comparison of the two scenes would also pass if both
    // held the same wrong time.
    EXPECT_EQ(GetCOREInterface()->GetTime(), 2147483646);
    int unitType = 0;
    float unitScale = 0.f;
    GetSystemUnitInfo(&unitType, &unitScale);
    EXPECT_EQ(unitScale, 3.4e38f);
}

TEST_F(SceneLimits, FractionalFramesKeepEveryTick) {
    std::string error;
    ASSERT_TRUE(host::ApplySceneSettings(
        Json::parse(R"({"frameRate": 30, "animationRange": [-0.5, 10.25], "frame": 3.5})"), error))
        << error;
    ASSERT_TRUE(host::SaveSceneFile(path, error)) << error;
    // Moves the time away from frame 3.5, so the 560 expected below can come only from the file.
    GetCOREInterface()->SetTime(0);
    ASSERT_TRUE(host::LoadSceneFile(path, error)) << error;
    // With 160 ticks to a frame, -0.5 gives -80, 10.25 gives 1640 and 3.5 gives 560; rounding to
    // whole frames anywhere on the way would change all three.
    EXPECT_EQ(GetCOREInterface()->GetAnimRange(), Interval(-80, 1640));
    EXPECT_EQ(GetCOREInterface()->GetTime(), 560);
}

// Of keys at one time the last one given stays, however many there are
// (a sort that is not stable keeps an arbitrary one beyond a few keys).
class KeysAtOneTime : public SceneLimits, public testing::WithParamInterface<int> {};

TEST_P(KeysAtOneTime, KeepTheLastGiven) {
    const int count = GetParam();
    Json keys = Json::array();
    Json transformKeys = Json::array();
    for (int i = 0; i < count; ++i) {
        // The remainder keeps flow between 0 and 49, under the 50 used as a valid value above. The
        // matrix has no such bound and carries i itself in its translation row, so it tells each
        // key apart.
        keys.push_back({{"frame", 10}, {"value", i % 50}});
        transformKeys.push_back(
            {{"frame", 10}, {"matrix", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {i, 0, 0}}}});
    }
    // Given last but earliest in time: the keys have to be ordered by time, and this one must
    // outlive the removal of the repeated ones.
    keys.push_back({{"frame", 0}, {"value", 0.5}});
    Json nodes = Json::array();
    nodes.push_back({{"name", "K"},
                     {"class", "QK_LiquidSource"},
                     {"params", {{"flow", {{"keys", keys}}}}},
                     {"transformKeys", transformKeys}});
    std::string error;
    ASSERT_TRUE(host::BuildNodes(nodes, false, error)) << error;
    INode* node = GetCOREInterface()->GetINodeByName(L"K");
    ASSERT_NE(node, nullptr);
    // For 300 keys the last i is 299, so flow is 49 and x is 299; for 17 keys both are 16.
    EXPECT_EQ(host::GetParameter(node, "flow", 10 * 160), (count - 1) % 50);
    EXPECT_EQ(host::GetParameter(node, "flow", 0), 0.5);
    // The transform got no key at frame 0, so exactly one must be left of the repeated ones.
    ASSERT_EQ(node->TransformKeys().size(), 1u);
    EXPECT_EQ(node->GetNodeTM(10 * 160).GetTrans().x, static_cast<float>(count - 1));
}

// The std::sort of libstdc++ leaves up to 16 elements to insertion sort, which keeps equal ones in
// order, so there the larger counts are the ones that can show an unstable sort.
INSTANTIATE_TEST_SUITE_P(Counts, KeysAtOneTime, testing::Values(2, 17, 40, 300),
                         [](const auto& info) { return std::to_string(info.param) + "Keys"; });

// A chain of linked nodes, listed parents first or children first, builds
// with every world transform where the file put it and saves and loads.
std::string ChainName(int n) {
    std::string name = "C";
    name += std::to_string(n);
    return name;
}

// The parameter is true when children are listed before their parents.
class DeepChain : public SceneLimits, public testing::WithParamInterface<bool> {};

TEST_P(DeepChain, BuildsSavesAndLoads) {
    const bool childrenFirst = GetParam();
    constexpr int kDepth = 2000;
    Json nodes = Json::array();
    for (int i = 0; i < kDepth; ++i) {
        // Children first, i = 0 gives node 1999 and the last i gives node 0, so each parent named
        // is one that has not been listed yet.
        int n = childrenFirst ? kDepth - 1 - i : i;
        // Positions are in world space: node 1999 belongs at x = 1999. Read as offsets from the
        // parent they would add up to 1999000.
        Json node = {{"name", ChainName(n)},
                     {"class", "QK_LiquidSource"},
                     {"transform", {{"position", {n, 2 * n, 0}}}}};
        if (n > 0)
            node["parent"] = ChainName(n - 1);
        nodes.push_back(node);
    }
    std::string error;
    ASSERT_TRUE(host::BuildNodes(nodes, false, error)) << error;
    Interface* ip = GetCOREInterface();
    INode* deepest = ip->GetINodeByName(L"C1999");
    ASSERT_NE(deepest, nullptr);
    int depth = 0;
    // Counts the ancestors below the scene root, which for the last of 2000 nodes is 1999.
    for (INode* up = deepest->GetParentNode(); up != nullptr && !up->IsRootNode();
         up = up->GetParentNode())
        ++depth;
    EXPECT_EQ(depth, kDepth - 1);
    EXPECT_TRUE(deepest->GetNodeTM(0).Equals(TransMatrix(Point3(1999.f, 3998.f, 0.f)), 1e-2f));
    // C0 stood at the origin, so the move adds 7 to z alone, and it has to reach the far end
    // through every link.
    ip->GetINodeByName(L"C0")->SetNodeTM(0, TransMatrix(Point3(0.f, 0.f, 7.f)));
    EXPECT_NEAR(deepest->GetNodeTM(0).GetTrans().z, 7.f, 1e-3f);
    ASSERT_TRUE(host::SaveSceneFile(path, error)) << error;
    ASSERT_TRUE(host::LoadSceneFile(path, error)) << error;
    // Loading replaces the nodes, so the pointer from before must not be used again.
    deepest = ip->GetINodeByName(L"C1999");
    ASSERT_NE(deepest, nullptr);
    EXPECT_NEAR(deepest->GetNodeTM(0).GetTrans().z, 7.f, 1e-3f);
    // Also shows that the load did not add a second chain to the first.
    EXPECT_EQ(ip->AllNodes().size(), static_cast<size_t>(kDepth));
}

INSTANTIATE_TEST_SUITE_P(Orders, DeepChain, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "children_first" : "parents_first");
                         });

TEST_F(SceneLimits, FailuresLeaveTheSceneAsItWas) {
    std::string error;
    ASSERT_TRUE(host::BuildNodes(Json::parse(R"([{"name": "Keep", "class": "QK_LiquidSource"}])"),
                                 false, error));
    // Created, then refused by a parameter, a parent or a link: all removed.
    for (
        const char* nodes : {
            R"([{"name": "A", "class": "QK_LiquidSource"},
                 {"name": "B", "class": "QK_LiquidSource", "params": {"size": -1}}])",
            R"([{"name": "A", "class": "QK_LiquidSource", "parent": "Nobody"}])",
            R"([{"name": "A", "class": "QK_LiquidSource", "parent": "B"},
                 {"name": "B", "class": "QK_LiquidSource", "parent": "A"}])",
            R"([{"name": "A", "class": "QK_LiquidSource"}, {"name": 7, "class": "QK_LiquidSource"}])",
        }) {
        // In the first and last lists A is valid by itself, so dropping just the refused node
        // would leave A beside Keep.
        EXPECT_FALSE(host::BuildNodes(Json::parse(nodes), false, error)) << nodes;
        EXPECT_EQ(NodeNames(), std::vector<std::string>{"Keep"}) << nodes;
    }
    // A file that is not a scene does not reset the current one.
    {
        // The stream is a temporary that closes at the end of the statement, so the text is on
        // disk before the load reads it.
        std::ofstream(path)
            << R"({"nodes": [{"name": "X", "class": "QK_LiquidSource", "hidden": 1}]})";
    }
    EXPECT_FALSE(host::LoadSceneFile(path, error));
    EXPECT_NE(error.find("'hidden' must be true or false"), std::string::npos) << error;
    EXPECT_EQ(NodeNames(), std::vector<std::string>{"Keep"});
    // Bad settings change none of the settings.
    SetFrameRate(30);
    // The frame rate is valid and the range is not: 2000000000 frames of 192 ticks overflow a
    // 32-bit time. Applying settings one by one would leave the rate at 25.
    EXPECT_FALSE(host::ApplySceneSettings(
        Json::parse(R"({"frameRate": 25, "animationRange": [0, 2000000000]})"), error));
    EXPECT_EQ(GetFrameRate(), 30);
}

TEST_F(SceneLimits, SavingRefusesANumberJsonCannotHoldAndKeepsTheSavedFile) {
    std::string error;
    ASSERT_TRUE(host::BuildNodes(Json::parse(R"([{"name": "S", "class": "QK_LiquidSource"}])"),
                                 false, error));
    ASSERT_TRUE(host::SaveSceneFile(path, error)) << error;
    std::ifstream first(path);
    // Holds the file's whole text, to show later that the refused save neither emptied nor changed
    // it.
    const std::string saved((std::istreambuf_iterator<char>(first)), {});
    // A plug-in or script may still store inf through the parameter block.
    INode* node = GetCOREInterface()->GetINodeByName(L"S");
    IParamBlock2* block = node->GetObjectRef()->GetParamBlock(0);
    const ParamDef* def = block->GetDesc()->FindParam(L"liquid_color");
    ASSERT_NE(def, nullptr);
    // Infinity goes into x, which is why the expected message ends its path with component 0.
    block->SetValue(def->ID, 0, Point3(INFINITY, 0.f, 0.f));
    EXPECT_FALSE(host::SaveSceneFile(path, error));
    EXPECT_NE(error.find("params/liquid_color/0 is not a finite number"), std::string::npos)
        << error;
    std::ifstream second(path);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(second)), {}), saved);
}

TEST(HostPaths, TemporaryFolderIsPutInOnceLeftToRight) {
    struct Case {
        const char* folder;
        const char* path;
        const char* expanded;
    };
    // The second row shows plain insertion, "/tmp" + "/" + "/tmp" + ".json", while in the first
    // the folder's own closing slash is not doubled. The rows whose folder contains the
    // placeholder show that inserted text is not searched again; doing so would never end. An
    // unclosed brace stays as it is.
    const Case cases[] = {
        {"/tmp/", "{temp}/a.json", "/tmp/a.json"},
        {"/tmp", "{temp}/{temp}.json", "/tmp//tmp.json"},
        {"/x/{temp}/", "{temp}/a.json", "/x/{temp}/a.json"},
        {"/{temp}{temp}", "{temp}{temp}", "/{temp}{temp}/{temp}{temp}"},
        {"/tmp", "no placeholder", "no placeholder"},
        {"/tmp", "{temp", "{temp"},
    };
    for (const Case& c : cases) {
        host::CommandContext context;
        context.tempFolder = c.folder;
        EXPECT_EQ(host::ExpandPath(c.path, context), c.expanded) << c.folder << " " << c.path;
    }
}

}  // namespace
