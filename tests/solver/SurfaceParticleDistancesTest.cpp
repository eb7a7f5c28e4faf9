/*
 * Compares FindSurfaceParticleDistances with a brute-force reference, bit for bit. MakeScene
 * builds a seeded random grid with its surface flags, particles and cell codes;
 * DistancesByEveryParticle then works out the expected distance of each cell. The parameterised
 * test hands the same scene to the search on pools of several sizes and counts the cells whose
 * bits differ. The inputs hold raw pointers into the scene, so the scene has to outlive each
 * search.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "solver/CellTypes.h"
#include "solver/ParticleCellCounts.h"
#include "solver/SurfaceParticleDistances.h"
#include "solver/ThreadPool.h"

namespace df {
namespace {

// A grid of air, fluid and solid cells with particles, some outside it.
struct SurfaceCase {
    const char* name;
    int32_t nx, ny, nz;
    // Cells below this height are fluid, above air; solids are scattered.
    int32_t liquidHeight;
    float solidFraction;
    // Whether the grid's sides are solid walls or open (fluid and air reach
    // the grid's edge).
    bool walls;
    int32_t particles;
    uint32_t seed;
};

void PrintTo(const SurfaceCase& c, std::ostream* out) {
    *out << c.name;
}

// The arrays cellType and surface are indexed by cell, x fastest, then y, then z; codes[n] belongs
// to particles[n]. The half-open range iFirst to iEnd covers the x indices of the fluid cells.
struct SurfaceScene {
    GridShape grid;
    std::vector<uint8_t> cellType;
    std::vector<uint8_t> surface;
    std::vector<Particle> particles;
    std::vector<int32_t> codes;
    int32_t iFirst = 0, iEnd = 0;
};

SurfaceScene MakeScene(const SurfaceCase& c) {
    SurfaceScene scene;
    scene.grid.nx = c.nx;
    scene.grid.ny = c.ny;
    scene.grid.nz = c.nz;
    scene.grid.dx = 0.5f;
    scene.grid.origin = Vec3(-1.25f, 0.75f, 2.0f);
    std::mt19937 random(c.seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const int64_t cells = int64_t(c.nx) * c.ny * c.nz;
    scene.cellType.assign(size_t(cells), kAirCell);
    for (int32_t k = 0; k < c.nz; ++k) {
        for (int32_t j = 0; j < c.ny; ++j) {
            for (int32_t i = 0; i < c.nx; ++i) {
                // The top layer is left out, so a walled grid is still open above.
                const bool wall =
                    c.walls && (i == 0 || j == 0 || k == 0 || i == c.nx - 1 || j == c.ny - 1);
                uint8_t type = k < c.liquidHeight ? kFluidCell : kAirCell;
                // Loose drops above the liquid and pockets of air below it.
                if (unit(random) < 0.1f) {
                    // With a liquidHeight of 0 these drops are the only fluid in the scene.
                    type = type == kFluidCell ? kAirCell : kFluidCell;
                }
                // A wall cell skips this draw, so changing the walls also shifts the random
                // numbers of the cells and particles after it.
                if (wall || unit(random) < c.solidFraction) {
                    type = kSolidCell;
                }
                scene.cellType[size_t(i + c.nx * (j + int64_t(c.ny) * k))] = type;
            }
        }
    }
    // Surface cells: fluid with an air neighbour inside the grid.
    scene.surface.assign(size_t(cells), 0);
    // Starting from nx, with iEnd at 0, lets min and max narrow the range to the fluid; without
    // fluid it stays empty.
    scene.iFirst = c.nx;
    auto typeAt = [&](int32_t i, int32_t j, int32_t k) {
        // Outside counts as solid, not air, so fluid at an open edge is no surface cell merely for
        // lying there.
        if (i < 0 || j < 0 || k < 0 || i >= c.nx || j >= c.ny || k >= c.nz) {
            return kSolidCell;
        }
        return scene.cellType[size_t(i + c.nx * (j + int64_t(c.ny) * k))];
    };
    for (int32_t k = 0; k < c.nz; ++k) {
        for (int32_t j = 0; j < c.ny; ++j) {
            for (int32_t i = 0; i < c.nx; ++i) {
                if (typeAt(i, j, k) != kFluidCell) {
                    continue;
                }
                scene.iFirst = std::min(scene.iFirst, i);
                scene.iEnd = std::max(scene.iEnd, i + 1);
                scene.surface[size_t(i + c.nx * (j + int64_t(c.ny) * k))] =
                    typeAt(i - 1, j, k) == kAirCell || typeAt(i + 1, j, k) == kAirCell ||
                    typeAt(i, j - 1, k) == kAirCell || typeAt(i, j + 1, k) == kAirCell ||
                    typeAt(i, j, k - 1) == kAirCell || typeAt(i, j, k + 1) == kAirCell;
            }
        }
    }
    // Particles over the grid and a margin around it, so that some lie
    // outside; clusters at a few points put many particles in one cell.
    const Vec3 size(float(c.nx) * scene.grid.dx, float(c.ny) * scene.grid.dx,
                    float(c.nz) * scene.grid.dx);
    for (int32_t n = 0; n < c.particles; ++n) {
        Particle particle;
        // Every seventh particle lands within 0.01 of one cell's centre, well inside its half
        // width of 0.25. For 6000 particles that puts 858 in a single cell. When liquidHeight is 0
        // the chosen layer is -1, and these particles fall below the grid.
        if (n % 7 == 0) {
            particle.position = scene.grid.CellCentre(c.nx / 2, c.ny / 2, c.liquidHeight - 1) +
                                Vec3(0.01f * unit(random), 0.0f, -0.01f * unit(random));
        } else {
            // The factor runs from -0.1 to 1.1 of each side: 12 cells of 0.5 are 6 wide, so x lies
            // between -0.6 and 6.6 from the origin.
            particle.position = scene.grid.origin + Vec3((1.2f * unit(random) - 0.1f) * size.x,
                                                         (1.2f * unit(random) - 0.1f) * size.y,
                                                         (1.2f * unit(random) - 0.1f) * size.z);
        }
        scene.particles.push_back(particle);
        scene.codes.push_back(EncodeParticleCell(scene.grid, particle.position));
    }
    return scene;
}

// Each air cell's distance to the nearest particle of a surface cell of its
// 3 x 3 x 3 block, by visiting every particle for every cell: 2 dx when
// there is none nearer.
std::vector<float> DistancesByEveryParticle(const SurfaceScene& scene) {
    const GridShape& grid = scene.grid;
    // The cap matters even inside the block: a particle in a diagonal neighbour can be up to 1.5 *
    // sqrt(3), about 2.6 dx away. Cells that are not air keep this value too.
    std::vector<float> distance(scene.cellType.size(), 2.0f * grid.dx);
    for (int32_t k = 0; k < grid.nz; ++k) {
        for (int32_t j = 0; j < grid.ny; ++j) {
            for (int32_t i = 0; i < grid.nx; ++i) {
                const size_t cell = size_t(i + grid.nx * (j + int64_t(grid.ny) * k));
                if (scene.cellType[cell] != kAirCell) {
                    continue;
                }
                const Vec3 centre = grid.CellCentre(i, j, k);
                for (size_t n = 0; n < scene.particles.size(); ++n) {
                    // A negative result means the particle is outside the grid and must not be
                    // used as an index.
                    const int32_t home = InsideCellOf(scene.codes[n]);
                    if (home < 0 || !scene.surface[size_t(home)]) {
                        continue;
                    }
                    // Undoes the cell index. On a 12 x 10 layer, home 305 gives i = 305 % 12 = 5,
                    // j = 25 % 10 = 5 and k = 305 / 120 = 2.
                    const int32_t hi = home % grid.nx;
                    const int32_t hj = (home / grid.nx) % grid.ny;
                    const int32_t hk = home / (grid.nx * grid.ny);
                    if (std::abs(hi - i) > 1 || std::abs(hj - j) > 1 || std::abs(hk - k) > 1) {
                        continue;
                    }
                    const Vec3 offset = centre - scene.particles[n].position;
                    // The squares are summed in x, y, z order; another order could round
                    // differently and break the bitwise comparison.
                    const float d =
                        std::sqrt(offset.x * offset.x + offset.y * offset.y + offset.z * offset.z);
                    distance[cell] = std::min(distance[cell], d);
                }
            }
        }
    }
    return distance;
}

class SurfaceParticleDistances : public ::testing::TestWithParam<SurfaceCase> {};

TEST_P(SurfaceParticleDistances, EqualTheNearestOfEveryParticleBitForBitOnEveryPool) {
    const SurfaceScene scene = MakeScene(GetParam());
    const std::vector<float> expected = DistancesByEveryParticle(scene);
    SurfaceParticleInputs inputs;
    inputs.grid = scene.grid;
    inputs.codes = scene.codes.data();
    inputs.particles = scene.particles.data();
    inputs.particleCount = int32_t(scene.particles.size());
    inputs.cellType = scene.cellType.data();
    inputs.surface = scene.surface.data();
    // The search covers the full y and z extent; only x is narrowed, to the columns that hold
    // fluid.
    inputs.jEnd = scene.grid.ny;
    inputs.kEnd = scene.grid.nz;
    inputs.iFirst = scene.iFirst;
    inputs.iEnd = scene.iEnd;
    // One scratch for all pools: what a search leaves must not change the next.
    SurfaceParticleScratch scratch;
    for (int32_t threads : {1, 2, 3, 8}) {
        ThreadPool pool(threads);
        // No distance is negative, so a cell the search fails to write shows up as a difference.
        // This holds for fluid and solid cells as well, which must receive 2 dx.
        std::vector<float> distance(scene.cellType.size(), -1.0f);
        FindSurfaceParticleDistances(pool, inputs, scratch, distance.data());
        int32_t differing = 0;
        for (size_t cell = 0; cell < distance.size(); ++cell) {
            // Comparing bits also tells 0 from -0. Counting first gives one message per pool
            // instead of one per cell.
            differing +=
                std::bit_cast<uint32_t>(distance[cell]) != std::bit_cast<uint32_t>(expected[cell])
                    ? 1
                    : 0;
        }
        EXPECT_EQ(differing, 0) << threads << " threads";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Grids, SurfaceParticleDistances,
    ::testing::Values(SurfaceCase{"WalledPool", 12, 10, 9, 5, 0.05f, true, 6000, 1u},
                      SurfaceCase{"OpenSidesWithSolids", 9, 13, 8, 4, 0.2f, false, 5000, 2u},
                      SurfaceCase{"ThinSlabManyParticles", 16, 5, 4, 2, 0.0f, false, 20000, 3u},
                      SurfaceCase{"NoLiquid", 7, 6, 5, 0, 0.1f, false, 300, 4u},
                      SurfaceCase{"OneCellRows", 1, 9, 11, 6, 0.1f, false, 800, 5u}),
    [](const ::testing::TestParamInfo<SurfaceCase>& info) { return info.param.name; });

}  // namespace
}  // namespace df
