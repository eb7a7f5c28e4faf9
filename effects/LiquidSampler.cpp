/*
 * Turns a cloud of particles into a grid of fill levels and mean velocities, then interpolates
 * both at arbitrary points. Build bounds the finite positions, picks a cell size that respects the
 * cell limit, counts particles per cell and scales the counts by a reference density taken from
 * the cloud itself. Sample blends the eight cell centres around a point, using the origin,
 * reciprocal cell size and arrays that Build left. An empty occupancy array marks a sampler
 * without a grid, and Build must finish before other threads call Sample.
 */
#include "effects/LiquidSampler.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace df {

namespace {

struct GridShape {
    double nx = 0.0;
    double ny = 0.0;
    double nz = 0.0;
    double Cells() const { return nx * ny * nz; }
};

// Cells per axis for extents E and reciprocal cell size, in double so that a
// huge box cannot overflow an int before it is coarsened.
GridShape ShapeFor(const Vec3& extent, float invCell) {
    // Rounding up makes the cells cover the whole extent: 10 units at cell size 4 give 2.5, hence
    // 3 cells. The floor of 1 keeps an axis from vanishing when coarsening outgrows it.
    auto axis = [invCell](float e) {
        return std::max(1.0, std::ceil(double(e) * double(invCell)));
    };
    return {axis(extent.x), axis(extent.y), axis(extent.z)};
}

// Maps a distance from the box's lower face to a cell index, clamped to 0..n-1. The negated test
// also sends NaN to 0, and the upper bound is compared as float so that no oversized value is
// cast. With invCell 0.5 and n 3, offset 3 gives cell 1 and offset 7 gives cell 2.
int32_t CellOf(float offset, float invCell, int32_t n) {
    const float g = offset * invCell;
    if (!(g > 0.0f))
        return 0;
    return g >= float(n - 1) ? n - 1 : static_cast<int32_t>(g);
}

}  // namespace

