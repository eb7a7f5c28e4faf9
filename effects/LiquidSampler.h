#pragma once
// A coarse regular grid over one simulated frame's liquid particles that
// answers, anywhere in the simulation domain, how much liquid is there (an
// occupancy from 0 to 1) and how fast it moves (the mean particle velocity).
// Points are in the simulator's domain space, as the frame's particles are.
// Built once, then only read, so any number of threads may sample it.

#include <cstdint>
#include <vector>

#include "solver/Vec3.h"

namespace df {

struct LiquidSampler {
    // Edge length of a cell in domain units, and its reciprocal.
    float cellSize = 1.0f;
    float invCellSize = 1.0f;
    // Centre of cell (0, 0, 0); cell values stand for the cell centres.
    Vec3 origin;
    int32_t nx = 0;
    int32_t ny = 0;
    int32_t nz = 0;
    // Positions handed to the last build, also when it made no grid.
    uint64_t pointCount = 0;
    // Per cell, x fastest: index = nx * (ny * k + j) + i.
    std::vector<float> occupancy;
    std::vector<Vec3> velocity;

    // Replaces the whole content with a grid of `cellSize` cells over the
    // positions (coarsened while it would exceed the cell limit). Velocities
    // count only when there is one per position. Positions that are not
    // finite are left out; a cell size that is not a positive finite number,
    // or a box too large for a float, makes no grid.
    void Build(const std::vector<Vec3>& positions, const std::vector<Vec3>& velocities,
               float cellSize);
    // The trilinear occupancy at `point` (0 outside the grid, for a point
    // that is not finite, and in a sampler without a grid); `outVelocity`,
    // when given, receives the occupancy-weighted mean velocity there.
    float Sample(const Vec3& point, Vec3* outVelocity = nullptr) const;

    bool Empty() const { return occupancy.empty(); }
};

// The most cells a sampler holds; larger boxes get coarser cells.
inline constexpr double kLiquidSamplerMaxCells = 6.4e7;

}  // namespace df
