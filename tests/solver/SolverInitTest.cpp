/*
 * Pins what LiquidSolver::Init makes of its settings and the random stream a fresh solver starts
 * with. Each Init case fills a SolverSettings, calls Init on its own solver and reads back cell
 * counts, cell size, origin, array sizes or cleared state. A grid too large to index must make
 * Init return false with u left empty, while asking for a GPU where there is none must still
 * succeed. The stream test draws without calling Init, so it rests on the state a solver is
 * constructed with.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "solver/LiquidSolver.h"

namespace df {
namespace {

struct GridCase {
    const char* name;
    float sizeX, sizeY, sizeZ, cellSize;
    int32_t nx, ny, nz;
    float dx;
};

// The count per axis is size / cell rounded up and at least 4, after the cell size is raised to at
// least 0.25: 101 / 2 = 50.5 gives 51, 10 / 0.25 gives 40, and 0.5 / 2 would give 1 but is held at
// 4.
TEST(LiquidSolverInit, GridSizingTable) {
    const GridCase cases[] = {
        {"defaults", 100, 100, 100, 2, 50, 50, 50, 2.0f},
        {"tiny cell raised to a quarter", 10, 10, 10, 0.1f, 40, 40, 40, 0.25f},
        {"thin axis keeps four cells", 0.5f, 100, 100, 2, 4, 50, 50, 2.0f},
        {"odd size rounds up", 101, 100, 100, 2, 51, 50, 50, 2.0f},
        {"NaN cell takes the minimum", 1, 1, 1, NAN, 4, 4, 4, 0.25f},
    };
    for (const GridCase& c : cases) {
        SolverSettings settings;
        settings.sizeX = c.sizeX;
        settings.sizeY = c.sizeY;
        settings.sizeZ = c.sizeZ;
        settings.cellSize = c.cellSize;
        settings.useGpu = false;
        LiquidSolver solver;
        ASSERT_TRUE(solver.Init(settings)) << c.name;
        EXPECT_EQ(solver.nx, c.nx) << c.name;
        EXPECT_EQ(solver.ny, c.ny) << c.name;
        EXPECT_EQ(solver.nz, c.nz) << c.name;
        EXPECT_EQ(solver.dx, c.dx) << c.name;
        EXPECT_EQ(solver.origin.x, -0.5f * float(c.nx) * c.dx) << c.name;
        EXPECT_EQ(solver.origin.y, -0.5f * float(c.ny) * c.dx) << c.name;
        EXPECT_EQ(solver.origin.z, 0.0f) << c.name;
    }
}

// Centring uses the rounded grid, not the requested size: 51 cells of the default size 2 span 102,
// so x starts at -51 and not at -50.5.
TEST(LiquidSolverInit, OddDomainIsCentredOnItsGrid) {
    SolverSettings settings;
    settings.sizeX = 101;
    LiquidSolver solver;
    ASSERT_TRUE(solver.Init(settings));
    EXPECT_EQ(solver.nx, 51);
    EXPECT_EQ(solver.origin.x, -51.0f);
}

TEST(LiquidSolverInit, ArraysMatchTheGridAndStateIsCleared) {
    SolverSettings settings;
    settings.sizeX = 20;
    settings.sizeY = 30;
    settings.sizeZ = 40;
    settings.cellSize = 2;
    LiquidSolver solver;
    // Leftovers as from an earlier run; Init must reset them, not keep or append to them.
    solver.rngState = 7;
    solver.particles.resize(3);
    solver.colliderHashValid = true;
    ASSERT_TRUE(solver.Init(settings));
    // Velocities sit on cell faces, so each array has one more sample along its own axis: u holds
    // 11 * 15 * 20 = 3300 values for 3000 cells.
    const size_t cells = 10 * 15 * 20;
    EXPECT_EQ(solver.u.size(), size_t(11 * 15 * 20));
    EXPECT_EQ(solver.v.size(), size_t(10 * 16 * 20));
    EXPECT_EQ(solver.w.size(), size_t(10 * 15 * 21));
    EXPECT_EQ(solver.uPrev.size(), solver.u.size());
    EXPECT_EQ(solver.wWeight.size(), solver.w.size());
    EXPECT_EQ(solver.pressure.size(), cells);
    EXPECT_EQ(solver.cellType.size(), cells);
    EXPECT_EQ(solver.colliderCellVelocity.size(), cells);
    ASSERT_EQ(solver.colliderDistance.size(), cells);
    EXPECT_EQ(solver.colliderDistance.front(), 1e6f);
    EXPECT_TRUE(solver.particles.empty());
    EXPECT_FALSE(solver.colliderHashValid);
    EXPECT_EQ(solver.rngState, 1337u);
    // The far corner must map to the last element. This pins the extents of each index function,
    // not its axis order, since any dense order puts that corner last.
    EXPECT_EQ(solver.CellIndex(9, 14, 19), int64_t(cells) - 1);
    EXPECT_EQ(solver.UIndex(10, 14, 19), int64_t(solver.u.size()) - 1);
    EXPECT_EQ(solver.VIndex(9, 15, 19), int64_t(solver.v.size()) - 1);
    EXPECT_EQ(solver.WIndex(9, 14, 20), int64_t(solver.w.size()) - 1);
}

TEST(LiquidSolverInit, WithoutADeviceTheSolverStaysOnTheCpu) {
    for (bool useGpu : {false, true}) {
        SolverSettings settings;
        settings.useGpu = useGpu;
        LiquidSolver solver;
        ASSERT_TRUE(solver.Init(settings));
        EXPECT_FALSE(solver.gpuActive);
        EXPECT_FALSE(solver.HasActiveGpu());
    }
}

TEST(LiquidSolverInit, GridsBeyondThirtyTwoBitIndexingAreRefused) {
    const float inf = std::numeric_limits<float>::infinity();
    // In the second case each axis fits, but 2000 * 2000 * 600 = 2.4e9 cells exceed 2^31 - 1 =
    // 2147483647; in the third, 1e12 / 0.25 overflows on a single axis.
    const struct {
        const char* name;
        float sizeX, sizeY, sizeZ, cellSize;
    } cases[] = {
        {"huge domain", 1e6f, 1e6f, 1e6f, 0.25f},
        {"cell count just past the limit", 2000, 2000, 600, 1},
        {"one axis past the limit", 1e12f, 1, 1, 0.25f},
        {"infinite size", inf, 10, 10, 1},
        {"NaN size", NAN, 10, 10, 1},
    };
    for (const auto& c : cases) {
        SolverSettings settings;
        settings.sizeX = c.sizeX;
        settings.sizeY = c.sizeY;
        settings.sizeZ = c.sizeZ;
        settings.cellSize = c.cellSize;
        LiquidSolver solver;
        EXPECT_FALSE(solver.Init(settings)) << c.name;
        EXPECT_TRUE(solver.u.empty()) << c.name;
    }
}

// The first draws of the stream from its seed 1337, worked out once by hand
// from x ^= x << 13; x ^= x >> 17; x ^= x << 5: a changed shift or mask breaks
// the reproducibility of every stored run.
TEST(LiquidSolverRandom, XorshiftStreamFromTheInitialSeed) {
    LiquidSolver solver;
    const uint32_t expectedStates[] = {0x1443882Au, 0xCD99ABA9u, 0xE5720C3Fu};
    for (uint32_t expected : expectedStates) {
        const float uniform = solver.NextUniform();
        EXPECT_EQ(solver.rngState, expected);
        // The low 24 bits fit a float exactly, so the draw is below 1 and can be compared with ==:
        // 0x43882A / 2^24 is about 0.2638.
        EXPECT_EQ(uniform, float(expected & 0xFFFFFFu) / 16777216.0f);
    }
}

}  // namespace
}  // namespace df
