/*
 * Checks how a surface is thinned for display. DecimateMeshByClustering merges the vertices that
 * share a cell and drops triangles left with fewer than three distinct cells; SelectDisplayMesh
 * decides between the full mesh and a thinned one. Both meshes live in the DisplayMeshState and
 * the choice comes back as a reference into it, so the tests compare addresses to learn which was
 * picked. The state also keeps the last thinned mesh, which is made again only after a change the
 * selection can notice.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "surface/DisplayMesh.h"
#include "tests/surface/PostProcessFixtures.h"

namespace df {
namespace {

using test::GridMesh;

// A level sheet of n by n vertices one unit apart, with two triangles to each of its (n - 1)
// squared squares: FlatGrid(4) has 16 vertices and 18 triangles.
FrameData FlatGrid(int n) {
    return GridMesh(n, 1.0f, [](float, float) { return 0.0f; });
}

TEST(DecimateMeshByClustering, MergesEachCellIntoItsMeanVertex) {
    // 11 x 11 vertices at whole units, cells of 2: x 0-1, 2-3, ... 8-9 and 10
    // make 6 cells a side. A triangle keeps three cells only in the squares
    // whose corners cross a cell border on both axes (odd i and j): 5 x 5
    // squares of two triangles.
    FrameData source = FlatGrid(11);
    source.vertexVelocities.resize(source.vertices.size());
    source.vertexColours.resize(source.vertices.size());
    // Each velocity repeats its vertex's x and each colour is the vertex index, so the output
    // shows which vertices were averaged and which one gave its colour.
    for (size_t v = 0; v < source.vertices.size(); ++v) {
        source.vertexVelocities[v] = {source.vertices[v].x, 0, 0};
        source.vertexColours[v] = uint32_t(v);
    }
    source.normals.assign(source.vertices.size(), Vec3(0, 0, 1));
    source.particlePositions = {{1, 1, 1}};
    source.colourWeights = true;
    FrameData out;
    // Leftover whitewater in the output must go, since the result is a surface alone.
    out.whitewater.resize(3);
    DecimateMeshByClustering(source, 2.0f, out);
    EXPECT_EQ(out.vertices.size(), 36u);
    EXPECT_EQ(out.indices.size(), 50u * 3u);
    EXPECT_EQ(out.vertices[0], Vec3(0.5f, 0.5f, 0));   // vertices 0, 1, 11, 12
    EXPECT_EQ(out.vertices[5], Vec3(10.0f, 0.5f, 0));  // vertices 10 and 21
    EXPECT_EQ(out.vertexVelocities[5], Vec3(10, 0, 0));
    // Cell 1 holds vertices 2, 3, 13 and 14. Averaging their colours would give 8; a packed colour
    // is taken whole from one vertex instead.
    EXPECT_EQ(out.vertexColours[1], 2u);  // the first vertex of the cell
    EXPECT_TRUE(out.colourWeights);
    EXPECT_TRUE(out.normals.empty());
    EXPECT_TRUE(out.particlePositions.empty());
    EXPECT_TRUE(out.whitewater.empty());
}

TEST(DecimateMeshByClustering, SkipsWhatItCannotPlace) {
    FrameData source = FlatGrid(4);
    // Vertex 5 is an inner vertex of the 4 x 4 sheet, at (1, 1), so six triangles touch it. Index
    // 99 below lies past the 16 vertices.
    source.vertices[5] = {NAN, 1, 0};
    source.indices.insert(source.indices.end(), {0, 1, 99});
    FrameData out;
    DecimateMeshByClustering(source, 0.5f, out);  // every vertex its own cell
    EXPECT_EQ(out.vertices.size(), 15u);
    // 18 grid triangles less the 6 around vertex 5; the one past the end goes too.
    EXPECT_EQ(out.indices.size(), 12u * 3u);
    for (uint32_t index : out.indices) {
        EXPECT_LT(index, out.vertices.size());
    }
    // A cell size that is zero, negative or not a number cannot divide space. The output is filled
    // beforehand to show that it is emptied, not left with an older mesh.
    for (float cell : {0.0f, -1.0f, float(NAN)}) {
        out.vertices = {{1, 2, 3}};
        DecimateMeshByClustering(source, cell, out);
        EXPECT_TRUE(out.vertices.empty());
        EXPECT_TRUE(out.indices.empty());
    }
    DecimateMeshByClustering(FrameData{}, 1.0f, out);
    EXPECT_TRUE(out.vertices.empty());
}

// With cells of one unit, 3e10 and -3e10 give cell numbers beyond the 32-bit integer range of
// about 2.1e9. Both land in one cell, so three vertices become two, and the triangle has only two
// distinct corners left and is dropped.
TEST(DecimateMeshByClustering, FarVerticesShareTheLowestCell) {
    FrameData source;
    source.vertices = {{3e10f, 0, 0}, {-3e10f, 0, 0}, {0, 5, 0}};
    source.indices = {0, 1, 2};
    FrameData out;
    DecimateMeshByClustering(source, 1.0f, out);
    EXPECT_EQ(out.vertices.size(), 2u);
    EXPECT_TRUE(out.indices.empty());
}

struct DetailCase {
    const char* name;
    float detail;  // percent
    bool fullDetail;
    bool decimated;
};

// GoogleTest finds this by argument lookup and prints the case name instead of the struct's raw
// bytes.
void PrintTo(const DetailCase& c, std::ostream* os) {
    *os << c.name;
}

class DisplayDetail : public ::testing::TestWithParam<DetailCase> {};

TEST_P(DisplayDetail, ShowsTheFullMeshOnlyAtFullDetail) {
    DisplayMeshState state;
    state.displayFrame = FlatGrid(30);
    // The reference points into state, so state has to outlive it.
    const FrameData& shown = SelectDisplayMesh(state, GetParam().detail, GetParam().fullDetail);
    EXPECT_EQ(&shown == &state.decimatedFrame, GetParam().decimated);
    EXPECT_EQ(&shown == &state.displayFrame, !GetParam().decimated);
    if (GetParam().decimated) {
        EXPECT_LT(shown.vertices.size(), state.displayFrame.vertices.size());
    }
}

// The cases at 99 and 99.5 bracket the point from which the full mesh is shown. A detail above 100
// or not a number also falls to the full mesh, and the flag wins over a detail of 50.
INSTANTIATE_TEST_SUITE_P(Details, DisplayDetail,
                         ::testing::Values(DetailCase{"Hundred", 100.0f, false, false},
                                           DetailCase{"NinetyNineAndAHalf", 99.5f, false, false},
                                           DetailCase{"NinetyNine", 99.0f, false, true},
                                           DetailCase{"Half", 50.0f, false, true},
                                           DetailCase{"FullDetailAsked", 50.0f, true, false},
                                           DetailCase{"AboveHundred", 250.0f, false, false},
                                           DetailCase{"NotANumber", NAN, false, false}),
                         [](const ::testing::TestParamInfo<DetailCase>& info) {
                             // Test names may hold only letters, digits and underscores, which is
                             // why the cases spell out their percentages.
                             return std::string(info.param.name);
                         });

TEST(DisplayDetail, FivePercentIsTen) {
    DisplayMeshState five;
    five.displayFrame = FlatGrid(60);
    // Copied before either selection runs, so neither state starts with a thinned mesh from the
    // other.
    DisplayMeshState ten = five;
    const FrameData& fromFive = SelectDisplayMesh(five, 5.0f, false);
    const FrameData& fromTen = SelectDisplayMesh(ten, 10.0f, false);
    // Without this check the comparison would also pass if both calls returned the untouched full
    // mesh.
    ASSERT_EQ(&fromFive, &five.decimatedFrame);
    EXPECT_EQ(fromFive.vertices.size(), fromTen.vertices.size());
    EXPECT_EQ(fromFive.indices, fromTen.indices);
}

// Thinning the only triangle leaves nothing to draw, so the full mesh is returned rather than an
// empty one.
TEST(DisplayDetail, WhenEveryTriangleCollapsesTheFullMeshIsShown) {
    DisplayMeshState state;
    state.displayFrame.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    state.displayFrame.indices = {0, 1, 2};
    EXPECT_EQ(&SelectDisplayMesh(state, 10.0f, false), &state.displayFrame);
}

TEST(DisplayDetail, WithoutAMeasurableEdgeTheFullMeshIsShownAndNothingIsKept) {
    DisplayMeshState state;
    // Corners 0 and 1 coincide, so the edge between them has no length from which to derive a cell
    // size.
    state.displayFrame.vertices = {{0, 0, 0}, {0, 0, 0}, {0, 1, 0}};
    state.displayFrame.indices = {0, 1, 2};
    EXPECT_EQ(&SelectDisplayMesh(state, 50.0f, false), &state.displayFrame);
    EXPECT_EQ(state.decimationKey, 0u);
}

// Thinning clears particlePositions, so a position planted in the thinned frame survives exactly
// as long as that frame is reused.
TEST(DisplayDetail, DecimatesAgainOnlyWhenTheFrameOrTheDetailChanges) {
    DisplayMeshState state;
    state.displayFrame = FlatGrid(30);
    SelectDisplayMesh(state, 50.0f, false);
    // A mark that only a new decimation would clear.
    state.decimatedFrame.particlePositions = {{1, 2, 3}};
    SelectDisplayMesh(state, 50.0f, false);
    EXPECT_EQ(state.decimatedFrame.particlePositions.size(), 1u);

    SelectDisplayMesh(state, 40.0f, false);
    EXPECT_TRUE(state.decimatedFrame.particlePositions.empty());

    // The same counts, storage and sampled vertices: only the revision tells.
    state.decimatedFrame.particlePositions = {{1, 2, 3}};
    state.displayFrame.vertices[7].z = 0.25f;
    SelectDisplayMesh(state, 40.0f, false);
    EXPECT_EQ(state.decimatedFrame.particlePositions.size(), 1u);
    // Code that edits the display frame in place has to raise the revision, or an edit like the
    // one to vertex 7 goes unnoticed and the old thinned mesh stays on show.
    ++state.displayRevision;
    SelectDisplayMesh(state, 40.0f, false);
    EXPECT_TRUE(state.decimatedFrame.particlePositions.empty());

    state.decimatedFrame.particlePositions = {{1, 2, 3}};
    // The revision stays as it was here; the changed sample alone is enough to force a new
    // thinning.
    state.displayFrame.vertices[0].z = 0.5f;  // a sampled vertex
    SelectDisplayMesh(state, 40.0f, false);
    EXPECT_TRUE(state.decimatedFrame.particlePositions.empty());
}

}  // namespace
}  // namespace df
