#include <gtest/gtest.h>

#include "surface/FrameData.h"
#include "tests/surface/SolverFixture.h"

namespace df {
namespace {

using test::MakeCpuSolver;
using test::MakeParticle;

FrameData FrameWithVertices(std::vector<Vec3> vertices) {
    FrameData frame;
    frame.vertices = std::move(vertices);
    return frame;
}

TEST(MeshColours, NothingToColourLeavesColoursEmpty) {
    auto solver = MakeCpuSolver();
    FrameData noVertices;
    noVertices.vertexColours = {1, 2, 3};
    solver->particles = {MakeParticle({0, 0, 1}, 255, 0, 0, 1)};
    solver->TransferColoursToMesh(noVertices);
    EXPECT_TRUE(noVertices.vertexColours.empty());

    solver->particles.clear();
    FrameData frame = FrameWithVertices({{0, 0, 1}});
    frame.vertexColours = {7};
    solver->TransferColoursToMesh(frame);
    EXPECT_TRUE(frame.vertexColours.empty());
}

TEST(MeshColours, OneSharedWordColoursEveryVertexOrNone) {
    auto solver = MakeCpuSolver();
    FrameData frame = FrameWithVertices({{0, 0, 1}, {40, 40, 90}});
    solver->particles = {MakeParticle({0, 0, 1}), MakeParticle({5, 5, 5})};
    solver->TransferColoursToMesh(frame);
    EXPECT_TRUE(frame.vertexColours.empty());

    solver->particles = {MakeParticle({0, 0, 1}, 10, 20, 30, 3),
                         MakeParticle({5, 5, 5}, 10, 20, 30, 3)};
    solver->TransferColoursToMesh(frame);
    EXPECT_EQ(frame.vertexColours, (std::vector<uint32_t>{0x030A141E, 0x030A141E}));
}

TEST(MeshColours, NearerLiquidWeighsMore) {
    auto solver = MakeCpuSolver();
    solver->particles = {MakeParticle({-1.0f, 0, 10}, 255, 0, 0, 1),
                         MakeParticle({2.5f, 0, 10}, 0, 0, 255, 2)};
    FrameData frame = FrameWithVertices({{-0.5f, 0, 10}});
    solver->TransferColoursToMesh(frame);
    ASSERT_EQ(frame.vertexColours.size(), 1u);
    const uint32_t word = frame.vertexColours[0];
    EXPECT_EQ(word >> 24, 1u);
    EXPECT_GT((word >> 16) & 0xFF, word & 0xFF);
    EXPECT_GT(word & 0xFF, 0u);  // mixed, not just the nearest
    EXPECT_EQ((word >> 8) & 0xFF, 0u);
}

TEST(MeshColours, EqualIdWeightsGoToTheIdMetFirstInTheBinWalk) {
    auto solver = MakeCpuSolver();
    // Bins are 4 units wide from x = -50: x = -31 is in bin 4, x = -29 in bin 5.
    // The list holds liquid 1 first, but the walk meets bin 4 (liquid 2) first.
    solver->particles = {MakeParticle({-29, 0, 10}, 0, 0, 255, 1),
                         MakeParticle({-31, 0, 10}, 255, 0, 0, 2)};
    FrameData frame = FrameWithVertices({{-30, 0, 10}});
    solver->TransferColoursToMesh(frame);
    EXPECT_EQ(frame.vertexColours, std::vector<uint32_t>{0x02800080});
}

TEST(MeshColours, WithoutParticlesInRangeTheNearestOrTheFirstParticleGivesTheWord) {
    auto solver = MakeCpuSolver();
    solver->particles = {MakeParticle({40, 40, 90}, 1, 2, 3, 4),
                         MakeParticle({-24.9f, 0, 10}, 200, 100, 50, 2),
                         MakeParticle({-23.0f, 0, 10}, 9, 9, 9, 5)};
    // Five units from the second particle (beyond 2 dx = 4) but within its bins.
    FrameData frame = FrameWithVertices({{-29.9f, 0, 10}, {-45, -45, 60}});
    solver->TransferColoursToMesh(frame);
    EXPECT_EQ(frame.vertexColours, (std::vector<uint32_t>{0x02C86432, 0x04010203}));
}

TEST(MeshColours, ChannelHalfwayRoundsUp) {
    auto solver = MakeCpuSolver();
    solver->particles = {MakeParticle({0, 0, 10}, 255, 0, 0), MakeParticle({0, 0, 10}, 0, 0, 0)};
    FrameData frame = FrameWithVertices({{0.5f, 0, 10}});
    solver->TransferColoursToMesh(frame);
    EXPECT_EQ(frame.vertexColours, std::vector<uint32_t>{0x00800000});
}

TEST(MeshColours, ParticlesOutsideTheGridStillColourNearbyVertices) {
    auto solver = MakeCpuSolver();
    solver->particles = {MakeParticle({0, 0, -1.0f}, 0, 255, 0, 1),
                         MakeParticle({30, 30, 80}, 255, 0, 0, 2)};
    FrameData frame = FrameWithVertices({{0, 0, 0.5f}});
    solver->TransferColoursToMesh(frame);
    EXPECT_EQ(frame.vertexColours, std::vector<uint32_t>{0x0100FF00});
}

TEST(MeshColours, ThreadedLoopGivesEachVertexItsOwnWord) {
    auto solver = MakeCpuSolver();
    for (int i = 0; i < 400; ++i) {
        const float x = -40.0f + 0.2f * float(i);
        solver->particles.push_back(MakeParticle({x, 0.3f * float(i % 7), 20}, uint8_t(i % 256),
                                                 uint8_t(255 - i % 256), 128, uint16_t(i % 3)));
    }
    std::vector<Vec3> vertices;
    for (int i = 0; i < 5000; ++i) {
        vertices.push_back({-42.0f + 0.018f * float(i), 0.5f * float(i % 5), 19.0f + float(i % 3)});
    }
    FrameData frame = FrameWithVertices(vertices);
    solver->TransferColoursToMesh(frame);
    ASSERT_EQ(frame.vertexColours.size(), vertices.size());
    for (size_t i = 0; i < vertices.size(); i += 97) {
        FrameData single = FrameWithVertices({vertices[i]});
        solver->TransferColoursToMesh(single);
        EXPECT_EQ(frame.vertexColours[i], single.vertexColours[0]) << i;
    }
}

}  // namespace
}  // namespace df
