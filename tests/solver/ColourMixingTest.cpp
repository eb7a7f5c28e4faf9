#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "solver/LiquidSolver.h"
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
    EXPECT_EQ(std::memcmp(&s->particles[0], &before, sizeof(Particle)), 0);
}

TEST(ColourMixing, GridOfHalfResolutionReachesTheDomainEdges) {
    // 3 cells per axis would give a mixing grid of 2 (the minimum); 9 gives 5.
    // Particles at the far corners of a 9-cell grid still find their cells.
    for (const float size : {4.0f, 9.0f}) {
        auto s = MakeSolver(size, size, size);
        const Vec3 lo = s->origin + Vec3(0.01f, 0.01f, 0.01f);
        const Vec3 hi = s->origin + Vec3(float(s->nx), float(s->ny), float(s->nz)) * s->dx -
                        Vec3(0.01f, 0.01f, 0.01f);
        // The third lies far outside (and NaN on z): clamped onto the first's cell.
        s->particles = {Coloured(lo, 65535, 0, 0), Coloured(hi, 0, 65535, 0),
                        Coloured(Vec3(-1e9f, -1e9f, std::nanf("")), 0, 0, 65535)};
        s->MixParticleColours(0.5f);
        EXPECT_EQ(s->particles[0].r, s->particles[2].b) << size;
        EXPECT_LT(s->particles[0].r, 65535) << size;
        EXPECT_EQ(s->particles[1].g, 65535) << size;  // alone in its corner
    }
}

}  // namespace
}  // namespace df
