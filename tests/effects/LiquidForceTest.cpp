/*
 * Checks the force that simulated liquid puts on particles, from single worked accelerations up to
 * the binding modifier and the mouse creation of the icon. Where liquid is needed, a test writes
 * frames through the fixture, links a force node to a simulator and calls Force on the field from
 * FieldOf. That call picks the liquid frame and derives the settings, so SampledFrame and Settings
 * are read only after it. PushAcceleration and RotateSpin are also called directly, on stencils
 * filled by hand. The statistics outlive any one field, so tests that count evaluations reset them
 * first.
 */
#include <atomic>
#include <climits>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

#include "effects/ForceStats.h"
#include "simulator/RunServices.h"
#include "tests/effects/LiquidForceFixture.h"

namespace {

// A second is 4800 ticks, so one frame is 4800 / 30 = 160.
constexpr int kTicksPerFrame = 160;  // 30 frames per second

// A field of the force at `node`, released with the test.
std::unique_ptr<QKLiquidForceField> FieldOf(INode* node) {
    // The caller owns the field that GetForceField returns. The static cast is unchecked and
    // relies on the node carrying a liquid force.
    auto* force = LiquidForceOfNode(node);
    return std::unique_ptr<QKLiquidForceField>(
        static_cast<QKLiquidForceField*>(force->GetForceField(node)));
}

TEST_F(LiquidForceTest, StillFullySubmergedParticleFloatsUpAtTheWorkedBuoyancy) {
    ASSERT_TRUE(WriteFrame(10, LiquidBlock(20, 20, 16)));
    INode* node = NewForceNode(L"Force", simulator_);
    IParamBlock2* block = ForceOf(node)->pblock2;
    // Without agitation the result is buoyancy alone, so x and y can be expected to be zero.
    block->SetValue(kForceAgitation, 0, 0.0f);
    block->SetValue(kForceObjectRadius, 0, 1.0f);
    auto field = FieldOf(node);
    // Time in frame 11 reads liquid frame 10.
    const Point3 a = field->Force(11 * kTicksPerFrame, Point3(10, 10, 8), Point3(0, 0, 0), 0);
    EXPECT_EQ(field->SampledFrame(), 10);
    // 100 % * (1000 / 600) * 1 * 0.01 * f^2 / f^2.
    EXPECT_NEAR(a.z, 1.6667f, 1e-4f);
    EXPECT_NEAR(a.x, 0.0f, 1e-6f);
    EXPECT_NEAR(a.y, 0.0f, 1e-6f);
    // Above the liquid nothing pushes.
    const Point3 dry = field->Force(11 * kTicksPerFrame, Point3(10, 10, 60), Point3(0, 0, 0), 0);
    EXPECT_EQ(dry.z, 0.0f);
}

// One row of the push table. velocityZ is per frame and expectedZ per frame squared, while the
// settings work in seconds: -1 per frame is -30 per second.
struct PushCase {
    const char* name;
    float submerged;
    float velocityZ;
    float drag;
    float expectedZ;
};
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of
// PushCase.
void PrintTo(const PushCase& c, std::ostream* os) {
    *os << c.name;
}
// WithParamInterface adds only the parameter; TestWithParam would bring in a second testing::Test
// base beside the one of LiquidForceTest.
class LiquidForcePush : public LiquidForceTest, public testing::WithParamInterface<PushCase> {};

TEST_P(LiquidForcePush, ReturnsTheWorkedAcceleration) {
    const PushCase c = GetParam();
    ASSERT_TRUE(WriteFrame(0, LiquidBlock(8, 8, 8)));
    INode* node = NewForceNode(L"Force", simulator_);
    IParamBlock2* block = ForceOf(node)->pblock2;
    block->SetValue(kForceAgitation, 0, 0.0f);
    block->SetValue(kForceDrag, 0, c.drag);
    auto field = FieldOf(node);
    // The returned force is ignored: the call is made so that the field reads the block before
    // Settings is asked.
    field->Force(kTicksPerFrame, Point3(4, 4, 4), Point3(0, 0, 0), 0);
    // The settings the field derived from the block, on a stencil of still
    // liquid with the case's submerged fraction.
    const LiquidForceSettings settings = field->Settings();
    // 1000 / 600 * 30^2 = 1500, in units per second squared. The expected values rest on it, so a
    // mismatch ends the test here.
    ASSERT_FLOAT_EQ(settings.buoyancyAcceleration, 1500.0f);
    LiquidStencil stencil;
    stencil.submerged = c.submerged;
    const Point3 a =
        PushAcceleration(settings, stencil, Point3(0, 0, 0), Point3(0.0f, 0.0f, c.velocityZ));
    EXPECT_NEAR(a.z, c.expectedZ, 1e-4f);
}

// The sums are per second squared and are divided by 30^2 = 900: 1500 / 900 = 1.6667 and 1200 /
// 900 = 1.3333. In the capped case 27 * 30 = 810 replaces both damping terms, which gives 1560 /
// 900 = 1.7333.
INSTANTIATE_TEST_SUITE_P(
    Cases, LiquidForcePush,
    testing::Values(PushCase{"FullStill", 1.0f, 0.0f, 10.0f, 1.6667f},
                    // B 1500, w.z 30, k 5, q 10: 0.5 * 1500 + 5 * 30 + 10 * 30 = 1200.
                    PushCase{"HalfFalling", 0.5f, -1.0f, 10.0f, 1.3333f},
                    // Drag capped at 0.9 f = 27 leaves no room for surface damping.
                    PushCase{"HalfFallingDragCapped", 0.5f, -1.0f, 1000.0f,
                             (750.0f + 27.0f * 30.0f) / 900.0f}),
    [](const testing::TestParamInfo<PushCase>& info) { return info.param.name; });

struct FrameCase {
    const char* name;
    TimeValue t;
    int frame;
};
void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << c.name;
}
class LiquidForceFrame : public LiquidForceTest, public testing::WithParamInterface<FrameCase> {};

