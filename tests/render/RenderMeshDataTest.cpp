/*
 * Checks what BuildRenderMeshData makes of a simulated frame: which channels the start and end
 * voxels get, which faces survive, and how colours, material ids and motion come out. A
 * df::FrameData comes from QuadFrame, GridFrame or by hand, is altered to suit the case, built
 * into a QKSimMeshInterface and read back through its voxels, arrays and boxes. Where a rule has
 * variants, a table of case structs feeds a parameterised fixture. Tests that measure motion set
 * the ticks per frame first, because the displacement depends on that global setting.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/max/Interface.h"
#include "render/RenderMeshData.h"
#include "tests/render/RenderFrames.h"

using VUtils::MeshChannel;
using VUtils::MeshVoxel;

namespace {

// The defaulted equality lets whole vectors be compared, so a channel that is missing, extra or
// out of place fails the same check as one with a wrong type.
struct ChannelShape {
    int id, dep, type;
    bool operator==(const ChannelShape&) const = default;
};

std::vector<ChannelShape> Shapes(const MeshVoxel& voxel) {
    std::vector<ChannelShape> out;
    for (int i = 0; i < voxel.numChannels(); ++i)
        out.push_back(
            {voxel.channel(i).channelID, voxel.channel(i).depChannelID, voxel.channel(i).type});
    return out;
}

// Serves the failure message alone; the comparison itself works on the structs. kBase reads as
// "0/0/1 1/0/2 4/1/1 6/0/4 ".
std::string ShapeText(const std::vector<ChannelShape>& shapes) {
    std::string s;
    for (const ChannelShape& c : shapes)
        s +=
            std::to_string(c.id) + "/" + std::to_string(c.dep) + "/" + std::to_string(c.type) + " ";
    return s;
}

// The expected list is the full layout in order, not the difference from kBase.
struct LayoutCase {
    const char* name;
    bool colours;
    bool mix;
    bool velocities;
    float motionScale;
    std::vector<ChannelShape> expected;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the struct's raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.name;
}

// The channels a frame gets without usable colours or motion. In {4, 1, 1}, channel 4 depends on
// channel 1.
const std::vector<ChannelShape> kBase = {{0, 0, 1}, {1, 0, 2}, {4, 1, 1}, {6, 0, 4}};

// Takes base by value, so kBase itself stays unchanged, and appends at the end: optional channels
// are expected after the basic ones.
std::vector<ChannelShape> With(std::vector<ChannelShape> base,
                               const std::vector<ChannelShape>& more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

class ChannelLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ChannelLayout, ChannelsStandInTheirOrderWithIdsDependenciesAndTypes) {
    const LayoutCase& c = GetParam();
    df::FrameData frame = QuadFrame();
    // Four entries match the quad's four vertices. An array of another length would be ignored,
    // and the case would then see only the plain layout.
    if (c.colours)
        frame.vertexColours.assign(4, 0x00FFFFFFu);
    frame.colourWeights = c.mix;
    if (c.velocities)
        frame.vertexVelocities.assign(4, df::Vec3{1, 0, 0});
    QKSimMeshInterface data;
    BuildRenderMeshData(data, frame, LiquidColors(), c.motionScale, 0.5f);
    ASSERT_TRUE(data.valid);
    EXPECT_EQ(Shapes(data.startVoxel), c.expected) << ShapeText(Shapes(data.startVoxel));
    // Velocities alone do not make motion: with a scale of 0 the velocity channel is left out too
    // and the end voxel stays empty.
    EXPECT_EQ(data.hasMotion, c.velocities && c.motionScale > 0.0f);
    if (data.hasMotion)
        EXPECT_EQ(Shapes(data.endVoxel), c.expected);
    else
        EXPECT_EQ(data.endVoxel.numChannels(), 0);
}

// The lambda turns each case name into part of the test name, so names must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Frames, ChannelLayout,
    ::testing::Values(LayoutCase{"plain_mesh", false, false, false, 1.0f, kBase},
                      LayoutCase{"colours", true, false, false, 1.0f,
                                 With(kBase, {{1000, 2000, 1}, {2000, 0, 2}})},
                      LayoutCase{"mix_weights", true, true, false, 1.0f,
                                 With(kBase, {{1000, 2000, 1},
                                              {2000, 0, 2},
                                              {1002, 2002, 1},
                                              {2002, 0, 2},
                                              {1003, 2003, 1},
                                              {2003, 0, 2},
                                              {1004, 2004, 1},
                                              {2004, 0, 2}})},
                      LayoutCase{"velocities", false, false, true, 1.0f, With(kBase, {{7, 0, 1}})},
                      LayoutCase{"velocities_without_motion_scale", false, false, true, 0.0f,
                                 kBase},
                      LayoutCase{"mix_flag_without_colours", false, true, false, 1.0f, kBase}),
    [](const auto& info) { return std::string(info.param.name); });

// c0 to c2 are the liquid ids of the triangle's corners; they are not used when colours is false.
struct MaterialCase {
    const char* name;
    std::vector<uint16_t> faceIds;
    uint32_t c0, c1, c2;
    bool colours;
    uint32_t expected;
};

void PrintTo(const MaterialCase& c, std::ostream* os) {
    *os << c.name;
}

class MaterialIdRule : public ::testing::TestWithParam<MaterialCase> {};

TEST_P(MaterialIdRule, FaceGetsItsIdFromFaceIdsThenCornerLiquids) {
    const MaterialCase& c = GetParam();
    df::FrameData frame;
    // With a single triangle, a faceIds array has the right length only when it holds exactly one
    // entry.
    frame.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    frame.indices = {0, 1, 2};
    frame.faceIds = c.faceIds;
    // The liquid id goes in the top byte above a white colour, so id 5 gives 0x05FFFFFF. Without
    // colours the array stays empty and there are no corner ids to consult.
    if (c.colours)
        frame.vertexColours = {c.c0 << 24 | 0xFFFFFF, c.c1 << 24 | 0xFFFFFF, c.c2 << 24 | 0xFFFFFF};
    QKSimMeshInterface data;
    BuildRenderMeshData(data, frame, LiquidColors(), 1.0f, 0.5f);
    ASSERT_TRUE(data.valid);
    const MeshChannel* info = data.startVoxel.getChannel(VUtils::FACE_INFO_CHANNEL);
    ASSERT_NE(info, nullptr);
    // Word 2 of a face's info entry carries the material id.
    EXPECT_EQ(info->Word(0, 2), c.expected);
}

// The corner rule is a vote of three: if the last two agree they win, otherwise the first corner
// does. Corners 2, 5, 5 give 5; 2, 3, 5 give 2; 5, 5, 2 give 5, since the first corner is then
// part of the majority. A face id overrides this, but two ids for one face are dropped and 2, 3, 3
// gives 3.
INSTANTIATE_TEST_SUITE_P(
    Corners, MaterialIdRule,
    ::testing::Values(MaterialCase{"last_two_agree", {}, 2, 5, 5, true, 5},
                      MaterialCase{"all_differ_takes_first", {}, 2, 3, 5, true, 2},
                      MaterialCase{"first_two_agree_takes_first", {}, 5, 5, 2, true, 5},
                      MaterialCase{"face_id_wins", {7}, 2, 5, 5, true, 7},
                      MaterialCase{"face_ids_of_wrong_count_ignored", {7, 8}, 2, 3, 3, true, 3},
                      MaterialCase{"no_colours_gives_zero", {}, 0, 0, 0, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// m2 to m4 are expected in mask[0] to mask[2]; liquid one has no mask because the others are laid
// over it.
struct ColourCase {
    const char* name;
    uint32_t word;
    bool mix;
    VUtils::Vector colour;
    float m2, m3, m4;
};

void PrintTo(const ColourCase& c, std::ostream* os) {
    *os << c.name;
}

class ColourDecoding : public ::testing::TestWithParam<ColourCase> {};

TEST_P(ColourDecoding, WordGivesColourAndMasks) {
    const ColourCase& c = GetParam();
    const DecodedColour d = DecodeColourWord(c.word, c.mix, LiquidColors());
    EXPECT_NEAR(d.colour.x, c.colour.x, 1e-5f);
    EXPECT_NEAR(d.colour.y, c.colour.y, 1e-5f);
    EXPECT_NEAR(d.colour.z, c.colour.z, 1e-5f);
    EXPECT_NEAR(d.mask[0], c.m2, 1e-5f);
    EXPECT_NEAR(d.mask[1], c.m3, 1e-5f);
    EXPECT_NEAR(d.mask[2], c.m4, 1e-5f);
}

// (C1 + C2 + C3) / 3 with the default liquid colours.
const VUtils::Vector kThirds((1.0f + 0.35f + 0.3f) / 3, (0.3f + 0.85f + 0.5f) / 3,
                             (0.22f + 0.35f + 1.0f) / 3);

// Masks act as successive blends. For the black mix word they are 1, 1/2 and 1/3: the first
// replaces liquid one entirely, the second leaves halves, the third leaves a third each, which
// gives kThirds, about (0.55, 0.55, 0.523). Without mix the low three bytes are the colour itself,
// and the 0x03 on top of the red word changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Words, ColourDecoding,
    ::testing::Values(
        ColourCase{"plain_white", 0x00FFFFFF, false, {1, 1, 1}, 0, 0, 0},
        ColourCase{"plain_red_ignores_liquid_id", 0x03FF0000, false, {1, 0, 0}, 0, 0, 0},
        ColourCase{"mix_white_is_liquid_one", 0x00FFFFFF, true, {1, 1, 1}, 0, 0, 0},
        ColourCase{"mix_black_renormalises", 0x00000000, true, kThirds, 1.0f, 0.5f, 1.0f / 3},
        ColourCase{"mix_all_liquid_two", 0x0000FFFF, true, {1, 0.3f, 0.22f}, 1.0f, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A plain function pointer is enough because the lambdas in the table capture nothing.
struct BadCase {
    const char* name;
    void (*spoil)(df::FrameData&);
};

void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.name;
}

class UnrenderableFrame : public ::testing::TestWithParam<BadCase> {};

TEST_P(UnrenderableFrame, LeavesDataInvalidWithoutVoxels) {
    df::FrameData frame = QuadFrame();
    frame.vertexColours.assign(4, 0x00FFFFFFu);
    GetParam().spoil(frame);
    QKSimMeshInterface data;
    // Valid data from an earlier frame must not survive a bad one.
    BuildRenderMeshData(data, QuadFrame(), LiquidColors(), 1.0f, 0.5f);
    ASSERT_TRUE(data.valid);
    BuildRenderMeshData(data, frame, LiquidColors(), 1.0f, 0.5f);
    EXPECT_FALSE(data.valid);
    EXPECT_EQ(data.getNumVoxels(), 0);
    uint64_t mem = 1;
    EXPECT_EQ(data.getVoxel(0, 0, &mem), nullptr);
    EXPECT_EQ(data.startVoxel.numChannels(), 0);
    EXPECT_TRUE(data.colours.empty());
    EXPECT_TRUE(data.faces.empty());
    float box[6];
    data.getStaticBBox(box);
    // The empty box is inverted, minimum at 1e20 and maximum at -1e20, so merging it with a real
    // box leaves the real one unchanged.
    EXPECT_EQ(box[0], 1e20f);
    EXPECT_EQ(box[3], -1e20f);
}

// A bad index condemns the whole frame: indices[4] belongs to the second triangle, yet the intact
// first one is not rendered either. The value 4 is the first past the quad's vertices, and
// 0xFFFFFFFF would turn into -1 if it were compared as a signed int.
INSTANTIATE_TEST_SUITE_P(
    Frames, UnrenderableFrame,
    ::testing::Values(BadCase{"no_vertices", [](df::FrameData& f) { f.vertices.clear(); }},
                      BadCase{"no_whole_triangle", [](df::FrameData& f) { f.indices.resize(2); }},
                      BadCase{"index_past_vertices", [](df::FrameData& f) { f.indices[4] = 4; }},
                      BadCase{"huge_index", [](df::FrameData& f) { f.indices[0] = 0xFFFFFFFFu; }},
                      BadCase{"position_not_finite",
                              [](df::FrameData& f) {
                                  f.vertices[2].y = std::numeric_limits<float>::quiet_NaN();
                              }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RenderMeshData, OptionalArraysOfOtherLengthsAreIgnored) {
    df::FrameData frame = QuadFrame();
    // Each array misses the vertex count of 4 from one side or the other: 2 normals, 3 colours, 5
    // velocities. None may be read in part, nor stop the mesh from being built.
    frame.normals.resize(2);
    frame.vertexColours.assign(3, 0x00FF0000u);
    frame.vertexVelocities.assign(5, df::Vec3{1, 0, 0});
    frame.indices.push_back(1);  // a partial triangle is not a face
    QKSimMeshInterface data;
    BuildRenderMeshData(data, frame, LiquidColors(), 1.0f, 0.5f);
    ASSERT_TRUE(data.valid);
    EXPECT_EQ(Shapes(data.startVoxel), kBase);
    EXPECT_FALSE(data.hasMotion);
    const MeshChannel* normals = data.startVoxel.getChannel(VUtils::VERT_NORMAL_CHANNEL);
    // Vertex 3 lies past the two supplied normals, so this value cannot have come from the
    // shortened array.
    EXPECT_EQ(normals->GetVector(3).z, 1.0f);
    // Seven indices make two whole triangles; the leftover index is dropped.
    EXPECT_EQ(data.startVoxel.getChannel(VUtils::FACE_TOPO_CHANNEL)->Count(), 2);
}

TEST(RenderMeshData, EndVoxelIsDisplacedByVelocityOverTheShutter) {
    SetTicksPerFrame(160);
    df::FrameData frame = QuadFrame();
    frame.vertexVelocities = {{3, 0, 0}, {3, 6, 0}, {0, 0, -9}, {0, 0, 0}};
    // At 4800 ticks a second, 160 ticks are 1/30 s. Displacement is velocity * 0.5 * 2 / 30, so a
    // speed of 3 moves a vertex by 0.1.
    const float shutter = 0.5f, scale = 2.0f, spf = 160.0f / 4800.0f;
    QKSimMeshInterface data;
    BuildRenderMeshData(data, frame, LiquidColors(), scale, shutter);
    ASSERT_TRUE(data.hasMotion);
    const MeshChannel* p0 = data.startVoxel.getChannel(VUtils::VERT_GEOM_CHANNEL);
    const MeshChannel* p1 = data.endVoxel.getChannel(VUtils::VERT_GEOM_CHANNEL);
    const MeshChannel* vel = data.startVoxel.getChannel(VUtils::VERT_VELOCITY_CHANNEL);
    for (int i = 0; i < 4; ++i) {
        const df::Vec3& v = frame.vertexVelocities[i];
        EXPECT_NEAR(p1->GetVector(i).x - p0->GetVector(i).x, v.x * shutter * scale * spf, 1e-6f);
        EXPECT_NEAR(p1->GetVector(i).y - p0->GetVector(i).y, v.y * shutter * scale * spf, 1e-6f);
        EXPECT_NEAR(p1->GetVector(i).z - p0->GetVector(i).z, v.z * shutter * scale * spf, 1e-6f);
        // The velocity channel holds movement over a whole frame, without the shutter factor: 6 *
        // 2 / 30 = 0.4 for vertex 1, while its position moves only 0.2.
        EXPECT_NEAR(vel->GetVector(i).y, v.y * scale * spf, 1e-6f);
    }
    float box[6];
    // The second argument selects the moment: 1 asks for the box at the shutter's end. Its lowest
    // z is -0.3 from vertex 2 and its highest x is 1.1 from vertex 1.
    data.getVoxelBBox(0, 1, box);
    EXPECT_NEAR(box[2], -9 * shutter * scale * spf, 1e-6f);
    EXPECT_NEAR(box[3], 1 + 3 * shutter * scale * spf, 1e-6f);
    data.getVoxelBBox(0, 0, box);
    EXPECT_EQ(box[2], 0.0f);
    uint64_t mem = 0;
    EXPECT_EQ(data.getVoxel(0, 1, &mem), &data.endVoxel);
    // A flag other than the lowest bit must not select the end voxel. There is a single voxel, so
    // index 1 gives null.
    EXPECT_EQ(data.getVoxel(0, 0x10000, &mem), &data.startVoxel);
    EXPECT_EQ(data.getVoxel(1, 0, &mem), nullptr);
}

struct WildCorner {
    const char* name;
    float value;
};

void PrintTo(const WildCorner& c, std::ostream* os) {
    *os << c.name;
}

class WildCornerOfAGrid : public ::testing::TestWithParam<WildCorner> {};

// One vertex in the middle of a 4 x 4 grid holds a value no surface can
// hold: its six triangles are left out, the other 26 render with their own
// material ids and colours, and the box is the grid's.
TEST_P(WildCornerOfAGrid, LeavesOutOnlyTheTrianglesRoundIt) {
    df::FrameData frame = GridFrame(4, 4.0f, 1.0f);
    // Each face's id is its own number, so a kept face can be traced back to its place in the
    // input after others have been removed.
    const size_t triangles = frame.indices.size() / 3;
    for (size_t f = 0; f < triangles; ++f)
        frame.faceIds.push_back(static_cast<uint16_t>(f));
    frame.vertexColours.assign(frame.vertices.size(), 0x00FF8000u);
    const uint32_t wild = 12;  // row 2, column 2 of 5 x 5
    frame.vertices[wild].y = GetParam().value;
    // Input numbers of the faces that do not touch the wild vertex, in their original order; the
    // output must follow the same order.
    std::vector<uint32_t> kept;
    for (uint32_t f = 0; f < triangles; ++f)
        if (frame.indices[f * 3] != wild && frame.indices[f * 3 + 1] != wild &&
            frame.indices[f * 3 + 2] != wild)
            kept.push_back(f);
    // Guards the test's own setup: an inner grid vertex has six triangles round it, leaving 26 of
    // 32.
    ASSERT_EQ(kept.size(), triangles - 6);

    QKSimMeshInterface data;
    BuildRenderMeshData(data, frame, LiquidColors(), 1.0f, 0.5f);
    ASSERT_TRUE(data.valid);
    const MeshChannel* faces = data.startVoxel.getChannel(VUtils::FACE_TOPO_CHANNEL);
    const MeshChannel* info = data.startVoxel.getChannel(VUtils::FACE_INFO_CHANNEL);
    const MeshChannel* mapFaces = data.startVoxel.getChannel(VUtils::FACE_MAP_CHANNEL0);
    ASSERT_EQ(faces->Count(), static_cast<int>(kept.size()));
    ASSERT_EQ(mapFaces->Count(), faces->Count());
    ASSERT_EQ(data.faces.size(), kept.size() * 3);
    for (int f = 0; f < faces->Count(); ++f) {
        // Ids must be compacted together with the faces. Copied straight across, they would be
        // wrong for faces after the first gap.
        EXPECT_EQ(info->Word(f, 2), kept[f]) << f;
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(faces->Word(f, k), frame.indices[kept[f] * 3 + k]) << f;
            // Colours are stored per vertex, so the map faces must use the same indices as the
            // geometry faces, with the same triangles left out.
            EXPECT_EQ(mapFaces->Word(f, k), faces->Word(f, k)) << f;
            EXPECT_EQ(data.faces[f * 3 + k], faces->Word(f, k)) << f;
        }
    }
    const MeshChannel* positions = data.startVoxel.getChannel(VUtils::VERT_GEOM_CHANNEL);
    // The wild vertex keeps its slot, since removing it would shift the indices of the vertices
    // behind it. Its stored position is replaced by a finite one.
    EXPECT_EQ(positions->Count(), static_cast<int>(frame.vertices.size()));
    EXPECT_TRUE(std::isfinite(positions->GetVector(wild).y));
    float box[6];
    data.getStaticBBox(box);
    // Exact equality holds because the grid's corners are whole numbers; one wild position let
    // into the box would spoil it.
    EXPECT_EQ(std::vector<float>(box, box + 6), (std::vector<float>{0, 0, 1, 4, 4, 1}));
}

// The last two values are finite, so a finiteness test alone would let them through; the size of
// the coordinate must be limited as well.
INSTANTIATE_TEST_SUITE_P(
    Values, WildCornerOfAGrid,
    ::testing::Values(WildCorner{"NotANumber", std::numeric_limits<float>::quiet_NaN()},
                      WildCorner{"Infinite", std::numeric_limits<float>::infinity()},
                      WildCorner{"MinusInfinite", -std::numeric_limits<float>::infinity()},
                      WildCorner{"LargestFloat", std::numeric_limits<float>::max()},
                      WildCorner{"BeyondAnyScene", -2.0e9f}),
    [](const auto& info) { return std::string(info.param.name); });

// A velocity that is not finite, or that would throw its vertex beyond any
// scene over the shutter, moves nothing; the others move as they should.
TEST(RenderMeshData, WildVelocitiesMoveNothing) {
    SetTicksPerFrame(160);
    df::FrameData frame = QuadFrame();
    // Vertex 0 is the sound control. The largest float in vertex 2 is still finite after scaling,
    // about 1.1e37, so it has to be caught by its size.
    frame.vertexVelocities = {{3, 0, 0},
                              {std::numeric_limits<float>::quiet_NaN(), 0, 0},
                              {0, std::numeric_limits<float>::max(), 0},
                              {0, 0, -std::numeric_limits<float>::infinity()}};
    const float shutter = 0.5f, scale = 2.0f, spf = 160.0f / 4800.0f;
    QKSimMeshInterface data;
    BuildRenderMeshData(data, frame, LiquidColors(), scale, shutter);
    // Three bad velocities do not switch motion off for the frame; they are zeroed one by one.
    ASSERT_TRUE(data.valid && data.hasMotion);
    const MeshChannel* p0 = data.startVoxel.getChannel(VUtils::VERT_GEOM_CHANNEL);
    const MeshChannel* p1 = data.endVoxel.getChannel(VUtils::VERT_GEOM_CHANNEL);
    const MeshChannel* velocity = data.startVoxel.getChannel(VUtils::VERT_VELOCITY_CHANNEL);
    EXPECT_NEAR(p1->GetVector(0).x - p0->GetVector(0).x, 3 * shutter * scale * spf, 1e-6f);
    EXPECT_NEAR(velocity->GetVector(0).x, 3 * scale * spf, 1e-6f);
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(p1->GetVector(i).x, p0->GetVector(i).x) << i;
        EXPECT_EQ(p1->GetVector(i).y, p0->GetVector(i).y) << i;
        EXPECT_EQ(p1->GetVector(i).z, p0->GetVector(i).z) << i;
        // The squared length checks all three components at once, and a NaN left in any of them
        // would fail the comparison too.
        EXPECT_EQ(Dot(velocity->GetVector(i), velocity->GetVector(i)), 0.0f) << i;
    }
    float box[6];
    data.getVoxelBBox(0, 1, box);
    // The highest y at the shutter's end is still the quad's own edge, so vertex 2 has not
    // stretched the box.
    EXPECT_EQ(box[4], 1.0f);
}

TEST(RenderMeshData, ClearKeepsArrayCapacityAndEmptiesEverything) {
    df::FrameData frame = GridFrame(8, 1.0f, 0.0f);
    frame.vertexColours.assign(frame.vertices.size(), 0x00808080u);
    // Makes the build fill the mask arrays too, so that emptying them below means something.
    frame.colourWeights = true;
    QKSimMeshInterface data;
    BuildRenderMeshData(data, frame, LiquidColors(), 1.0f, 0.5f);
    const size_t capacity = data.colours.capacity();
    ClearRenderMeshData(data);
    EXPECT_FALSE(data.valid);
    EXPECT_TRUE(data.colours.empty() && data.maskWeights[2].empty() && data.faces.empty());
    // Kept capacity lets the next frame of similar size be filled without allocating again.
    EXPECT_EQ(data.colours.capacity(), capacity);
    EXPECT_EQ(data.startVoxel.numChannels(), 0);
}

}  // namespace
