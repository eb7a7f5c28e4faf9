#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "GridCoreScenes.h"
#include "solver/CellTypes.h"
#include "solver/LiquidSolver.h"
#include "solver/ThreadPool.h"
#include "solver/WallFaces.h"

namespace df {
namespace {

using testing::FillBlock;
using testing::GridSettings;

// Frames of the CPU frame step without sources, colliders or forces.
void StepFrames(LiquidSolver& solver, int32_t frames) {
    for (int32_t frame = 0; frame < frames; ++frame) {
        solver.StepFrame({}, {}, ForceFunctor(), nullptr, nullptr);
    }
}

int64_t FluidCells(LiquidSolver& solver) {
    solver.MarkSolidCells({});
    int64_t cells = 0;
    for (uint8_t type : solver.cellType) {
        cells += type == kFluidCell;
    }
    return cells;
}

float MeanHeight(const LiquidSolver& solver) {
    double sum = 0.0;
    for (const Particle& p : solver.particles) {
        sum += double(p.position.z - solver.origin.z);
    }
    return float(sum / double(std::max<size_t>(solver.particles.size(), 1)));
}

struct PoolCase {
    const char* name;
    float frameRate;
};

void PrintTo(const PoolCase& c, std::ostream* os) {
    *os << c.name;
}

class StillPool : public ::testing::TestWithParam<PoolCase> {};

// Eight particles per cell, as sources and fills create them, with the
// engine's default stepping (10 substeps, 100 sweeps, FLIP 0.95).
TEST_P(StillPool, KeepsItsVolumeAndComesToRest) {
    SolverSettings settings = GridSettings(8, 8, 8, 1.0f);
    settings.closedTop = true;
    settings.frameRate = GetParam().frameRate;
    LiquidSolver solver;
    ASSERT_TRUE(solver.Init(settings));
    ThreadPool serial(1);  // threads are covered elsewhere; keep this fast under sanitizers
    solver.workerPool = &serial;
    FillBlock(solver, 1, 1, 1, 7, 7, 5);
    const int64_t cellsBefore = FluidCells(solver);
    const float heightBefore = MeanHeight(solver);
    StepFrames(solver, int32_t(GetParam().frameRate));  // one second
    EXPECT_NEAR(float(FluidCells(solver)), float(cellsBefore), 0.02f * float(cellsBefore));
    EXPECT_NEAR(MeanHeight(solver), heightBefore, 0.02f * heightBefore);
    float fastest = 0.0f;
    for (const Particle& p : solver.particles) {
        fastest = std::max(fastest, Length(p.velocity));
    }
    EXPECT_LT(fastest, 0.5f) << "scene units (cells) per second";
}

INSTANTIATE_TEST_SUITE_P(LiquidVolume, StillPool,
                         ::testing::Values(PoolCase{"At30Fps", 30.0f}, PoolCase{"At60Fps", 60.0f}),
                         [](const ::testing::TestParamInfo<PoolCase>& info) {
                             return std::string(info.param.name);
                         });

// A block of liquid beside a closed wall, pulled along that wall by gravity:
// the particles in the cells next to the wall must move with the rest.
struct WallCase {
    const char* name;
    int32_t nx, ny, nz;
    int32_t block[6];  // cells [lo, hi)
    Vec3 gravityDir;
    int32_t wallAxis;  // the axis across the wall the block touches at its low side
};

void PrintTo(const WallCase& c, std::ostream* os) {
    *os << c.name;
}

class AlongAClosedWall : public ::testing::TestWithParam<WallCase> {};

TEST_P(AlongAClosedWall, WallLiquidMovesWithTheBulk) {
    const WallCase& t = GetParam();
    SolverSettings settings = GridSettings(t.nx, t.ny, t.nz, 1.0f);
    settings.closedTop = true;
    settings.gravityDir = t.gravityDir;
    LiquidSolver solver;
    ASSERT_TRUE(solver.Init(settings));
    ThreadPool pool(2);
    solver.workerPool = &pool;
    FillBlock(solver, t.block[0], t.block[1], t.block[2], t.block[3], t.block[4], t.block[5]);
    StepFrames(solver, 6);  // 0.2 s at 30 fps

    // Speed along gravity of the particles in the first cell inside the
    // wall, and of those at least two cells inside.
    double wallSum = 0.0, bulkSum = 0.0;
    int32_t wallCount = 0, bulkCount = 0;
    for (const Particle& p : solver.particles) {
        const Vec3 g = solver.Shape().GridCoordinates(p.position);
        const float across = t.wallAxis == 0 ? g.x : g.z;
        const float along = Dot(p.velocity, t.gravityDir);
        if (across < 2.0f) {
            wallSum += along;
            ++wallCount;
        } else if (across >= 3.0f) {
            bulkSum += along;
            ++bulkCount;
        }
    }
    ASSERT_GT(wallCount, 0);
    ASSERT_GT(bulkCount, 0);
    const double wall = wallSum / wallCount;
    const double bulk = bulkSum / bulkCount;
    // Free fall reaches 981 x 0.2 = 196 units/s; the bulk must be close.
    EXPECT_GT(bulk, 150.0);
    EXPECT_NEAR(wall, bulk, 0.1 * bulk);
}

INSTANTIATE_TEST_SUITE_P(
    LiquidVolume, AlongAClosedWall,
    ::testing::Values(
        // A column hanging beside a side wall falls down it.
        WallCase{"FallsDownASideWall", 10, 8, 34, {1, 2, 26, 6, 6, 32}, Vec3(0, 0, -1), 0},
        // A layer on the floor with gravity along x slides over it (clear
        // of the wall behind it, which would hold it back by suction).
        WallCase{"SlidesAlongTheFloor", 34, 6, 8, {2, 1, 1, 8, 5, 6}, Vec3(1, 0, 0), 2}),
    [](const ::testing::TestParamInfo<WallCase>& info) { return std::string(info.param.name); });

TEST(WallLayerSource, TangentialWallFacesTakeTheFaceOneLayerInward) {
    const ClosedWalls walls{6, 5, 4, true, true, true, false};
    struct Case {
        int32_t axis, i, j, k;
        bool moved;
        int32_t si, sj, sk;
    };
    const Case cases[] = {
        {2, 0, 2, 2, true, 1, 2, 2},   // w in the low x wall: from one cell inward
        {2, 5, 2, 2, true, 4, 2, 2},   // and in the high one
        {0, 3, 2, 0, true, 3, 2, 1},   // u in the floor layer
        {1, 0, 1, 0, true, 1, 1, 1},   // v in a corner: diagonally inward
        {0, 1, 2, 2, false, 1, 2, 2},  // u normal to the x wall: stays (zero)
        {2, 2, 2, 1, false, 2, 2, 1},  // w normal to the floor
        {0, 3, 2, 3, false, 3, 2, 3},  // the open top has no wall layer
        {1, 2, 2, 2, false, 2, 2, 2},  // inside the liquid
    };
    for (const Case& c : cases) {
        int32_t i = c.i, j = c.j, k = c.k;
        EXPECT_EQ(WallLayerSource(walls, c.axis, i, j, k), c.moved)
            << c.axis << " " << c.i << " " << c.j << " " << c.k;
        EXPECT_EQ(i, c.si);
        EXPECT_EQ(j, c.sj);
        EXPECT_EQ(k, c.sk);
    }
    // Walls two cells apart leave nothing between them to take from.
    const ClosedWalls narrow{2, 5, 4, true, true, true, false};
    int32_t i = 0, j = 0, k = 2;
    EXPECT_FALSE(WallLayerSource(narrow, 2, i, j, k));
}

}  // namespace
}  // namespace df
