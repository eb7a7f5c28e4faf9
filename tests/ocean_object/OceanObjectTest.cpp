/*
 * Exercises an ocean object through the host's core interface and checks what lands in its
 * parameter block, node and meshes. The fixture puts units, frame rate, timeline and scene into a
 * known state, and its helpers create an ocean through the class descriptor, alone or in a node.
 * Tests then change parameters, the node or the timeline, trigger a load, notification or build,
 * and read the result back. Units and timeline are shared by the whole process, so a test that
 * needs other values sets them before it creates its ocean.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <system_error>
#include <thread>

#include "ocean/OceanObject.h"
#include "ocean/OceanParamBlock.h"
#include "resources/Module.h"

// The ocean object in a scene: a new ocean and a legacy file's units, the
// wake frame range, the boat pick, the viewport and render meshes.

namespace {

class OceanObjectTest : public ::testing::Test {
protected:
    // Runs once per suite. OceanMigrationTest inherits it and is a suite of its own, so both calls
    // below can happen twice in one process.
    static void SetUpTestSuite() {
        // The handle is just a distinct non-null address. Static storage keeps it valid after this
        // function returns.
        static int fakeModule;
        AttachPluginModule(reinterpret_cast<HINSTANCE>(&fakeModule));
        ClassDirectory::Get().Add(GetOceanDesc());
    }
    void SetUp() override {
        GetCOREInterface()->ResetScene();
        // The units are saved before they are overwritten, so TearDown can put them back.
        GetSystemUnitInfo(&unitType_, &unitScale_);
        SetSystemUnitInfo(UNITS_CENTIMETERS, 1.f);
        SetFrameRate(30);
        SetTicksPerFrame(160);
        // Intervals are in ticks: at 160 ticks a frame, frame 100 is tick 16000.
        GetCOREInterface()->SetAnimRange(Interval(0, 100 * 160));
    }
    // The migration cases may leave the scene in metres, so the saved units go back here. Frame
    // rate and timeline need no restoring, because SetUp sets them afresh.
    void TearDown() override {
        GetCOREInterface()->ResetScene();
        SetSystemUnitInfo(unitType_, unitScale_);
    }

    // The cast is unchecked and relies on the descriptor creating this class. A test that puts the
    // ocean in no node has to end with DeleteThis.
    static QKOceanObject* NewOcean(bool loading = false) {
        return static_cast<QKOceanObject*>(GetOceanDesc()->Create(loading ? TRUE : FALSE));
    }
    // A small ocean in a node, quick to build at full detail.
    static INode* NewOceanNode(QKOceanObject*& ocean, int segments = 16, int rings = 16) {
        // The ocean comes back through the reference and its node as the return value. Detail is
        // set before the node exists, so nothing is built at the default size first.
        ocean = NewOcean();
        ocean->pblock2->SetValue(df::kOceanAngularSegs, 0, segments);
        ocean->pblock2->SetValue(df::kOceanRadialRings, 0, rings);
        return GetCOREInterface()->CreateObjectNode(ocean, L"Ocean");
    }

    int unitType_ = UNITS_CENTIMETERS;
    float unitScale_ = 1.f;
};

// What a block holds after it was migrated.
struct Migrated {
    float waveHeight;
    float waveLength;
    float wakeSize;
    float sprayHeight;
};

// The values fill Migrated by position. All four are floats, so a swapped pair would still compile
// and the order has to follow the struct.
Migrated ReadMigrated(IParamBlock2* b) {
    return {b->GetFloat(df::kOceanWaveHeight, 0), b->GetFloat(df::kOceanWaveLength, 0),
            b->GetFloat(df::kOceanWakeSize, 0), b->GetFloat(df::kOceanSprayHeight, 0)};
}

// One table row: legacy inputs in metres, then the expected results in scene units. A new ocean
// ignores the inputs, so they are 0 there. Wave height has no column because the test computes it.
struct MigrationCase {
    const char* name;
    int unitType;
    bool loaded;  // a legacy file, migrated after loading; else a new ocean
    float amplitude;
    float waveLengthMetres;
    float wakeSizeMetres;
    float sprayHeightMetres;
    float waveLength;
    float wakeSize;
    float sprayHeight;
};

// GoogleTest finds this through the argument's namespace, so it has to stay beside MigrationCase.
// Without it a failing case prints as raw bytes.
void PrintTo(const MigrationCase& c, std::ostream* os) {
    *os << c.name;
}

// The fixture already derives from Test, so just the parameter interface is added. TestWithParam
// would bring in a second Test base.
class OceanMigrationTest : public OceanObjectTest,
                           public ::testing::WithParamInterface<MigrationCase> {};

TEST_P(OceanMigrationTest, LegacyMetresBecomeSceneUnitsOnce) {
    const MigrationCase& c = GetParam();
    // Units come first, because a new ocean's defaults are expected in them as soon as it is
    // created.
    SetSystemUnitInfo(c.unitType, 1.f);
    const float unitsPerMetre = c.unitType == UNITS_METERS ? 1.f : 100.f;
    QKOceanObject* ocean = NewOcean(c.loaded);
    IParamBlock2* b = ocean->pblock2;
    ASSERT_NE(b, nullptr);
    // A new ocean's height is 0.8577 m, which is 85.77 in a centimetre scene.
    float expectedHeight = 0.8577f * unitsPerMetre;
    if (c.loaded) {
        b->SetValue(df::kOceanAmplitudeLegacy, 0, c.amplitude);
        b->SetValue(df::kOceanWaveLengthMetresLegacy, 0, c.waveLengthMetres);
        b->SetValue(df::kOceanWakeSizeMetresLegacy, 0, c.wakeSizeMetres);
        b->SetValue(df::kOceanSprayHeightMetresLegacy, 0, c.sprayHeightMetres);
        // Writing legacy values does not migrate by itself; the flag stays clear until the load.
        EXPECT_EQ(b->GetInt(df::kOceanUnitsMigrated, 0), 0);
        // Four times the legacy spectrum's RMS height at its amplitude.
        const df::OceanSpectrumParams legacy = GetOceanSpectrumParams(b, 0);
        expectedHeight = unitsPerMetre * 4.f * df::GetCachedOceanRmsHeight(legacy) * c.amplitude;
        ILoad iload;
        ASSERT_EQ(ocean->Load(&iload), IO_OK);
        // Callbacks registered during Load run here, so the checks below see the block after both
        // steps.
        iload.RunPostLoadCallbacks();
    }
    EXPECT_NE(b->GetInt(df::kOceanUnitsMigrated, 0), 0);
    const Migrated m = ReadMigrated(b);
    // The tolerance is relative: 85.77 allows about 0.0086. With zero amplitude both height and
    // tolerance are 0, so the match must be exact.
    EXPECT_NEAR(m.waveHeight, expectedHeight, 1e-4f * expectedHeight);
    EXPECT_FLOAT_EQ(m.waveLength, c.waveLength);
    EXPECT_FLOAT_EQ(m.wakeSize, c.wakeSize);
    EXPECT_FLOAT_EQ(m.sprayHeight, c.sprayHeight);

    // A second load of the migrated block changes nothing.
    b->SetValue(df::kOceanWakeSizeMetresLegacy, 0, 999.f);
    ILoad again;
    ocean->Load(&again);
    again.RunPostLoadCallbacks();
    // Converted again, 999 m would give 99900 in centimetres or 999 in metres, and neither is a
    // size in the table.
    EXPECT_FLOAT_EQ(ReadMigrated(b).wakeSize, c.wakeSize);
    ocean->DeleteThis();
}

// In centimetres the legacy 2 m, 50 m and 3 m become 200, 5000 and 300. A 0.5 m wave length
// becomes 0 rather than 50, and in a metre scene the numbers carry over unchanged. The names
// become test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Table, OceanMigrationTest,
    ::testing::Values(
        MigrationCase{"NewOceanInCentimetres", UNITS_CENTIMETERS, false, 0, 0, 0, 0, 0, 10000, 150},
        MigrationCase{"NewOceanInMetres", UNITS_METERS, false, 0, 0, 0, 0, 0, 100, 1.5f},
        MigrationCase{"LegacyFile", UNITS_CENTIMETERS, true, 0.2f, 2.f, 50.f, 3.f, 200, 5000, 300},
        MigrationCase{"LegacyShortWaveLengthIsNone", UNITS_CENTIMETERS, true, 0.2f, 0.5f, 100.f,
                      1.5f, 0, 10000, 150},
        MigrationCase{"LegacyFlatInMetres", UNITS_METERS, true, 0.f, 40.f, 20.f, 0.1f, 40, 20,
                      0.1f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OceanObjectTest, FrameRangeComesFromTheTimelineOnceAndIsNeverReversed) {
    GetCOREInterface()->SetAnimRange(Interval(10 * 160, 50 * 160));
    QKOceanObject* ocean = nullptr;
    NewOceanNode(ocean);
    IParamBlock2* b = ocean->pblock2;
    EXPECT_EQ(b->GetInt(df::kOceanStartFrame, 0), 10);
    EXPECT_EQ(b->GetInt(df::kOceanEndFrame, 0), 50);
    EXPECT_NE(b->GetInt(df::kOceanRangeSet, 0), 0);

    // A file open leaves a set range alone but fills an unset one.
    QKOceanObject* loaded = NewOcean(true);
    // This ocean is made while the timeline still reads 10 to 50. Finding -20 to 30 later shows
    // that its range was taken at the file-open notification, not at creation.
    GetCOREInterface()->CreateObjectNode(loaded, L"Loaded");
    GetCOREInterface()->SetAnimRange(Interval(-20 * 160, 30 * 160));
    BroadcastNotification(NOTIFY_FILE_POST_OPEN);
    EXPECT_EQ(b->GetInt(df::kOceanStartFrame, 0), 10);
    EXPECT_EQ(loaded->pblock2->GetInt(df::kOceanStartFrame, 0), -20);
    EXPECT_EQ(loaded->pblock2->GetInt(df::kOceanEndFrame, 0), 30);

    b->SetValue(df::kOceanStartFrame, 0, 50);
    b->SetValue(df::kOceanEndFrame, 0, 10);
    int start = 0, end = 0;
    // The block holds 50 to 10, and the function returns the two in ascending order.
    GetOceanFrameRange(b, start, end);
    EXPECT_EQ(start, 10);
    EXPECT_EQ(end, 50);
    // Without a set range: the timeline's, in order.
    GetOceanFrameRange(nullptr, start, end);
    EXPECT_EQ(start, -20);
    EXPECT_EQ(end, 30);
}

TEST_F(OceanObjectTest, LiveOceansAreRegisteredUntilDeleted) {
    QKOceanObject* ocean = NewOcean();
    // Counting, rather than finding, also catches an ocean registered twice.
    EXPECT_EQ(std::count(LiveOceanRegistry.begin(), LiveOceanRegistry.end(), ocean), 1);
    ocean->DeleteThis();
    EXPECT_EQ(std::count(LiveOceanRegistry.begin(), LiveOceanRegistry.end(), ocean), 0);
}

// A hull of the given size in scene units, at a position.
INode* NewBoat(float length, float width, Point3 position) {
    TriObject* hull = CreateNewTriObject();
    // Two opposite corners are enough for a bounding box of length x width x 100, centred on the
    // pivot in x and y.
    hull->mesh.setNumVerts(2);
    hull->mesh.setVert(0, Point3(-0.5f * length, -0.5f * width, 0.f));
    hull->mesh.setVert(1, Point3(0.5f * length, 0.5f * width, 100.f));
    INode* boat = GetCOREInterface()->CreateObjectNode(hull, L"Boat");
    Matrix3 tm(true);
    tm.SetTrans(position);
    boat->SetNodeTM(0, tm);
    return boat;
}

TEST_F(OceanObjectTest, PickingABoatCentresAndSizesTheOcean) {
    QKOceanObject* ocean = nullptr;
    INode* node = NewOceanNode(ocean);
    Matrix3 tm(true);
    tm.SetTrans(Point3(0, 0, 25));
    node->SetNodeTM(0, tm);
    IParamBlock2* b = ocean->pblock2;

    // The ocean's own node moves nothing.
    b->SetValue(df::kOceanBoatNode, 0, node);
    EXPECT_EQ(node->GetNodeTM(0).GetTrans(), Point3(0, 0, 25));
    EXPECT_FLOAT_EQ(b->GetFloat(df::kOceanDetailRadius, 0), 5000.f);

    // A 10 m hull: boat scale 1/3.
    INode* boat = NewBoat(1000, 300, Point3(700, -400, 90));
    b->SetValue(df::kOceanBoatNode, 0, boat);
    // X and Y come from the boat, while Z keeps the ocean's 25 instead of the boat's 90.
    EXPECT_EQ(node->GetNodeTM(0).GetTrans(), Point3(700, -400, 25));
    // 1000 units at 0.01 m each are 10 m. The radius becomes 50 / 3 = 16.67 m, or about 1667
    // units, while the outer radius below is 900 m without that third.
    EXPECT_NEAR(b->GetFloat(df::kOceanDetailRadius, 0), 50.f / 3.f / 0.01f, 0.05f);
    EXPECT_NEAR(b->GetFloat(df::kOceanOuterRadius, 0), 900.f / 0.01f, 0.5f);
}

TEST_F(OceanObjectTest, TheViewportShowsReducedDetailCentredOnTheNode) {
    QKOceanObject* ocean = nullptr;
    INode* node = NewOceanNode(ocean, 1000, 500);
    Matrix3 tm(true);
    tm.SetTrans(Point3(300, 200, 0));
    node->SetNodeTM(0, tm);
    ocean->Eval(0);
    // Viewport detail 0.1: N = 100, J = 20.
    EXPECT_EQ(ocean->mesh.getNumVerts(), 101 * 101 + 4 * 100 * 20);
    // Two triangles a quad: 100 x 100 in the grid and 4 x 100 x 20 in the rings around it make
    // 36000.
    EXPECT_EQ(ocean->mesh.getNumFaces(), 2 * (100 * 100 + 4 * 100 * 20));
    EXPECT_TRUE(ocean->mesh.mapSupport(0));
    EXPECT_TRUE(ocean->mesh.mapSupport(1));
    EXPECT_EQ(ocean->viewportKey.segments, 100);
    // In the ocean's own space the grid is centred on the pivot.
    const Box3 box = ocean->mesh.getBoundingBox();
    EXPECT_NEAR(0.5f * (box.pmin.x + box.pmax.x), 0.f, 2000.f);
    EXPECT_GT(box.pmax.x, 85000.f);
    // Two builds at one time are identical.
    const std::vector<Point3> first = ocean->mesh.verts;
    // The build refills the same mesh, so the comparison needs the copy taken above.
    ocean->BuildMesh(0);
    EXPECT_EQ(ocean->mesh.verts, first);
}

TEST_F(OceanObjectTest, RenderMeshesAreUsedInTurn) {
    QKOceanObject* ocean = nullptr;
    INode* node = NewOceanNode(ocean);
    View view;
    // The index advances before use, so the first call gets mesh 1 and the fourth wraps to 0. No
    // render has begun here, so the fifth call may reuse mesh 1.
    const int expected[] = {1, 2, 3, 0, 1};
    for (int call = 0; call < 5; ++call) {
        // Starting from TRUE makes a call that leaves the flag untouched fail.
        BOOL needDelete = TRUE;
        Mesh* mesh = ocean->GetRenderMesh(0, node, view, needDelete);
        EXPECT_FALSE(needDelete);
        EXPECT_EQ(mesh, &ocean->renderMeshes[expected[call]]) << "call " << call;
    }
    // Full detail: N = 16, J = lround(16 x 0.4) = 6.
    EXPECT_EQ(ocean->renderMeshes[1].getNumVerts(), 17 * 17 + 4 * 16 * 6);
}

TEST_F(OceanObjectTest, ARendererHoldingEveryRingMeshGetsAFreshOne) {
    QKOceanObject* ocean = nullptr;
    INode* node = NewOceanNode(ocean);
    View view;
    ocean->RenderBegin(0);
    std::vector<Mesh*> held;
    for (int call = 0; call < 4; ++call) {
        BOOL needDelete = TRUE;
        held.push_back(ocean->GetRenderMesh(0, node, view, needDelete));
        EXPECT_FALSE(needDelete);
    }
    // A copy, since the pointer alone would show later overwriting on both sides of the
    // comparison.
    const std::vector<Point3> firstSample = held[0]->verts;
    BOOL needDelete = FALSE;
    // Tick 400 is frame 2.5, a different time from the held meshes, so writing into one of them
    // would be likely to show.
    Mesh* fresh = ocean->GetRenderMesh(400, node, view, needDelete);
    EXPECT_TRUE(needDelete);
    for (int i = 0; i < kOceanRenderMeshes; ++i) {
        EXPECT_NE(fresh, &ocean->renderMeshes[i]);
    }
    EXPECT_EQ(fresh->getNumVerts(), held[0]->getNumVerts());
    // What the renderer still reads is untouched.
    EXPECT_EQ(held[0]->verts, firstSample);
    // needDelete was TRUE, so the caller owns this mesh.
    delete fresh;

    // A new render frame frees the ring again.
    BroadcastNotification(NOTIFY_PRE_RENDERFRAME);
    // The flag is still TRUE from the fifth call, so the FALSE below has to be written by this
    // one. The four ring calls ended on mesh 0, which makes 1 the next.
    Mesh* next = ocean->GetRenderMesh(400, node, view, needDelete);
    EXPECT_FALSE(needDelete);
    EXPECT_EQ(next, &ocean->renderMeshes[1]);
    ocean->RenderEnd(0);
}

TEST_F(OceanObjectTest, ConvertingWhileRenderingGivesFullDetail) {
    QKOceanObject* ocean = nullptr;
    NewOceanNode(ocean, 100, 100);
    Object* viewport = ocean->ConvertToType(0, triObjectClassID);
    ocean->RenderBegin(0);
    Object* render = ocean->ConvertToType(0, triObjectClassID);
    // Rendering ends before the assertions, because a failed ASSERT returns at once and would skip
    // it.
    ocean->RenderEnd(0);
    ASSERT_NE(viewport, nullptr);
    ASSERT_NE(render, nullptr);
    // The viewport's tenth gives N = 10 and J = 4, so 121 + 160 = 281 vertices. Rendering keeps N
    // = 100 and J = 40, so 10201 + 16000 = 26201.
    EXPECT_EQ(static_cast<TriObject*>(viewport)->mesh.getNumVerts(), 11 * 11 + 4 * 10 * 4);
    EXPECT_EQ(static_cast<TriObject*>(render)->mesh.getNumVerts(), 101 * 101 + 4 * 100 * 40);
    viewport->DeleteThis();
    render->DeleteThis();
}

// Builds a full-detail mesh with the given thread options.
Mesh BuildWith(QKOceanObject* ocean, const df::OceanChunkOptions& options, bool& built) {
    // The options stay on the ocean after the build, so a later build uses them unless it sets its
    // own.
    ocean->chunkOptions = options;
    Mesh mesh;
    OceanTopologyKey key;
    // The lock is taken here because BuildOceanMesh is called directly, and it is held for the
    // whole build.
    std::lock_guard<std::mutex> lock(ocean->meshMutex);
    built = BuildOceanMesh(ocean, 4321, mesh, true, key);
    return mesh;
}

// Floats are compared exactly, with no tolerance, since splitting the work must not change a
// single value. Map vertices are raw arrays, so they are copied into vectors to compare contents
// instead of pointers.
void ExpectSameMesh(Mesh& a, Mesh& b) {
    ASSERT_EQ(a.getNumVerts(), b.getNumVerts());
    EXPECT_EQ(a.verts, b.verts);
    for (int channel : {0, 1}) {
        ASSERT_EQ(a.getNumMapVerts(channel), b.getNumMapVerts(channel));
        EXPECT_EQ(std::vector<UVVert>(a.mapVerts(channel),
                                      a.mapVerts(channel) + a.getNumMapVerts(channel)),
                  std::vector<UVVert>(b.mapVerts(channel),
                                      b.mapVerts(channel) + b.getNumMapVerts(channel)));
    }
}

TEST_F(OceanObjectTest, OneThreadAndSixteenBuildTheSameMesh) {
    QKOceanObject* ocean = nullptr;
    NewOceanNode(ocean, 96, 60);
    ocean->pblock2->SetValue(df::kOceanCrestFoam, 0, 1.5f);
    bool built = false;
    Mesh one = BuildWith(ocean, {1, nullptr}, built);
    ASSERT_TRUE(built);
    Mesh many = BuildWith(ocean, {16, nullptr}, built);
    ASSERT_TRUE(built);
    ExpectSameMesh(one, many);

    // Threads that cannot start leave their chunks to the building thread.
    std::atomic<int> starts{0};
    df::OceanChunkOptions failing{16, [&starts](std::function<void()> body) {
                                      // fetch_add returns the count before this start, so the
                                      // third, sixth and ninth starts throw, and so on.
                                      // std::system_error is what std::thread itself throws when
                                      // it cannot start.
                                      if (starts.fetch_add(1) % 3 == 2) {
                                          throw std::system_error(std::make_error_code(
                                              std::errc::resource_unavailable_try_again));
                                      }
                                      return std::thread(std::move(body));
                                  }};
    Mesh partial = BuildWith(ocean, failing, built);
    EXPECT_TRUE(built);
    ExpectSameMesh(one, partial);
}

}  // namespace
