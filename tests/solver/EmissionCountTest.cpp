// The emission filter's particles per cell: one shared count per cell that
// stops at 255, the same on every pool, whether the list's neighbours share
// cells, threads meet on one cell, or particles lie beyond the grid (they
// count for the nearest border cell).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "solver/EmissionFilter.h"
#include "solver/ThreadPool.h"
#include "solver/XorShift.h"

namespace df {
namespace {

EmissionGrid SmallGrid() {
    EmissionGrid grid;
    grid.origin = Vec3(-6.0f, -5.0f, 0.0f);
    grid.inverseDx = 1.0f;
    grid.nx = 12;
    grid.ny = 10;
    grid.nz = 7;
    return grid;
}

// The counts by their definition: one particle at a time, stopping at 255.
std::vector<uint8_t> CountedOneByOne(const EmissionGrid& grid,
                                     const std::vector<Particle>& particles) {
    std::vector<int32_t> counts(size_t(grid.CellCount()), 0);
    for (const Particle& p : particles) {
        ++counts[size_t(grid.CellOf(p.position))];
    }
    std::vector<uint8_t> saturated(counts.size());
    std::transform(counts.begin(), counts.end(), saturated.begin(),
                   [](int32_t n) { return uint8_t(std::min(n, 255)); });
    return saturated;
}

Particle At(float x, float y, float z) {
    Particle p;
    p.position = Vec3(x, y, z);
    return p;
}

// Random points over the grid and a little beyond it.
std::vector<Particle> Scattered(int32_t count, uint32_t seed) {
    std::vector<Particle> particles;
    uint32_t state = seed;
    auto uniform = [&] {
        state = XorShift32(state);
        return UniformOf(state);
    };
    for (int32_t n = 0; n < count; ++n) {
        const float x = -7.0f + 14.0f * uniform();
        const float y = -6.0f + 12.0f * uniform();
        const float z = -1.0f + 9.0f * uniform();
        particles.push_back(At(x, y, z));
    }
    return particles;
}

struct CountScene {
    const char* name;
    std::vector<Particle> (*particles)();
};

void PrintTo(const CountScene& scene, std::ostream* os) {
    *os << scene.name;
}

const CountScene kScenes[] = {
    // 700 particles of one cell spread over the whole list, between others:
    // the blocks of every thread add to it, and it stops at 255.
    {"CrowdedCellAcrossTheList",
     [] {
         std::vector<Particle> particles = Scattered(20000, 7);
         for (size_t n = 0; n < 700; ++n) {
             particles.insert(particles.begin() + std::ptrdiff_t(n * 28), At(0.5f, 0.5f, 3.5f));
         }
         return particles;
     }},
    // Runs of neighbours in one cell, as emission lists them.
    {"RunsOfNeighbours",
     [] {
         std::vector<Particle> particles;
         for (int32_t k = 0; k < 7; ++k) {
             for (int32_t j = 0; j < 10; ++j) {
                 for (int32_t i = 0; i < 12; ++i) {
                     for (int32_t m = 0; m < 8 + (i + j + k) % 5 * 70; ++m) {
                         particles.push_back(At(float(i) - 5.75f + 0.06f * float(m % 8),
                                                float(j) - 4.5f, float(k) + 0.5f));
                     }
                 }
             }
         }
         return particles;
     }},
    // Beyond every side and far out: the nearest border cell counts them.
    {"BeyondTheGrid",
     [] {
         std::vector<Particle> particles = Scattered(9000, 31);
         for (const float far : {-1e30f, -50.0f, 50.0f, 1e30f}) {
             for (int32_t n = 0; n < 300; ++n) {
                 particles.push_back(At(far, 0.2f, 3.0f));
                 particles.push_back(At(0.2f, far, 3.0f));
                 particles.push_back(At(0.2f, 0.2f, far));
             }
         }
         return particles;
     }},
    {"NoParticles", [] { return std::vector<Particle>(); }},
};

class EmissionCounts : public ::testing::TestWithParam<std::tuple<CountScene, int32_t>> {};

TEST_P(EmissionCounts, EqualTheCountsOneByOne) {
    const auto& [scene, participants] = GetParam();
    ThreadPool pool(participants);
    const EmissionGrid grid = SmallGrid();
    const std::vector<Particle> particles = scene.particles();
    EmissionFilterScratch scratch;
    // Counts left from a larger grid must not leak into the new ones.
    scratch.cellCounts.assign(size_t(grid.CellCount()) * 2, 9);
    CountParticlesPerCell(pool, grid, particles, scratch);
    EXPECT_TRUE(scratch.counted);
    scratch.cellCounts.resize(size_t(grid.CellCount()));
    EXPECT_EQ(scratch.cellCounts, CountedOneByOne(grid, particles));
}

std::string CountName(const ::testing::TestParamInfo<std::tuple<CountScene, int32_t>>& info) {
    return std::string(std::get<0>(info.param).name) + "_" +
           std::to_string(std::get<1>(info.param)) + "Threads";
}

INSTANTIATE_TEST_SUITE_P(Pools, EmissionCounts,
                         ::testing::Combine(::testing::ValuesIn(kScenes),
                                            ::testing::Values(1, 2, 3, 8)),
                         CountName);

}  // namespace
}  // namespace df
