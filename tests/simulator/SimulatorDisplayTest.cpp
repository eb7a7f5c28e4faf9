/*
 * Checks what a liquid simulator node shows for a given time: its mesh, vertex colours, material
 * ids, particles, whitewater, domain box and hit tests. A typical test builds a small frame by
 * hand, writes it to a private cache folder, asks the simulator to build its mesh or draw, then
 * reads the mesh or the recorded draw calls. The run session, the ticks per frame and the time
 * slider are shared by the whole process, so SetUp and TearDown put them into a known state around
 * the tests. The output folder and cache name must be set before a frame is written, because the
 * file path is derived from the parameter block.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <ostream>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32/Text.h"
#include "simulator/CacheNaming.h"
#include "simulator/PluginFilePath.h"
#include "simulator/SimDomainTriObject.h"
#include "simulator/SimSession.h"
#include "simulator/SimulationRun.h"
#include "simulator/WhitewaterBubbles.h"
#include "surface/CacheFile.h"
#include "tests/simulator/SimulatorFixture.h"

namespace {

// At 4800 ticks per second, 160 ticks make one frame at 30 frames per second. Times below are
// frame number times kTpf, plus an offset for sub-frame cases.
constexpr int kTpf = 160;  // 30 frames per second

// A quad of two triangles at height z in the middle of the default domain,
// every vertex moving 30 units per second along x.
df::FrameData Quad(float z) {
    // Vertex 0 is (-5, -5, z). The tests read its z to tell which frame is shown and its x to tell
    // whether velocity was applied, so its place in the list matters.
    df::FrameData frame;
    frame.vertices = {{-5, -5, z}, {5, -5, z}, {5, 5, z}, {-5, 5, z}};
    frame.indices = {0, 1, 2, 0, 2, 3};
    frame.vertexVelocities.assign(4, df::Vec3(30, 0, 0));
    return frame;
}

// A modifier-like object between a node and its simulator: the node shows
// this object, whose base object is the simulator.
class WrappingObject : public GeomObject {
public:
    // The reference is made through ReplaceReference, which stores the pointer by way of
    // SetReference. The default initialiser of base_ has already run by then, so it cannot
    // overwrite the stored pointer.
    explicit WrappingObject(Object* base) { ReplaceReference(0, base); }
    Object* FindBaseObject() override { return base_; }
    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int i) override { return i == 0 ? base_ : nullptr; }
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage,
                               BOOL) override {
        return REF_SUCCEED;
    }

protected:
    void SetReference(int i, RefTargetHandle target) override {
        if (i == 0)
            base_ = static_cast<Object*>(target);
    }

private:
    Object* base_ = nullptr;
};

// Fixture for one simulator node with its own cache folder and a viewport that records drawing.
// Smoothing is off by default, so mesh vertices can be compared directly with those written to the
// file.
class SimulatorDisplayTest : public SimulatorTest {
protected:
    void SetUp() override {
        SimulatorTest::SetUp();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id and test name keep test processes running side by side out of each
        // other's folders. Parameterised tests have a slash in their name, which is replaced below
        // so that the name stays a single folder.
        std::string name = "ondrix_display_" + std::to_string(::getpid()) + "_" + info->name();
        std::replace(name.begin(), name.end(), '/', '_');
        folder_ = std::filesystem::temp_directory_path() / name;
        // Process ids get reused, so a folder left by an aborted run could otherwise supply stale
        // frames to tests that expect a missing file.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        node_ = NewSimulatorNode(L"Sim");
        sim_ = SimulatorOfNode(node_);
        block_ = sim_->pblock2;
        const std::wstring output = win32host::Utf8ToWide(folder_.string()) + L"\\";
        block_->SetValue(kSimOutput, 0, output.c_str());
        block_->SetValue(kSimCacheName, 0, L"Liquid");
        block_->SetValue(kSimSmoothMesh, 0, 0);
        block_->SetValue(kSimViscosity, 0, 0.0f);
        // The slider must be at 0 because evaluation on the slider returns the simulator itself,
        // while other times return a separate object.
        GetCOREInterface()->SetTime(0, FALSE);
        viewport_.getGW()->KeepRecords(true);
    }
    void TearDown() override {
        // The session outlives the test and holds a raw pointer to this node, so it is cleared
        // before the base fixture tears the scene down.
        EndLiveFrame();
        // Undoes the broken frame lengths forced by the BrokenFrameLength cases, which would
        // otherwise carry over into later tests in the same process.
        ForceTicksPerFrame(kTpf);
        SimulatorTest::TearDown();
        std::error_code ignored;
        // The error_code overload reports failure through its argument instead of throwing, so a
        // file that cannot be removed does not fail the test.
        std::filesystem::remove_all(folder_, ignored);
    }

    // The path comes from the node and the parameter block as they are now. A failed ASSERT leaves
    // just this helper, not the calling test, which then goes on without the file.
    void WriteFrame(int frame, const df::FrameData& data) {
        const std::wstring path = CacheFramePath(node_, block_, frame);
        ASSERT_TRUE(df::WriteCacheFrame(FileSystemPath(path), data));
    }
    // Publishes `frame` as the latest frame of a run for this node.
    void PublishLiveFrame(int number, const df::FrameData& frame, bool active) {
        QKSimSession& s = SimSession();
        // All the latest-frame fields change under one lock, so a reader taking the same mutex
        // never sees a new frame number paired with an old frame.
        std::lock_guard lock(s.latestMutex);
        s.latestNode = node_;
        s.latestFrameNumber = number;
        // The session gets its own copy of the frame, so the caller may pass a temporary.
        s.latestFrame = std::make_shared<df::FrameData>(frame);
        s.active = active;
    }
    static void EndLiveFrame() {
        QKSimSession& s = SimSession();
        std::lock_guard lock(s.latestMutex);
        s.latestNode = nullptr;
        // Resetting the node, number, frame and active flag together returns the session to having
        // no run.
        s.latestFrameNumber = kNoLatestFrame;
        s.latestFrame.reset();
        s.active = false;
    }
    // The z of the mesh's first vertex, or NaN when no liquid mesh is built.
    float ShownHeight(TimeValue t) {
        // The mesh is rebuilt for t before it is read. NaN compares equal to nothing, so a height
        // check fails when no mesh is built instead of passing on leftover vertices.
        sim_->BuildMesh(t);
        return sim_->meshBuilt ? sim_->mesh.getVert(0).z : std::nanf("");
    }
    // What Display drew, in order.
    std::vector<DrawRecord> Draw(TimeValue t) {
        GraphicsWindow* gw = viewport_.getGW();
        // Clearing first limits the result to this one Display call. The records are returned by
        // value, so a later Draw does not change a list already held.
        gw->ClearRecords();
        sim_->Display(t, node_, &viewport_, 0);
        return gw->Records();
    }

    std::filesystem::path folder_;
    INode* node_ = nullptr;
    QKLiquidSimulator* sim_ = nullptr;
    IParamBlock2* block_ = nullptr;
    ViewExp viewport_;
};

// Compares with a small tolerance because colours are floats and may have been through arithmetic
// on the way to the recorder.
bool SameColor(const Point3& a, const Point3& b) {
    return std::abs(a.x - b.x) < 1e-6f && std::abs(a.y - b.y) < 1e-6f &&
           std::abs(a.z - b.z) < 1e-6f;
}

size_t CountColored(const std::vector<DrawRecord>& records, DrawRecord::Kind kind,
                    const Point3& color) {
    return std::count_if(records.begin(), records.end(), [&](const DrawRecord& r) {
        return r.kind == kind && SameColor(r.color, color);
    });
}

// --- Colours, masks and material ids -------------------------------------

struct ColourCase {
    std::string name;
    // Without mix, the low three bytes are red, green and blue: 0x01FF8000 gives (1, 128/255, 0).
    // With mix, 255 minus a byte weighs a liquid after the first: in 0x00807FFF, 0x80 gives c1
    // 127/255 and 0x7F gives c2 128/255, leaving nothing for c0. 0x00FFFFFF leaves everything to
    // c0.
    std::uint32_t word;
    bool mix;
    Point3 colour;   // map channel 0 of the vertex
    // The first mask is 0 for pure c0 and 1 when c0 has no share. In the half-and-half case the
    // second mask is 128/255, the share of c2, and the third is 0.
    float masks[3];  // map channels 2, 3, 4 (only with mix)
};
// GoogleTest finds this by argument-dependent lookup and prints the case name in failures instead
// of the raw bytes of the struct.
void PrintTo(const ColourCase& c, std::ostream* os) {
    *os << c.name;
}

class DisplayColours : public SimulatorDisplayTest,
                       public ::testing::WithParamInterface<ColourCase> {};

TEST_P(DisplayColours, VertexColourAndMasksFromTheColourWord) {
    const ColourCase& c = GetParam();
    df::FrameData frame = Quad(50);
    // One word per vertex is required: a colour list of another length is ignored, as
    // ColoursOfTheWrongLengthAreIgnored shows.
    frame.vertexColours.assign(4, c.word);
    frame.colourWeights = c.mix;
    WriteFrame(0, frame);
    sim_->BuildMesh(0);
    ASSERT_TRUE(sim_->meshBuilt);
    Mesh& mesh = sim_->mesh;
    // These are assertions, not expectations, because the next lines index into the map vertices
    // and must not run without them.
    ASSERT_TRUE(mesh.mapSupport(0));
    ASSERT_EQ(mesh.getNumMapVerts(0), 4);
    const Point3 colour = mesh.mapVerts(0)[0];
    EXPECT_NEAR(colour.x, c.colour.x, 1e-5f);
    EXPECT_NEAR(colour.y, c.colour.y, 1e-5f);
    EXPECT_NEAR(colour.z, c.colour.z, 1e-5f);
    for (int k = 0; k < 3; ++k) {
        // The mask channels must be absent without mix as well as present with it, so both
        // directions are checked.
        EXPECT_EQ(mesh.mapSupport(2 + k) != FALSE, c.mix) << "channel " << 2 + k;
        if (c.mix) {
            EXPECT_NEAR(mesh.mapVerts(2 + k)[0].x, c.masks[k], 1e-5f) << "channel " << 2 + k;
        }
    }
    // Map faces use the same corner indices as the mesh faces: the second triangle is 0, 2, 3, so
    // its last corner is 3.
    EXPECT_EQ(mesh.mapFaces(0)[1].t[2], 3u);
}

// Default liquid colours: c0 white, c1 (1, 0.3, 0.22), c2 (0.35, 0.85, 0.35).
INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayColours,
    ::testing::Values(
        ColourCase{"PlainColour", 0x01FF8000u, false, {1.0f, 128 / 255.f, 0.0f}, {}},
        ColourCase{"MixedPureLiquidOne", 0x00FFFFFFu, true, {1, 1, 1}, {0, 0, 0}},
        ColourCase{"MixedPureLiquidTwo", 0x0000FFFFu, true, {1.0f, 0.3f, 0.22f}, {1, 0, 0}},
        ColourCase{"MixedHalfTwoHalfThree",
                   0x00000000u | 0x80u << 16 | 0x7Fu << 8 | 0xFFu,
                   true,
                   {127 / 255.f + 0.35f * 128 / 255.f, 0.3f * 127 / 255.f + 0.85f * 128 / 255.f,
                    0.22f * 127 / 255.f + 0.35f * 128 / 255.f},
                   {1.0f, 128 / 255.f, 0.0f}}),
    [](const auto& info) { return info.param.name; });

TEST_F(SimulatorDisplayTest, FaceMaterialIdsFollowTheCornersLiquidIds) {
    df::FrameData frame = Quad(50);
    frame.vertices.push_back({0, 0, 50});
    // Keeps one velocity per vertex after the fifth vertex is added; the empty braces give it no
    // motion.
    frame.vertexVelocities.push_back({});
    // Faces with corner ids 1, 2, 2 and 3, 1, 2.
    frame.indices = {0, 1, 2, 3, 0, 4};
    // The liquid id sits in the top byte of the word. The first face has id 2 on two corners and
    // takes 2. The second has three different ids and takes 3, which is both its first corner's id
    // and its largest.
    frame.vertexColours = {1u << 24, 2u << 24, 2u << 24, 3u << 24, 2u << 24};
    WriteFrame(0, frame);
    sim_->BuildMesh(0);
    ASSERT_EQ(sim_->mesh.getNumFaces(), 2);
    EXPECT_EQ(sim_->mesh.faces[0].getMatID(), 2);
    EXPECT_EQ(sim_->mesh.faces[1].getMatID(), 3);
}

TEST_F(SimulatorDisplayTest, ColoursOfTheWrongLengthAreIgnored) {
    df::FrameData frame = Quad(50);
    // Two words for four vertices. Both carry id 2, so a material id of 0 below proves that the
    // ids are dropped along with the colours.
    frame.vertexColours = {0x02FF0000u, 0x02FF0000u};
    WriteFrame(0, frame);
    sim_->mesh.setMapSupport(0, TRUE);  // left on by an earlier frame
    sim_->BuildMesh(0);
    ASSERT_TRUE(sim_->meshBuilt);
    EXPECT_FALSE(sim_->mesh.mapSupport(0));
    EXPECT_EQ(sim_->mesh.faces[0].getMatID(), 0);
}

// --- Which frame, from where ---------------------------------------------

TEST_F(SimulatorDisplayTest, SubFrameTimesMoveVerticesAlongTheirVelocities) {
    WriteFrame(10, Quad(50));
    WriteFrame(11, Quad(60));
    GetCOREInterface()->SetTime(10 * kTpf, FALSE);
    // Tick 1680 lies halfway between frames 10 and 11. The earlier frame is used and moved
    // forward, so z stays 50 instead of blending towards 60.
    sim_->BuildMesh(10 * kTpf + kTpf / 2);
    ASSERT_TRUE(sim_->meshBuilt);
    // Half a frame at 30 units per second: 0.5 units.
    EXPECT_NEAR(sim_->mesh.getVert(0).x, -4.5f, 1e-5f);
    EXPECT_EQ(sim_->mesh.getVert(0).z, 50.0f);
    EXPECT_EQ(ShownHeight(11 * kTpf), 60.0f) << "a whole frame shows that frame";
    EXPECT_EQ(sim_->mesh.getVert(0).x, -5.0f);

    block_->SetValue(kSimMotionBlurScale, 0, 0.0f);
    sim_->BuildMesh(10 * kTpf + kTpf / 2);
    EXPECT_EQ(sim_->mesh.getVert(0).x, -5.0f) << "motion blur scale 0 keeps the frame's vertices";
}

TEST_F(SimulatorDisplayTest, LiveFrameNearTheShownFrameWinsOverTheCache) {
    for (int f : {10, 20})
        WriteFrame(f, Quad(50));
    // The live quad is at 70 and the cached ones at 50, so the height alone tells the source.
    // Frame 10 is 2 frames from the live one and frame 20 is 8 away.
    PublishLiveFrame(12, Quad(70), true);
    EXPECT_EQ(ShownHeight(10 * kTpf), 70.0f) << "within 5 frames of the run's latest";
    EXPECT_EQ(ShownHeight(20 * kTpf), 50.0f) << "further away: the cache";
    // During a run a frame without a file keeps the last frame on screen.
    EXPECT_EQ(ShownHeight(30 * kTpf), 50.0f);
    // The frame held on screen is 20, the last one asked for that had a file, so the order of the
    // calls above matters.
    EXPECT_EQ(sim_->shownFrame, 20);
    EndLiveFrame();
    EXPECT_TRUE(std::isnan(ShownHeight(30 * kTpf))) << "outside a run: the domain corners";
    EXPECT_EQ(sim_->shownFrame, -999999);
    // Without a liquid mesh the eight corners of the domain box stand in as vertices with no
    // faces.
    EXPECT_EQ(sim_->mesh.getNumVerts(), 8);
    EXPECT_EQ(sim_->mesh.getNumFaces(), 0);
}

TEST_F(SimulatorDisplayTest, FrameIsReadAgainOnlyWhenTheSmoothingKeyChanges) {
    WriteFrame(0, Quad(50));
    EXPECT_EQ(ShownHeight(0), 50.0f);
    // Overwrites the same file with a different height, which makes it visible whether the
    // simulator read the disk again or kept its held frame.
    WriteFrame(0, Quad(40));
    EXPECT_EQ(ShownHeight(0), 50.0f) << "same frame, key and path: the held frame";
    block_->SetValue(kSimSmoothMesh, 0, 1);
    EXPECT_EQ(ShownHeight(0), 40.0f) << "a new smoothing level reads the file again";
    EXPECT_EQ(sim_->smoothingKey, 1);
}

TEST_F(SimulatorDisplayTest, ShowMeshOffLeavesTheBoxButRendersTheMesh) {
    WriteFrame(0, Quad(50));
    block_->SetValue(kSimShowMesh, 0, 0);
    const std::vector<DrawRecord> drawn = Draw(0);
    EXPECT_FALSE(sim_->meshBuilt);
    // The domain box (12 edges) and the cell cube (2 squares, 4 edges) only.
    EXPECT_EQ(drawn.size(), 18u);
    View view;
    // Starts as TRUE so that the FALSE below must have been written by GetRenderMesh. FALSE means
    // the simulator keeps ownership and the caller must not delete the mesh.
    BOOL needDelete = TRUE;
    Mesh* first = sim_->GetRenderMesh(0, node_, view, needDelete);
    EXPECT_EQ(needDelete, FALSE);
    ASSERT_EQ(first->getNumFaces(), 2);
    // A second request while the first mesh is still held must return another mesh, since a
    // renderer may keep using the first.
    Mesh* second = sim_->GetRenderMesh(0, node_, view, needDelete);
    EXPECT_NE(first, second) << "the mesh handed out before stays intact";
    EXPECT_EQ(first->getNumFaces(), 2);
}

// --- Evaluations away from the slider ------------------------------------

TEST_F(SimulatorDisplayTest, SubFrameEvaluationsTakeTurnsInAnEightSlotRing) {
    WriteFrame(0, Quad(50));
    EXPECT_EQ(sim_->Eval(0).obj, sim_) << "on the slider the object itself";
    std::vector<Object*> seen;
    // The times run from 10 to 90 ticks, all inside frame 0 and off the slider. Nine calls are one
    // more than the ring holds.
    for (int k = 1; k <= 9; ++k) {
        ObjectState state = sim_->Eval(k * 10);
        ASSERT_NE(state.obj, sim_);
        // The validity must start at the evaluated time itself, so a result for one sub-frame time
        // is not taken as valid for an earlier one.
        EXPECT_EQ(state.obj->ChannelValidity(k * 10, GEOM_CHAN_NUM).Start(), k * 10);
        seen.push_back(state.obj);
    }
    EXPECT_EQ(seen[8], seen[0]) << "the ninth reuses the first";
    // Sorting loses the call order, so the comparison of the ninth with the first comes before it.
    // Nine pointers with one repeat leave eight distinct ones.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::unique(seen.begin(), seen.end()) - seen.begin(), 8);
}

// --- Viewport drawing ----------------------------------------------------

struct StrideCase {
    std::string name;
    int particles;
    // The counts fit a whole-number stride of particles / 30000, at least 1. 30001 gives stride 1
    // and draws them all, 60000 gives 2 and draws 30000, and 90001 gives 3 and draws 30001, as the
    // last partial step still draws one.
    int drawnParticles;
};
void PrintTo(const StrideCase& c, std::ostream* os) {
    *os << c.name;
}

class DisplayStrides : public SimulatorDisplayTest,
                       public ::testing::WithParamInterface<StrideCase> {};

TEST_P(DisplayStrides, ParticlesAreThinnedToAboutThirtyThousand) {
    const StrideCase& c = GetParam();
    df::FrameData frame = Quad(50);
    for (int i = 0; i < c.particles; ++i)
        frame.particlePositions.push_back({float(i % 50), 0, 10});
    WriteFrame(0, frame);
    block_->SetValue(kSimShowParticles, 0, 1);
    const std::vector<DrawRecord> drawn = Draw(0);
    // A particle is drawn as two segments, hence the factor of 2.
    EXPECT_EQ(CountColored(drawn, DrawRecord::kSegment, Point3(0.15f, 0.7f, 1.0f)),
              size_t(2 * c.drawnParticles));
}

INSTANTIATE_TEST_SUITE_P(Cases, DisplayStrides,
                         ::testing::Values(StrideCase{"Few", 7, 7},
                                           StrideCase{"AtTheLimit", 30000, 30000},
                                           StrideCase{"JustOver", 30001, 30001},
                                           StrideCase{"Double", 60000, 30000},
                                           StrideCase{"TripleAndOne", 90001, 30001}),
                         [](const auto& info) { return info.param.name; });

TEST_F(SimulatorDisplayTest, WhitewaterIsDrawnByType) {
    df::FrameData frame = Quad(50);
    // One particle of each type, plus the value 7 that stands for no known type, so the segment
    // counts below show how many lines a type gets: three for a bubble and one for foam.
    for (std::uint8_t type : {std::uint8_t(df::kBubble), std::uint8_t(df::kFoam),
                              std::uint8_t(df::kSpray), std::uint8_t(7)}) {
        df::WhitewaterParticle w;
        w.position = {1, 2, 3};
        w.type = type;
        frame.whitewater.push_back(w);
    }
    WriteFrame(0, frame);
    block_->SetValue(kSimShowWhitewater, 0, 1);
    block_->SetValue(kSimCellSize, 0, 2.0f);
    const std::vector<DrawRecord> drawn = Draw(0);
    EXPECT_EQ(CountColored(drawn, DrawRecord::kSegment, Point3(0.2f, 0.65f, 1.0f)), 3u);
    EXPECT_EQ(CountColored(drawn, DrawRecord::kSegment, Point3(0.8f, 0.96f, 1.0f)), 1u);
    EXPECT_EQ(CountColored(drawn, DrawRecord::kSegment, Point3(1, 1, 1)), 2u)
        << "spray and unknown types";
    const auto foam = std::find_if(drawn.begin(), drawn.end(), [](const DrawRecord& r) {
        return r.kind == DrawRecord::kSegment && SameColor(r.color, Point3(0.8f, 0.96f, 1.0f));
    });
    // Guards the dereference below, which would be invalid if no foam segment was found.
    ASSERT_NE(foam, drawn.end());
    // The foam line is 2 * 0.6 * 0.7 = 0.84 units long.
    EXPECT_NEAR(foam->points[1].x - foam->points[0].x, 2 * 0.6f * 0.7f, 1e-5f);
}

TEST_F(SimulatorDisplayTest, BoxAndCellCubeColoursFollowTheSelection) {
    ForceValue(block_, kSimCellSize, 0.01f);
    std::vector<DrawRecord> drawn = Draw(0);
    // No cache file is written here, so the box and the cell cube are what gets drawn: 12 box
    // edges, then 2 squares and 4 connecting edges for the cube.
    EXPECT_EQ(CountColored(drawn, DrawRecord::kPolyline, Point3(0.2f, 0.75f, 1.0f)), 12u);
    EXPECT_EQ(CountColored(drawn, DrawRecord::kPolyline, Point3(1.0f, 0.65f, 0.1f)), 6u);
    // A closed square repeats its first point and so has five points, which sets it apart from the
    // two-point edges.
    const auto square = std::find_if(drawn.begin(), drawn.end(),
                                     [](const DrawRecord& r) { return r.points.size() == 5; });
    ASSERT_NE(square, drawn.end());
    // A cell size of 0.01 would make the cube too small to see, so its side is held at 0.05.
    EXPECT_NEAR(square->points[1].x - square->points[0].x, 0.05f, 1e-6f) << "at least 0.05";
    // Without the depth buffer flag the cube is drawn without a depth test, so it shows through
    // the liquid.
    EXPECT_FALSE(square->rndLimits & GW_Z_BUFFER);
    GetCOREInterface()->SelectNode(node_);
    drawn = Draw(0);
    // The second draw is needed because the colour is picked at display time: selecting the node
    // turns the box edges white.
    EXPECT_EQ(CountColored(drawn, DrawRecord::kPolyline, Point3(1, 1, 1)), 12u);
}

// The frame of a display at a time must never divide by the frame length.
class BrokenFrameLength : public SimulatorDisplayTest, public ::testing::WithParamInterface<int> {};

TEST_P(BrokenFrameLength, ShowsFrameZero) {
    df::FrameData frame = Quad(50);
    frame.particlePositions = {{1, 1, 1}};
    WriteFrame(0, frame);
    // Frame 3 is what time 3 * kTpf would show at the normal frame length. Its height of 60 and
    // its lack of particles make it distinct from frame 0.
    WriteFrame(3, Quad(60));
    block_->SetValue(kSimShowParticles, 0, 1);
    ForceTicksPerFrame(GetParam());
    const std::vector<DrawRecord> drawn = Draw(3 * kTpf);
    // Two segments are the one particle of frame 0, so particles follow the same fallback as the
    // mesh.
    EXPECT_EQ(CountColored(drawn, DrawRecord::kSegment, Point3(0.15f, 0.7f, 1.0f)), 2u);
    EXPECT_EQ(ShownHeight(3 * kTpf + 7), 50.0f);
    EXPECT_EQ(sim_->mesh.getVert(0).x, -5.0f) << "no sub-frame motion";
}

INSTANTIATE_TEST_SUITE_P(Cases, BrokenFrameLength, ::testing::Values(0, -160),
                         [](const auto& info) {
                             // GoogleTest allows letters, digits and underscores in case names, so
                             // the minus sign is spelled out: -160 becomes Minus160Ticks.
                             return info.param < 0 ? "Minus" + std::to_string(-info.param) + "Ticks"
                                                   : std::to_string(info.param) + "Ticks";
                         });

TEST_F(SimulatorDisplayTest, ViewportCallbackDrawsOnlySimulatorsUnderModifiers) {
    ViewportDisplayCallback* callback = GetSimBoxViewportCallback();
    ASSERT_NE(callback, nullptr);
    // Both nodes now lead to the same simulator, one directly and one through the wrapper. Drawing
    // both would give 24 edges instead of 12.
    INode* bent = GetCOREInterface()->CreateObjectNode(new WrappingObject(sim_), L"Bent");
    GraphicsWindow* gw = viewport_.getGW();
    gw->ClearRecords();
    callback->Display(0, &viewport_, 0);
    // Only the node under the modifier: the direct node draws its own box.
    ASSERT_EQ(gw->Records().size(), 12u);
    // The box must be placed by the wrapped node's own transform, not by that of the direct node
    // sharing the simulator.
    EXPECT_TRUE(gw->Records()[0].transform == bent->GetObjectTM(0));
    EXPECT_TRUE(SameColor(gw->Records()[0].color, Point3(0.2f, 0.75f, 1.0f)));
    RECT rect;
    callback->GetViewportRect(0, &viewport_, &rect);
    EXPECT_EQ(rect.right, gw->getWinSizeX());
    // A viewport that is no longer alive has no usable window size, so the callback reports a
    // large fixed rectangle instead.
    viewport_.SetAlive(false);
    callback->GetViewportRect(0, &viewport_, &rect);
    EXPECT_EQ(rect.right, 4096);
}

TEST_F(SimulatorDisplayTest, HitTestFindsTheDomainBoxAndHonoursTheSelectionFilter) {
    // With an identity view of 640 by 480 at scale 1, the world origin falls on pixel (320, 240)
    // and screen rows grow downwards, so y = -50 lands on row 290. The second point is the middle
    // of the box, away from its edges.
    viewport_.SetView(Matrix3(), 640, 480, 1.0f);
    // The box edge from (-50, -50) to (50, -50) seen from above, at screen
    // row 240 + 50.
    IPoint2 onEdge(320, 290), away(320, 240);
    EXPECT_EQ(sim_->HitTest(0, node_, POINT_RGN, TRUE, 0, &onEdge, &viewport_), 1);
    EXPECT_EQ(sim_->HitTest(0, node_, POINT_RGN, TRUE, 0, &away, &viewport_), 0);
    // The node is not yet selected, so a selected-only test must miss even on the edge. After
    // selection the unselected-only test must miss in the same way.
    EXPECT_EQ(sim_->HitTest(0, node_, POINT_RGN, TRUE, HIT_SELONLY, &onEdge, &viewport_), 0);
    GetCOREInterface()->SelectNode(node_);
    EXPECT_EQ(sim_->HitTest(0, node_, POINT_RGN, TRUE, HIT_UNSELONLY, &onEdge, &viewport_), 0);

    // The converted object carries the domain size with it, half width 50 and height 100, so it
    // can hit test and report bounds for the box by itself. The test owns it and releases it at
    // the end.
    auto* converted = static_cast<QKSimDomainTriObject*>(sim_->ConvertToType(0, triObjectClassID));
    ASSERT_NE(converted, nullptr);
    EXPECT_EQ(converted->hx, 50.0f);
    EXPECT_EQ(converted->Z, 100.0f);
    EXPECT_EQ(converted->HitTest(0, node_, POINT_RGN, TRUE, 0, &onEdge, &viewport_), 1);
    Box3 box;
    converted->GetLocalBoundBox(0, node_, &viewport_, box);
    EXPECT_EQ(box.pmax.z, 100.0f);
    converted->DeleteThis();
}

// --- Bubbles of a cached frame -------------------------------------------

TEST_F(SimulatorDisplayTest, BubblesFitUnderTheCachedSurfaceAndInsideTheWalls) {
    // A wall of liquid at x = 0 facing +x, one unit between vertices.
    df::FrameData surface;
    for (int j = 0; j < 9; ++j)
        for (int i = 0; i < 9; ++i) {
            // The grid covers y from -4 to 4 and z from 20 to 28, well above the floor, so the
            // third bubble near z = 0 is affected by the walls alone.
            surface.vertices.push_back({0, float(i) - 4, float(j) + 20});
            surface.normals.push_back({1, 0, 0});
        }
    for (uint32_t j = 0; j < 8; ++j)
        for (uint32_t i = 0; i < 8; ++i) {
            // a is a grid vertex and c the one directly above it, nine further on because a row
            // has nine vertices. The 8 by 8 cells give 128 triangles.
            const uint32_t a = j * 9 + i, c = a + 9;
            surface.indices.insert(surface.indices.end(), {a, c + 1, a + 1, c + 1, a, c});
        }
    WriteFrame(4, surface);
    auto bubble = [](df::Vec3 p) {
        df::WhitewaterParticle w;
        w.position = p;
        w.type = df::kBubble;
        return w;
    };
    std::vector<df::WhitewaterParticle> records = {
        bubble({0.5f, 0.05f, 24.05f}), bubble({-2.0f, 0.05f, 24.05f}), bubble({0.0f, 0.0f, 0.1f})};
    // The last argument holds one radius per bubble. The first bubble starts 0.5 outside the
    // surface and ends one radius inside, at x = -0.2. The second is already 2 units deep, and the
    // third is lifted from z = 0.1 to one radius above the floor.
    FitBubblesToCachedSurface(node_, block_, 4, 0, records, {0.2f, 0.2f, 0.2f});
    EXPECT_NEAR(records[0].position.x, -0.2f, 1e-4f) << "above: moved under";
    EXPECT_EQ(records[1].position.x, -2.0f) << "below: stays";
    EXPECT_NEAR(records[2].position.z, 0.2f, 1e-6f) << "the closed floor holds it";

    records = {bubble({0.0f, 0.0f, 0.1f})};
    // Frame 5 was never written, so there is no surface to fit against, yet the bubble must still
    // be kept one radius off the floor.
    FitBubblesToCachedSurface(node_, block_, 5, 0, records, {0.2f});
    EXPECT_NEAR(records[0].position.z, 0.2f, 1e-6f) << "no cache file: the walls still hold";
}

}  // namespace