// No liquid frame is written here, so the test also shows that the frame number is set even when
// no liquid is found.
TEST_P(LiquidForceFrame, TimeReadsThePreviousLiquidFrame) {
    const FrameCase c = GetParam();
    INode* node = NewForceNode(L"Force", simulator_);
    auto field = FieldOf(node);
    field->Force(c.t, Point3(0, 0, 0), Point3(0, 0, 0), 0);
    EXPECT_EQ(field->SampledFrame(), c.frame);
}

// The frame is t / 160 rounded up, minus one: 4800 gives 30 - 1 = 29, 4801 gives 31 - 1 = 30, and
// -160 gives -1 - 1 = -2. Integer division rounds toward zero, which for a negative t is already
// up. The INT_MIN row also catches arithmetic that takes a tick off before dividing, since that
// would overflow.
INSTANTIATE_TEST_SUITE_P(
    Cases, LiquidForceFrame,
    testing::Values(FrameCase{"LastTickOfFrame30", 4800, 29}, FrameCase{"FirstTickAfter", 4801, 30},
                    FrameCase{"Zero", 0, -1}, FrameCase{"NegativeFrame", -160, -2},
                    FrameCase{"Smallest", INT_MIN, INT_MIN / 160 - 1}),
    [](const testing::TestParamInfo<FrameCase>& info) { return info.param.name; });

