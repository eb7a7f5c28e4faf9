/*
 * Bakes box hulls onto an ocean and checks the controllers that result. AnalyzeHull supplies the
 * expected floating height, the bake writes a position and a rotation layer, and the tests read
 * these back by name, as keys or through the node's world transform. The fixture's flat ocean
 * makes heights predictable; tests that need waves raise the wave height before baking. The undo
 * stack is checked as well, since a bake or reset has to be one step and a failed bake none.
 */
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "ocean/BoatModifier.h"
#include "ocean/BuoyancyBake.h"
#include "ocean/BuoyancyLayers.h"
#include "ocean/OceanBoats.h"
#include "tests/boats/BoatScene.h"

// The buoyancy bake on box hulls: where they float, the layers it writes,
// undo, failures and a render thread building the ocean meanwhile.

namespace {

class BuoyancyBakeTest : public BoatScene {
protected:
    // Frames 0 to 10 count both ends, which is where the 11 keys in the tests come from. Wave
    // height 0 leaves the hull's own float height as the expected offset.
    void SetUp() override {
        BoatScene::SetUp();
        oceanNode_ = NewOceanNode(ocean_, 0.f);
        ocean_->pblock2->SetValue(df::kOceanStartFrame, 0, 0);
        ocean_->pblock2->SetValue(df::kOceanEndFrame, 0, 10);
        ocean_->pblock2->SetValue(df::kOceanRangeSet, 0, true);
    }
    // Finds the layer by name, not by position in the list. Returns null both when the track has
    // no list controller and when the list has no such layer. With duplicates the first one wins,
    // so use LayerCount to detect them.
    static Control* Layer(INode* node, bool rotation) {
        IListControl* list = BoatListControl(node, rotation);
        if (list == nullptr)
            return nullptr;
        for (int i = 0; i < list->GetListCount(); ++i)
            if (list->GetName(i) == MSTR(kBuoyancyLayerName))
                return list->GetSubCtrl(i);
        return nullptr;
    }
    static int LayerCount(INode* node, bool rotation) {
        IListControl* list = BoatListControl(node, rotation);
        int count = 0;
        for (int i = 0; list != nullptr && i < list->GetListCount(); ++i)
            count += list->GetName(i) == MSTR(kBuoyancyLayerName) ? 1 : 0;
        return count;
    }
    std::wstring BakeBuoyancyOf(INode* boat) { return BakeBoatBuoyancy(oceanNode_, boat); }
    QKOceanObject* ocean_ = nullptr;
    INode* oceanNode_ = nullptr;
};

TEST_F(BuoyancyBakeTest, BoxHullSinksToTheVolumeItsWeightDisplaces) {
    INode* boat = NewBoat();
    float pivotAbove = 0.f, weight = 0.f;
    ASSERT_TRUE(AnalyzeHull(boat, 0, pivotAbove, weight));
    // 10 m long: 0.004 x 10^3 = 4 t, 3.9 cubic metres of sea water under a
    // 10 m x 4 m bottom.
    EXPECT_NEAR(weight, 4.f, 1e-4f);
    // 4 t / 1.025 t per cubic metre is 3.90 cubic metres; spread over 40 square metres that is
    // 0.0976 m, or 9.76 cm. The pivot lies on the hull's base, so it ends that far below the water
    // and pivotAbove is negative. The tolerance is 1/160 of the length, 6.25 cm.
    const float draftCentimetres = 100.f * (4.f / 1.025f) / (10.f * 4.f);
    const float cell = 1000.f / 160.f;
    EXPECT_NEAR(-pivotAbove, draftCentimetres, cell);
}

TEST_F(BuoyancyBakeTest, HullTooLightToFillFloatsOnItsTop) {
    // A wide, flat raft of 100 m: it would need far more volume than it has.
    INode* raft = NewHull(L"Raft", 10000.f, 10000.f, 10.f);
    float pivotAbove = 0.f, weight = 0.f;
    // By the same length rule the raft weighs 0.004 x 100^3 = 4000 t and needs about 3900 cubic
    // metres, but holds 100 x 100 x 0.1 = 1000. The result stops where the top is level with the
    // water, with the base 10 cm under.
    ASSERT_TRUE(AnalyzeHull(raft, 0, pivotAbove, weight));
    EXPECT_NEAR(pivotAbove, -10.f, 1e-3f);
}

TEST_F(BuoyancyBakeTest, FlatOceanGivesAConstantOffsetWithoutPitchOrRoll) {
    INode* boat = NewBoat();
    const std::wstring message = BakeBuoyancyOf(boat);
    EXPECT_EQ(
        message.rfind(L"Baked 4-point ocean buoyancy layer onto 'Boat' (11 frames, 0..10)", 0), 0u)
        << message;
    EXPECT_NE(message.find(L", length 10 m, est. weight 4000 kg. Click Reset"), std::wstring::npos)
        << message;
    Control* heave = Layer(boat, false);
    Control* tilt = Layer(boat, true);
    ASSERT_NE(heave, nullptr);
    ASSERT_NE(tilt, nullptr);
    EXPECT_EQ(heave->NumKeys(), 11);
    EXPECT_EQ(tilt->NumKeys(), 11);
    float pivotAbove = 0.f, weight = 0.f;
    ASSERT_TRUE(AnalyzeHull(boat, 0, pivotAbove, weight));
    for (int frame = 0; frame <= 10; ++frame) {
        Interval valid = FOREVER;
        Point3 offset;
        heave->GetValue(frame * 160, &offset, valid, CTRL_ABSOLUTE);
        EXPECT_NEAR(offset.z, pivotAbove, 1e-3f) << frame;
        Quat q;
        tilt->GetValue(frame * 160, &q, valid, CTRL_ABSOLUTE);
        // A quaternion and its negative are the same rotation, so the sign of w is dropped; 1
        // means no turn.
        EXPECT_NEAR(std::abs(q.w), 1.f, 1e-6f) << frame;
    }
    // The boat's own animation stays the active item under the layer.
    EXPECT_EQ(BoatListControl(boat, false)->GetActive(), 0);
    // The boat has no height of its own here, so its world height equals the offset, which shows
    // that the layer really adds to the node's transform.
    EXPECT_NEAR(boat->GetNodeTM(5 * 160).GetTrans().z, pivotAbove, 1e-3f);
}

TEST_F(BuoyancyBakeTest, BakingTwiceKeepsOneLayerAndResetRemovesBoth) {
    INode* boat = NewBoat();
    BakeBuoyancyOf(boat);
    BakeBuoyancyOf(boat);
    EXPECT_EQ(LayerCount(boat, false), 1);
    EXPECT_EQ(LayerCount(boat, true), 1);
    EXPECT_EQ(theHold.UndoName(), L"QK_Ocean Bake Buoyancy");
    // The 2 counts one position layer and one rotation layer. After two bakes it would be 4 if the
    // second bake had stacked its layers on the first.
    EXPECT_EQ(ResetBoatBuoyancy(boat), L"Removed ocean buoyancy layers (2) from 'Boat'.");
    EXPECT_EQ(theHold.UndoName(), L"QK_Ocean Reset Buoyancy");
    EXPECT_EQ(ResetBoatBuoyancy(boat), L"No QK_Ocean_Buoyancy layer found on 'Boat'.");
    EXPECT_NEAR(boat->GetNodeTM(0).GetTrans().z, 0.f, 1e-5f);

    // Undo of the reset brings the layers back.
    ASSERT_TRUE(theHold.Undo());
    EXPECT_EQ(LayerCount(boat, false), 1);
    EXPECT_EQ(LayerCount(boat, true), 1);
}

TEST_F(BuoyancyBakeTest, ResetOfABoatWithoutListsFindsNothing) {
    INode* boat = NewBoat();
    EXPECT_EQ(ResetBoatBuoyancy(boat), L"No QK_Ocean_Buoyancy layer found on 'Boat'.");
    EXPECT_EQ(ResetBoatBuoyancy(nullptr), L"Error: Pick a Boat node first.");
}

// A rotation list class the application cannot make.
class BrokenRotationListDesc : public ClassDesc2 {
public:
    int IsPublic() override { return FALSE; }
    void* Create(BOOL) override { return nullptr; }
    const MCHAR* ClassName() override { return L"Rotation List"; }
    const MCHAR* NonLocalizedClassName() override { return L"Rotation List"; }
    SClass_ID SuperClassID() override { return CTRL_ROTATION_CLASS_ID; }
    // Sharing the real rotation list's class ID is what makes a lookup of that ID reach this class
    // once it is added to the directory.
    Class_ID ClassID() override { return ROTLIST_CONTROL_CLASS_ID; }
    const MCHAR* Category() override { return L""; }
};

TEST_F(BuoyancyBakeTest, FailedListCreationPutsBackTheRemovedLayers) {
    INode* boat = NewBoat();
    BakeBuoyancyOf(boat);
    // The user collapsed the rotation back to a plain controller; the
    // position list still holds the earlier layer.
    Control* tm = boat->GetTMController();
    // With a plain rotation controller the bake has to create a rotation list, and that is the
    // step made to fail. The position list still exists, so its old layer is at stake when the
    // bake gives up.
    ASSERT_TRUE(tm->SetRotationController(NewDefaultRotationController()));
    Control* heave = Layer(boat, false);
    ASSERT_NE(heave, nullptr);
    const int undoSteps = theHold.UndoCount();

    BrokenRotationListDesc broken;
    ClassDirectory::Get().Add(&broken);
    const std::wstring message = BakeBuoyancyOf(boat);
    // The real class goes back before the checks, because broken is a local object and later bakes
    // need a list that can be created.
    ClassDirectory::Get().Add(GetRotationListDesc());

    EXPECT_EQ(message, L"Error: Could not create Position/Rotation List controllers on Boat.");
    // Comparing pointers proves that the same controller is back with its keys, not a newly made
    // layer of the same name.
    EXPECT_EQ(Layer(boat, false), heave);
    EXPECT_EQ(LayerCount(boat, false), 1);
    EXPECT_EQ(theHold.UndoCount(), undoSteps);
}

// A quarter turn about X makes the world's vertical the parent's y axis, so an offset written in
// world axes would push the boat sideways. The parent also rises towards 50 cm during the range,
// and the offset has to cancel that: the boat must still float at pivotAbove at frame 5, with x
// and y unchanged.
TEST_F(BuoyancyBakeTest, ParentRotationTurnsTheOffsetIntoTheParentsSpace) {
    INode* parent = NewHull(L"Carrier", 100.f, 100.f, 100.f);
    // The parent lies on its side and moves up over the range.
    parent->SetTransformKeys(
        {{0, RotateXMatrix(1.5707964f)},
         {10 * 160, RotateXMatrix(1.5707964f) * TransMatrix(Point3(0.f, 0.f, 50.f))}});
    INode* boat = NewBoat();
    parent->AttachChild(boat);
    float pivotAbove = 0.f, weight = 0.f;
    ASSERT_TRUE(AnalyzeHull(boat, 0, pivotAbove, weight));
    const Point3 before = boat->GetNodeTM(5 * 160).GetTrans();
    BakeBuoyancyOf(boat);
    Control* heave = Layer(boat, false);
    ASSERT_NE(heave, nullptr);
    Interval valid = FOREVER;
    Point3 offset;
    heave->GetValue(5 * 160, &offset, valid, CTRL_ABSOLUTE);
    // Straight up in the world is along the parent's local -y or y.
    EXPECT_NEAR(offset.z, 0.f, 1e-3f);
    EXPECT_GT(std::abs(offset.y), 1.f);
    const Point3 after = boat->GetNodeTM(5 * 160).GetTrans();
    EXPECT_NEAR(after.x, before.x, 1e-3f);
    EXPECT_NEAR(after.y, before.y, 1e-3f);
    EXPECT_NEAR(after.z, pivotAbove, 0.05f);
}

// Start and end frame are both 0, the shortest range, which still has to give one key on each
// track.
TEST_F(BuoyancyBakeTest, OneFrameRangeWritesOneKeyFromTheFirstFrame) {
    ocean_->pblock2->SetValue(df::kOceanEndFrame, 0, 0);
    INode* boat = NewBoat();
    EXPECT_NE(BakeBuoyancyOf(boat).find(L"(1 frames, 0..0)"), std::wstring::npos);
    EXPECT_EQ(Layer(boat, false)->NumKeys(), 1);
    EXPECT_EQ(Layer(boat, true)->NumKeys(), 1);
}

TEST_F(BuoyancyBakeTest, RefusesWhatItCannotBake) {
    INode* boat = NewBoat();
    EXPECT_EQ(BakeBoatBuoyancy(nullptr, boat), L"Error: No QK_Ocean node provided.");
    EXPECT_EQ(BakeBoatBuoyancy(boat, boat), L"Error: Selected node is not an QK_Ocean.");
    EXPECT_EQ(BakeBoatBuoyancy(oceanNode_, oceanNode_),
              L"Error: Boat node cannot be the Ocean itself.");
    FindBoatModifier(boat)->pblock->SetValue(df::kBoatEnabled, 0, false);
    // No boat is passed and the scene's one boat modifier is switched off, so the bake asks for a
    // modifier.
    EXPECT_EQ(BakeBoatBuoyancy(oceanNode_, nullptr),
              L"Error: Add the QK_Boat modifier to a boat first.");
    EXPECT_EQ(theHold.UndoCount(), 0);
}

TEST_F(BuoyancyBakeTest, WavesMoveTheBoatAndUndoFreesIt) {
    ocean_->pblock2->SetValue(df::kOceanWaveHeight, 0, 300.f);
    INode* boat = NewBoat();
    EXPECT_EQ(BakeBuoyancyOf(boat).rfind(L"Baked", 0), 0u);
    Control* tilt = Layer(boat, true);
    ASSERT_NE(tilt, nullptr);
    float largest = 0.f;
    for (int frame = 0; frame <= 10; ++frame) {
        Interval valid = FOREVER;
        Quat q;
        tilt->GetValue(frame * 160, &q, valid, CTRL_ABSOLUTE);
        // w is the cosine of half the angle, so 1 - |w| grows with the tilt in either direction
        // and is 0 when level.
        largest = std::max(largest, 1.f - std::abs(q.w));
    }
    EXPECT_GT(largest, 0.f);
    ASSERT_TRUE(theHold.Undo());
    EXPECT_EQ(Layer(boat, false), nullptr);
    // The bake had to turn the plain controllers into lists, so undo must take away the list
    // itself, not just the layer in it.
    EXPECT_EQ(BoatListControl(boat, false), nullptr);
    EXPECT_NEAR(boat->GetNodeTM(3 * 160).GetTrans().z, 0.f, 1e-5f);
}

TEST_F(BuoyancyBakeTest, RenderThreadBuildsTheOceanWhileTheBakeSamplesIt) {
    ocean_->pblock2->SetValue(df::kOceanWaveHeight, 0, 300.f);
    // A hull without a modifier, baked by name: the ocean mesh finds no boat
    // to measure, so the two threads share only the ocean's spectrum.
    INode* boat = NewHull(L"Hull", 400.f, 1000.f, 300.f);
    // The first build gives the ocean its material, a scene edit that belongs
    // to this thread.
    oceanNode_->EvalWorldState(0);
    std::atomic<bool> done{false};
    std::thread render([&] {
        int frame = 0;
        while (!done.load()) {
            {
                // BuildOceanMesh runs under the ocean's meshMutex. The inner braces release it
                // before the sleep; held through the sleep, it would leave the bake hardly any
                // chance to take it.
                std::lock_guard<std::mutex> lock(ocean_->meshMutex);
                Mesh mesh;
                OceanTopologyKey key;
                BuildOceanMesh(ocean_, (frame++ % 10) * 160, mesh, true, key);
            }
            // A renderer between frames: the bake gets its turn at the lock.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const std::wstring message = BakeBuoyancyOf(boat);
    // The flag ends the render loop and join waits for its last build. Both come before the check,
    // since destroying a thread that is still joinable terminates the program.
    done = true;
    render.join();
    EXPECT_EQ(message.rfind(L"Baked", 0), 0u) << message;
}

}  // namespace
