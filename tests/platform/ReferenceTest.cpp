/*
 * Tests the reference system that ties nodes, objects, blocks and controllers together: who is
 * deleted with whom, how change messages travel to dependents, and how weakly held items behave.
 * Further tests cover node transforms, matrix arithmetic and picking by script. There is no
 * fixture, so the tests build their objects in the one global scene and most empty it with
 * ResetScene at the end.
 */
#include <gtest/gtest.h>

#include "tests/platform/TestObjects.h"

using namespace testobjects;

namespace {

class Counter : public DependentEnumProc {
public:
    int proc(ReferenceMaker* maker) override {
        seen.push_back(maker);
        // Stops the walk at the first scene node; anything else lets it go on to further
        // dependents.
        return maker->SuperClassID() == BASENODE_CLASS_ID ? DEP_ENUM_HALT : DEP_ENUM_CONTINUE;
    }
    std::vector<ReferenceMaker*> seen;
};

TEST(ReferenceTest, DeletingANodeDeletesItsObjectAndBlock) {
    Interface* ip = GetCOREInterface();
    // The live count is shared by all boxes, so the test compares with the count before, not with
    // zero.
    int before = TestBox::liveCount;
    INode* node = ip->CreateObjectNode(new TestBox());
    EXPECT_EQ(TestBox::liveCount, before + 1);
    ip->DeleteNode(node);
    EXPECT_EQ(TestBox::liveCount, before);
}

TEST(ReferenceTest, EnumeratingDependentsFindsTheNode) {
    Interface* ip = GetCOREInterface();
    auto* box = new TestBox();
    INode* node = ip->CreateObjectNode(box);
    Counter counter;
    // The result 1 says that the walk was halted, here by the node; the box itself is visited
    // before its dependents.
    EXPECT_EQ(box->DoEnumDependents(&counter), 1);
    ASSERT_EQ(counter.seen.size(), 2u);
    EXPECT_EQ(counter.seen[0], box);
    EXPECT_EQ(counter.seen[1], node);
    ip->ResetScene();
}

TEST(ReferenceTest, ChangesTravelThroughNodesToTheirDependents) {
    Interface* ip = GetCOREInterface();
    auto* box = new TestBox();
    INode* node = ip->CreateObjectNode(box);
    Listener listener(node);
    box->pblock2->SetValue(kSize, 0, 3.f);
    ASSERT_FALSE(listener.messages.empty());
    EXPECT_EQ(listener.messages.back(), REFMSG_CHANGE);
    // The object's mesh was invalidated and is built again on evaluation.
    int builds = box->buildCount;
    node->EvalWorldState(0);
    EXPECT_EQ(box->buildCount, builds + 1);
    node->EvalWorldState(0);
    EXPECT_EQ(box->buildCount, builds + 1);
    ip->DeleteNode(node);
    // The listener drops its target when told of the deletion, so it holds no stale pointer
    // afterwards.
    EXPECT_EQ(listener.target, nullptr);
    EXPECT_EQ(listener.messages.back(), REFMSG_TARGET_DELETED);
    ip->ResetScene();
}

TEST(ReferenceTest, NodeTransformsComposeWithParentAndOffset) {
    Interface* ip = GetCOREInterface();
    INode* parent = ip->CreateObjectNode(new TestBox());
    INode* child = ip->CreateObjectNode(new TestBox());
    parent->SetNodeTM(0, TransMatrix(Point3(10.f, 0.f, 0.f)));
    parent->AttachChild(child, 0);
    child->SetNodeTM(0, TransMatrix(Point3(10.f, 5.f, 0.f)));  // world
    child->SetObjOffsetPos(Point3(0.f, 0.f, 1.f));
    // The child stands at (0, 5, 0) relative to its parent, so moving the parent from x 10 to 20
    // carries it to (20, 5, 0).
    parent->SetNodeTM(0, TransMatrix(Point3(20.f, 0.f, 0.f)));
    EXPECT_TRUE(child->GetNodeTM(0).Equals(TransMatrix(Point3(20.f, 5.f, 0.f))));
    // The object offset shows only in the object's transform; the node's own transform, and so
    // what its children would inherit, is without it.
    EXPECT_TRUE(child->GetObjectTM(0).Equals(TransMatrix(Point3(20.f, 5.f, 1.f))));
    ip->ResetScene();
}

TEST(ReferenceTest, AnimatedNodeTransformsInterpolate) {
    Interface* ip = GetCOREInterface();
    INode* node = ip->CreateObjectNode(new TestBox());
    AnimateOn();
    Matrix3 end = RotateZMatrix(1.5707963f);
    end.SetTrans(Point3(10.f, 0.f, 0.f));
    node->SetNodeTM(1000, end);
    AnimateOff();
    Matrix3 mid = node->GetNodeTM(500);
    // At half time the node is half way along x and has turned 45 of the 90 degrees, so its x axis
    // has sine and cosine 0.7071.
    EXPECT_NEAR(mid.GetTrans().x, 5.f, 1e-4f);
    Point3 x = VectorTransform(mid, Point3(1.f, 0.f, 0.f));
    EXPECT_NEAR(x.x, 0.70710678f, 1e-4f);
    EXPECT_NEAR(x.y, 0.70710678f, 1e-4f);
    ip->ResetScene();
}

TEST(MathTest, InverseAndQuaternionRoundTrip) {
    // Points are row vectors multiplied from the left, so the scale applies first, then the turns
    // about x and z, and the translation last.
    Matrix3 m = ScaleMatrix(Point3(2.f, 3.f, 4.f)) * RotateXMatrix(0.3f) * RotateZMatrix(1.1f);
    m.SetTrans(Point3(1.f, -2.f, 3.f));
    EXPECT_TRUE((m * Inverse(m)).Equals(Matrix3(), 1e-5f));
    AffineParts parts;
    decomp_affine(m, &parts);
    EXPECT_TRUE(ComposeMatrix(parts).Equals(m, 1e-4f));
    Point3 p(1.f, 2.f, 3.f);
    Point3 q = p * m;
    EXPECT_NEAR((q * Inverse(m) - p).Length(), 0.f, 1e-4f);
}

}  // namespace