// Runs the same 4000 evaluations on one thread and on four that share a field, and expects exactly
// equal results. Agitation keeps its default, so what it adds must not depend on the order of
// calls.
TEST_F(LiquidForceTest, ManyThreadsGetWhatOneThreadGets) {
    df::FrameData frame = LiquidBlock(20, 20, 10, 2, df::Vec3{3.0f, -1.0f, 0.5f});
    ASSERT_TRUE(WriteFrame(4, frame));
    INode* node = NewForceNode(L"Force", simulator_);
    ForceOf(node)->pblock2->SetValue(kForceObjectRadius, 0, 1.5f);
    std::vector<Point3> positions, velocities;
    for (int i = 0; i < 4000; ++i) {
        positions.push_back(Point3(float(i % 20), float(i / 20 % 20), float(i % 13)));
        velocities.push_back(Point3(0.1f * float(i % 7), 0.0f, -0.2f * float(i % 5)));
    }
    const TimeValue t = 5 * kTicksPerFrame;
    auto serialField = FieldOf(node);
    std::vector<Point3> serial(positions.size());
    for (size_t i = 0; i < positions.size(); ++i)
        serial[i] = serialField->Force(t, positions[i], velocities[i], int(i));

    // A second field, not the serial one, so the threads also compete over its first evaluation.
    auto sharedField = FieldOf(node);
    // Sized before the threads start: each thread writes only its own elements and the vector
    // never reallocates, so no lock is needed.
    std::vector<Point3> parallel(positions.size());
    const unsigned threadCount = 4;
    std::vector<std::thread> threads;
    // w is captured by value because it changes while the threads start; the other locals are
    // captured by reference and stay alive until the joins.
    for (unsigned w = 0; w < threadCount; ++w)
        threads.emplace_back([&, w] {
            for (size_t i = w; i < positions.size(); i += threadCount)
                parallel[i] = sharedField->Force(t, positions[i], velocities[i], int(i));
        });
    for (std::thread& thread : threads)
        thread.join();
    int wet = 0;
    for (size_t i = 0; i < positions.size(); ++i) {
        ASSERT_EQ(parallel[i].x, serial[i].x) << i;
        ASSERT_EQ(parallel[i].y, serial[i].y) << i;
        ASSERT_EQ(parallel[i].z, serial[i].z) << i;
        // Counts the particles with a vertical force, so that the check after the loop can rule
        // out a comparison of zeros with zeros.
        wet += serial[i].z != 0.0f;
    }
    EXPECT_GT(wet, 1000);
}

// Shows where a rotating force takes each setting from. The two nodes hold different values for
// each entry of the table, so a value read back tells its source.
TEST_F(LiquidForceTest, RotateTakesItsOwnFiveSettingsAndTheRestFromItsPushForce) {
    ASSERT_TRUE(WriteFrame(0, LiquidBlock(8, 8, 8)));
    INode* otherSimulator = GetCOREInterface()->CreateObjectNode(
        static_cast<Object*>(GetLiquidSimulatorDesc()->Create(FALSE)), L"Other");
    INode* pushNode = NewForceNode(L"Push", simulator_);
    INode* rotateNode = NewForceNode(L"Rotate", otherSimulator);
    IParamBlock2* push = ForceOf(pushNode)->pblock2;
    IParamBlock2* rotate = ForceOf(rotateNode)->pblock2;
    struct Setting {
        ParamID id;
        float pushValue;
        float rotateValue;
    };
    // The first three are expected from the rotate node itself, the last three from the push force
    // it points to.
    const Setting settings[] = {
        {kForceWaveTilt, 2.0f, 3.0f},        {kForceEddySpin, 4.0f, 5.0f},
        {kForceRotationDamping, 6.0f, 7.0f}, {kForceAgitation, 0.25f, 0.75f},
        {kForceAgitationPeriod, 8.0f, 9.0f}, {kForceDrag, 11.0f, 12.0f},
    };
    for (const Setting& s : settings) {
        push->SetValue(s.id, 0, s.pushValue);
        rotate->SetValue(s.id, 0, s.rotateValue);
    }
    rotate->SetValue(kForceMode, 0, kForceRotate);
    rotate->SetValue(kForcePushForce, 0, pushNode);

    auto field = FieldOf(rotateNode);
    field->Force(kTicksPerFrame, Point3(4, 4, 4), Point3(0, 0, 0), 0);
    const LiquidForceSettings s = field->Settings();
    EXPECT_EQ(s.mode, kForceRotate);
    EXPECT_EQ(s.waveTilt, 3.0f);
    EXPECT_EQ(s.eddySpin, 5.0f);
    EXPECT_EQ(s.rotationDamping, 7.0f);
    EXPECT_EQ(s.agitation, 0.25f);
    EXPECT_EQ(s.agitationPeriod, 8.0f);
    EXPECT_EQ(s.drag, 11.0f);
    // The simulator is the push force's: its cache has liquid, the other
    // simulator's has none.
    EXPECT_EQ(field->SampledFrame(), 0);
    EXPECT_GT(LiquidSamplerCacheSize(), 0u);

    // Without a push force every setting is its own.
    rotate->SetValue(kForcePushForce, 0, static_cast<INode*>(nullptr));
    // The same field is asked again at a later time and has to notice that the link is gone:
    // agitation goes from 0.25 to 0.75 and the period from 8 to 9.
    field->Force(2 * kTicksPerFrame, Point3(4, 4, 4), Point3(0, 0, 0), 0);
    EXPECT_EQ(field->Settings().agitation, 0.75f);
    EXPECT_EQ(field->Settings().agitationPeriod, 9.0f);
}

