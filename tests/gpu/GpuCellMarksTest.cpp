/*
 * Checks the GPU passes that classify grid cells against answers computed on the host. SetUp fills
 * a block of liquid in a solver, which acts as the reference, and gives a backend on an emulated
 * device the same grid and particles. A test uploads the flags a pass reads, runs the pass,
 * downloads what it wrote and compares. Flags the pass should produce are left out of the upload,
 * so a pass that does nothing fails.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "gpu/Advection.h"
#include "gpu/Colliders.h"
#include "gpu/DeviceArrays.h"
#include "gpu/GpuBackend.h"
#include "platform/cuda/EmulatedDevice.h"
#include "solver/CellTypes.h"
#include "solver/LiquidSolver.h"
#include "tests/gpu/DeviceCopies.h"
#include "tests/solver/GridCoreScenes.h"

namespace df {
namespace {

using testing::Download;
using testing::Upload;

class GpuCellMarks : public ::testing::Test {
protected:
    static constexpr int32_t kNx = 10, kNy = 8, kNz = 8;
    static constexpr float kDx = 0.5f;

    // The order matters: the backend takes its origin from the initialised solver, and the
    // particle array has to be allocated before Upload can write to it.
    void SetUp() override {
        SolverSettings settings = testing::GridSettings(kNx, kNy, kNz, kDx);
        // The sides closed here have to agree with the ClosedSides value the fluid test passes, or
        // the GPU marking would work with different walls.
        settings.closedX = settings.closedY = settings.closedBottom = true;
        ASSERT_TRUE(solver_.Init(settings));
        testing::FillBlock(solver_, 1, 1, 1, 6, 5, 4);
        solver_.MarkSolidCells({});
        ASSERT_TRUE(CreateGpuBackend(&backend_, kNx, kNy, kNz, kDx, solver_.origin));
        GpuBackend& b = *backend_;
        ASSERT_TRUE(EnsureDeviceCapacity(b.particles, b.particleCapacity, solver_.particles.size(),
                                         Growth::kDouble));
        Upload(b.particles, solver_.particles);
        b.particleCount = solver_.particles.size();
    }
    void TearDown() override {
        DestroyGpuBackend(&backend_);
        EXPECT_EQ(cuda_emulation::LiveDeviceBytes(), 0u);
    }

    // The walls and colliders alone, as the grid clear leaves the flags.
    std::vector<uint8_t> SolidsOnly() const {
        std::vector<uint8_t> flags = solver_.cellType;
        std::replace(flags.begin(), flags.end(), kFluidCell, kAirCell);
        return flags;
    }

    cuda_emulation::ScopedDevice device_;
    LiquidSolver solver_;
    GpuBackend* backend_ = nullptr;
};

TEST_F(GpuCellMarks, FluidCellsAreThoseOfTheCpuMarking) {
    // Fluid flags are turned back to air before the upload, so they can only return through the
    // GPU pass.
    Upload(backend_->cellType, SolidsOnly());
    ASSERT_TRUE(GpuMarkFluidCells(*backend_, ClosedSides{true, true, true, false}, false));
    EXPECT_EQ(Download(backend_->cellType, backend_->cellCount), solver_.cellType);
}

// Surface cells are fluid cells beside air; each air cell near the surface
// holds the distance to the nearest particle of a neighbouring surface cell,
// 2 dx where none is near.
TEST_F(GpuCellMarks, SurfaceCellsAndAirDistancesMatchABruteForceSearch) {
    GpuBackend& b = *backend_;
    Upload(b.cellType, solver_.cellType);
    ASSERT_TRUE(GpuMarkSurfaceAndAirDistance(b));
    const std::vector<uint8_t> surface = Download(b.surfaceCell, b.cellCount);
    const std::vector<float> distance = Download(b.airDist, b.cellCount);
    const GridShape grid = solver_.Shape();
    auto type = [&](int32_t i, int32_t j, int32_t k) {
        return solver_.cellType[size_t(grid.Cell(i, j, k))];
    };
    auto inside = [&](int32_t i, int32_t j, int32_t k) {
        return i >= 0 && j >= 0 && k >= 0 && i < kNx && j < kNy && k < kNz;
    };
    int32_t surfaceCells = 0, reached = 0;
    for (int32_t k = 0; k < kNz; ++k) {
        for (int32_t j = 0; j < kNy; ++j) {
            for (int32_t i = 0; i < kNx; ++i) {
                const size_t cell = size_t(grid.Cell(i, j, k));
                bool besideAir = false;
                for (const auto& o :
                     {std::array{-1, 0, 0}, std::array{1, 0, 0}, std::array{0, -1, 0},
                      std::array{0, 1, 0}, std::array{0, 0, -1}, std::array{0, 0, 1}}) {
                    // The range test comes first because a neighbour outside the grid has no flag
                    // to read; such a neighbour does not count as air.
                    besideAir = besideAir || (inside(i + o[0], j + o[1], k + o[2]) &&
                                              type(i + o[0], j + o[1], k + o[2]) == kAirCell);
                }
                const bool isSurface = type(i, j, k) == kFluidCell && besideAir;
                EXPECT_EQ(surface[cell], isSurface ? 1 : 0) << i << " " << j << " " << k;
                surfaceCells += isSurface;
            }
        }
    }
    for (int32_t k = 0; k < kNz; ++k) {
        for (int32_t j = 0; j < kNy; ++j) {
            for (int32_t i = 0; i < kNx; ++i) {
                // Cells that are not air keep this value, 2 * 0.5 = 1, and the pass has to write
                // the same there.
                float nearest = 2.0f * kDx;
                if (type(i, j, k) == kAirCell) {
                    for (const Particle& p : solver_.particles) {
                        int32_t a, c, d;
                        ClampedCell(grid, p.position, a, c, d);
                        // Covers the 27 cells centred on the air cell. A particle in the far
                        // corner of a diagonal neighbour is 1.5 cells away on each axis, about 1.3
                        // in all, so the starting value of 1 caps it.
                        if (std::abs(a - i) <= 1 && std::abs(c - j) <= 1 && std::abs(d - k) <= 1 &&
                            surface[size_t(grid.Cell(a, c, d))] != 0) {
                            nearest =
                                std::min(nearest, Length(grid.CellCentre(i, j, k) - p.position));
                        }
                    }
                }
                EXPECT_FLOAT_EQ(distance[size_t(grid.Cell(i, j, k))], nearest)
                    << i << " " << j << " " << k;
                reached += nearest < 2.0f * kDx;
            }
        }
    }
    // Without these, a scene with no surface would let both loops pass on empty results.
    EXPECT_GT(surfaceCells, 0);
    EXPECT_GT(reached, 0);
}

// A particle just in front of a thin collider wall makes the cells behind
// the wall's plane solid backing, and none on its own side.
TEST_F(GpuCellMarks, TheLeakGuardBacksTheFarSideOfTheNearestTriangle) {
    GpuBackend& b = *backend_;
    // 2.5 is five cells of 0.5, so the wall lies on the boundary between cells 4 and 5 and the
    // particle at 2.6 falls in cell 5, leaving cell 4 as the one behind.
    const float x = 2.5f;
    const Vec3 o = solver_.origin;
    const std::vector<ColliderTri> wall = {
        {o + Vec3(x, 0, 0), o + Vec3(x, 4, 0), o + Vec3(x, 4, 4), Vec3()},
        {o + Vec3(x, 0, 0), o + Vec3(x, 4, 4), o + Vec3(x, 0, 4), Vec3()}};
    ASSERT_TRUE(GpuVoxelizeColliders(b, ColliderWalls{}, wall));
    Particle particle;
    particle.position = o + Vec3(x + 0.1f, 1.3f, 2.6f);
    Upload(b.particles, std::vector<Particle>{particle});
    b.particleCount = 1;
    // Both arrays are reset after the voxelizing pass, so each fluid or backing mark found below
    // comes from GpuMarkFluidCells.
    Upload(b.cellType, std::vector<uint8_t>(b.cellCount, kAirCell));
    ASSERT_EQ(cudaMemset(b.solidBacking, 0, b.cellCount), cudaSuccess);
    ASSERT_TRUE(GpuMarkFluidCells(b, ClosedSides{}, false));
    const std::vector<uint8_t> backing = Download(b.solidBacking, b.cellCount);
    const GridShape grid = solver_.Shape();
    int32_t i, j, k;
    ClampedCell(grid, particle.position, i, j, k);
    EXPECT_EQ(backing[size_t(grid.Cell(i - 1, j, k))], 1);
    EXPECT_EQ(backing[size_t(grid.Cell(i + 1, j, k))], 0);
    EXPECT_EQ(std::count(backing.begin(), backing.end(), uint8_t(1)), 1);
    EXPECT_EQ(Download(b.cellType, b.cellCount)[size_t(grid.Cell(i, j, k))], kFluidCell);
}

}  // namespace
}  // namespace df
