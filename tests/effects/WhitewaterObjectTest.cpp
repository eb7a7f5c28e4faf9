// The whitewater object over a liquid simulator's cache: the viewport's point
// cache (kept while neither the time nor the settings change), the liquid
// filter, the drawing, the render geometry for the renderer and for the
// application (node space, sub-frame shift, texture vertices and material
// ids by type), cloning and the migration of the older layout.

#include <gtest/gtest.h>

#include <string>

#include <cmath>
#include <ostream>

#include "effects/WhitewaterObject.h"
#include "ocean/OceanObject.h"
#include "tests/render/RenderScene.h"

namespace {

// Drives a whitewater object end to end: records go into the simulator's cache with WriteFrame,
// settings go into parameter blocks, and the checks read the object's kept arrays, the drawn
// segments or the built meshes. The fixture's SetUp supplies the shared simulator, whitewater node
// and parameter block, with sizes chosen so that expected coordinates can be worked out by hand. A
// frame has to be written before the call that reads it, since UpdateParticles keeps its result
// until the time or a setting changes. The parameterised suites below reuse the same fixture for
// caching, cloning and migration.
df::WhitewaterParticle Record(df::Vec3 p, uint8_t type, float life, df::Vec3 velocity = {},
                              uint8_t liquid = 0) {
    df::WhitewaterParticle w;
    w.position = p;
    w.velocity = velocity;
    w.type = type;
    w.life = life;
    w.liquidId = liquid;
    return w;
}

// The render tests' scene (a simulator caching into a private folder) with
// a whitewater object bound to it.
class WhitewaterObjectTest : public RenderSceneTest {
protected:
    // GoogleTest runs this once per suite, so the parameterised fixtures derived from this class
    // run it again for themselves.
    static void SetUpTestSuite() {
        RenderSceneTest::SetUpTestSuite();
        ClassDirectory::Get().Add(GetLiquidWhitewaterDesc());
        ClassDirectory::Get().Add(GetOceanDesc());
    }
    // The base set-up must come first, because it creates the simulator node and block that are
    // kept here as sim_ and simBlock_. The names with a trailing underscore then leave node_ and
    // block_ free for the whitewater object.
    void SetUp() override {
        RenderSceneTest::SetUp();
        sim_ = node;
        simBlock_ = block;
        // A scale of 1 is what the geometry builder hands back as its motion value unless a test
        // sets another one.
        simBlock_->SetValue(kSimMotionBlurScale, 0, 1.0f);
        simBlock_->SetValue(kSimSpeedPercent, 0, 100.0f);
        Matrix3 simTM(true);
        // The simulator stands off the origin so that leaving out its transform shows: a record at
        // (1, 2, 3) has to appear at (101, 2, 3).
        simTM.SetTrans(Point3(100.0f, 0.0f, 0.0f));
        sim_->SetNodeTM(0, simTM);

        object_ = static_cast<QKLiquidWhitewater*>(GetLiquidWhitewaterDesc()->Create(FALSE));
        node_ = GetCOREInterface()->CreateObjectNode(object_, L"Whitewater");
        block_ = object_->block;
        block_->SetValue(kWWSimulator, 0, sim_);
        block_->SetValue(kWWViewportPct, 0, 1.0f);
        // With no variation the size factor is 1 for each particle, so the sizes below hold
        // exactly whatever a record's life hashes to.
        for (const WhitewaterTypeParams& type : kWhitewaterTypeParams)
            block_->SetValue(type.var, 0, 0.0f);
        // Sizes are diameters: spray, foam and bubbles get radii of 1, 2 and 3, which the expected
        // vertex positions build on.
        block_->SetValue(kWWSpraySize, 0, 2.0f);
        block_->SetValue(kWWFoamSize, 0, 4.0f);
        block_->SetValue(kWWBubbleSize, 0, 6.0f);
    }