// Shows the order of steps in RotateSpin: cap, then damping, then conversion from radians per
// second to degrees per frame.
TEST_F(LiquidForceTest, SpinIsCappedAtThreeBeforeDampingAndUnits) {
    LiquidForceSettings settings;
    settings.frameRate = 30.0f;
    settings.objectRadius = 1.0f;
    settings.halfHeight = 1.0f;
    settings.eddySpin = 100.0f;
    settings.rotationDamping = 2.0f;
    LiquidStencil stencil;
    stencil.submerged = 1.0f;
    // A strong swirl about z: +x side moves +y, -x side moves -y.
    for (int ring = 0; ring < 3; ++ring) {
        // The points come in three rings of four; entry 0 of a ring is the +x side and entry 1 the
        // -x side. The other two keep their default.
        stencil.pointVelocities[size_t(ring * 4 + 0)] = Point3(0, 50, 0);
        stencil.pointVelocities[size_t(ring * 4 + 1)] = Point3(0, -50, 0);
    }
    const Point3 spin = RotateSpin(settings, stencil, nullptr, Point3(0, 0, 0), Point3(0, 0, 0));
    // 3 * 2 * 57.29578 / 30 = 11.459. Capping after the damping would give half of that, 5.730.
    EXPECT_NEAR(Length(spin), 3.0f * 2.0f * 57.29578f / 30.0f, 1e-3f);
    EXPECT_GT(spin.z, 0.0f);
}

TEST_F(LiquidForceTest, DebugRawZAnswersEveryParticleAndRecordsNothing) {
    INode* node = NewForceNode(L"Force", simulator_);
    ForceOf(node)->pblock2->SetValue(kForceDebugRawZ, 0, 5.0f);
    // The reset also switches collecting on; without it the zero count below would prove nothing.
    ResetLiquidForceStats();
    auto field = FieldOf(node);
    for (const Point3& p : {Point3(0, 0, 0), Point3(1e6f, -3.0f, 2.0f)}) {
        const Point3 a = field->Force(100, p, Point3(1, 1, 1), 0);
        EXPECT_EQ(a, Point3(0, 0, 5));
    }
    // rfind with position 0 can match only at the start, so this compares a prefix.
    EXPECT_EQ(LiquidForceStatsText().rfind("calls=0 wet=0 threads=0", 0), 0u);
}

// The two nodes lack liquid for different reasons: orphan has no simulator, cacheless has one for
// which no frame is written.
TEST_F(LiquidForceTest, NoSimulatorOrNoCacheGivesNoForce) {
    INode* box = GetCOREInterface()->CreateObjectNode(
        static_cast<Object*>(GetLiquidForceDesc()->Create(FALSE)), L"NotASimulator");
    INode* orphan = NewForceNode(L"Orphan", nullptr);
    INode* cacheless = NewForceNode(L"Cacheless", simulator_);
    for (INode* node : {orphan, cacheless}) {
        auto field = FieldOf(node);
        EXPECT_EQ(field->Force(kTicksPerFrame, Point3(1, 1, 1), Point3(0, 0, -1), 0),
                  Point3(0, 0, 0));
    }
    // The simulator validator refuses a node that is no simulator.
    EXPECT_FALSE(ForceOf(orphan)->pblock2->SetValue(kForceSimulator, 0, box));
}

// SetValue returns whether the value was accepted. Null has to pass, as it is the way to take the
// link off again.
TEST_F(LiquidForceTest, PushForceLinkAcceptsOnlyLiquidForces) {
    INode* a = NewForceNode(L"A", simulator_);
    INode* b = NewForceNode(L"B", simulator_);
    IParamBlock2* block = ForceOf(a)->pblock2;
    EXPECT_FALSE(block->SetValue(kForcePushForce, 0, simulator_));
    EXPECT_TRUE(block->SetValue(kForcePushForce, 0, b));
    EXPECT_TRUE(block->SetValue(kForcePushForce, 0, static_cast<INode*>(nullptr)));
}

