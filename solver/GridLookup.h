#pragma once

// Index arithmetic shared by the grid stages: staggered sampling and splat
// coordinates, and the cell a point falls in. Every helper here turns any
// float, infinite or not a number included, into an index inside its array
// or a clear "outside" answer, so no stage can read or write past a grid.

#include <cstdint>
#include <vector>

#include "solver/HostDevice.h"
#include "solver/Vec3.h"

namespace df {

// One axis of a trilinear stencil: the lower sample index and the weight of
// the upper one.
struct StencilAxis {
    int32_t index = 0;
    int32_t upper = 0;  // index + 1, or index itself on a one-sample axis
    float fraction = 0.0f;
};

// Fractional coordinate on an axis of `dim` samples, clamped to
// [0, dim - 1 - 1e-4]. From about 2050 samples on the epsilon no longer
// lowers the bound in single precision, so after truncating the index is
// held at dim - 2 and the fraction at 1: the upper sample then is the last
// one instead of one past the array. Not-a-number counts as below 0.
DF_HOST_DEVICE inline StencilAxis StencilFor(float coordinate, int32_t dim) {
    const float highest = float(dim - 1) - 1e-4f;
    float clamped = coordinate > 0.0f ? coordinate : 0.0f;
    if (clamped > highest) {
        clamped = highest > 0.0f ? highest : 0.0f;
    }
    StencilAxis axis;
    axis.index = int32_t(clamped);
    if (axis.index > dim - 2) {
        axis.index = dim >= 2 ? dim - 2 : 0;
    }
    axis.upper = dim >= 2 ? axis.index + 1 : axis.index;
    axis.fraction = clamped - float(axis.index);
    if (axis.fraction > 1.0f) {
        axis.fraction = 1.0f;
    }
    return axis;
}

// The trilinear stencil of one point in one face array of dimX x dimY x
// dimZ samples. Arrays of the same shape (a face array, its previous copy,
// its weights) are sampled with one stencil.
struct StaggeredStencil {
    StencilAxis x, y, z;
    int64_t row = 1;
    int64_t slice = 1;

    DF_HOST_DEVICE StaggeredStencil(int32_t dimX, int32_t dimY, int32_t dimZ, float fx, float fy,
                                    float fz)
        : x(StencilFor(fx, dimX)),
          y(StencilFor(fy, dimY)),
          z(StencilFor(fz, dimZ)),
          row(dimX),
          slice(int64_t(dimX) * int64_t(dimY)) {}

    // Blended along x, then y, then z.
    DF_HOST_DEVICE float Sample(const float* face) const {
        auto at = [&](int32_t i, int32_t j, int32_t k) {
            return face[int64_t(i) + row * int64_t(j) + slice * int64_t(k)];
        };
        auto blendX = [&](int32_t j, int32_t k) {
            return at(x.index, j, k) * (1.0f - x.fraction) + at(x.upper, j, k) * x.fraction;
        };
        const float y0z0 = blendX(y.index, z.index);
        const float y1z0 = blendX(y.upper, z.index);
        const float y0z1 = blendX(y.index, z.upper);
        const float y1z1 = blendX(y.upper, z.upper);
        const float z0 = y0z0 * (1.0f - y.fraction) + y1z0 * y.fraction;
        const float z1 = y0z1 * (1.0f - y.fraction) + y1z1 * y.fraction;
        return z0 * (1.0f - z.fraction) + z1 * z.fraction;
    }
};

// Trilinear value of one face array of dimX x dimY x dimZ samples at
// fractional face coordinates.
DF_HOST_DEVICE inline float SampleStaggered(const float* face, int32_t dimX, int32_t dimY,
                                            int32_t dimZ, float fx, float fy, float fz) {
    return StaggeredStencil(dimX, dimY, dimZ, fx, fy, fz).Sample(face);
}

inline float SampleStaggered(const std::vector<float>& face, int32_t dimX, int32_t dimY,
                             int32_t dimZ, float fx, float fy, float fz) {
    return SampleStaggered(face.data(), dimX, dimY, dimZ, fx, fy, fz);
}

// The grid's shape as the lookups need it.
struct GridShape {
    int32_t nx = 1;
    int32_t ny = 1;
    int32_t nz = 1;
    float dx = 1.0f;
    Vec3 origin;