namespace {

TEST(IndirectRefsTest, ItemsAreKeptWeaklyAndDroppedOnDeletion) {
    Interface* ip = GetCOREInterface();
    INode* a = ip->CreateObjectNode(new TestBox());
    INode* b = ip->CreateObjectNode(new TestBox());
    auto* container = IIndirectRefTargContainer::CreateInstance();
    INode* owner = ip->CreateObjectNode(new TestBox());
    auto* box = static_cast<TestBox*>(owner->GetObjectRef());
    // Stored in a block, as the simulator keeps its collider mirror.
    ParamBlockDesc2 desc(1, L"refs", 0, nullptr, 0);
    desc.AddParam(0, L"refs", TYPE_REFTARG, P_INVISIBLE, 0);
    IParamBlock2* block = CreateParameterBlock2(&desc, box);
    Listener holder(block);
    block->SetValue(0, 0, static_cast<ReferenceTarget*>(container));
    container->AppendItem(a);
    container->AppendItem(b);
    Listener listener(block);
    // Drops whatever has arrived so far, so that only messages from the move below could fill the
    // list.
    listener.messages.clear();
    b->SetNodeTM(0, TransMatrix(Point3(1.f, 0.f, 0.f)));
    EXPECT_TRUE(listener.messages.empty());  // item changes do not travel
    ip->DeleteNode(a);
    // Deleting a node empties its slot but does not close the gap: the second item keeps index 1
    // until the slot is removed.
    EXPECT_EQ(container->GetItem(0), nullptr);
    EXPECT_EQ(container->GetItem(1), b);
    container->RemoveItem(0);
    EXPECT_EQ(container->GetNumItems(), 1);
    EXPECT_EQ(ip->GetINodeByName(b->GetName()), b);  // removing never deletes the item
    ip->ResetScene();
}

// Plays both roles in a pick: the mode that is told of hits and its end, and the filter that
// decides which nodes may be hit.
class NodePicker : public PickModeCallback, public PickNodeCallback {
public:
    BOOL HitTest(IObjParam* ip, HWND hWnd, ViewExp*, IPoint2 m, int) override {
        // Passing itself as the callback makes the pick go through Filter; a null node means that
        // nothing acceptable was hit.
        return ip->PickNode(hWnd, m, this) != nullptr;
    }
    BOOL Pick(IObjParam*, ViewExp* vpt) override {
        picked = vpt->GetClosestHit();
        // True tells the pick mode that it is finished after this one hit.
        return TRUE;
    }
    void ExitMode(IObjParam*) override { exited = true; }
    // Refuses nodes without an object, such as the empty one in the test below.
    BOOL Filter(INode* node) override { return node->GetObjectRef() != nullptr; }
    PickNodeCallback* GetFilter() override { return this; }
    INode* picked = nullptr;
    bool exited = false;
};

TEST(PickModeTest, ScriptedPicksPassTheFilter) {
    Interface* ip = GetCOREInterface();
    INode* empty = ip->CreateObjectNode(nullptr, L"Empty");
    INode* box = ip->CreateObjectNode(new TestBox());
    NodePicker picker;
    ip->SetPickMode(&picker);
    // Answers are queued before the pick runs, standing in for the user's click.
    ip->PushPickAnswer(empty);
    // A filtered answer counts as no hit, so Pick is not called; the mode stays set, and the next
    // run needs no new SetPickMode.
    EXPECT_FALSE(ip->RunPick());
    EXPECT_EQ(picker.picked, nullptr);
    ip->PushPickAnswer(box);
    EXPECT_TRUE(ip->RunPick());
    EXPECT_EQ(picker.picked, box);
    EXPECT_TRUE(picker.exited);
    // The accepted pick ends the mode, so the interface no longer points at the picker, which is a
    // local of this test.
    EXPECT_EQ(ip->GetCurPickMode(), nullptr);
    ip->ResetScene();
}

}  // namespace