// The three forces counted are Push, Rotate, which has no simulator of its own and is reached
// through its push force, and Child, which sits below another node. Elsewhere belongs to another
// simulator and must not be counted.
TEST_F(LiquidForceTest, ResetNotifiesTheForcesOfTheSimulatorAndEmptiesTheCache) {
    ASSERT_TRUE(WriteFrame(0, LiquidBlock(4, 4, 4)));
    INode* other = GetCOREInterface()->CreateObjectNode(
        static_cast<Object*>(GetLiquidSimulatorDesc()->Create(FALSE)), L"Other");
    INode* push = NewForceNode(L"Push", simulator_);
    INode* rotate = NewForceNode(L"Rotate", nullptr);
    NewForceNode(L"Elsewhere", other);
    ForceOf(rotate)->pblock2->SetValue(kForceMode, 0, kForceRotate);
    ForceOf(rotate)->pblock2->SetValue(kForcePushForce, 0, push);
    // A child deep in the hierarchy is found too.
    INode* parent = GetCOREInterface()->CreateObjectNode(
        static_cast<Object*>(GetLiquidSimulatorDesc()->Create(FALSE)), L"Parent");
    INode* child = NewForceNode(L"Child", simulator_);
    parent->AttachChild(child);
    ASSERT_NE(GetLiquidSampler(simulator_, SimBlock(), 0), nullptr);
    ASSERT_EQ(LiquidSamplerCacheSize(), 1u);

    EXPECT_EQ(ResetLiquidForcesForSimulation(simulator_), 3);
    EXPECT_EQ(LiquidSamplerCacheSize(), 0u);
    EXPECT_EQ(ResetLiquidForcesForSimulation(nullptr), 0);
}

TEST_F(LiquidForceTest, StatisticsReadZeroUntilResetThenCountEvaluations) {
    // Statistics live for the process: the text before any reset can only
    // be seen when this test runs in a process of its own (as ctest runs it).
    if (!ForceStatsEnabled()) {
        EXPECT_EQ(LiquidForceStatsText(),
                  "calls=0 wet=0 threads=0 tMin=2147483647 tMax=-2147483648 "
                  "liquidFrame=-2147483648 liquidParticles=0 lastPos=[0,0,0] lastVel=[0,0,0] "
                  "lastSub=0 lastAcc=[0,0,0]");
    }
    ASSERT_TRUE(WriteFrame(2, LiquidBlock(6, 6, 6)));
    INode* node = NewForceNode(L"Force", simulator_);
    ForceOf(node)->pblock2->SetValue(kForceAgitation, 0, 0.0f);
    ForceOf(node)->pblock2->SetValue(kForceObjectRadius, 0, 0.5f);
    auto field = FieldOf(node);
    if (!ForceStatsEnabled()) {
        // Not collected before the first reset.
        field->Force(3 * kTicksPerFrame, Point3(3, 3, 3), Point3(0, 0, 0), 0);
        EXPECT_EQ(LiquidForceStatsText().rfind("calls=0 ", 0), 0u);
    }

    ResetLiquidForceStats();
    // 480 and 470 ticks both round up to frame 3 and so read liquid frame 2. This point is in the
    // liquid and the one at height 50 is not, hence calls=2 but wet=1.
    field->Force(3 * kTicksPerFrame, Point3(3, 3, 3), Point3(0, 0, 0), 0);
    // A second thread makes the thread count 2. Joining it at once fixes which call is the last,
    // and so the lastPos and lastVel in the text.
    std::thread([&] {
        field->Force(3 * kTicksPerFrame - 10, Point3(3, 3, 50), Point3(0, 0, -2), 0);
    }).join();
    // 5832 is 6 * 6 * 6 cells of 27 particles.
    EXPECT_EQ(LiquidForceStatsText(),
              "calls=2 wet=1 threads=2 tMin=470 tMax=480 liquidFrame=2 liquidParticles=5832 "
              "lastPos=[3,3,50] lastVel=[0,0,-2] lastSub=0 lastAcc=[0,0,0]");
    // Clears the counts and puts the time limits back to the extremes, where the next evaluation
    // replaces both, but the last position and velocity stay.
    ResetLiquidForceStats();
    EXPECT_EQ(LiquidForceStatsText(),
              "calls=0 wet=0 threads=0 tMin=2147483647 tMax=-2147483648 "
              "liquidFrame=-2147483648 liquidParticles=0 lastPos=[3,3,50] lastVel=[0,0,-2] "
              "lastSub=0 lastAcc=[0,0,0]");
}

