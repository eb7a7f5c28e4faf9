#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "GridCoreScenes.h"
#include "solver/CellTypes.h"
#include "solver/GradientNoise.h"
#include "solver/LiquidSolver.h"
#include "solver/ThreadPool.h"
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
    // A collider cell inside the pool: liquid moving into it stops there,
    // liquid leaving it keeps its velocity.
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
    // takes the one above it. Across the walls liquid leaves the low y wall
    // and stops at the high one, and falling liquid stops on the floor.
    EXPECT_EQ(solver.v[solver.VIndex(5, 5, 0)], 3.0f);
    EXPECT_EQ(solver.v[solver.VIndex(5, 1, 3)], 3.0f);
    EXPECT_EQ(solver.v[solver.VIndex(5, 9, 3)], 0.0f);
    EXPECT_EQ(solver.w[solver.WIndex(5, 4, 1)], 0.0f);
    // Around the collider cell: the flow toward +y stops on its low side and
    // leaves its high side; falling liquid stops on its top and falls away
    // from its bottom.
    EXPECT_EQ(solver.v[solver.VIndex(5, 5, 2)], 0.0f);
    EXPECT_EQ(solver.v[solver.VIndex(5, 6, 2)], 3.0f);
    EXPECT_LT(solver.w[solver.WIndex(5, 5, 2)], 0.0f);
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

// Walls, solids and gravity on every axis for the face rule below.
struct WallCase {
    const char* name;
    bool closedX, closedY, closedBottom, closedTop;
    int32_t participants;
};

class GravityFaceRule : public ::testing::TestWithParam<WallCase> {};

// A 7 x 5 x 6 grid with scattered solid cells, random velocities and weights
// of which about a third are too small to count.
void FillRandomGrid(LiquidSolver& solver) {
    uint32_t state = 777u;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return float(state >> 8) / float(1u << 24);
    };
    for (uint8_t& type : solver.cellType) {
        type = next() < 0.2f ? kSolidCell : uint8_t(next() < 0.5f ? 1 : 0);
    }
    for (std::vector<float>* face : {&solver.u, &solver.v, &solver.w}) {
        for (float& value : *face) {
            value = next() * 4.0f - 2.0f;
        }
    }
    for (std::vector<float>* weight : {&solver.uWeight, &solver.vWeight, &solver.wWeight}) {
        for (float& value : *weight) {
            const float draw = next();
            value = draw < 0.3f ? 5e-7f : draw;
        }
    }
}

// Gravity on faces that weigh more than 1e-6, then zero on every face between
// two solid cells, on a closed wall or beside a solid cell at the grid's
// border, while a face beside one solid cell inside the grid keeps only a
// velocity away from it; then the walls' carry, written face by face.
TEST_P(GravityFaceRule, MatchesTheRuleFaceByFace) {
    const WallCase& wall = GetParam();
    SolverSettings settings = GridSettings(7, 5, 6, 1.0f);
    settings.closedX = wall.closedX;
    settings.closedY = wall.closedY;
    settings.closedBottom = wall.closedBottom;
    settings.closedTop = wall.closedTop;
    settings.gravity = 9.81f;
    settings.unitScale = 0.01f;
    settings.gravityDir = Vec3(0.3f, -0.5f, -0.8f);
    LiquidSolver solver;
    LiquidSolver expected;
    ASSERT_TRUE(solver.Init(settings));
    ASSERT_TRUE(expected.Init(settings));
    FillRandomGrid(solver);
    FillRandomGrid(expected);
    ThreadPool pool(wall.participants);
    solver.workerPool = &pool;
    const float dt = 0.01f;
    solver.AddGravity(dt);

    // The increments in the solver's order of operations, to the bit.
    const float gravityScene = settings.gravity / settings.unitScale;
    auto solid = [&](int32_t i, int32_t j, int32_t k) {
        return expected.cellType[size_t(expected.CellIndex(i, j, k))] == kSolidCell;
    };
    // `low` and `high` say whether a solid or closed wall blocks each side,
    // `inside` whether both sides lie in the grid.
    auto apply = [](float& face, float weight, float increment, bool low, bool high, bool inside) {
        if (weight > 1e-6f) {
            face += increment;
        }
        if ((low && high) || ((low || high) && !inside)) {
            face = 0.0f;
        } else if (low) {
            face = face > 0.0f ? face : 0.0f;
        } else if (high) {
            face = face < 0.0f ? face : 0.0f;
        }
    };
    const int32_t nx = 7, ny = 5, nz = 6;
    for (int32_t k = 0; k <= nz; ++k) {
        for (int32_t j = 0; j <= ny; ++j) {
            for (int32_t i = 0; i <= nx; ++i) {
                if (j < ny && k < nz) {
                    const int64_t at = expected.UIndex(i, j, k);
                    const bool low = i == 0 ? wall.closedX : solid(i - 1, j, k);
                    const bool high = i == nx ? wall.closedX : solid(i, j, k);
                    apply(expected.u[size_t(at)], expected.uWeight[size_t(at)],
                          gravityScene * settings.gravityDir.x * dt, low, high, i > 0 && i < nx);
                }
                if (i < nx && k < nz) {
                    const int64_t at = expected.VIndex(i, j, k);
                    const bool low = j == 0 ? wall.closedY : solid(i, j - 1, k);
                    const bool high = j == ny ? wall.closedY : solid(i, j, k);
                    apply(expected.v[size_t(at)], expected.vWeight[size_t(at)],
                          gravityScene * settings.gravityDir.y * dt, low, high, j > 0 && j < ny);
                }
                if (i < nx && j < ny) {
                    const int64_t at = expected.WIndex(i, j, k);
                    const bool low = k == 0 ? wall.closedBottom : solid(i, j, k - 1);
                    const bool high = k == nz ? wall.closedTop : solid(i, j, k);
                    apply(expected.w[size_t(at)], expected.wWeight[size_t(at)],
                          gravityScene * settings.gravityDir.z * dt, low, high, k > 0 && k < nz);
                }
            }
        }
    }
    expected.CarryVelocityIntoWalls();
    EXPECT_EQ(solver.u, expected.u);
    EXPECT_EQ(solver.v, expected.v);
    EXPECT_EQ(solver.w, expected.w);
}

INSTANTIATE_TEST_SUITE_P(Walls, GravityFaceRule,
                         ::testing::Values(WallCase{"AllOpen", false, false, false, false, 1},
                                           WallCase{"AllClosed", true, true, true, true, 3},
                                           WallCase{"SidesOnly", true, true, false, false, 3},
                                           WallCase{"FloorAndTop", false, false, true, true, 1},
                                           WallCase{"DefaultTank", true, true, true, false, 3}),
                         [](const ::testing::TestParamInfo<WallCase>& info) {
                             return std::string(info.param.name);
                         });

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