    DF_HOST_DEVICE int64_t Cell(int32_t i, int32_t j, int32_t k) const {
        return int64_t(i) + int64_t(nx) * (int64_t(j) + int64_t(ny) * int64_t(k));
    }
    // Grid coordinates of a point: (p - origin) / dx.
    DF_HOST_DEVICE Vec3 GridCoordinates(const Vec3& p) const {
        return {(p.x - origin.x) / dx, (p.y - origin.y) / dx, (p.z - origin.z) / dx};
    }
    DF_HOST_DEVICE Vec3 CellCentre(int32_t i, int32_t j, int32_t k) const {
        return {origin.x + (float(i) + 0.5f) * dx, origin.y + (float(j) + 0.5f) * dx,
                origin.z + (float(k) + 0.5f) * dx};
    }
};

// The stencils of the u, v and w faces around grid coordinates g, as the
// velocity, previous-velocity and weight samples all use them.
struct FaceStencils {
    StaggeredStencil u, v, w;

    DF_HOST_DEVICE FaceStencils(int32_t nx, int32_t ny, int32_t nz, const Vec3& g)
        : u(nx + 1, ny, nz, g.x, g.y - 0.5f, g.z - 0.5f),
          v(nx, ny + 1, nz, g.x - 0.5f, g.y, g.z - 0.5f),
          w(nx, ny, nz + 1, g.x - 0.5f, g.y - 0.5f, g.z) {}

    // The same stencils, of whose nine axes only six differ (an axis is
    // either on faces or on cell centres): v and w take the axes u and v
    // already found instead of working them out again.
    DF_HOST_DEVICE static FaceStencils SharingAxes(int32_t nx, int32_t ny, int32_t nz,
                                                   const Vec3& g) {
        FaceStencils stencils(nx, ny, nz, Vec3());
        stencils.u.x = StencilFor(g.x, nx + 1);
        stencils.u.y = StencilFor(g.y - 0.5f, ny);
        stencils.u.z = StencilFor(g.z - 0.5f, nz);
        stencils.v.x = StencilFor(g.x - 0.5f, nx);
        stencils.v.y = StencilFor(g.y, ny + 1);
        stencils.v.z = stencils.u.z;
        stencils.w.x = stencils.v.x;
        stencils.w.y = stencils.u.y;
        stencils.w.z = StencilFor(g.z, nz + 1);
        return stencils;
    }

    DF_HOST_DEVICE Vec3 Sample(const float* uFaces, const float* vFaces,
                               const float* wFaces) const {
        return {u.Sample(uFaces), v.Sample(vFaces), w.Sample(wFaces)};
    }
    Vec3 Sample(const std::vector<float>& uFaces, const std::vector<float>& vFaces,
                const std::vector<float>& wFaces) const {
        return {u.Sample(uFaces.data()), v.Sample(vFaces.data()), w.Sample(wFaces.data())};
    }
};

// floor(g) on an axis of n cells, folded to -1 below the grid and n at or
// above it, so it always fits an int. The caller has ruled out NaN.
DF_HOST_DEVICE inline int32_t FloorCellOnAxis(float g, int32_t n) {
    if (!(g >= 0.0f)) {
        return -1;
    }
    if (g >= float(n)) {
        return n;
    }
    return int32_t(g);
}

// floor(g) clamped into an axis of n cells. The caller has ruled out NaN.
DF_HOST_DEVICE inline int32_t ClampedCellOnAxis(float g, int32_t n) {
    const int32_t index = FloorCellOnAxis(g, n);
    return index < 0 ? 0 : (index >= n ? n - 1 : index);
}

// Cell index by floor, or -1 when the point lies outside the grid or is not
// finite.
DF_HOST_DEVICE inline int64_t CellIndexInside(const GridShape& grid, const Vec3& p) {
    if (!IsFinite(p)) {
        return -1;
    }
    const Vec3 g = grid.GridCoordinates(p);
    const int32_t i = FloorCellOnAxis(g.x, grid.nx);
    const int32_t j = FloorCellOnAxis(g.y, grid.ny);
    const int32_t k = FloorCellOnAxis(g.z, grid.nz);
    if (i < 0 || i >= grid.nx || j < 0 || j >= grid.ny || k < 0 || k >= grid.nz) {
        return -1;
    }
    return grid.Cell(i, j, k);
}

// Cell coordinates by floor, each clamped into the grid; false (and cell 0)
// for a point that is not finite.
DF_HOST_DEVICE inline bool ClampedCell(const GridShape& grid, const Vec3& p, int32_t& i, int32_t& j,
                                       int32_t& k) {
    if (!IsFinite(p)) {
        i = j = k = 0;
        return false;
    }
    const Vec3 g = grid.GridCoordinates(p);
    i = ClampedCellOnAxis(g.x, grid.nx);
    j = ClampedCellOnAxis(g.y, grid.ny);
    k = ClampedCellOnAxis(g.z, grid.nz);
    return true;
}

}  // namespace df
