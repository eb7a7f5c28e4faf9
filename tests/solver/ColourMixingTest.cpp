/*
 * Checks how the solver blends particle colours: the strength derived from the setting and the
 * frame length, then the blend itself on exact 16-bit channels. The tests build a solver with
 * MakeSolver, fill its particle list through Coloured, call MixParticleColours, which changes the
 * list in place, and compare integers. Simple scenes have results that can be worked out by hand.
 * For crowded scenes MixedInListOrder computes the answer serially from the same particles, and
 * the parameterised test demands equal channels from the solver running on a thread pool.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "solver/ColourMixRules.h"
#include "solver/LiquidSolver.h"
#include "solver/ThreadPool.h"
#include "tests/solver/SceneFixtures.h"

namespace df {
namespace {

using testing::MakeSolver;

Particle Coloured(Vec3 position, uint16_t r, uint16_t g, uint16_t b) {
    Particle p;
    p.position = position;
    p.r = r;
    p.g = g;
    p.b = b;
    return p;
}

// The expected strengths follow 1 - exp(-6 * mix * frameDt) with mix held to 0..1. Mix 1 over 1/30
// s gives an exponent of -0.2 and a strength of about 0.181; mix 0.5 over a full second gives -3.
// A negative mix or frame length yields 0, not a negative strength.
TEST(ColourMixing, StrengthFromMixAndFrameLength) {
    auto s = MakeSolver(16, 16, 16);
    struct Case {
        float mix;
        float frameDt;
        float strength;
    };
    const Case cases[] = {
        {1.0f, 1.0f / 30.0f, 1.0f - std::exp(-0.2f)},
        {3.0f, 1.0f / 30.0f, 1.0f - std::exp(-0.2f)},  // mix lowered to 1
        {0.5f, 1.0f, 1.0f - std::exp(-3.0f)},
        {0.0f, 1.0f, 0.0f},
        {-1.0f, 1.0f, 0.0f},
        {1.0f, -1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        s->settings.colourMix = c.mix;
        EXPECT_FLOAT_EQ(s->ColourMixStrength(c.frameDt), c.strength) << c.mix;
    }
    s->settings.colourMix = 1.0f;
    EXPECT_NEAR(s->ColourMixStrength(1.0f / 30.0f), 0.181f, 1e-3f);
}

TEST(ColourMixing, ASingleColourLiquidKeepsItsColourExactly) {
    auto s = MakeSolver(16, 16, 16);
    for (const uint16_t value :
         {uint16_t(0), uint16_t(257), uint16_t(0x8080), uint16_t(65535), uint16_t(12345)}) {
        s->particles.clear();
        for (int i = 0; i < 500; ++i) {
            const float f = float(i);
            s->particles.push_back(
                Coloured(Vec3(std::fmod(f * 0.37f, 14.0f) - 7.0f,
                              std::fmod(f * 0.53f, 14.0f) - 7.0f, std::fmod(f * 0.71f, 14.0f)),
                         value, uint16_t(65535 - value), value));
        }
        // Strength 0.99 puts nearly the whole result on the computed average, so an average that
        // drifts by a rounding step would show. Green holds the complement of the other channels,
        // which also exposes swapped channels.
        s->MixParticleColours(0.99f);
        for (const Particle& p : s->particles) {
            ASSERT_EQ(p.r, value);
            ASSERT_EQ(p.g, uint16_t(65535 - value));
            ASSERT_EQ(p.b, value);
        }
    }
}

TEST(ColourMixing, TwoLiquidsMoveTowardTheirAverage) {
    auto s = MakeSolver(8, 8, 8);
    const Vec3 at(0.5f, 0.5f, 4.5f);
    s->particles = {Coloured(at, 65535, 0, 0), Coloured(at, 0, 0, 65535)};
    // Red falls from 65535 half-way to 32767.5, which is 49151.25 and is stored as 49151. Blue
    // rises from 0 to 16383.75 and must be stored as 16384, so the result is rounded to nearest,
    // not cut off.
    s->MixParticleColours(0.5f);
    // Same place: the average is half of each; half-way there gives a quarter.
    EXPECT_EQ(s->particles[0].r, uint16_t(49151));
    EXPECT_EQ(s->particles[0].b, uint16_t(16384));
    EXPECT_EQ(s->particles[1].r, uint16_t(16384));
    EXPECT_EQ(s->particles[1].b, uint16_t(49151));
    EXPECT_EQ(s->particles[0].g, 0);
    // Strength 0 changes nothing.
    const Particle before = s->particles[0];
    s->MixParticleColours(0.0f);
    EXPECT_EQ(s->particles[0].r, before.r);
    // Compares the whole struct, so a change to a field other than the colours fails too.
    EXPECT_EQ(std::memcmp(&s->particles[0], &before, sizeof(Particle)), 0);
}

TEST(ColourMixing, GridOfHalfResolutionReachesTheDomainEdges) {
    // 3 cells per axis would give a mixing grid of 2 (the minimum); 9 gives 5.
    // Particles at the far corners of a 9-cell grid still find their cells.
    for (const float size : {4.0f, 9.0f}) {
        // By the sizing in MixedInListOrder, 4 cells give (4 + 1) / 2 = 2 mixing cells, the
        // minimum, and 9 give 5.
        auto s = MakeSolver(size, size, size);
        const Vec3 lo = s->origin + Vec3(0.01f, 0.01f, 0.01f);
        const Vec3 hi = s->origin + Vec3(float(s->nx), float(s->ny), float(s->nz)) * s->dx -
                        Vec3(0.01f, 0.01f, 0.01f);
        // The third lies far outside (and NaN on z): clamped onto the first's cell.
        s->particles = {Coloured(lo, 65535, 0, 0), Coloured(hi, 0, 65535, 0),
                        Coloured(Vec3(-1e9f, -1e9f, std::nanf("")), 0, 0, 65535)};
        s->MixParticleColours(0.5f);
        // Equality alone would also hold if neither particle had mixed, since both start at 65535;
        // the next check rules that out.
        EXPECT_EQ(s->particles[0].r, s->particles[2].b) << size;
        EXPECT_LT(s->particles[0].r, 65535) << size;
        EXPECT_EQ(s->particles[1].g, 65535) << size;  // alone in its corner
    }
}

// The mixing done plainly: every cell sums its particles in list order, then
// each particle moves toward the average of its eight cells.
std::vector<Particle> MixedInListOrder(const LiquidSolver& s, float strength) {
    // Half the solver's cells, rounded up. At least 2 are needed because a particle spreads over
    // cells i and i + 1 on each axis.
    const int32_t hx = std::max(2, (s.nx + 1) / 2);
    const int32_t hy = std::max(2, (s.ny + 1) / 2);
    const int32_t hz = std::max(2, (s.nz + 1) / 2);
    const float scale = 0.5f / s.dx;
    std::vector<std::array<float, 4>> cells(size_t(hx) * size_t(hy) * size_t(hz),
                                            std::array<float, 4>{0, 0, 0, 0});
    struct Corner {
        size_t cell;
        float weight;
    };
    // Trilinear weights: MixAxis returns the fraction toward the upper cell and writes the lower
    // index. With fractions 0.25, 0.5 and 0, the lowest corner gets 0.75 * 0.5 * 1 = 0.375. The
    // eight weights add up to 1 apart from rounding. The corner order, x fastest and z slowest,
    // fixes the order of the float additions below, so changing it can change the last bits.
    auto corners = [&](const Particle& p) {
        int32_t i = 0, j = 0, k = 0;
        const float tx = MixAxis(p.position.x, s.origin.x, scale, hx, i);
        const float ty = MixAxis(p.position.y, s.origin.y, scale, hy, j);
        const float tz = MixAxis(p.position.z, s.origin.z, scale, hz, k);
        std::vector<Corner> out;
        for (int32_t dz = 0; dz < 2; ++dz) {
            for (int32_t dy = 0; dy < 2; ++dy) {
                for (int32_t dx = 0; dx < 2; ++dx) {
                    const float w =
                        (dx ? tx : 1.0f - tx) * (dy ? ty : 1.0f - ty) * (dz ? tz : 1.0f - tz);
                    out.push_back({size_t(i + dx) +
                                       size_t(hx) * (size_t(j + dy) + size_t(hy) * size_t(k + dz)),
                                   w});
                }
            }
        }
        return out;
    };
    for (const Particle& p : s.particles) {
        const float r = float(p.r) / 65535.0f;
        const float g = float(p.g) / 65535.0f;
        const float b = float(p.b) / 65535.0f;
        for (const Corner& c : corners(p)) {
            cells[c.cell][0] += c.weight * r;
            cells[c.cell][1] += c.weight * g;
            cells[c.cell][2] += c.weight * b;
            cells[c.cell][3] += c.weight;
        }
    }
    // Gathering starts only once the cells hold the sums of the whole list, and it writes to a
    // copy, so the solver's particles stay unmixed for the real run.
    std::vector<Particle> mixed = s.particles;
    for (Particle& p : mixed) {
        // Colour sums and weight sums are gathered separately and divided once at the end, so a
        // crowded cell counts for more than a sparse one.
        float sums[4] = {0, 0, 0, 0};
        for (const Corner& c : corners(p)) {
            for (size_t channel = 0; channel < 4; ++channel) {
                sums[channel] += c.weight * cells[c.cell][channel];
            }
        }
        // A particle's own weights contribute at least about 1/8, reached when all eight are
        // equal, so finite input passes. Written as a negation, the test also skips a NaN sum, and
        // the particle keeps its colour.
        if (!(sums[3] > 1e-6f)) {
            continue;
        }
        p.r = MixedChannel(p.r, sums[0] / sums[3], strength);
        p.g = MixedChannel(p.g, sums[1] / sums[3], strength);
        p.b = MixedChannel(p.b, sums[2] / sums[3], strength);
    }
    return mixed;
}

struct MixGridCase {
    // Becomes the test's suffix, so it must be unique within the suite and valid in a test name.
    const char* name;
    float sizeX, sizeY, sizeZ;
    int32_t participants;
};

class ColourMixingBits : public ::testing::TestWithParam<MixGridCase> {};

// Many particles per mixing cell in random colours, shuffled in the list, so
// that every sum depends on the order its particles add in; the grids cut the
// particles into blocks along y and z, or into one block, and a crowd sits on
// the corners where four blocks meet.
TEST_P(ColourMixingBits, EqualTheSumsInListOrder) {
    const MixGridCase& grid = GetParam();
    auto s = MakeSolver(grid.sizeX, grid.sizeY, grid.sizeZ);
    uint32_t state = 4242u;
    // The product wraps modulo 2^32. The low 8 bits are dropped because they repeat with short
    // periods in such a generator; the 24 left fit a float exactly, so uniform stays below 1.
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    auto uniform = [&] { return float(next()) / float(1u << 24); };
    const Vec3 extent = Vec3(float(s->nx), float(s->ny), float(s->nz)) * s->dx;
    for (int n = 0; n < 6000; ++n) {
        Vec3 p = s->origin + Vec3(uniform() * extent.x, uniform() * extent.y, uniform() * extent.z);
        // Every fifth particle, 1200 in total, moves to within half a cell of y = z = 16 cells,
        // which is 8 in mixing cells.
        if (n % 5 == 0) {
            // On a mixing-grid line where four blocks of rows and layers meet.
            p.y = s->origin.y + 16.0f * s->dx + (uniform() - 0.5f) * s->dx;
            p.z = s->origin.z + 16.0f * s->dx + (uniform() - 0.5f) * s->dx;
        }
        s->particles.push_back(Coloured(p, uint16_t(next() & 0xFFFF), uint16_t(next() & 0xFFFF),
                                        uint16_t(next() & 0xFFFF)));
    }
    // Must come before MixParticleColours, which overwrites the colours this reads.
    const std::vector<Particle> expected = MixedInListOrder(*s, 0.7f);
    ThreadPool pool(grid.participants);
    s->workerPool = &pool;
    s->MixParticleColours(0.7f);
    ASSERT_EQ(s->particles.size(), expected.size());
    // Compared index by index, so mixing must also leave the list order alone. Float addition
    // depends on order, hence exact equality here pins the order of the sums and not just their
    // values.
    for (size_t n = 0; n < expected.size(); ++n) {
        ASSERT_EQ(s->particles[n].r, expected[n].r) << n;
        ASSERT_EQ(s->particles[n].g, expected[n].g) << n;
        ASSERT_EQ(s->particles[n].b, expected[n].b) << n;
    }
}

// The first two cases share a grid and differ only in thread count, which separates faults of the
// block split from faults of scheduling. The mixing grids range from 4 x 3 x 3 in the one-block
// case to 2 x 18 x 300 in the deep one.
INSTANTIATE_TEST_SUITE_P(Grids, ColourMixingBits,
                         ::testing::Values(MixGridCase{"ManyBlocksOneThread", 20, 40, 40, 1},
                                           MixGridCase{"ManyBlocksThreeThreads", 20, 40, 40, 3},
                                           MixGridCase{"TallThinThreeThreads", 6, 60, 200, 3},
                                           MixGridCase{"DeepThreeThreads", 4, 36, 600, 3},
                                           MixGridCase{"OneBlockThreeThreads", 8, 6, 5, 3}),
                         [](const ::testing::TestParamInfo<MixGridCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace df