    // Records are given in the simulator's own space; the offset of its node is applied when they
    // are read back.
    void WriteFrame(int frame, std::vector<df::WhitewaterParticle> records) {
        df::FrameData data;
        data.whitewater = std::move(records);
        RenderSceneTest::WriteFrame(frame, data);
    }
    // A frame is 160 ticks. Fractions are allowed, so Frame(2.25) is tick 360, a quarter of the
    // way from frame 2 to frame 3.
    static TimeValue Frame(double f) { return static_cast<TimeValue>(std::lround(f * 160)); }
    // A listed source is appended to the simulator's list, and its place there is the liquid id
    // that records refer to. An unlisted one exists in the scene but belongs to no simulator list.
    INode* AddLiquid(const MCHAR* name, bool listed) {
        auto* source = static_cast<Object*>(GetLiquidSourceDesc()->Create(FALSE));
        INode* node = GetCOREInterface()->CreateObjectNode(source, name);
        if (listed)
            simBlock_->Append(kSimSources, 1, &node);
        return node;
    }

    INode* sim_ = nullptr;
    IParamBlock2* simBlock_ = nullptr;
    QKLiquidWhitewater* object_ = nullptr;
    INode* node_ = nullptr;
    IParamBlock2* block_ = nullptr;
};

// What happens between the two updates. The cache files are rewritten in each case, None included,
// so None shows that the old result is kept.
enum class CacheChange { None, Time, Setting, Reference };

// The value rebuilt says whether the second update must see the rewritten file, which holds two
// records in place of one.
struct CacheCase {
    const char* name;
    CacheChange change;
    bool rebuilt;
};

// GoogleTest finds this overload through the namespace of the type and prints the case name
// instead of the raw bytes of the struct.
void PrintTo(const CacheCase& c, std::ostream* os) {
    *os << c.name;
}

class WhitewaterPointCache : public WhitewaterObjectTest,
                             public ::testing::WithParamInterface<CacheCase> {};

// The cache file changes behind the object's back; only a new time, a new
// setting or a reference change makes it look again.
TEST_P(WhitewaterPointCache, HitsAndMissesByTimeAndKey) {
    const CacheCase& c = GetParam();
    WriteFrame(2, {Record({1, 2, 3}, df::kSpray, 1.0f)});
    WriteFrame(3, {Record({1, 2, 3}, df::kSpray, 1.0f)});
    // The first update fills the point cache that the second one either reuses or replaces.
    object_->UpdateParticles(Frame(2), node_);
    ASSERT_EQ(object_->positions.size(), 1u);
    EXPECT_EQ(object_->positions[0], Point3(101, 2, 3));
    // One second of life is 30 frames of 160 ticks, 4800 in all.
    EXPECT_EQ(object_->lifeTicks[0], 4800);

    // Both frames receive the same two records, so the particle count alone tells a fresh read
    // from a kept one, whichever frame is asked for.
    const auto two = {Record({1, 2, 3}, df::kSpray, 1.0f), Record({4, 5, 6}, df::kFoam, 2.0f)};
    WriteFrame(2, two);
    WriteFrame(3, two);
    TimeValue t = Frame(2);
    switch (c.change) {
        case CacheChange::None:
            break;
        case CacheChange::Time:
            t = Frame(3);
            break;
        case CacheChange::Setting:
            // The amount barely moves, so the setting differs from the kept one while the added
            // foam record still passes its amount draw. A lower value could drop that record and
            // hide the rebuild.
            block_->SetValue(kWWFoamAmount, 0, 0.999f);
            break;
        case CacheChange::Reference:
            object_->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
            // No requested time equals negative infinity, so the next update cannot take the kept
            // particles for current.
            object_->lastUpdateTime = TIME_NegInfinity;
            break;
    }
    object_->UpdateParticles(t, node_);
    EXPECT_EQ(object_->positions.size(), c.rebuilt ? 2u : 1u);
}

// The last argument names each instance after its case. GoogleTest accepts only letters, digits
// and underscores there, and the names within a suite must differ.
INSTANTIATE_TEST_SUITE_P(Changes, WhitewaterPointCache,
                         ::testing::Values(CacheCase{"same_time_and_key", CacheChange::None, false},
                                           CacheCase{"other_time", CacheChange::Time, true},
                                           CacheCase{"setting_changed", CacheChange::Setting, true},
                                           CacheCase{"reference_changed", CacheChange::Reference,
                                                     true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Setting a value is enough to reset the stored time; no further update is needed in between. This
// test writes no frame of its own, and the time of the update is recorded all the same.
TEST_F(WhitewaterObjectTest, BlockChangeForgetsTheLastUpdate) {
    object_->UpdateParticles(Frame(2), node_);
    EXPECT_EQ(object_->lastUpdateTime, Frame(2));
    block_->SetValue(kWWViewportPct, 0, 0.5f);
    EXPECT_EQ(object_->lastUpdateTime, TIME_NegInfinity);
}

TEST_F(WhitewaterObjectTest, ParticleLifeAndSizeComeFromTheKeptParticles) {
    WriteFrame(0, {Record({0, 0, 0}, df::kSpray, 2.0f), Record({2, 0, 0}, df::kBubble, 0.5f)});
    object_->UpdateParticles(0, node_);
    ASSERT_EQ(object_->positions.size(), 2u);
    // Lives are kept in ticks at 4800 per second: 2 s gives 9600 and 0.5 s gives 2400.
    EXPECT_EQ(object_->ParticleLife(0, 0), 9600);
    EXPECT_EQ(object_->ParticleLife(0, 1), 2400);
    // Particle 1 is the bubble, so the answer is the bubble size from the block, as a diameter and
    // not a radius.
    EXPECT_FLOAT_EQ(object_->ParticleSize(0, 1), 6.0f);
    // Beyond the cache: 60 frames, and spray's size.
    EXPECT_EQ(object_->ParticleLife(0, 2), 60 * 160);
    // A negative index takes the same fallback as one past the end; neither may reach into the
    // arrays.
    EXPECT_FLOAT_EQ(object_->ParticleSize(0, -1), 2.0f);
}

TEST_F(WhitewaterObjectTest, LiquidSourceFiltersByItsPlaceInTheSimulatorsList) {
    INode* first = AddLiquid(L"First", true);
    INode* second = AddLiquid(L"Second", true);
    INode* foreign = AddLiquid(L"Foreign", false);
    // One record carries liquid id 0 and two carry id 1, so each choice of source gives a
    // different count: 3 unfiltered, 2 for the second source, 1 for the first.
    WriteFrame(
        0, {Record({0, 0, 0}, df::kSpray, 1.0f, {}, 0), Record({1, 0, 0}, df::kFoam, 1.0f, {}, 1),
            Record({2, 0, 0}, df::kBubble, 1.0f, {}, 1)});
    // The time stays 0 throughout, so each new count also depends on the changed source having
    // dropped the kept particles.
    auto shown = [this] {
        object_->UpdateParticles(0, node_);
        return object_->positions.size();
    };
    EXPECT_EQ(shown(), 3u);
    block_->SetValue(kWWLiquidSource, 0, second);
    // The index is the zero-based place in the simulator's list, where Second follows First.
    EXPECT_EQ(GetWhitewaterDisplaySettings(block_, 0).liquidIndex, 1);
    EXPECT_EQ(shown(), 2u);
    block_->SetValue(kWWLiquidSource, 0, first);
    EXPECT_EQ(shown(), 1u);
    block_->SetValue(kWWLiquidSource, 0, foreign);
    // A picked source that is not in the list gives -2, not the -1 that means no filter. Treating
    // both alike would show all the liquids instead of none.
    EXPECT_EQ(GetWhitewaterDisplaySettings(block_, 0).liquidIndex, -2);
    EXPECT_EQ(shown(), 0u);
    // Only liquid sources can be picked.
    EXPECT_FALSE(block_->SetValue(kWWLiquidSource, 0, sim_));
    // The refused value must leave the earlier pick in place, not clear it.
    EXPECT_EQ(block_->GetINode(kWWLiquidSource, 0), foreign);
}

TEST_F(WhitewaterObjectTest, ViewportPercentZeroDrawsTheIconButRendersEverything) {
    WriteFrame(0, {Record({0, 0, 0}, df::kSpray, 1.0f), Record({5, 0, 0}, df::kBubble, 1.5f)});
    ViewExp view;
    GraphicsWindow* gw = view.getGW();
    // The window stores its segments only while this is on, and the counts below are read from
    // that store.
    gw->KeepRecords(true);
    object_->Display(0, node_, &view, 0);
    // The icon's three axes and three segments per particle.
    EXPECT_EQ(gw->Records().size(), 3u + 6u);
    // The colour is read from the last segment drawn, so this check depends on the drawing order
    // as well as on the count.
    EXPECT_EQ(gw->Records().back().color, Point3(0.45f, 0.82f, 1.0f));

    gw->ClearRecords();
    block_->SetValue(kWWViewportPct, 0, 0.0f);
    object_->Display(0, node_, &view, 0);
    EXPECT_EQ(gw->Records().size(), 3u);
    df::FrameData frame;
    float motion = 0.0f;
    ASSERT_TRUE(BuildWhitewaterRenderGeometry(node_, block_, 0, frame, motion));
    // An octahedron of 6 vertices for the spray and an icosahedron of 12 for the bubble.
    EXPECT_EQ(frame.vertices.size(), 6u + 12u);
    Mesh mesh;
    BuildWhitewaterMesh(object_, 0, node_, mesh);
    // The application's mesh ignores the viewport percentage too: 8 faces for the spray and 20 for
    // the bubble.
    EXPECT_EQ(mesh.getNumFaces(), 8 + 20);
}

// The whitewater node sits anywhere; its geometry still lands on the
// simulator's particles in the world.
TEST_F(WhitewaterObjectTest, InverseNodeTransformCancelsTheNodesOwn) {
    WriteFrame(4, {Record({1, 2, 3}, df::kSpray, 1.0f)});
    // Both a rotation and a translation are used, so an inverse that handles only one of them, or
    // applies them in the wrong order, misses the particle.
    Matrix3 tm(true);
    tm.RotateZ(0.7f);
    tm.SetTrans(Point3(-40.0f, 25.0f, 9.0f));
    node_->SetNodeTM(0, tm);
    const TimeValue t = Frame(4);

    GetCOREInterface()->SetTime(t);
    auto expectAtParticle = [](Point3 sum, const char* what) {
        // The six octahedron vertices lie in opposite pairs round the particle, so their offsets
        // cancel and the mean is its centre, whatever way the shape is turned.
        const Point3 centre = sum * (1.0f / 6.0f);
        EXPECT_NEAR(centre.x, 101.0f, 1e-3f) << what;
        EXPECT_NEAR(centre.y, 2.0f, 1e-3f) << what;
        EXPECT_NEAR(centre.z, 3.0f, 1e-3f) << what;
    };

    df::FrameData frame;
    float motion = 0.0f;
    ASSERT_TRUE(BuildWhitewaterRenderGeometry(node_, block_, t, frame, motion));
    EXPECT_FLOAT_EQ(motion, 1.0f);
    ASSERT_EQ(frame.vertices.size(), 6u);
    // The renderer's vertices are in object space and go back to the world through the object
    // transform; the application's mesh below goes back through the node transform.
    const Matrix3 objectTM = node_->GetObjTMAfterWSM(t);
    Point3 sum(0.0f, 0.0f, 0.0f);
    for (const df::Vec3& v : frame.vertices)
        sum += Point3(v.x, v.y, v.z) * objectTM;
    expectAtParticle(sum, "renderer");

    Mesh mesh;
    BuildWhitewaterMesh(object_, t, node_, mesh);
    ASSERT_EQ(mesh.getNumVerts(), 6);
    sum = Point3(0.0f, 0.0f, 0.0f);
    for (int k = 0; k < 6; ++k)
        sum += mesh.getVert(k) * node_->GetNodeTM(t);
    expectAtParticle(sum, "render mesh");
}

TEST_F(WhitewaterObjectTest, RenderMeshHasTextureVerticesAndMaterialIdsByType) {
    // The types are not in ascending order and one is unknown, so ids taken from a record's
    // position or straight from its type byte would fail.
    WriteFrame(1, {Record({0, 0, 0}, df::kBubble, 1.0f), Record({10, 0, 0}, df::kFoam, 1.0f),
                   Record({20, 0, 0}, 7, 1.0f)});
    GetCOREInterface()->SetTime(Frame(1));
    View view;
    // Starts as TRUE so that the later check proves the call cleared it. The mesh stays the
    // object's own and the caller must not delete it.
    BOOL needDelete = TRUE;
    Mesh* mesh = object_->GetRenderMesh(Frame(1), node_, view, needDelete);
    ASSERT_NE(mesh, nullptr);
    EXPECT_FALSE(needDelete);
    ASSERT_EQ(mesh->getNumVerts(), 12 + 6 + 6);
    ASSERT_EQ(mesh->getNumFaces(), 20 + 8 + 8);
    for (int f = 0; f < mesh->getNumFaces(); ++f) {
        // Faces follow the order of the records: 0 to 19 are the bubble, 20 to 27 the foam and 28
        // to 35 the type 7 record, which counts as spray.
        EXPECT_EQ(mesh->faces[f].getMatID(), f < 20 ? 2 : f < 28 ? 1 : 0) << f;
        EXPECT_EQ(mesh->faces[f].smGroup, 1u);
    }
    // Texture vertices are stored per shape and not per particle: 12 for the icosahedron and 6 for
    // the octahedron, which foam and spray share. The mesh itself has 24 vertices.
    ASSERT_EQ(mesh->getNumMapVerts(1), 18);
    ASSERT_EQ(mesh->Map(1).getNumFaces(), 36);
    const UVVert* uv = mesh->mapVerts(1);
    // Icosahedron vertex 0 is (-1, g, 0) normalised; octahedron vertex +x is (0.5, 0.5).
    const float g = (1.0f + std::sqrt(5.0f)) / 2.0f;
    // The horizontal coordinate is the angle round z as a share of a full turn, plus a half. Here
    // the angle is about 121.7 degrees, which gives roughly 0.838.
    EXPECT_NEAR(uv[0].x, std::atan2(g, -1.0f) / (2.0f * 3.14159265f) + 0.5f, 1e-5f);
    EXPECT_NEAR(uv[0].y, 0.5f, 1e-6f);
    EXPECT_EQ(uv[12], UVVert(0.5f, 0.5f, 0.0f));
    // Entry 17 is the octahedron's last vertex, the one pointing down z, so its vertical
    // coordinate is 0.
    EXPECT_EQ(uv[17], UVVert(0.5f, 0.0f, 0.0f));
    const TVFace* tf = mesh->mapFaces(1);
    for (int f = 0; f < 36; ++f)
        for (int k = 0; k < 3; ++k) {
            // Subtracting the first vertex of the particle gives the corner's place within its
            // shape. For the spray, mesh vertex 18 is local 0 and must use texture vertex 12, just
            // as foam vertex 12 does.
            const uint32_t local = mesh->faces[f].v[k] - (f < 20 ? 0 : f < 28 ? 12 : 18);
            EXPECT_EQ(tf[f].t[k], (f < 20 ? 0u : 12u) + local) << f;
        }
    // The next request builds the other mesh, leaving this one whole.
    Mesh* next = object_->GetRenderMesh(Frame(1), node_, view, needDelete);
    EXPECT_NE(next, mesh);
    EXPECT_EQ(mesh->getNumFaces(), 36);
}

// Rendering between frames: the renderer uses the rounded frame as it is;
// the application's mesh moves each particle along its velocity.
TEST_F(WhitewaterObjectTest, RenderMeshShiftsToTheSubFrameTime) {
    WriteFrame(2, {Record({0, 0, 0}, df::kSpray, 1.0f, {30, 0, 0})});
    // A scale other than 1 shows whether the mesh shift takes it into account.
    simBlock_->SetValue(kSimMotionBlurScale, 0, 2.0f);
    const TimeValue t = Frame(2.25);
    Mesh mesh;
    BuildWhitewaterMesh(object_, t, nullptr, mesh);
    ASSERT_EQ(mesh.getNumVerts(), 6);
    // A quarter frame is 1/120 s; twice that at 30 units per second: 0.5.
    EXPECT_NEAR(mesh.getVert(0).x, 100.0f + 0.5f + 1.0f, 1e-4f);
    // Tick 360 is 2.25 frames and rounds to frame 2, the one that was read.
    EXPECT_EQ(object_->lastRenderFrame, 2);

    df::FrameData frame;
    float motion = 0.0f;
    ASSERT_TRUE(BuildWhitewaterRenderGeometry(nullptr, block_, t, frame, motion));
    EXPECT_FLOAT_EQ(motion, 2.0f);
    // The simulator's 100 plus the radius of 1, with no sub-frame shift. With a null node the
    // result stays in world space.
    EXPECT_FLOAT_EQ(frame.vertices[0].x, 101.0f);
    // The velocity is passed on unscaled; the scale travels separately in the motion value, so
    // applying it here as well would count it twice.
    EXPECT_EQ(frame.vertexVelocities[0], (df::Vec3{30, 0, 0}));
}

TEST_F(WhitewaterObjectTest, MissingFrameOrSourceGivesNothing) {
    df::FrameData frame;
    float motion = 0.0f;
    EXPECT_FALSE(BuildWhitewaterRenderGeometry(node_, block_, Frame(9), frame, motion));
    // The motion scale is read from the simulator even though the frame could not be loaded.
    EXPECT_FLOAT_EQ(motion, 1.0f);
    // A frame that exists but holds no records also counts as nothing to render.
    WriteFrame(9, {});
    EXPECT_FALSE(BuildWhitewaterRenderGeometry(node_, block_, Frame(9), frame, motion));
    // The cast gives the null pointer the node type, which selects the node overload of SetValue.
    block_->SetValue(kWWSimulator, 0, static_cast<INode*>(nullptr));
    EXPECT_FALSE(BuildWhitewaterRenderGeometry(node_, block_, Frame(9), frame, motion));
    Mesh mesh;
    BuildWhitewaterMesh(object_, Frame(9), node_, mesh);
    EXPECT_EQ(mesh.getNumVerts(), 0);
    EXPECT_EQ(mesh.getNumFaces(), 0);
    object_->UpdateParticles(Frame(9), node_);
    EXPECT_TRUE(object_->positions.empty());
    // The box must be emptied along with the positions, or stale bounds would remain.
    EXPECT_TRUE(object_->particleBox.IsEmpty());
}

// The renderer's instance of a whitewater node: face material ids by type.
TEST_F(WhitewaterObjectTest, RenderInstanceGivesMaterialIdsByType) {
    WriteFrame(3, {Record({0, 0, 0}, df::kFoam, 1.0f), Record({3, 0, 0}, df::kBubble, 1.0f)});
    // The instance belongs to the object that made it and goes back through deleteRenderInstance
    // at the end, after frameEnd.
    VUtils::VRenderInstance* instance = object_->newRenderInstance(node_, &core, 3);
    ASSERT_NE(instance, nullptr);
    auto* liquid = static_cast<QKLiquidRenderInstance*>(instance);
    liquid->frameBegin(Frame(3), &core);
    liquid->compileGeometry(&core);
    // Both particles are compiled into one primitive, so the face index alone has to tell them
    // apart.
    EXPECT_EQ(server.numPrimitives(), 1);
    EXPECT_EQ(liquid->lastFrame(), 3);
    VUtils::ShadeContext sc;
    sc.faceIndex = 0;
    EXPECT_EQ(liquid->getMaterialID(sc), 1u);
    // Faces 0 to 7 belong to the foam octahedron, so 8 is the first face of the bubble.
    sc.faceIndex = 8;
    EXPECT_EQ(liquid->getMaterialID(sc), 2u);
    liquid->frameEnd(&core);
    object_->deleteRenderInstance(instance);
}

// With ocean set, the simulator parameter holds an ocean node instead of the liquid simulator.
struct CloneCase {
    const char* name;
    bool ocean;
};

void PrintTo(const CloneCase& c, std::ostream* os) {
    *os << c.name;
}

class WhitewaterClone : public WhitewaterObjectTest,
                        public ::testing::WithParamInterface<CloneCase> {};

// Copying the picked ocean is no pick: the wake settings are not set again.
TEST_P(WhitewaterClone, KeepsSettingsAndBothNodes) {
    INode* source = sim_;
    if (GetParam().ocean) {
        source = GetCOREInterface()->CreateObjectNode(
            static_cast<Object*>(GetOceanDesc()->Create(FALSE)), L"Sea");
        block_->SetValue(kWWSimulator, 0, source);
    }
    INode* liquid = AddLiquid(L"Source", true);
    block_->SetValue(kWWLiquidSource, 0, liquid);
    // Set after the source is picked, so that a pick repeated while cloning would overwrite these
    // values and be noticed.
    block_->SetValue(kWWFoamVar, 0, 0.4f);
    block_->SetValue(kWWSpraySize, 0, 2.0f);
    RemapDir remap;
    auto* clone = static_cast<QKLiquidWhitewater*>(object_->Clone(remap));
    ASSERT_NE(clone->block, nullptr);
    EXPECT_NE(clone->block, block_);
    // The clone refers to the same nodes as the original; only the parameter block is copied.
    EXPECT_EQ(clone->block->GetINode(kWWSimulator, 0), source);
    EXPECT_EQ(clone->block->GetINode(kWWLiquidSource, 0), liquid);
    EXPECT_FLOAT_EQ(clone->block->GetFloat(kWWFoamVar, 0), 0.4f);
    EXPECT_FLOAT_EQ(clone->block->GetFloat(kWWSpraySize, 0), 2.0f);
    // The clone must count as migrated already, or a later load would convert its settings again.
    EXPECT_EQ(clone->block->GetInt(kWWMigrated, 0), 1);
    // The clone was never given a node, so the test disposes of it itself.
    clone->DeleteThis();
}

INSTANTIATE_TEST_SUITE_P(Sources, WhitewaterClone,
                         ::testing::Values(CloneCase{"simulator", false}, CloneCase{"ocean", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The older layout had one kind for the whole object: 0 for all types, or 1, 2 and 3 for spray,
// foam or bubbles alone. The flags are the enables expected from it.
struct MigrationCase {
    const char* name;
    int kind;
    bool spray, foam, bubbles;
};

void PrintTo(const MigrationCase& c, std::ostream* os) {
    *os << c.name;
}

class WhitewaterMigration : public WhitewaterObjectTest,
                            public ::testing::WithParamInterface<MigrationCase> {};

TEST_P(WhitewaterMigration, OlderKindsBecomeEnablesAndScaledSizes) {
    const MigrationCase& c = GetParam();
    EXPECT_EQ(block_->GetInt(kWWMigrated, 0), 1);
    // A new object starts out migrated, so the mark is cleared to make the block look like one
    // from an older scene.
    block_->SetValue(kWWMigrated, 0, 0);
    block_->SetValue(kWWKind, 0, c.kind);
    block_->SetValue(kWWSize, 0, 2.0f);
    block_->SetValue(kWWSprayScale, 0, 0.5f);
    block_->SetValue(kWWFoamScale, 0, 0.01f);
    block_->SetValue(kWWBubbleScale, 0, 3.0f);
    block_->SetValue(kWWSizeVar, 0, 0.3f);
    // An amount other than 1 is planted here to show that the migration resets it.
    block_->SetValue(kWWFoamAmount, 0, 0.2f);
    ILoad iload;
    ASSERT_EQ(object_->Load(&iload), IO_OK);
    // The conversion is checked only after the callbacks have run, as it may wait until the whole
    // scene is loaded.
    iload.RunPostLoadCallbacks();
    EXPECT_EQ(block_->GetInt(kWWSprayEnable, 0) != 0, c.spray);
    EXPECT_EQ(block_->GetInt(kWWFoamEnable, 0) != 0, c.foam);
    EXPECT_EQ(block_->GetInt(kWWBubbleEnable, 0) != 0, c.bubbles);
    // Each new size is the old common size times the scale of its type: 2 x 0.5 = 1 here, then 2 x
    // 0.01 = 0.02 and 2 x 3 = 6.
    EXPECT_FLOAT_EQ(block_->GetFloat(kWWSpraySize, 0), 1.0f);
    EXPECT_FLOAT_EQ(block_->GetFloat(kWWFoamSize, 0), 0.02f);
    EXPECT_FLOAT_EQ(block_->GetFloat(kWWBubbleSize, 0), 6.0f);
    for (const WhitewaterTypeParams& type : kWhitewaterTypeParams) {
        // The types share the single old variation of 0.3, and their amounts return to full.
        EXPECT_FLOAT_EQ(block_->GetFloat(type.amount, 0), 1.0f);
        EXPECT_FLOAT_EQ(block_->GetFloat(type.var, 0), 0.3f);
    }
    EXPECT_EQ(block_->GetInt(kWWMigrated, 0), 1);
    // Once only: a later load leaves the settings alone.
    block_->SetValue(kWWFoamAmount, 0, 0.2f);
    // With the mark now at 1, a second conversion would put the amount back to 1 and lose the 0.2.
    ILoad again;
    object_->Load(&again);
    again.RunPostLoadCallbacks();
    EXPECT_FLOAT_EQ(block_->GetFloat(kWWFoamAmount, 0), 0.2f);
}

INSTANTIATE_TEST_SUITE_P(Kinds, WhitewaterMigration,
                         ::testing::Values(MigrationCase{"all", 0, true, true, true},
                                           MigrationCase{"spray", 1, true, false, false},
                                           MigrationCase{"foam", 2, false, true, false},
                                           MigrationCase{"bubbles", 3, false, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
