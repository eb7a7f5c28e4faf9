// The wetmap modifier on a plane's stack, reading cache files of a liquid
// simulator: the dried weight of an old contact, what recomputes and what
// does not, the map channel written and the simulator pick.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "effects/WetmapModifier.h"
#include "platform/max/PlanePrimitive.h"
#include "resources/Module.h"
#include "simulator/CacheNaming.h"
#include "simulator/LiquidSimulator.h"
#include "simulator/PluginFilePath.h"
#include "simulator/SimulatorParamIds.h"
#include "surface/CacheFile.h"

namespace {

// Builds a liquid simulator node and a plane that carries the modifier, both without any
// transform, so simulator, mesh and world space agree until a test moves one of them.
class WetmapModifierTest : public ::testing::Test {
protected:
    // Runs once, before the first SetUp: the module handle and both classes are registered before
    // any node is created from them.
    static void SetUpTestSuite() {
        // Only its address is used, as a non-null module handle; being static, it stays valid for
        // the whole process.
        static int fakeModule;
        AttachPluginModule(reinterpret_cast<HINSTANCE>(&fakeModule));
        ClassDirectory::Get().Add(GetLiquidSimulatorDesc());
        ClassDirectory::Get().Add(GetWetmapDesc());
    }
    void SetUp() override {
        GetCOREInterface()->ResetScene();
        // The frame distances in these tests rest on this rate: 3 s of drying are 90 frames.
        SetFrameRate(30);
        folder_ = std::filesystem::temp_directory_path() /
                  ("ondrix_wetmap_" +
                   std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears what an aborted run may have left; an old cache frame would add contacts that the
        // test did not write.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);

        sim_ = GetCOREInterface()->CreateObjectNode(
            static_cast<Object*>(GetLiquidSimulatorDesc()->Create(FALSE)), L"Sim");
        IParamBlock2* simBlock = SimulatorBlockOf(sim_);
        // Folder and cache name decide the frame paths. WriteFrame asks CacheFramePath for them
        // with this same block, so the files land where the simulator's settings say.
        simBlock->SetValue(kSimOutput, 0, (folder_.wstring() + L"/").c_str());
        simBlock->SetValue(kSimCacheName, 0, L"Wet");

        // A 10 x 10 plane of 3 x 3 vertices; vertex 4 is its centre.
        auto* plane = new PlaneObject();
        plane->pblock2->SetValue(kPlaneLength, 0, 10.f);
        plane->pblock2->SetValue(kPlaneWidth, 0, 10.f);
        plane->pblock2->SetValue(kPlaneLengthSegments, 0, 2);
        plane->pblock2->SetValue(kPlaneWidthSegments, 0, 2);
        IDerivedObject* derived = CreateDerivedObject(plane);
        wetmap_ = static_cast<QKWetmapMod*>(GetWetmapDesc()->Create(FALSE));
        derived->AddModifier(wetmap_);
        mesh_ = GetCOREInterface()->CreateObjectNode(derived, L"Ground");
        IParamBlock2* block = wetmap_->pblock;
        EXPECT_TRUE(block->SetValue(kWetSimulator, 0, sim_));
        // Contact distance 1 with a hard edge, while the vertices are 5 apart: a particle wets one
        // vertex fully or none, so the expected values come from the drying weight and the
        // strength alone.
        block->SetValue(kWetContactDist, 0, 1.f);
        block->SetValue(kWetEdgeSoft, 0, 0.f);
    }
    void TearDown() override {
        GetCOREInterface()->ResetScene();
        std::filesystem::remove_all(folder_);
    }

    // A cache frame with one liquid particle at p (simulator space).
    void WriteFrame(int frame, Point3 p) {
        df::FrameData data;
        data.particlePositions = {{p.x, p.y, p.z}};
        // A failed ASSERT leaves just this helper; the test that called it goes on and then fails
        // on its wetness values.
        ASSERT_TRUE(df::WriteCacheFrame(
            FileSystemPath(CacheFramePath(sim_, SimulatorBlockOf(sim_), frame)), data));
    }
    // The grey value of every vertex in `channel` at frame f.
    std::vector<float> WetAt(int f, int channel = 0) {
        // Evaluates the node's whole stack at frame f, converted to ticks, so each call sees the
        // parameters and transforms as they are now.
        const ObjectState& state = mesh_->EvalWorldState(f * GetTicksPerFrame());
        Mesh& mesh = static_cast<TriObject*>(state.obj)->GetMesh();
        // The channel must exist even where everything is dry.
        EXPECT_TRUE(mesh.mapSupport(channel));
        std::vector<float> grey;
        for (int v = 0; v < mesh.getNumMapVerts(channel); ++v) {
            const UVVert& c = mesh.mapVerts(channel)[v];
            // Wetness is stored as grey, so the three components must be exactly equal and reading
            // x is enough.
            EXPECT_TRUE(c.x == c.y && c.y == c.z);
            grey.push_back(c.x);
        }
        // The map needs one face for each mesh face, or its values could not be assigned to the
        // geometry.
        EXPECT_EQ(mesh.Map(channel).getNumFaces(), mesh.getNumFaces());
        return grey;
    }
    // Contacts are kept per mesh node and frame; the tests read the key and bytes here to tell a
    // reused result from a new one.
    df::WetFrameEntry& Entry(int frame) { return wetmap_->GetWetmapState(mesh_)->frames[frame]; }

    std::filesystem::path folder_;
    INode* sim_ = nullptr;
    INode* mesh_ = nullptr;
    QKWetmapMod* wetmap_ = nullptr;
};

// The values for the plane's nine vertices with all but the centre dry.
std::vector<float> OnlyCentre(float value) {
    std::vector<float> wet(9, 0.f);
    wet[4] = value;
    return wet;
}

TEST_F(WetmapModifierTest, AnOldContactDriesAlongTheCurve) {
    WriteFrame(55, {0.f, 0.f, 0.5f});
    // hold 0, dry 3 s at 30 fps: 45 frames back is half dried.
    EXPECT_EQ(WetAt(100), OnlyCentre(0.5f));
    // 45 of 90 frames leave 0.5, and curve 2 squares that to 0.25. The frame is the same as
    // before, so a changed parameter alone must bring a new result.
    wetmap_->pblock->SetValue(kWetDryCurve, 0, 2.f);
    EXPECT_EQ(WetAt(100), OnlyCentre(0.25f));
    EXPECT_EQ(WetAt(55), OnlyCentre(1.f));
    EXPECT_EQ(WetAt(145), OnlyCentre(0.f)) << "90 frames back has dried";
    EXPECT_EQ(WetAt(54), OnlyCentre(0.f)) << "before the contact nothing is wet";
    // Frame 115 is 60 frames after the contact, exactly the 2 s hold at 30 fps, so the curve of 2
    // has no effect yet.
    wetmap_->pblock->SetValue(kWetHoldTime, 0, 2.f);
    EXPECT_EQ(WetAt(115), OnlyCentre(1.f)) << "held fully wet for 60 frames";
}

TEST_F(WetmapModifierTest, DryingSettingsReuseContactsAndMovingTheMeshRecomputes) {
    WriteFrame(55, {0.f, 0.f, 0.5f});
    ASSERT_EQ(WetAt(100), OnlyCentre(0.5f));
    const uint64_t key = Entry(55).key;
    // Kept as an address: if the buffer is the same after a settings change, the bytes were not
    // built anew.
    const uint8_t* bytes = Entry(55).wetness.data();
    ASSERT_NE(bytes, nullptr);

    // Strength is applied when the frames are combined, after the contacts: 0.5 dried x 0.5
    // strength = 0.25 from the same stored bytes.
    wetmap_->pblock->SetValue(kWetStrength, 0, 0.5f);
    EXPECT_EQ(WetAt(100), OnlyCentre(0.25f));
    EXPECT_EQ(Entry(55).key, key);
    EXPECT_EQ(Entry(55).wetness.data(), bytes) << "the contacts were not computed again";

    Matrix3 raised;
    raised.SetTrans(Point3(0.f, 0.f, 10.f));
    // Lifts the plane to 9.5 above the particle, far beyond the contact distance of 1. Contacts
    // depend on where the mesh is, so the key has to change and the old bytes must go.
    mesh_->SetNodeTM(0, raised);
    EXPECT_EQ(WetAt(100), OnlyCentre(0.f));
    EXPECT_NE(Entry(55).key, key);
    EXPECT_TRUE(Entry(55).wetness.empty());
}

TEST_F(WetmapModifierTest, TheSimulatorTransformMovesTheLiquid) {
    // A particle 5 units left of the simulator is at the plane's centre once
    // the simulator sits 5 units right of the plane.
    WriteFrame(10, {-5.f, 0.f, 0.25f});
    // Looks at the centre only, because the particle lies close to the vertex at x = -5, which may
    // well be wet.
    EXPECT_EQ(WetAt(10)[4], 0.f);
    Matrix3 moved;
    moved.SetTrans(Point3(5.f, 0.f, 0.f));
    // Now -5 + 5 = 0, so the particle is 0.25 above the centre and nothing else is in reach.
    sim_->SetNodeTM(0, moved);
    EXPECT_EQ(WetAt(10), OnlyCentre(1.f));
}

TEST_F(WetmapModifierTest, WritesTheChosenChannelEvenWhenNothingIsWet) {
    // Exactly on the corner at (5, 5), which is the last of the nine vertices, index 8.
    WriteFrame(3, {5.f, 5.f, 0.f});
    wetmap_->pblock->SetValue(kWetMapChannel, 0, 3);
    std::vector<float> corner(9, 0.f);
    corner[8] = 1.f;
    EXPECT_EQ(WetAt(3, 3), corner);
    // With strength 0 the values are zero but the channel is still written; WetAt checks that it
    // exists.
    wetmap_->pblock->SetValue(kWetStrength, 0, 0.f);
    EXPECT_EQ(WetAt(3, 3), std::vector<float>(9, 0.f));
    wetmap_->pblock->SetValue(kWetSimulator, 0, nullptr);
    // Strength goes back to 1 so that the zeros below can come only from the missing simulator.
    wetmap_->pblock->SetValue(kWetStrength, 0, 1.f);
    EXPECT_EQ(WetAt(3, 3), std::vector<float>(9, 0.f))
        << "no simulator: zeros, channel still there";
}

TEST_F(WetmapModifierTest, OnlyALiquidSimulatorCanBePicked) {
    IParamBlock2* block = wetmap_->pblock;
    // The plane is not a liquid simulator, so SetValue reports failure and must leave the earlier
    // pick in place.
    EXPECT_FALSE(block->SetValue(kWetSimulator, 0, mesh_));
    EXPECT_EQ(block->GetINode(kWetSimulator, 0), sim_);
    // Clearing the pick is allowed, and the simulator can be chosen again afterwards.
    EXPECT_TRUE(block->SetValue(kWetSimulator, 0, nullptr));
    EXPECT_TRUE(block->SetValue(kWetSimulator, 0, sim_));
}

}  // namespace
