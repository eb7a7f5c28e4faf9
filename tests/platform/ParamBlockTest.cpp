/*
 * Exercises parameter blocks through a test object's block: defaults, animated values, undo,
 * refused edits, notifications and cloning. The fixture puts a fresh box under a scene node for
 * each of its tests, and edits go through SetValue or Append, either directly or between Begin and
 * Accept or Cancel of the global hold. One test builds its own descriptor and block instead, to
 * see how a validator and an accessor take part in an edit.
 */
#include <gtest/gtest.h>

#include "tests/platform/TestObjects.h"

using namespace testobjects;

namespace {

class ParamBlockTest : public ::testing::Test {
protected:
    // The node owns the box, so listeners that let go do not delete it.
    void SetUp() override {
        box = new TestBox();
        GetCOREInterface()->CreateObjectNode(box);
    }
    void TearDown() override {
        AnimateOff();
        GetCOREInterface()->ResetScene();
    }
    IParamBlock2* block() { return box->pblock2; }
    // Not owned here: the scene reset in teardown releases the node and the box with it, so the
    // pointer is good only within a test.
    TestBox* box = nullptr;
};

TEST_F(ParamBlockTest, DefaultsComeFromTheDescriptor) {
    EXPECT_FLOAT_EQ(block()->GetFloat(kSize), 2.f);
    EXPECT_EQ(block()->GetInt(kCount), 3);
    EXPECT_EQ(block()->GetInt(kOn), 1);
    EXPECT_EQ(block()->GetColor(kColour), Color(1.f, 0.5f, 0.f));
    EXPECT_STREQ(block()->GetStr(kName), L"box");
    EXPECT_EQ(block()->GetINode(kTarget), nullptr);
    EXPECT_EQ(block()->GetOwner(), box);
    EXPECT_EQ(block()->Count(kTargets), 0);
}

TEST_F(ParamBlockTest, KeysInterpolateAndNarrowValidity) {
    AnimateOn();
    block()->SetValue(kSize, 4800, 12.f);  // frame 30: a key at 0 keeps the old value
    AnimateOff();
    ASSERT_EQ(block()->GetKeyCount(kSize), 2);
    Interval valid = FOREVER;
    float v = 0;
    block()->GetValue(kSize, 2400, v, valid);
    // The curve runs from the default 2 at time 0 to 12 at 4800, so half way it is 2 + 10 / 2 = 7.
    EXPECT_FLOAT_EQ(v, 7.f);
    // While the value is changing it holds for that one tick, so the interval passed in is
    // narrowed from forever to a single time.
    EXPECT_EQ(valid, Interval(2400, 2400));
    valid = FOREVER;
    block()->GetValue(kSize, 9600, v, valid);
    EXPECT_FLOAT_EQ(v, 12.f);
    // Past the last key the value stays constant, so its validity runs from that key with no end.
    EXPECT_EQ(valid.Start(), 4800);
    EXPECT_EQ(valid.End(), TIME_PosInfinity);
    // Outside animate mode the whole curve moves.
    block()->SetValue(kSize, 2400, 9.f);
    // The curve was 7 at 2400 and is set to 9, so both keys move up by 2: from 2 to 4 and from 12
    // to 14.
    EXPECT_FLOAT_EQ(block()->GetFloat(kSize, 0), 4.f);
    EXPECT_FLOAT_EQ(block()->GetFloat(kSize, 4800), 14.f);
}

TEST_F(ParamBlockTest, IntegerKeysHoldUntilTheNextKey) {
    AnimateOn();
    block()->SetValue(kCount, 0, 1);
    block()->SetValue(kCount, 1000, 5);
    AnimateOff();
    // An integer does not blend between keys: one tick before the second key it is still 1.
    EXPECT_EQ(block()->GetInt(kCount, 999), 1);
    EXPECT_EQ(block()->GetInt(kCount, 1000), 5);
}

TEST_F(ParamBlockTest, UndoAndRedoOfEdits) {
    theHold.Begin();
    block()->SetValue(kSize, 0, 5.f);
    block()->SetValue(kName, 0, L"renamed");
    theHold.Accept(L"Two edits");
    // Both edits fall in one hold, so they make a single history entry and are undone and redone
    // together.
    ASSERT_EQ(theHold.UndoCount(), 1);
    EXPECT_EQ(theHold.UndoName(), L"Two edits");
    ASSERT_TRUE(theHold.Undo());
    EXPECT_FLOAT_EQ(block()->GetFloat(kSize), 2.f);
    EXPECT_STREQ(block()->GetStr(kName), L"box");
    ASSERT_TRUE(theHold.Redo());
    EXPECT_FLOAT_EQ(block()->GetFloat(kSize), 5.f);
    EXPECT_STREQ(block()->GetStr(kName), L"renamed");
}

TEST_F(ParamBlockTest, CancelRestoresAndSuspendDoesNotRecord) {
    theHold.Begin();
    block()->SetValue(kCount, 0, 7);
    theHold.Cancel();
    EXPECT_EQ(block()->GetInt(kCount), 3);
    EXPECT_EQ(theHold.UndoCount(), 0);

    theHold.Begin();
    // An edit made while the hold is suspended stays in force but leaves no record, and accepting
    // a hold without records adds no undo entry.
    theHold.Suspend();
    block()->SetValue(kCount, 0, 8);
    theHold.Resume();
    theHold.Accept(L"nothing recorded");
    EXPECT_EQ(theHold.UndoCount(), 0);
    EXPECT_EQ(block()->GetInt(kCount), 8);
}

TEST_F(ParamBlockTest, UndoOfANodeTableEditKeepsTheNodeAlive) {
    Interface* ip = GetCOREInterface();
    INode* node = ip->CreateObjectNode(new TestBox());
    theHold.Begin();
    // Append takes a count and the address of the first item, here one node.
    block()->Append(kTargets, 1, &node);
    theHold.Accept(L"Add");
    EXPECT_EQ(block()->Count(kTargets), 1);
    EXPECT_EQ(block()->GetINode(kTargets, 0, 0), node);
    theHold.Undo();
    EXPECT_EQ(block()->Count(kTargets), 0);
    theHold.Redo();
    ASSERT_EQ(block()->Count(kTargets), 1);
    EXPECT_EQ(block()->GetINode(kTargets, 0, 0), node);
    // Deleting the node clears the table entry and the undo history.
    ip->DeleteNode(node);
    // The slot stays in the table but is empty, so code walking the table has to expect null
    // nodes.
    EXPECT_EQ(block()->GetINode(kTargets, 0, 0), nullptr);
    EXPECT_EQ(theHold.UndoCount(), 0);
}

TEST_F(ParamBlockTest, EditsTellDependentsWithTheLastNotifiedParameter) {
    Listener listener(box);
    block()->SetValue(kCount, 0, 4);
    ASSERT_FALSE(listener.messages.empty());
    EXPECT_EQ(listener.messages.back(), REFMSG_CHANGE);
    EXPECT_EQ(block()->LastNotifyParamID(), kCount);
}

TEST_F(ParamBlockTest, ReferenceGettersAnswerOnlyTheirOwnClass) {
    INode* node = GetCOREInterface()->CreateObjectNode(new TestBox());
    ASSERT_TRUE(block()->SetValue(kTarget, 0, node));
    EXPECT_EQ(block()->GetINode(kTarget), node);
    // The general getter returns the node too, while the material and texture getters answer null
    // for it instead of casting blindly.
    EXPECT_EQ(block()->GetReferenceTarget(kTarget), node);
    EXPECT_EQ(block()->GetMtl(kTarget), nullptr);
    EXPECT_EQ(block()->GetTexmap(kTarget), nullptr);
}

TEST_F(ParamBlockTest, WrongTypesAreRefused) {
    // Four separate refusals: a float for a string, a reference that is not a node for a node
    // parameter, index 1 on a parameter that is no table, and an id the descriptor does not have.
    EXPECT_FALSE(block()->SetValue(kName, 0, 3.f));
    EXPECT_FALSE(block()->SetValue(kTarget, 0, static_cast<ReferenceTarget*>(block())));
    EXPECT_FALSE(block()->SetValue(kSize, 0, 1.f, 1));
    EXPECT_FALSE(block()->SetValue(static_cast<ParamID>(99), 0, 1.f));
}

class RecordingAccessor : public PBAccessor {
public:
    // Keeps the integer member of the value, so it suits integer parameters only.
    void PostSet(const PB2Value& v, ReferenceMaker* owner, ParamID id, int, TimeValue) override {
        calls.push_back({id, v.i, owner});
    }
    struct Call {
        ParamID id;
        int value;
        ReferenceMaker* owner;
    };
    std::vector<Call> calls;
};

class EvenOnly : public PBValidator {
public:
    BOOL Validate(PB2Value& v) override { return v.i % 2 == 0; }
};

TEST(ParamBlockDescTest, AccessorAndValidatorSeeEdits) {
    // The descriptor is given only the addresses of these two, so they must live at least as long
    // as it and its block.
    static RecordingAccessor accessor;
    static EvenOnly validator;
    ParamBlockDesc2 desc(0, L"p", 0, nullptr, 0);
    desc.AddParam(0, L"n", TYPE_INT, 0, 0).Default(0).Accessor(&accessor).Validator(&validator);
    auto* block = CreateParameterBlock2(&desc, nullptr);
    EXPECT_TRUE(block->SetValue(0, 0, 4));
    // The refused 5 leaves the stored 4 alone and does not reach the accessor, which is why a
    // single call is recorded below.
    EXPECT_FALSE(block->SetValue(0, 0, 5));
    EXPECT_EQ(block->GetInt(0), 4);
    ASSERT_EQ(accessor.calls.size(), 1u);
    EXPECT_EQ(accessor.calls[0].value, 4);
    // The block was made without an owner, so nothing else would delete it.
    block->DeleteMe();
}

TEST_F(ParamBlockTest, CloneCopiesValuesAndKeepsNodesShared) {
    Interface* ip = GetCOREInterface();
    INode* node = ip->CreateObjectNode(new TestBox());
    block()->SetValue(kSize, 0, 6.f);
    block()->SetValue(kTarget, 0, node);
    // The clone gets a block of its own with itself as owner, so later edits to one box do not
    // touch the other; the node it points to is shared, not cloned.
    auto* clone = static_cast<TestBox*>(CloneRefHierarchy(box));
    ASSERT_NE(clone, nullptr);
    EXPECT_NE(clone->pblock2, block());
    EXPECT_FLOAT_EQ(clone->pblock2->GetFloat(kSize), 6.f);
    EXPECT_EQ(clone->pblock2->GetINode(kTarget), node);
    EXPECT_EQ(clone->pblock2->GetOwner(), clone);
    // No node holds the clone, so it has to be deleted by hand.
    clone->DeleteMe();
}

}  // namespace
