/*
 * Compares the colour words that TransferColoursToMesh gives to mesh vertices with a slow
 * reference and with hand-worked values. A word holds the liquid id in its top byte, then red,
 * green and blue. Each test fills the solver's particle list, hands over a frame and reads back
 * vertexColours. The random scene goes through ReferenceColour, while the small scenes pin single
 * rules such as ties, rounding, fallbacks and empty results. Equality is mostly exact, so the
 * order in which weights are summed matters as much as the formula.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>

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

// The colour of one vertex as the plain walk computes it: the particles of the
// 27 bins around the vertex's bin, z outermost, x innermost, each bin in
// particle order; nothing left out.
uint32_t ReferenceColour(const LiquidSolver& solver, const Vec3& vertex) {
    // Bins are two cells wide, the same as the 2 dx reach, so the 27 bins around a vertex hold
    // every particle in reach. An odd cell count rounds up: 5 cells give 3 bins.
    const float h = 2.0f * solver.dx;
    const int32_t dims[3] = {std::max(1, (solver.nx + 1) / 2), std::max(1, (solver.ny + 1) / 2),
                             std::max(1, (solver.nz + 1) / 2)};
    auto bin = [&](const Vec3& p) {
        const float c[3] = {(p.x - solver.origin.x) * (1.0f / h),
                            (p.y - solver.origin.y) * (1.0f / h),
                            (p.z - solver.origin.z) * (1.0f / h)};
        std::array<int32_t, 3> b;
        for (int axis = 0; axis < 3; ++axis) {
            // Clamping comes before the cast because converting a float outside the int range is
            // undefined. It also puts points beyond the grid into the border bins, and it never
            // widens the gap between two points' bins.
            b[axis] = int32_t(std::clamp(c[axis], 0.0f, float(dims[axis] - 1)));
        }
        return b;
    };
    const std::array<int32_t, 3> home = bin(vertex);
    std::vector<std::pair<std::array<int32_t, 4>, uint32_t>> walk;
    for (uint32_t i = 0; i < solver.particles.size(); ++i) {
        const std::array<int32_t, 3> b = bin(solver.particles[i].position);
        if (std::abs(b[0] - home[0]) <= 1 && std::abs(b[1] - home[1]) <= 1 &&
            std::abs(b[2] - home[2]) <= 1) {
            // The key sorts by z, y, x and then particle index. Float sums depend on their order,
            // so another order could change the last bits and, after rounding, a channel.
            walk.push_back({{b[2], b[1], b[0], int32_t(i)}, i});
        }
    }
    std::sort(walk.begin(), walk.end());
    const float radiusSquared = 4.0f * solver.dx * solver.dx;
    float sum[3] = {0, 0, 0};
    float weightSum = 0.0f;
    // Ids stand in the order the walk meets them, eight at most. Particles of a ninth id still add
    // to the colour sums but have no say in the id.
    std::vector<std::pair<uint32_t, float>> ids;
    float nearestDistance = 1e30f;
    uint32_t nearest = 0;
    for (const auto& entry : walk) {
        const Particle& particle = solver.particles[entry.second];
        const Vec3 d = particle.position - vertex;
        const float d2 = Dot(d, d);
        // This looks at each walked particle, in reach or not; the strict comparison leaves a tie
        // with the one met first.
        if (d2 < nearestDistance) {
            nearestDistance = d2;
            nearest = entry.second;
        }
        if (d2 < radiusSquared) {
            // The weight falls from 1 at the vertex to 0 at the radius: with dx = 2, a particle 3
            // units away gets 1 - 9/16 = 0.4375.
            const float w = 1.0f - d2 / radiusSquared;
            sum[0] += w * float(particle.r);
            sum[1] += w * float(particle.g);
            sum[2] += w * float(particle.b);
            weightSum += w;
            auto known = std::find_if(ids.begin(), ids.end(), [&](const auto& id) {
                return id.first == particle.liquidId;
            });
            if (known != ids.end()) {
                known->second += w;
            } else if (ids.size() < 8) {
                ids.push_back({particle.liquidId, w});
            }
        }
    }
    // A particle just inside the radius can weigh almost nothing; the nearest particle then
    // decides, and nothing is divided by so small a sum.
    if (weightSum > 1e-6f) {
        uint32_t id = 0;
        float best = 0.0f;
        for (size_t i = 0; i < ids.size(); ++i) {
            if (i == 0 || ids[i].second > best) {
                id = ids[i].first;
                best = ids[i].second;
            }
        }
        // Only the low byte of the id fits: 258 would be stored as 2.
        uint32_t word = (id & 0xFFu) << 24;
        for (int c = 0; c < 3; ++c) {
            const float value = std::clamp(sum[c] * (1.0f / 65535.0f) / weightSum, 0.0f, 1.0f);
            // The shifts are 16, 8 and 0 for red, green and blue. Adding 0.5 before the cast
            // rounds to nearest.
            word |= uint32_t(uint8_t(value * 255.0f + 0.5f)) << (16 - 8 * c);
        }
        return word;
    }
    // A distance still at 1e30 means the 27 bins were empty, so particle 0 gives the word. The
    // list must therefore hold at least one particle.
    return PackParticleColour(solver.particles[nearestDistance < 1e29f ? nearest : 0]);
}

TEST(MeshColours, EveryVertexGetsTheWordOfThePlainBinWalk) {
    auto solver = MakeCpuSolver();
    uint32_t state = 99;
    auto uniform = [&] {
        // The xorshift state must start nonzero, as zero would only yield zero. The low 24 bits
        // divided by 2^24 fit a float exactly and stay below 1.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return float(state & 0xFFFFFF) / 16777216.0f;
    };
    // Three liquids in a 24-unit cube, a few particles beyond the grid.
    for (int i = 0; i < 3000; ++i) {
        const Vec3 p(uniform() * 24.0f - 12.0f, uniform() * 24.0f - 12.0f,
                     i % 50 == 0 ? -1.0f - uniform() : uniform() * 24.0f);
        // Ids come out as 0, 1, 2 and, for each seventh particle, 9, 10, 11: six in all, under the
        // reference's limit of eight. C++ leaves the evaluation order of these arguments open, so
        // scenes may differ between compilers; compare with the reference here, not with fixed
        // words.
        solver->particles.push_back(MakeParticle(p, uint8_t(uniform() * 255.0f),
                                                 uint8_t(uniform() * 255.0f), 200,
                                                 uint16_t(i % 3 + (i % 7 == 0 ? 9 : 0))));
    }
    FrameData frame;
    for (int v = 0; v < 4000; ++v) {
        // Mostly near the liquid, some far from it (no particle in reach or in the bins).
        const float spread = v % 4 == 0 ? 100.0f : 34.0f;
        frame.vertices.push_back(Vec3(uniform() * spread - 0.5f * spread,
                                      uniform() * spread - 0.5f * spread,
                                      uniform() * spread * 0.5f));
    }
    solver->TransferColoursToMesh(frame);
    ASSERT_EQ(frame.vertexColours.size(), frame.vertices.size());
    for (size_t v = 0; v < frame.vertices.size(); ++v) {
        ASSERT_EQ(frame.vertexColours[v], ReferenceColour(*solver, frame.vertices[v])) << v;
    }
}

// Stale colours are set before each call, so a vector left untouched would fail.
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

// Two particles of default colour leave the frame without colours, though they share a word too.
// With id 3 and 10, 20, 30 the shared word reaches even the vertex at (40, 40, 90), far from both.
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

// The distances are 0.5 and 3, so the weights are about 0.98 and 0.44, and red gets some 69
// percent of the mix.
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

// Both particles are 1 unit away and weigh the same, so red and blue each come to 127.5, rounded
// up to 0x80, and only the walk order settles the id.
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

// The first vertex lies in x bin 5 and the two particles near it in bin 6, at 5 and 6.9 units, so
// the nearer one gives its word unmixed. The second vertex has empty bins and takes particle 0.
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

// Both particles sit at one point and so weigh the same: the red mean is 127.5, which must become
// 128.
TEST(MeshColours, ChannelHalfwayRoundsUp) {
    auto solver = MakeCpuSolver();
    solver->particles = {MakeParticle({0, 0, 10}, 255, 0, 0), MakeParticle({0, 0, 10}, 0, 0, 0)};
    FrameData frame = FrameWithVertices({{0.5f, 0, 10}});
    solver->TransferColoursToMesh(frame);
    EXPECT_EQ(frame.vertexColours, std::vector<uint32_t>{0x00800000});
}

TEST(MeshColours, ParticlesOutsideTheGridStillColourNearbyVertices) {
    auto solver = MakeCpuSolver();
    // The far red particle gives the list a second word. If all particles shared one word, the
    // vertex would get it whatever the bins held.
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
    // Each sampled vertex is coloured again in a frame of its own, where no other index can be
    // mixed up with it. The step of 97 shares no factor with 5 or 3, so the samples cover the
    // different y and z offsets.
    for (size_t i = 0; i < vertices.size(); i += 97) {
        FrameData single = FrameWithVertices({vertices[i]});
        solver->TransferColoursToMesh(single);
        EXPECT_EQ(frame.vertexColours[i], single.vertexColours[0]) << i;
    }
}

}  // namespace
}  // namespace df