TEST_F(LiquidForceTest, BindingModifierHandsItsFieldOnlyToParticleSystems) {
    INode* forceNode = NewForceNode(L"Force", simulator_);
    std::unique_ptr<Modifier> modifier(ForceOf(forceNode)->CreateWSMMod(forceNode));
    ASSERT_NE(modifier, nullptr);
    EXPECT_EQ(modifier->ClassID(), QK_LIQUID_FORCE_MOD_CLASS_ID);
    EXPECT_FALSE(GetLiquidForceModDesc()->IsPublic());
    EXPECT_STREQ(GetLiquidForceModDesc()->Category(), L"");

    // Records the fields handed over without taking ownership of them.
    struct Collecting : ParticleObject {
        std::vector<ForceField*> fields;
        void ApplyForceField(ForceField* field) override { fields.push_back(field); }
        RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage,
                                   BOOL) override {
            return REF_SUCCEED;
        }
    } particles;
    ModContext context;
    ObjectState particleState(&particles);
    modifier->ModifyObject(0, context, &particleState, nullptr);
    ASSERT_EQ(particles.fields.size(), 1u);
    auto* field = static_cast<QKLiquidForceField*>(particles.fields[0]);
    EXPECT_EQ(field->owner, ForceOf(forceNode));
    EXPECT_EQ(field->node, forceNode);

    // A mesh is left alone.
    ObjectState meshState(CreateNewTriObject());
    modifier->ModifyObject(0, context, &meshState, nullptr);
    EXPECT_EQ(particles.fields.size(), 1u);
    meshState.obj->DeleteThis();
    // 3ds Max objects are freed through DeleteMe, so the unique_ptr gives up its pointer first;
    // otherwise it would delete the modifier a second time.
    modifier.release()->DeleteMe();
}

}  // namespace

namespace {

// Plays the mouse sequence that creates the icon, then checks the parameter and the mesh built
// from it. A drag of 0 pixels is raised to a size of 1, one of 30 pixels gives 30.
TEST_F(LiquidForceTest, CreationDragSetsTheIconSizeAtLeastOne) {
    ViewExp& view = GetCOREInterface()->GetActiveViewExp();
    view.SetView(Matrix3(), 200, 200, 1.0f);  // one unit per pixel
    struct Case {
        int dragPixels;
        float iconSize;
    };
    for (const Case c : {Case{0, 1.0f}, Case{30, 30.0f}}) {
        auto* force = static_cast<QKLiquidForceObject*>(GetLiquidForceDesc()->Create(FALSE));
        CreateMouseCallBack* create = force->GetCreateMouseCallBack();
        Matrix3 placed;
        EXPECT_EQ(create->proc(&view, MOUSE_POINT, 0, 0, IPoint2(100, 100), placed),
                  CREATE_CONTINUE);
        EXPECT_EQ(create->proc(&view, MOUSE_MOVE, 1, 0, IPoint2(100 + c.dragPixels, 100), placed),
                  CREATE_CONTINUE);
        EXPECT_EQ(create->proc(&view, MOUSE_POINT, 1, 0, IPoint2(100 + c.dragPixels, 100), placed),
                  CREATE_STOP);
        EXPECT_NEAR(force->pblock2->GetFloat(kForceIconSize, 0), c.iconSize, 1e-4f);
        // The icon: a square of side 2s and a vertical arrow.
        force->BuildMesh(0);
        const Box3 box = force->mesh.getBoundingBox();
        // The square reaches from -s to s, so its edge lies at s and not at 2s.
        EXPECT_NEAR(box.pmax.x, c.iconSize, 1e-4f);
        EXPECT_NEAR(box.pmin.z, -c.iconSize, 1e-4f);
        EXPECT_EQ(force->mesh.getNumFaces(), 5);
        force->DeleteThis();
    }
}

}  // namespace
