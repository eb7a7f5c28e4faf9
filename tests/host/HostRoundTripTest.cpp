/*
 * Checks that a scene survives the trip from JSON to live nodes, out to a file and back. Most
 * tests work inside this process on the one global scene: they build nodes from JSON, save and
 * load a temporary file, and compare what WriteScene gives before and after. Others look at the
 * plugin's classes, at the reasons given for bad input, and at commands run through one shared
 * context. The last test instead starts the host program on the sample scenes and looks at its
 * exit status.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "host/Commands.h"
#include "host/PluginLoader.h"
#include "host/SceneJson.h"
#include "tests/host/HostProgram.h"
#include "tests/host/LoadedPluginTest.h"

namespace {

// Lives outside the fixture because the callback is a plain function, registered here with a null
// pointer and so without access to the test object.
std::vector<int> gNotifications;
void RecordNotification(void*, NotifyInfo* info) {
    gNotifications.push_back(info->intcode);
}

// The scene is global to the process, so it is emptied on both sides of each test: before, against
// leftovers, and after, so that no nodes outlive the test. Frame rate and units are put back by
// the test bodies that need it.
class HostTest : public LoadedPluginTest {
protected:
    void SetUp() override {
        GetCOREInterface()->ResetScene();
        // The process id keeps test processes running at the same time apart. Tests within one
        // process share the name, which is why TearDown removes the file.
        path = (std::filesystem::temp_directory_path() /
                ("ondrix_host_test_" + std::to_string(::getpid()) + ".json"))
                   .string();
    }
    void TearDown() override {
        GetCOREInterface()->ResetScene();
        // The result is ignored, since tests that save nothing leave no file to remove.
        std::remove(path.c_str());
    }
    std::string path;
};

// Each node carries something that saving could lose: a parent, a node reference, keys, a hidden
// flag, a colour. Positions are in world space: Cup at z 13 under Box at z 3 stays at 13, not 16.
// Cup names Box both as parent and as mesh. The color_number of -1 marks a source without a
// number.
const char* kScene = R"({
  "scene": { "frameRate": 25, "units": { "type": "meters", "scale": 1.0 },
             "animationRange": [5, 80] },
  "nodes": [
    { "name": "Box", "class": "QK_LiquidSource", "transform": { "position": [1, 2, 3] },
      "params": { "shape": 1, "size": 2.5, "vel_z": -3.0 } },
    { "name": "Cup", "class": "QK_LiquidSource", "parent": "Box",
      "transform": { "position": [1, 2, 13], "rotation": [0, 0, 90] },
      "params": { "shape": 3, "mesh_node": "Box", "fill_percent": 75.0,
                  "flow": { "keys": [ { "frame": 0, "value": 2.0 }, { "frame": 10, "value": 0.5 } ] } } },
    { "name": "Spare", "class": "QK_LiquidSource", "hidden": true,
      "params": { "liquid_color": [0.2, 0.4, 0.6], "color_number": -1 } }
  ]
})";

TEST_F(HostTest, PluginServesItsClasses) {
    EXPECT_EQ(loader->Description(), L"Ondrix simulator for Vray (Pellmark / QK-Labs)");
    EXPECT_EQ(loader->Version(), 0x71484600u);
    // Asserted rather than expected, because the lines below index the list. They also fix the
    // order of the classes, so a class inserted in the middle fails here.
    ASSERT_EQ(loader->Classes().size(), 8u);
    EXPECT_STREQ(loader->Classes()[0]->ClassName(), L"QK_LiquidSource");
    EXPECT_STREQ(loader->Classes()[1]->ClassName(), L"QK_LiquidSimulator");
    EXPECT_STREQ(loader->Classes()[2]->ClassName(), L"QK_LiquidWhitewater");
    EXPECT_STREQ(loader->Classes()[3]->ClassName(), L"QK_Wetmap");
    EXPECT_STREQ(loader->Classes()[4]->ClassName(), L"QK_LiquidForce");
    EXPECT_STREQ(loader->Classes()[5]->ClassName(), L"QK_LiquidForceMod");
    EXPECT_STREQ(loader->Classes()[6]->ClassName(), L"QK_Ocean");
    EXPECT_STREQ(loader->Classes()[7]->ClassName(), L"QK_Boat");
    // The directory is a second way to reach the classes, by name instead of by position, and must
    // know them all too.
    for (const wchar_t* name :
         {L"QK_LiquidSource", L"QK_LiquidSimulator", L"QK_LiquidWhitewater", L"QK_Wetmap",
          L"QK_LiquidForce", L"QK_LiquidForceMod", L"QK_Ocean", L"QK_Boat"})
        EXPECT_NE(ClassDirectory::Get().FindByName(name), nullptr) << name;
}

TEST_F(HostTest, SaveAndLoadGiveTheSameScene) {
    std::string error;
    host::Json scene = host::Json::parse(kScene);
    ASSERT_TRUE(host::ApplySceneSettings(scene["scene"], error)) << error;
    ASSERT_TRUE(host::BuildNodes(scene["nodes"], false, error)) << error;
    Interface* ip = GetCOREInterface();
    INode* cup = ip->GetINodeByName(L"Cup");
    ASSERT_NE(cup, nullptr);
    EXPECT_EQ(cup->GetParentNode(), ip->GetINodeByName(L"Box"));
    EXPECT_NEAR(cup->GetNodeTM(0).GetTrans().z, 13.f, 1e-5f);
    EXPECT_EQ(host::GetParameter(cup, "mesh_node", 0), "Box");
    // Taken before saving, so it describes the scene as built and not as the save or the load may
    // have changed it.
    host::Json before = host::WriteScene();

    RegisterNotification(RecordNotification, nullptr, NOTIFY_FILE_PRE_SAVE);
    RegisterNotification(RecordNotification, nullptr, NOTIFY_FILE_POST_SAVE);
    RegisterNotification(RecordNotification, nullptr, NOTIFY_FILE_PRE_OPEN);
    RegisterNotification(RecordNotification, nullptr, NOTIFY_FILE_POST_OPEN);
    // Emptied after registering, so the list compared below holds just what the save and the load
    // send, in order.
    gNotifications.clear();
    ASSERT_TRUE(host::SaveSceneFile(path, error)) << error;
    EXPECT_EQ(ip->GetCurFilePath().ToUTF8(), path);
    // Moves the rate away from the scene's 25, so the 25 found after loading can only have come
    // from the file.
    SetFrameRate(30);
    ASSERT_TRUE(host::LoadSceneFile(path, error)) << error;
    UnRegisterNotification(RecordNotification, nullptr);
    EXPECT_EQ(gNotifications, (std::vector<int>{NOTIFY_FILE_PRE_SAVE, NOTIFY_FILE_POST_SAVE,
                                                NOTIFY_FILE_PRE_OPEN, NOTIFY_FILE_POST_OPEN}));

    host::Json after = host::WriteScene();
    // The unassigned source was numbered after loading; everything else is equal.
    ASSERT_EQ(after["nodes"].size(), 3u);
    EXPECT_EQ(before["nodes"][2]["params"]["color_number"], -1);
    EXPECT_EQ(after["nodes"][2]["params"]["color_number"], 0);
    before["nodes"][2]["params"]["color_number"] = 0;
    EXPECT_EQ(before, after) << before.dump(1) << "\n---\n" << after.dump(1);
    EXPECT_EQ(GetFrameRate(), 25);
    // A second has 4800 ticks, so a frame at 25 per second has 192: the range 5 to 80 becomes 960
    // to 15360.
    EXPECT_EQ(ip->GetAnimRange(), Interval(5 * 192, 80 * 192));
    INode* loadedCup = ip->GetINodeByName(L"Cup");
    // Frame 5 is halfway between the keys 2.0 at frame 0 and 0.5 at frame 10, so the flow is 1.25.
    // A load that kept only one key's value would give 2.0 or 0.5.
    EXPECT_NEAR(host::GetParameter(loadedCup, "flow", 5 * 192).get<double>(), 1.25, 1e-5);
    EXPECT_TRUE(ip->GetINodeByName(L"Spare")->IsHidden());
    SetFrameRate(30);
    SetSystemUnitInfo(UNITS_INCHES, 1.f);
}

TEST_F(HostTest, AnimatedChildTransformsSurviveSaving) {
    std::string error;
    ASSERT_TRUE(host::BuildNodes(host::Json::parse(R"([
        { "name": "P", "class": "QK_LiquidSource", "transform": { "position": [10, 0, 0] } },
        { "name": "C", "class": "QK_LiquidSource", "parent": "P",
          "transform": { "position": [10, 5, 0] } } ])"),
                                 false, error))
        << error;
    Interface* ip = GetCOREInterface();
    INode* child = ip->GetINodeByName(L"C");
    // With animation on, the move below sets a key at its time; with it off, it would shift the
    // node at all times.
    AnimateOn();
    // World position again: the child ends at x 30 while its parent stays at 10. At 30 frames per
    // second, 960 ticks is frame 6, and the 480 read below is frame 3, between the keys.
    child->SetNodeTM(960, TransMatrix(Point3(30.f, 5.f, 0.f)));
    AnimateOff();
    Matrix3 before = child->GetNodeTM(480);
    ASSERT_TRUE(host::SaveSceneFile(path, error)) << error;
    ASSERT_TRUE(host::LoadSceneFile(path, error)) << error;
    // Looked up again, as loading puts the file's nodes in place of those the old pointer belonged
    // to.
    child = ip->GetINodeByName(L"C");
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->GetParentNode(), ip->GetINodeByName(L"P"));
    // Compared with the matrix read before saving, not with a computed number, so the test doesn't
    // depend on the shape of the curve between keys.
    EXPECT_TRUE(child->GetNodeTM(480).Equals(before, 1e-4f));
    EXPECT_TRUE(child->GetNodeTM(0).Equals(TransMatrix(Point3(10.f, 5.f, 0.f)), 1e-4f));
}

TEST_F(HostTest, BadScenesFailCleanly) {
    std::string error;
    EXPECT_FALSE(host::BuildNodes(host::Json::parse(R"([{"name": "X", "class": "NoSuchClass"}])"),
                                  false, error));
    EXPECT_NE(error.find("NoSuchClass"), std::string::npos);
    EXPECT_FALSE(host::BuildNodes(
        host::Json::parse(R"([{"name": "X", "class": "QK_LiquidSource", "params": {"shape": 9}}])"),
        false, error));
    EXPECT_NE(error.find("from 0 to 3"), std::string::npos) << error;
    EXPECT_FALSE(host::BuildNodes(
        host::Json::parse(
            R"([{"name": "Y", "class": "QK_LiquidSource", "params": {"mesh_node": "Nobody"}}])"),
        false, error));
    EXPECT_FALSE(host::LoadSceneFile("/no/such/scene.json", error));
    // Values of the wrong type fail with a reason instead of ending the program.
    error.clear();
    EXPECT_FALSE(host::BuildNodes(host::Json::parse(R"([{"name": "Z", "class": "QK_LiquidSource",
        "params": {"flow": {"keys": [{"frame": "x", "value": 1}]}}}])"),
                                  false, error));
    EXPECT_NE(error.find("number"), std::string::npos) << error;
    EXPECT_FALSE(host::ApplySceneSettings(host::Json::parse(R"({"frameRate": "fast"})"), error));
    std::ostringstream out;
    host::CommandContext context;
    context.out = &out;
    EXPECT_FALSE(host::RunCommand(host::Json::parse(R"({"command": "setTime", "frame": "x"})"),
                                  context, error));
}

TEST_F(HostTest, CommandsSetUndoAndCheck) {
    std::string error;
    ASSERT_TRUE(host::BuildNodes(
        host::Json::parse(R"([{"name": "S", "class": "QK_LiquidSource"}])"), false, error));
    std::ostringstream out;
    host::CommandContext context;
    context.out = &out;
    auto run = [&](const char* text) {
        return host::RunCommand(host::Json::parse(text), context, error);
    };
    EXPECT_TRUE(run(R"({"command": "set", "node": "S", "param": "size", "value": 8})"));
    EXPECT_TRUE(run(R"({"command": "expect", "node": "S", "param": "size", "value": 8})"));
    EXPECT_TRUE(run(R"({"command": "undo"})"));
    // The node was built without parameters, so undoing the one change brings back the default,
    // 3.5.
    EXPECT_TRUE(run(R"({"command": "expect", "node": "S", "param": "size", "value": 3.5})"));
    EXPECT_TRUE(run(R"({"command": "redo"})"));
    // Must fail, as redo made the size 8 again. This also shows that expect compares values and
    // doesn't just succeed.
    EXPECT_FALSE(run(R"({"command": "expect", "node": "S", "param": "size", "value": 3.5})"));
    EXPECT_TRUE(run(R"({"command": "setTime", "frame": 12})"));
    EXPECT_EQ(GetCOREInterface()->GetTime(), 12 * GetTicksPerFrame());
    EXPECT_FALSE(run(R"({"command": "call", "interface": "nothing", "function": "f"})"));
    // An answer applies to scripts that contain its text, so this one also catches the call
    // written with parentheses below.
    EXPECT_TRUE(
        run(R"({"command": "scriptAnswer", "contains": "qkToolbarSync", "result": false})"));
    EXPECT_TRUE(run(R"({"command": "scriptAnswer", "contains": "tyFlow", "fails": true})"));
    FPValue value;
    EXPECT_TRUE(
        ExecuteMAXScriptScript(L"qkToolbarSync()", MAXScript::ScriptSource::Dynamic, TRUE, &value));
    EXPECT_EQ(value.type, TYPE_BOOL);
    EXPECT_FALSE(value.b);
    EXPECT_FALSE(
        ExecuteMAXScriptScript(L"tyFlow()", MAXScript::ScriptSource::Dynamic, TRUE, &value));
    // No answer matches this script, so it succeeds with true; the value was last checked as
    // false.
    EXPECT_TRUE(ExecuteMAXScriptScript(L"other", MAXScript::ScriptSource::Dynamic, TRUE, &value));
    EXPECT_TRUE(value.b);
    // The responder is process-wide and would go on answering scripts in later tests.
    SetMAXScriptResponder(nullptr);
    EXPECT_FALSE(run(R"({"command": "fly"})"));
    // A wrong-typed value fails the command and leaves the undo list working.
    EXPECT_FALSE(run(R"({"command": "set", "node": "S", "param": "size",
                         "value": {"keys": [{"frame": "x", "value": 1}]}})"));
    EXPECT_TRUE(run(R"({"command": "set", "node": "S", "param": "size", "value": 5})"));
    EXPECT_TRUE(run(R"({"command": "undo"})"));
    // The size was 8 after the redo, and 5 was set after the failed command. One undo must lead
    // back to 8, so the failure left no step of its own on the list.
    EXPECT_TRUE(run(R"({"command": "expect", "node": "S", "param": "size", "value": 8})"));
}

TEST_F(HostTest, SimulatorSceneSavesAndReloadsEveryParameter) {
    std::string error;
    host::Json sample;
    ASSERT_TRUE(
        host::ReadJsonFile(std::string(ONDRIX_SAMPLES_DIR) + "/simulator.json", sample, error))
        << error;
    ASSERT_TRUE(host::ApplySceneSettings(sample["scene"], error)) << error;
    ASSERT_TRUE(host::BuildNodes(sample["nodes"], false, error)) << error;
    host::Json before = host::WriteScene();
    ASSERT_TRUE(host::SaveSceneFile(path, error)) << error;
    ASSERT_TRUE(host::LoadSceneFile(path, error)) << error;
    host::Json after = host::WriteScene();
    ASSERT_EQ(after["nodes"].size(), 4u);
    const host::Json& tank = after["nodes"][0]["params"];
    // Comparing before with after can't notice a parameter missing from both; the fixed count
    // does. It changes whenever the simulator gains or loses a saved parameter.
    EXPECT_EQ(tank.size(), 50u);
    EXPECT_EQ(tank["colliders"], tank["collider_refs"]["indirectRefs"]);
    EXPECT_EQ(tank["colliders"].size(), 1u);
    EXPECT_EQ(tank["sources"].size(), 2u);
    EXPECT_EQ(before, after) << before.dump(1) << "\n---\n" << after.dump(1);
    SetSystemUnitInfo(UNITS_INCHES, 1.f);
}

TEST_F(HostTest, LoadingRebuildsCollidersFromTheStoredContainer) {
    std::string error;
    // Sim names A and B before they appear in the list, so references have to be resolved once the
    // nodes exist.
    ASSERT_TRUE(host::BuildNodes(host::Json::parse(R"([
        { "name": "Sim", "class": "QK_LiquidSimulator", "params": { "colliders": ["A", "B"] } },
        { "name": "A", "class": "Box" }, { "name": "B", "class": "Box" } ])"),
                                 false, error))
        << error;
    ASSERT_TRUE(host::SaveSceneFile(path, error)) << error;
    host::Json saved;
    ASSERT_TRUE(host::ReadJsonFile(path, saved, error)) << error;
    host::Json& params = saved["nodes"][0]["params"];
    EXPECT_EQ(params["collider_refs"]["indirectRefs"], params["colliders"]);
    // A file whose list lost its entries while the container kept them, in
    // the other order: the container wins once the file is open.
    params["colliders"] = host::Json::array();
    // A nodeId is the node's place in the file's list, counted from 0: Sim is 0, A is 1 and B is
    // 2, so this order reads B, A.
    params["collider_refs"]["indirectRefs"] = {{{"nodeId", 2}}, {{"nodeId", 1}}};
    {
        // The inner block closes the stream, which writes out its buffer before the file is
        // loaded.
        std::ofstream out(path);
        out << saved.dump(1);
    }
    ASSERT_TRUE(host::LoadSceneFile(path, error)) << error;
    INode* sim = GetCOREInterface()->GetINodeByName(L"Sim");
    EXPECT_EQ(host::GetParameter(sim, "colliders", 0), host::Json::parse(R"(["B", "A"])"));
    // Deleting a collider takes it out of the list and of the container.
    GetCOREInterface()->DeleteNode(GetCOREInterface()->GetINodeByName(L"B"));
    EXPECT_EQ(host::GetParameter(sim, "colliders", 0), host::Json::parse(R"(["A"])"));
    host::Json scene = host::WriteScene();
    EXPECT_EQ(scene["nodes"][0]["params"]["collider_refs"]["indirectRefs"],
              scene["nodes"][0]["params"]["colliders"]);
}

TEST(HostProgramTest, SampleScenesRun) {
    hosttest::HostScratch scratch("sample_scenes");
    for (const char* sample : {"two_sources.json", "simulator.json"}) {
        // The sample is copied into the scratch folder and run from there. A failed command gives
        // a status other than 0, and the output then tells which one.
        const hosttest::HostRun run = scratch.Run(scratch.CopySample(sample));
        EXPECT_EQ(run.status, 0) << sample << "\n" << run.output;
    }
}

}  // namespace