void LiquidSampler::Build(const std::vector<Vec3>& positions, const std::vector<Vec3>& velocities,
                          float requestedCellSize) {
    occupancy.clear();
    occupancy.shrink_to_fit();
    velocity.clear();
    velocity.shrink_to_fit();
    nx = ny = nz = 0;
    pointCount = positions.size();
    if (positions.empty() || !(requestedCellSize > 0.0f) || !std::isfinite(requestedCellSize))
        return;

    constexpr float kBig = std::numeric_limits<float>::max();
    // The box starts inside out, so the first finite point sets both corners.
    Vec3 lo{kBig, kBig, kBig};
    Vec3 hi{-kBig, -kBig, -kBig};
    bool anyFinite = false;
    for (const Vec3& p : positions) {
        if (!IsFinite(p))
            continue;
        anyFinite = true;
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    if (!anyFinite)
        return;

    // At the requested size this leaves an empty layer of cells around the liquid, so occupancy
    // fades out instead of stopping abruptly. With cell size 1, the lowest point lies 1.5 cells
    // in, at the centre of cell 1. After coarsening, border cells may hold particles.
    const float margin = 1.5f * requestedCellSize;
    const Vec3 lower = lo - Vec3{margin, margin, margin};
    const Vec3 extent = (hi + Vec3{margin, margin, margin}) - lower;
    // A box at the edge of the float range has no finite extent: coarsening
    // could never bring it under the cell limit.
    if (!IsFinite(lower) || !IsFinite(extent))
        return;

    float cell = requestedCellSize;
    float invCell = 1.0f / cell;
    GridShape shape = ShapeFor(extent, invCell);
    // Each doubling roughly divides the cell count by eight: 1000 cells per axis (1e9) become 500
    // (1.25e8), then 250 (about 1.6e7), which fits.
    while (shape.Cells() > kLiquidSamplerMaxCells) {
        cell *= 2.0f;
        invCell = 1.0f / cell;
        shape = ShapeFor(extent, invCell);
    }
    cellSize = cell;
    invCellSize = invCell;
    // The casts cannot overflow: the product is within the limit and no axis is below 1, so no
    // single axis exceeds the limit either.
    nx = static_cast<int32_t>(shape.nx);
    ny = static_cast<int32_t>(shape.ny);
    nz = static_cast<int32_t>(shape.nz);
    origin = lower + Vec3{0.5f * cell, 0.5f * cell, 0.5f * cell};

    const size_t cellCount = size_t(nx) * size_t(ny) * size_t(nz);
    std::vector<uint32_t> counts(cellCount, 0u);
    velocity.assign(cellCount, Vec3{});
    const bool withVelocity = velocities.size() == positions.size();
    for (size_t p = 0; p < positions.size(); ++p) {
        const Vec3& point = positions[p];
        if (!IsFinite(point))
            continue;
        const int32_t i = CellOf(point.x - lower.x, invCell, nx);
        const int32_t j = CellOf(point.y - lower.y, invCell, ny);
        const int32_t k = CellOf(point.z - lower.z, invCell, nz);
        const size_t c = size_t(nx) * (size_t(ny) * size_t(k) + size_t(j)) + size_t(i);
        ++counts[c];
        // A velocity that is not finite counts as still liquid rather than
        // poisoning the whole cell's mean.
        if (withVelocity && IsFinite(velocities[p]))
            velocity[c] += velocities[p];
    }

    // Reference density: particles per cell deep inside the liquid (cells
    // whose six neighbours hold liquid too), else over all occupied cells.
    double occupiedSum = 0.0, surroundedSum = 0.0;
    uint64_t occupiedCells = 0, surroundedCells = 0;
    const size_t strideY = size_t(nx);
    const size_t strideZ = size_t(nx) * size_t(ny);
    for (int32_t k = 0; k < nz; ++k)
        for (int32_t j = 0; j < ny; ++j)
            for (int32_t i = 0; i < nx; ++i) {
                const size_t c = strideZ * size_t(k) + strideY * size_t(j) + size_t(i);
                if (counts[c] == 0)
                    continue;
                occupiedSum += counts[c];
                ++occupiedCells;
                // Tested before the neighbours are read, since at a border the index offsets would
                // wrap into another row or leave the array.
                const bool interior =
                    i > 0 && i < nx - 1 && j > 0 && j < ny - 1 && k > 0 && k < nz - 1;
                if (interior && counts[c - 1] > 0 && counts[c + 1] > 0 && counts[c - strideY] > 0 &&
                    counts[c + strideY] > 0 && counts[c - strideZ] > 0 && counts[c + strideZ] > 0) {
                    surroundedSum += counts[c];
                    ++surroundedCells;
                }
            }
    const double mean = surroundedCells > 0 ? surroundedSum / double(surroundedCells)
                        : occupiedCells > 0 ? occupiedSum / double(occupiedCells)
                                            : 1.0;
    // Cells at 80% of the mean count as full, so uneven particle spacing does not read as gaps.
    // With a mean of 8 the reference is 6.4: 4 particles give 0.625, 7 give 1.
    const double reference = std::max(0.8 * mean, 1.0);

    occupancy.assign(cellCount, 0.0f);
    for (size_t c = 0; c < cellCount; ++c) {
        if (counts[c] == 0)
            continue;
        occupancy[c] = static_cast<float>(std::min(double(counts[c]) / reference, 1.0));
        velocity[c] *= 1.0f / float(counts[c]);
    }
}

float LiquidSampler::Sample(const Vec3& point, Vec3* outVelocity) const {
    if (outVelocity != nullptr)
        *outVelocity = Vec3{};
    if (occupancy.empty())
        return 0.0f;
    // In these units whole numbers are cell centres, so the fractional part is the blend weight.
    const Vec3 g = (point - origin) * invCellSize;
    // Compared as floats first: a point that is not finite, or far outside,
    // must never reach the conversion to int.
    if (!(g.x >= -1.0f && g.y >= -1.0f && g.z >= -1.0f && g.x < float(nx) && g.y < float(ny) &&
          g.z < float(nz)))
        return 0.0f;
    // Floor, not truncation, because g may be negative: -0.25 must give base -1 and fraction 0.75,
    // which weights cell 0 by 0.75.
    const float bx = std::floor(g.x), by = std::floor(g.y), bz = std::floor(g.z);
    const int32_t i0 = static_cast<int32_t>(bx);
    const int32_t j0 = static_cast<int32_t>(by);
    const int32_t k0 = static_cast<int32_t>(bz);
    const float fx = g.x - bx, fy = g.y - by, fz = g.z - bz;

    float result = 0.0f;
    float velocityWeight = 0.0f;
    Vec3 velocitySum;
    for (int32_t dk = 0; dk < 2; ++dk) {
        const int32_t k = k0 + dk;
        // A neighbour outside the grid is skipped without rescaling the other weights, so it
        // counts as empty.
        if (k < 0 || k >= nz)
            continue;
        const float wz = dk ? fz : 1.0f - fz;
        for (int32_t dj = 0; dj < 2; ++dj) {
            const int32_t j = j0 + dj;
            if (j < 0 || j >= ny)
                continue;
            const float wy = dj ? fy : 1.0f - fy;
            for (int32_t di = 0; di < 2; ++di) {
                const int32_t i = i0 + di;
                if (i < 0 || i >= nx)
                    continue;
                const float wx = di ? fx : 1.0f - fx;
                const size_t c = size_t(nx) * (size_t(ny) * size_t(k) + size_t(j)) + size_t(i);
                const float o = occupancy[c];
                const float w = wx * wy * wz;
                result += w * o;
                if (o > 0.0f) {
                    velocityWeight += w * o;
                    velocitySum += velocity[c] * (w * o);
                }
            }
        }
    }
    // Dividing by the occupancy weight keeps empty cells from slowing the result. With next to no
    // liquid the velocity stays zero.
    if (outVelocity != nullptr && velocityWeight > 1e-6f)
        *outVelocity = velocitySum / velocityWeight;
    return result;
}

}  // namespace df
