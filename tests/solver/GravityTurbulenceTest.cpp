#include <gtest/gtest.h>

#include <cmath>

#include "GridCoreScenes.h"
#include "solver/GradientNoise.h"
#include "solver/LiquidSolver.h"
#include "solver/TurbulenceBand.h"

namespace df {
namespace {

using testing::FillBlock;
using testing::GridSettings;

TEST(GradientNoise3, IsZeroOnTheLattice) {
    for (int32_t seed : {kTurbulenceSeedX, kTurbulenceSeedY, kTurbulenceSeedZ, 0}) {
        for (float x : {-3.0f, 0.0f, 1.0f, 17.0f}) {
            for (float w : {-1.0f, 0.0f, 4.0f}) {
                EXPECT_EQ(GradientNoise3(x, x + 2.0f, -x, w, seed), 0.0f);
            }
        }
    }
}

TEST(GradientNoise3, MatchesGoldenValues) {
    // Computed once from the hash, gradient and interpolation rules in
    // single-precision arithmetic, independently of this code.
    struct Case {
        float x, y, z, w;
        int32_t seed;
        float value;
    };
    const Case cases[] = {
        {0.3f, 1.7f, -2.2f, 0.5f, 1314124245, 0.609529793f},
        {12.25f, -3.5f, 7.125f, 3.71f, -326407282, 0.258685797f},
        {-0.9f, 0.1f, 0.45f, -1.25f, -1966938809, -0.158880681f},
        {5.5f, 5.5f, 5.5f, 5.5f, 1663821227, -0.0543750003f},
        {100.3f, -200.7f, 0.01f, 9.99f, 0, 0.12370041f},
    };
    for (const Case& t : cases) {
        EXPECT_NEAR(GradientNoise3(t.x, t.y, t.z, t.w, t.seed), t.value, 1e-6f) << t.x;
    }
}

TEST(GradientNoise3, IsContinuousAcrossLatticeFaces) {
    const float below = std::nextafter(3.0f, 0.0f);
    EXPECT_NEAR(GradientNoise3(below, 0.4f, 0.7f, 0.2f, 7),
                GradientNoise3(3.0f, 0.4f, 0.7f, 0.2f, 7), 1e-5f);
    EXPECT_NEAR(GradientNoise3(0.4f, 0.7f, 0.2f, below, 7),
                GradientNoise3(0.4f, 0.7f, 0.2f, 3.0f, 7), 1e-5f);
}

TEST(TurbulenceBandWeight, FadesWithDepth) {
    const uint8_t types[6] = {0, 1, 1, 1, 1, 2};
    const float depth[6] = {0.0f, 0.0f, 1.0f, 2.0f, 5.0f, 1e30f};
    const TurbulenceBand band{6, 1, 1, types, depth, 4.0f};
    EXPECT_EQ(TurbulenceBandWeight(band, 0, 0, 0), 1.0f);  // air
    EXPECT_EQ(TurbulenceBandWeight(band, 1, 0, 0), 1.0f);  // at the surface
    EXPECT_NEAR(TurbulenceBandWeight(band, 2, 0, 0), (std::cos(3.1415927f / 4.0f) + 1.0f) / 2.0f,
                1e-6f);
    EXPECT_NEAR(TurbulenceBandWeight(band, 3, 0, 0), 0.5f, 1e-6f);
    EXPECT_EQ(TurbulenceBandWeight(band, 4, 0, 0), 0.0f);  // below the band
    EXPECT_EQ(TurbulenceBandWeight(band, 5, 0, 0), 0.0f);  // solid
    EXPECT_EQ(TurbulenceBandWeight(band, -1, 0, 0), 0.0f);
    EXPECT_EQ(TurbulenceBandWeight(band, 6, 0, 0), 0.0f);
}

// A 10 x 10 x 10 box, liquid in the lower half, splatted.
struct PoolScene {
    LiquidSolver solver;
    explicit PoolScene(SolverSettings settings = GridSettings(10, 10, 10, 1.0f)) {
        EXPECT_TRUE(solver.Init(settings));
        FillBlock(solver, 1, 1, 1, 9, 9, 5);
        solver.MarkSolidCells({});
        solver.ParticlesToGrid();
    }
};

TEST(AddGravity, AddsOnlyWhereLiquidWeighs) {
    SolverSettings settings = GridSettings(10, 10, 10, 1.0f);
    settings.gravity = 9.81f;
    settings.unitScale = 0.01f;
    settings.gravityDir = Vec3(0, 0, -1);
    PoolScene scene(settings);
    LiquidSolver& solver = scene.solver;
    const std::vector<float> uBefore = solver.u;
    const std::vector<float> wBefore = solver.w;
    solver.AddGravity(0.01f);
    EXPECT_EQ(solver.u, uBefore);  // perpendicular axis: untouched
    const float delta = 981.0f * -1.0f * 0.01f;
    // Inside the liquid: w grows by the increment.
    const int64_t inside = solver.WIndex(5, 5, 3);
    EXPECT_FLOAT_EQ(solver.w[inside], wBefore[inside] + delta);
    // High in the air: no weight, no gravity.
    EXPECT_EQ(solver.w[solver.WIndex(5, 5, 8)], 0.0f);
    // Closed bottom and the wall cells: zero normal velocity.
    EXPECT_EQ(solver.w[solver.WIndex(5, 5, 0)], 0.0f);
    EXPECT_EQ(solver.w[solver.WIndex(5, 5, 1)], 0.0f);
}

TEST(AddGravity, ClosedWallsCarryTheLiquidsTangentialVelocityCollidersDoNot) {
    PoolScene scene;
    LiquidSolver& solver = scene.solver;
    // A collider cell inside the pool: its faces keep the zero rule.
    solver.cellType[size_t(solver.CellIndex(5, 5, 2))] = 2;
    for (float& value : solver.v) {
        value = 3.0f;
    }
    solver.AddGravity(0.01f);
    const float inside = solver.w[solver.WIndex(1, 5, 3)];
    ASSERT_LT(inside, 0.0f);
    // The w face inside the x = 0 wall layer falls with the liquid beside it,
    // in both the low and the high wall and diagonally in a corner.
    EXPECT_EQ(solver.w[solver.WIndex(0, 5, 3)], inside);
    EXPECT_EQ(solver.w[solver.WIndex(9, 5, 3)], solver.w[solver.WIndex(8, 5, 3)]);
    EXPECT_EQ(solver.w[solver.WIndex(0, 0, 3)], solver.w[solver.WIndex(1, 1, 3)]);
    // Sideways motion slides over the floor: the v face in the floor layer
    // takes the one above it, while the faces across the walls stay 0.
    EXPECT_EQ(solver.v[solver.VIndex(5, 5, 0)], 3.0f);
    EXPECT_EQ(solver.v[solver.VIndex(5, 1, 3)], 0.0f);
    EXPECT_EQ(solver.w[solver.WIndex(5, 4, 1)], 0.0f);
    // Around the collider cell everything stays 0.
    EXPECT_EQ(solver.v[solver.VIndex(5, 5, 2)], 0.0f);
    EXPECT_EQ(solver.v[solver.VIndex(5, 6, 2)], 0.0f);
    EXPECT_EQ(solver.w[solver.WIndex(5, 5, 2)], 0.0f);
    EXPECT_EQ(solver.w[solver.WIndex(5, 5, 3)], 0.0f);
}

TEST(AddGravity, ViscosityAbove50SmoothsLike50) {
    auto smoothed = [](float viscosity) {
        SolverSettings settings = GridSettings(10, 10, 10, 1.0f);
        settings.gravity = 0.0f;
        settings.viscosity = viscosity;
        PoolScene scene(settings);
        scene.solver.u[scene.solver.UIndex(5, 5, 3)] = 10.0f;
        scene.solver.AddGravity(0.01f);
        return scene.solver.u;
    };
    EXPECT_EQ(smoothed(80.0f), smoothed(50.0f));
    EXPECT_NE(smoothed(1.0f), smoothed(50.0f));
    // At 1e-5 or less nothing is smoothed: the spike survives.
    const size_t spike = 5 + 11 * (5 + 10 * 3);
    EXPECT_EQ(smoothed(1e-5f)[spike], 10.0f);
    EXPECT_LT(smoothed(2e-5f)[spike], 10.0f);
}

TEST(ApplyTurbulence, AddsADivergenceFreeFieldNearTheSurface) {
    SolverSettings settings = GridSettings(12, 12, 12, 1.0f);
    settings.turbulenceStrength = 0.5f;
    settings.turbulenceSize = 3.0f;
    LiquidSolver solver;
    ASSERT_TRUE(solver.Init(settings));
    FillBlock(solver, 1, 1, 1, 11, 11, 8);
    solver.MarkSolidCells({});
    std::fill(solver.u.begin(), solver.u.end(), 0.0f);
    std::fill(solver.v.begin(), solver.v.end(), 0.0f);
    std::fill(solver.w.begin(), solver.w.end(), 0.0f);
    solver.ApplyTurbulence(0.01f, 1.3f);

    float largest = 0.0f;
    for (float value : solver.u) {
        largest = std::max(largest, std::fabs(value));
    }
    ASSERT_GT(largest, 0.01f);
    float worst = 0.0f;
    for (int32_t k = 0; k < solver.nz; ++k) {
        for (int32_t j = 0; j < solver.ny; ++j) {
            for (int32_t i = 0; i < solver.nx; ++i) {
                if (solver.cellType[solver.CellIndex(i, j, k)] != 1) {
                    continue;
                }
                const float div =
                    solver.u[solver.UIndex(i + 1, j, k)] - solver.u[solver.UIndex(i, j, k)] +
                    solver.v[solver.VIndex(i, j + 1, k)] - solver.v[solver.VIndex(i, j, k)] +
                    solver.w[solver.WIndex(i, j, k + 1)] - solver.w[solver.WIndex(i, j, k)];
                worst = std::max(worst, std::fabs(div));
            }
        }
    }
    EXPECT_LT(worst, largest * 1e-5f);
    // Deep liquid, more than the band below the surface, is left alone.
    EXPECT_EQ(solver.u[solver.UIndex(6, 6, 1)], 0.0f);
}

TEST(ApplyTurbulence, ZeroStrengthOrTinySizeChangesNothing) {
    struct Case {
        float strength, size;
    };
    for (const Case& t : {Case{0.0f, 3.0f}, Case{-1.0f, 3.0f}, Case{0.5f, 1e-4f}}) {
        SolverSettings settings = GridSettings(8, 8, 8, 1.0f);
        settings.turbulenceStrength = t.strength;
        settings.turbulenceSize = t.size;
        PoolScene scene(settings);
        const std::vector<float> before = scene.solver.u;
        scene.solver.ApplyTurbulence(0.01f, 0.5f);
        EXPECT_EQ(scene.solver.u, before);
    }
}

}  // namespace
}  // namespace df
