/*
 * Checks which scene nodes the liquid simulator collides with, and which triangles and velocities
 * they give it. The fixture fills a simulator node's parameter block with collider and source
 * nodes, and Capture runs GatherColliders on that block for one frame. Triangles come back in
 * domain space, with velocities in domain units per second. What one frame hands to the next lives
 * in the caches object that a test passes to successive calls, so the order of the captured frames
 * matters there. Further tests cover container sources, the ocean's boat node and the packed
 * 64-bit colour words.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "effects/EffectClassIds.h"
#include "ocean/OceanBoatNode.h"
#include "ocean/OceanParamIds.h"
#include "simulator/ColliderCapture.h"
#include "simulator/LiquidSource.h"
#include "simulator/SimulatorParamIds.h"
#include "tests/simulator/SimulatorStandIn.h"

namespace {

// Scene time runs at 4800 ticks per second, so one frame is 4800 / 30 = 160 ticks.
constexpr int kTicksPerFrame = 160;  // 30 frames per second

// A mesh object of any class id, to show which classes never collide.
class ClassedMeshObject : public TriObject {
public:
    explicit ClassedMeshObject(Class_ID id) : id_(id) {}
    Class_ID ClassID() override { return id_; }

private:
    Class_ID id_;
};

// An object that is not geometry (a helper), even though it is listed.
class HelperObject : public Object {
public:
    SClass_ID SuperClassID() override { return HELPER_CLASS_ID; }
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage,
                               BOOL) override {
        return REF_SUCCEED;
    }
};

class ColliderCaptureTest : public ::testing::Test {
protected:
    // The scene belongs to the host and outlives a test, so it is reset before the simulator node
    // is made. The frame rate must agree with kTicksPerFrame, because the expected speeds are
    // worked out from both.
    void SetUp() override {
        GetCOREInterface()->ResetScene();
        simulator_ = NewSimulatorNode(L"Liquid");
        settings_.frameRate = 30.0f;
    }
    void TearDown() override { GetCOREInterface()->ResetScene(); }

    IParamBlock2* Block() { return BlockOf(simulator_); }
    void AddCollider(INode* node) { Block()->Append(kSimColliders, 1, &node); }
    void AddSource(INode* node) { Block()->Append(kSimSources, 1, &node); }

    // Starts from an empty list on each call, so anything remembered between frames can only come
    // through the caches; a null pointer captures without them. The domain's inverse is derived
    // here, which keeps the two matrices in step.
    std::vector<df::ColliderTri> Capture(int frame, ColliderCaptureCaches* caches,
                                         const Matrix3& domain = Matrix3()) {
        std::vector<df::ColliderTri> out;
        LocalNullView view;
        GatherColliders(GetCOREInterface(), simulator_, Block(), frame * kTicksPerFrame,
                        kTicksPerFrame, domain, Inverse(domain), settings_, view, out, caches);
        return out;
    }

    // A box collider that moves +3 along x every frame (keys at frames 0 and 10).
    static INode* SlidingBox() {
        INode* node = NewMeshNode(BoxMesh({-1, -1, -1}, {1, 1, 1}));
        // 30 units over 10 frames give the 3 units per frame; the tests sample frames 1 to 3,
        // which lie between the two keys.
        node->SetTransformKeys({{0, Matrix3()}, {10 * kTicksPerFrame, TransMatrix({30, 0, 0})}});
        return node;
    }
    // The mesh may be null, which gives a container without a shape. The node is only created
    // here; a test must still pass it to AddSource or AddCollider.
    static INode* ContainerSource(INode* mesh, int colorNumber, bool enabled = true) {
        auto* source = static_cast<QKLiquidSource*>(GetLiquidSourceDesc()->Create(FALSE));
        IParamBlock2* b = source->pblock2;
        b->SetValue(kSrcShape, 0, kShapeContainer);
        b->SetValue(kSrcMeshNode, 0, mesh);
        b->SetValue(kSrcColorNumber, 0, colorNumber);
        b->SetValue(kSrcEnabled, 0, enabled);
        return GetCOREInterface()->CreateObjectNode(source);
    }

    INode* simulator_ = nullptr;
    df::SolverSettings settings_;
};

void ExpectVelocity(const std::vector<df::ColliderTri>& tris, float x, float y, float z) {
    // Without this check an empty capture would pass, since the loop would compare nothing. A
    // failed assertion leaves only this helper, not the calling test.
    ASSERT_FALSE(tris.empty());
    for (const df::ColliderTri& tri : tris) {
        EXPECT_NEAR(tri.velocity.x, x, 1e-3f);
        EXPECT_NEAR(tri.velocity.y, y, 1e-3f);
        EXPECT_NEAR(tri.velocity.z, z, 1e-3f);
    }
}

// Looks at all three corners of each triangle; an empty list returns the start value 1e30.
float MinX(const std::vector<df::ColliderTri>& tris) {
    float low = 1e30f;
    for (const df::ColliderTri& tri : tris)
        low = std::min({low, tri.a.x, tri.b.x, tri.c.x});
    return low;
}

TEST_F(ColliderCaptureTest, StillColliderIsEvaluatedOnceWhileTheDomainStays) {
    auto* object = new CountingMeshObject();
    AddCollider(NewMeshNode(BoxMesh({-1, -1, -1}, {1, 1, 1}), object));
    ColliderCaptureCaches caches;
    const Matrix3 domain = TransMatrix({10, 0, 0});
    for (int frame = 0; frame < 5; ++frame) {
        const std::vector<df::ColliderTri> tris = Capture(frame, &caches, domain);
        ASSERT_EQ(tris.size(), 12u);
        ExpectVelocity(tris, 0, 0, 0);
        // The box's left side is at -1 in the world and the domain origin at 10, so it lies at -1
        // - 10 = -11.
        EXPECT_FLOAT_EQ(MinX(tris), -11.0f);  // in domain space
    }
    EXPECT_EQ(object->renderMeshCalls, 1);
    // A shift below 1e-5 keeps the converted triangles; a larger one does not.
    Capture(5, &caches, TransMatrix(Point3(10.000001f, 0.0f, 0.0f)));
    // The float 10.000001f really differs from 10, by about 1e-6, so the matrices are unequal and
    // only the tolerance keeps the count at 1.
    EXPECT_EQ(object->renderMeshCalls, 1);
    EXPECT_FLOAT_EQ(MinX(Capture(6, &caches, TransMatrix({12, 0, 0}))), -13.0f);
    EXPECT_EQ(object->renderMeshCalls, 2);
    // Without caches (remeshing) every call evaluates the scene.
    Capture(7, nullptr, domain);
    Capture(8, nullptr, domain);
    // Two evaluations were counted before, and the two calls without caches add one each.
    EXPECT_EQ(object->renderMeshCalls, 4);
    caches.Clear();
    Capture(9, &caches, domain);
    EXPECT_EQ(object->renderMeshCalls, 5);
}

// A collider moving 3 units along x per frame at 30 frames per second moves
// at 90 units per second in world space; the domain's scale divides that.
struct MovingCase {
    const char* name;
    bool caches;
    float domainScale;
    float expectedX;
};
void PrintTo(const MovingCase& c, std::ostream* os) {
    *os << c.name;
}

class MovingCollider : public ColliderCaptureTest,
                       public ::testing::WithParamInterface<MovingCase> {};

// At frame 2 the box has moved 6 units, so its left side is at 6 - 1 = 5, or 2.5 in a domain of
// scale 2. The speed there is 3 * 30 / 2 = 45.
TEST_P(MovingCollider, MovesAtTheMeanCornerSpeed) {
    const MovingCase& c = GetParam();
    AddCollider(SlidingBox());
    ColliderCaptureCaches caches;
    const Matrix3 domain = ScaleMatrix({c.domainScale, c.domainScale, c.domainScale});
    for (int frame = 1; frame <= 3; ++frame) {
        const std::vector<df::ColliderTri> tris =
            Capture(frame, c.caches ? &caches : nullptr, domain);
        ASSERT_EQ(tris.size(), 12u);
        ExpectVelocity(tris, c.expectedX, 0, 0);
        EXPECT_FLOAT_EQ(MinX(tris), (3.0f * frame - 1.0f) / c.domainScale);
    }
    // A moving collider must not be stored as a still one, or later frames would reuse its old
    // position. In the case without caches the object is simply never passed.
    EXPECT_EQ(caches.stillColliders.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Frames, MovingCollider,
                         ::testing::Values(MovingCase{"WithCaches", true, 1.0f, 90.0f},
                                           MovingCase{"WithoutCaches", false, 1.0f, 90.0f},
                                           MovingCase{"InAHalfScaleDomain", true, 2.0f, 45.0f}),
                         [](const ::testing::TestParamInfo<MovingCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(ColliderCaptureTest, ChangedVertexCountTakesThePreviousTransformInstead) {
    // The node stays; the mesh itself slides +3 per frame and gains a vertex
    // from frame 2 on.
    auto* object = new TimedMeshObject([](TimeValue t) {
        // The integer division comes before the cast, so the mesh moves in whole-frame steps: tick
        // 400 gives 400 / 160 = 2 and a shift of 6.
        const float shift = 3.0f * static_cast<float>(t / kTicksPerFrame);
        Mesh mesh = BoxMesh(Point3(shift - 1.0f, -1.0f, -1.0f), Point3(shift + 1.0f, 1.0f, 1.0f));
        if (t >= 2 * kTicksPerFrame) {
            // TRUE keeps the eight box corners. No face uses the ninth vertex, so the vertex count
            // changes while the triangles stay those of the box.
            mesh.setNumVerts(9, TRUE);
            mesh.setVert(8, Point3(0, 0, 50));
        }
        return mesh;
    });
    AddCollider(GetCOREInterface()->CreateObjectNode(object));
    ColliderCaptureCaches caches;
    // Frame 1: nothing stored yet; the still node's previous transform gives 0.
    ExpectVelocity(Capture(1, &caches), 0, 0, 0);
    // Frame 2: 9 vertices against 8 stored, so the previous transform again.
    ExpectVelocity(Capture(2, &caches), 0, 0, 0);
    // Frame 3: the stored frame-2 vertices match and give the mesh's own motion.
    ExpectVelocity(Capture(3, &caches), 90, 0, 0);
    // Frame 5 after a skipped frame: the stored vertices are too old.
    ExpectVelocity(Capture(5, &caches), 0, 0, 0);
}

TEST_F(ColliderCaptureTest, ContainerMeshCollidesOnceWhenAlsoListed) {
    INode* cup = NewMeshNode(BoxMesh({-2, -2, 0}, {2, 2, 4}));
    AddSource(ContainerSource(cup, 1));
    EXPECT_EQ(Capture(0, nullptr).size(), 12u);
    AddCollider(cup);
    // The cup is now reached both through its source and through the list; gathering it twice
    // would give 24 triangles.
    EXPECT_EQ(Capture(0, nullptr).size(), 12u);
    // A disabled container is no collider of its own.
    Block()->SetCount(kSimColliders, 0);
    // The collider list had to be emptied first, since the listed cup would still collide by
    // itself.
    BlockOf(Block()->GetINode(kSimSources, 0, 0))->SetValue(kSrcEnabled, 0, false);
    EXPECT_TRUE(Capture(0, nullptr).empty());
}

// The 12 triangles expected at the end are the hull's alone, although it is both the ocean's boat
// and a listed collider. Each other entry must add nothing.
TEST_F(ColliderCaptureTest, OceanBoatCollidesOnceAndSimulationObjectsNever) {
    INode* hull = NewMeshNode(BoxMesh({-1, -1, -1}, {1, 1, 1}));
    INode* ocean = NewOceanNode(hull);
    Block()->SetValue(kSimOceanNode, 0, ocean);
    AddCollider(hull);
    AddCollider(ocean);
    AddCollider(NewSimulatorNode(L"Other"));
    AddCollider(ContainerSource(nullptr, 0));
    for (Class_ID id : {QK_LIQUID_WHITEWATER_CLASS_ID, Class_ID(0x1020, 0)}) {
        // These objects carry a complete box mesh, so only their class id can keep them out of the
        // result.
        auto* object = new ClassedMeshObject(id);
        AddCollider(NewMeshNode(BoxMesh({0, 0, 0}, {1, 1, 1}), object));
    }
    AddCollider(GetCOREInterface()->CreateObjectNode(new HelperObject()));
    INode* nothing = nullptr;
    Block()->Append(kSimColliders, 1, &nothing);
    EXPECT_EQ(Capture(0, nullptr).size(), 12u);
}

// The follow node counts only while no boat is set. A node that is not an ocean, or no node at
// all, gives null.
TEST_F(ColliderCaptureTest, OceanGivesItsFirstBoatElseItsFollowNode) {
    INode* boat = NewMeshNode(BoxMesh({0, 0, 0}, {1, 1, 1}));
    INode* follow = NewMeshNode(BoxMesh({0, 0, 0}, {1, 1, 1}));
    INode* ocean = NewOceanNode(nullptr);
    BlockOf(ocean)->SetValue(df::kOceanFollowNode, 0, follow);
    EXPECT_EQ(GetOceanBoatNode(ocean, 0), follow);
    BlockOf(ocean)->SetValue(df::kOceanBoatNode, 0, boat);
    EXPECT_EQ(GetOceanBoatNode(ocean, 0), boat);
    EXPECT_EQ(GetOceanBoatNode(boat, 0), nullptr);
    EXPECT_EQ(GetOceanBoatNode(nullptr, 0), nullptr);
}

// Four sources are listed but only the third has everything needed: enabled, container shape and a
// mesh. Its word must carry its place in the source list, 2, and not its place among the gathered
// entries, 0.
TEST_F(ColliderCaptureTest, ContainersListTheEnabledFilledMeshesWithTheirColourWords) {
    INode* cup = NewMeshNode(BoxMesh({-2, -2, 0}, {2, 2, 4}));
    AddSource(ContainerSource(cup, 0, false));  // index 0: disabled
    auto* sphere = static_cast<QKLiquidSource*>(GetLiquidSourceDesc()->Create(FALSE));
    AddSource(GetCOREInterface()->CreateObjectNode(sphere));  // index 1: an emitter
    INode* filled = ContainerSource(cup, 2);                  // index 2
    BlockOf(filled)->SetValue(kSrcFillPercent, 0, 75.0f);
    AddSource(filled);
    AddSource(ContainerSource(nullptr, 3));  // index 3: no mesh
    std::vector<ContainerEntry> entries;
    std::vector<uint64_t> words;
    GatherContainers(Block(), 0, entries, &words);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].meshNode, cup);
    EXPECT_FLOAT_EQ(entries[0].fill, 0.75f);
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(SourceColorChannel(words[0], 0), 0xFFFF);
    EXPECT_EQ(SourceColorChannel(words[0], 1), 0);
    EXPECT_EQ(SourceColorChannel(words[0], 2), 0xFFFF);
    EXPECT_EQ(SourceColorChannel(words[0], 3), 2);
    // Both vectors still hold the previous result here, so this shows that a null block empties
    // them.
    GatherContainers(nullptr, 0, entries, &words);
    EXPECT_TRUE(entries.empty());
    EXPECT_TRUE(words.empty());
}

struct ColourCase {
    const char* name;
    int colorNumber;
    int index;
    // The lowest 16 bits hold red, followed by green, blue and, at the top, the liquid id.
    // 0x0007FFFF0000FFFF is thus id 7 with green cleared.
    uint64_t expected;
};
void PrintTo(const ColourCase& c, std::ostream* os) {
    *os << c.name;
}

class SourceColourWord : public ColliderCaptureTest,
                         public ::testing::WithParamInterface<ColourCase> {};

TEST_P(SourceColourWord, PacksChannelsAndLiquidId) {
    INode* node = ContainerSource(nullptr, GetParam().colorNumber);
    EXPECT_EQ(PackSourceColorId(BlockOf(node), 0, GetParam().index), GetParam().expected);
}

// Ids outside 0 to 255 are clamped before packing: 300 becomes 255, or 0x00FF in the top bits, and
// -4 becomes 0.
INSTANTIATE_TEST_SUITE_P(
    Words, SourceColourWord,
    ::testing::Values(ColourCase{"FirstColourKeepsWhite", 0, 0, 0x0000FFFFFFFFFFFFull},
                      ColourCase{"SecondColourClearsRed", 1, 1, 0x0001FFFFFFFF0000ull},
                      ColourCase{"ThirdColourClearsGreen", 2, 7, 0x0007FFFF0000FFFFull},
                      ColourCase{"FourthColourClearsBlue", 3, 3, 0x00030000FFFFFFFFull},
                      ColourCase{"IdCappedAt255", 0, 300, 0x00FFFFFFFFFFFFFFull},
                      ColourCase{"NegativeIdIsZero", 0, -4, 0x0000FFFFFFFFFFFFull}),
    [](const ::testing::TestParamInfo<ColourCase>& info) { return std::string(info.param.name); });

}  // namespace
