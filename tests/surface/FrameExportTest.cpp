/*
 * Checks what ExportFrameData copies from a solver into a FrameData. Particles, their packed
 * colours and whitewater are copied on each call, while the second argument decides whether a
 * surface is built as well. An enabled ocean scroll is added to the exported positions, and a
 * frame used before must not keep its old surface. The last test covers moving a FrameData, which
 * hands over the arrays but not the flag.
 */
#include <gtest/gtest.h>

#include "surface/FrameData.h"
#include "tests/surface/SolverFixture.h"

namespace df {
namespace {

using test::MakeCpuSolver;
using test::MakeParticle;

// A mesh is asked for, yet without particles there is no liquid to build one from. Whitewater does
// not depend on them and still arrives in order, as the age on record 1 shows.
TEST(FrameExport, NoParticlesStillCopiesWhitewaterAndMeshes) {
    auto solver = MakeCpuSolver();
    solver->whitewater.resize(3);
    solver->whitewater[1].age = 0.5f;
    FrameData frame;
    solver->ExportFrameData(frame, true);
    EXPECT_TRUE(frame.particlePositions.empty());
    EXPECT_TRUE(frame.particleVelocities.empty());
    EXPECT_TRUE(frame.particleColours.empty());
    ASSERT_EQ(frame.whitewater.size(), 3u);
    EXPECT_EQ(frame.whitewater[1].age, 0.5f);
    EXPECT_TRUE(frame.vertices.empty());
}

// A white particle of liquid 0 packs to 0x00FFFFFF. If all particles do, the array stays empty;
// one that differs, here by its id alone, brings back a word for each particle so that colours and
// positions share an index.
TEST(FrameExport, WhiteLiquidStoresNoColoursButAnyOtherWordKeepsThemAll) {
    auto solver = MakeCpuSolver();
    solver->particles = {MakeParticle({0, 0, 1}), MakeParticle({1, 0, 1})};
    FrameData white;
    solver->ExportFrameData(white, false);
    EXPECT_TRUE(white.particleColours.empty());
    EXPECT_EQ(white.particlePositions.size(), 2u);

    solver->particles[1].liquidId = 1;
    FrameData marked;
    solver->ExportFrameData(marked, false);
    EXPECT_EQ(marked.particleColours, (std::vector<uint32_t>{0x00FFFFFF, 0x01FFFFFF}));
}

TEST(FrameExport, PacksTheHighByteOfEachChannelAndTheLowByteOfTheId) {
    auto solver = MakeCpuSolver();
    Particle particle = MakeParticle({0, 0, 1});
    particle.r = 0xFFFF;
    particle.g = 0x0000;
    particle.b = 0x8080;
    particle.liquidId = 2;
    Particle wide = particle;
    // 256 is 0x100, whose low byte is 0, so this particle exports as liquid 0. Ids that differ by
    // a multiple of 256 cannot be told apart in a frame.
    wide.liquidId = 256;
    solver->particles = {particle, wide};
    solver->particles[0].velocity = Vec3(1, 2, 3);
    FrameData frame;
    solver->ExportFrameData(frame, false);
    // The id takes the top byte, then red, green and blue: 0x8080 keeps 0x80, giving 0x02FF0080.
    EXPECT_EQ(frame.particleColours, (std::vector<uint32_t>{0x02FF0080, 0x00FF0080}));
    EXPECT_EQ(frame.particleVelocities[0], Vec3(1, 2, 3));
}

TEST(FrameExport, OceanScrollMovesEveryExportedPositionInXAndY) {
    auto solver = MakeCpuSolver();
    // A solid block of 9 x 9 x 9 particles, enough liquid for the export to produce a surface.
    for (float x = -4; x <= 4; x += 1.0f) {
        for (float y = -4; y <= 4; y += 1.0f) {
            for (float z = 6; z <= 14; z += 1.0f) {
                solver->particles.push_back(MakeParticle({x, y, z}));
            }
        }
    }
    solver->whitewater.resize(1);
    solver->whitewater[0].position = Vec3(1, 2, 3);
    FrameData still;
    solver->ExportFrameData(still, true);
    ASSERT_FALSE(still.vertices.empty());

    solver->oceanCoupling.enabled = true;
    // A scroll this small must leave positions equal to the unscrolled ones, even for particles at
    // x 0, where rounding could not absorb the shift.
    solver->oceanCoupling.scrollX = 0.000001f;
    FrameData tiny;
    solver->ExportFrameData(tiny, true);
    EXPECT_EQ(tiny.vertices, still.vertices);
    EXPECT_EQ(tiny.particlePositions, still.particlePositions);

    solver->oceanCoupling.scrollX = 5.0f;
    solver->oceanCoupling.scrollY = -3.0f;
    FrameData moved;
    solver->ExportFrameData(moved, true);
    ASSERT_EQ(moved.vertices.size(), still.vertices.size());
    for (size_t v = 0; v < still.vertices.size(); ++v) {
        EXPECT_EQ(moved.vertices[v], still.vertices[v] + Vec3(5, -3, 0));
        // Shifting a surface does not turn it, so normals stay as they were.
        EXPECT_EQ(moved.normals[v], still.normals[v]);
    }
    EXPECT_EQ(moved.particlePositions[0], still.particlePositions[0] + Vec3(5, -3, 0));
    EXPECT_EQ(moved.whitewater[0].position, Vec3(6, -1, 3));
}

TEST(FrameExport, WithoutMeshEmptiesAMeshTheFrameHeld) {
    auto solver = MakeCpuSolver();
    solver->particles = {MakeParticle({0, 0, 5})};
    solver->settings.colourWeights = true;
    FrameData frame;
    // The frame starts with a surface from earlier use. If it stayed, old triangles would
    // accompany the new particles.
    frame.vertices = {{1, 1, 1}};
    frame.indices = {0, 0, 0};
    frame.normals = {{0, 0, 1}};
    frame.vertexVelocities = {{0, 0, 0}};
    frame.vertexColours = {1};
    solver->ExportFrameData(frame, false);
    EXPECT_TRUE(frame.vertices.empty());
    EXPECT_TRUE(frame.indices.empty());
    EXPECT_TRUE(frame.normals.empty());
    EXPECT_TRUE(frame.vertexVelocities.empty());
    EXPECT_TRUE(frame.vertexColours.empty());
    // The flag follows the solver's settings even when no mesh is exported.
    EXPECT_TRUE(frame.colourWeights);
}

}  // namespace
}  // namespace df

namespace df {
namespace {

// A moved-from frame has empty arrays but still carries its old colourWeights value, so code that
// refills it has to set the flag again.
TEST(FrameData, MovingLeavesTheSourceEmptyAndCopiesTheWeightsFlag) {
    FrameData source;
    source.vertices = {{1, 2, 3}};
    source.indices = {0, 0, 0};
    source.whitewater.resize(2);
    source.faceIds = {4};
    source.vertexColours = {9};
    source.colourWeights = true;
    FrameData target;
    target = std::move(source);
    EXPECT_EQ(target.vertices.size(), 1u);
    EXPECT_EQ(target.whitewater.size(), 2u);
    EXPECT_EQ(target.faceIds, std::vector<uint16_t>{4});
    EXPECT_TRUE(target.colourWeights);
    EXPECT_TRUE(source.vertices.empty());
    EXPECT_TRUE(source.indices.empty());
    EXPECT_TRUE(source.whitewater.empty());
    EXPECT_TRUE(source.faceIds.empty());
    EXPECT_TRUE(source.vertexColours.empty());
    EXPECT_TRUE(source.colourWeights);  // copied, not moved
}

}  // namespace
}  // namespace df
