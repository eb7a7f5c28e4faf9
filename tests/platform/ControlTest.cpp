/*
 * Checks how list controllers combine a node's own position or rotation with added layers, and how
 * the hold system takes list edits back. The fixture starts from an emptied scene with one node at
 * (1, 2, 3); most tests then put a list over one of its transform controllers, edit the layers and
 * read the outcome through the node's transform. The scene and animate mode are global, so setup
 * and teardown put them back between tests.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/max/Max.h"

// Node transform controllers: list layers on top of a node's own animation,
// and undo of every list edit.

namespace {

class ControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        GetCOREInterface()->ResetScene();
        node_ = GetCOREInterface()->CreateObjectNode(nullptr, L"Node");
        node_->SetNodeTM(0, TransMatrix(Point3(1.f, 2.f, 3.f)));
    }
    void TearDown() override {
        AnimateOff();
        GetCOREInterface()->ResetScene();
    }
    // Replaces the node's position controller by a list over it.
    ListControl* MakePositionList() {
        Control* tm = node_->GetTMController();
        auto* list = new ListControl(false);
        // The node's existing controller becomes entry 0 of the list, so the node stays where it
        // was and added layers start at index 1.
        list->Copy(tm->GetPositionController());
        EXPECT_TRUE(tm->SetPositionController(list));
        return list;
    }
    INode* node_ = nullptr;
};

TEST_F(ControlTest, PositionLayersAddToTheNodesOwnAnimation) {
    ListControl* list = MakePositionList();
    EXPECT_TRUE(node_->GetNodeTM(0).GetTrans() == Point3(1.f, 2.f, 3.f));
    Control* layer = NewDefaultPositionController();
    ASSERT_TRUE(list->AssignController(layer, list->GetListCount()));
    AnimateOn();
    Point3 lift(0.f, 0.f, 5.f);
    layer->SetValue(160, &lift, 1, CTRL_ABSOLUTE);
    // The zero key at time 0 gives the layer a start to rise from; without it the lift would not
    // grow from nothing.
    Point3 none(0.f, 0.f, 0.f);
    layer->SetValue(0, &none, 1, CTRL_ABSOLUTE);
    AnimateOff();
    EXPECT_NEAR(node_->GetNodeTM(0).GetTrans().z, 3.f, 1e-5f);
    // Half way to the key at 160 the layer gives 2.5, on top of the node's own 3.
    EXPECT_NEAR(node_->GetNodeTM(80).GetTrans().z, 5.5f, 1e-5f);
    EXPECT_NEAR(node_->GetNodeTM(160).GetTrans().z, 8.f, 1e-5f);
}

TEST_F(ControlTest, RotationLayersTurnInTheLocalSpaceOfTheOnesBefore) {
    Control* tm = node_->GetTMController();
    auto* list = new ListControl(true);
    list->Copy(tm->GetRotationController());
    ASSERT_TRUE(tm->SetRotationController(list));
    Control* own = NewDefaultRotationController();
    Quat yaw(RotateZMatrix(0.5f * 3.14159265f));
    own->SetValue(0, &yaw, 1, CTRL_ABSOLUTE);
    Control* pitch = NewDefaultRotationController();
    Quat up(RotateXMatrix(0.25f * 3.14159265f));
    pitch->SetValue(0, &up, 1, CTRL_ABSOLUTE);
    // The copied controller goes first, so that the heading is entry 0 and the tilt entry 1; the
    // order decides the result.
    list->DeleteItem(0);
    list->AssignController(own, 0);
    list->AssignController(pitch, 1);
    // The local y axis is first tilted up, then turned with the heading.
    const Point3 forward = node_->GetNodeTM(0).VectorTransform(Point3(0.f, 1.f, 0.f));
    // The 45 degree tilt takes (0, 1, 0) to (0, 0.707, 0.707), and the 90 degree heading then
    // turns its y part to -x.
    EXPECT_NEAR(forward.x, -std::sqrt(0.5f), 1e-5f);
    EXPECT_NEAR(forward.y, 0.f, 1e-5f);
    EXPECT_NEAR(forward.z, std::sqrt(0.5f), 1e-5f);
}

TEST_F(ControlTest, ListEditsUndoAsOneStep) {
    ListControl* list = MakePositionList();
    Control* layer = NewDefaultPositionController();
    list->AssignController(layer, 1);
    list->SetName(1, L"Layer");
    Point3 lift(0.f, 0.f, 5.f);
    layer->SetValue(0, &lift, 1, CTRL_ABSOLUTE);

    // The layer was added, named and given its value before the hold began, so one undo brings
    // back only what the deletion removed.
    theHold.Begin();
    list->DeleteItem(1);
    theHold.Accept(L"Remove layer");
    EXPECT_EQ(list->GetListCount(), 1);
    EXPECT_NEAR(node_->GetNodeTM(0).GetTrans().z, 3.f, 1e-5f);

    ASSERT_TRUE(theHold.Undo());
    ASSERT_EQ(list->GetListCount(), 2);
    EXPECT_EQ(list->GetName(1), MSTR(L"Layer"));
    // Undo puts back the very same controller, not a copy, so the pointer must outlive its removal
    // from the list.
    EXPECT_EQ(list->GetSubCtrl(1), layer);
    EXPECT_NEAR(node_->GetNodeTM(0).GetTrans().z, 8.f, 1e-5f);
    ASSERT_TRUE(theHold.Redo());
    EXPECT_EQ(list->GetListCount(), 1);
}

TEST_F(ControlTest, CancelPutsBackTheReplacedController) {
    Control* tm = node_->GetTMController();
    Control* own = tm->GetPositionController();
    theHold.Begin();
    ListControl* list = MakePositionList();
    list->AssignController(NewDefaultPositionController(), 1);
    theHold.Cancel();
    EXPECT_EQ(tm->GetPositionController(), own);
    EXPECT_TRUE(node_->GetNodeTM(0).GetTrans() == Point3(1.f, 2.f, 3.f));
}

TEST_F(ControlTest, ListClassesAreKnownToTheApplication) {
    auto* position = static_cast<Control*>(
        GetCOREInterface()->CreateInstance(CTRL_POSITION_CLASS_ID, POSLIST_CONTROL_CLASS_ID));
    auto* rotation = static_cast<Control*>(
        GetCOREInterface()->CreateInstance(CTRL_ROTATION_CLASS_ID, ROTLIST_CONTROL_CLASS_ID));
    ASSERT_NE(position, nullptr);
    ASSERT_NE(rotation, nullptr);
    EXPECT_NE(position->GetInterface(LIST_CONTROLLER_INTERFACE), nullptr);
    EXPECT_NE(rotation->GetInterface(LIST_CONTROLLER_INTERFACE), nullptr);
    // No node refers to these two, so the test deletes them itself.
    position->DeleteThis();
    rotation->DeleteThis();
}

}  // namespace
