/*
 * Adds swirling motion to the liquid's face velocities in a band below the surface.
 * ApplyTurbulence measures the depth of the fluid cells, samples a noise potential weighted by the
 * depth band on cell edges, and adds the potential's curl to u, v and w. Neighbouring faces share
 * edge values, so the amounts added around a cell cancel when all six of its faces are updated.
 * Each stage reads rows that other threads wrote in the one before, so the stages must finish in
 * order.
 */
#include <algorithm>
#include <cmath>

#include "solver/CellTypes.h"
#include "solver/GradientNoise.h"
#include "solver/GridRows.h"
#include "solver/LiquidSolver.h"
#include "solver/ThreadPool.h"
#include "solver/TuningTable.h"
#include "solver/TurbulenceBand.h"

namespace df {

namespace {

// Marks a depth not reached from air. Cells that are neither air nor fluid keep it, and the sweeps
// never read them as neighbours.
constexpr float kFar = 1e30f;

// Depth below the surface: air 0, fluid touching air 0.5 dx, then grown
// through fluid by Jacobi sweeps over the 26 neighbours.
const float* PropagateDepth(ThreadPool& pool, const LiquidSolver& solver, float band,
                            std::vector<float>& depth, std::vector<float>& scratch) {
    const int32_t nx = solver.nx, ny = solver.ny, nz = solver.nz;
    const float dx = solver.dx;
    const uint8_t* type = solver.cellType.data();
    depth.assign(size_t(solver.CellCount()), 0.0f);
    scratch.assign(depth.size(), 0.0f);
    auto inside = [&](int32_t i, int32_t j, int32_t k) {
        return i >= 0 && i < nx && j >= 0 && j < ny && k >= 0 && k < nz;
    };
    ForEachRow(pool, ny, nz, [&](int32_t j, int32_t k) {
        for (int32_t i = 0; i < nx; ++i) {
            const int64_t cell = solver.CellIndex(i, j, k);
            float value = kFar;
            if (type[cell] == kAirCell) {
                value = 0.0f;
            } else if (type[cell] == kFluidCell) {
                static constexpr int32_t kFaces[6][3] = {{-1, 0, 0}, {1, 0, 0},  {0, -1, 0},
                                                         {0, 1, 0},  {0, 0, -1}, {0, 0, 1}};
                for (const auto& f : kFaces) {
                    const int32_t a = i + f[0], b = j + f[1], c = k + f[2];
                    // A neighbour outside the grid does not count as air, so a fluid cell at the
                    // border is not at the surface for that reason alone.
                    if (inside(a, b, c) && type[solver.CellIndex(a, b, c)] == kAirCell) {
                        value = 0.5f * dx;
                        break;
                    }
                }
            }
            depth[size_t(cell)] = value;
        }
    });

    // Indexed by how many of the three offsets are non-zero: 1 for a face neighbour, 2 across an
    // edge, 3 across a corner.
    const float steps[4] = {0.0f, 1.0f * dx, 1.4142135f * dx, 1.7320508f * dx};
    // Each sweep carries depth one cell further, and the count is one more than the band's depth
    // in cells: a band of 4 dx takes 5 sweeps. The cap of 24 matches the widest band
    // ApplyTurbulence asks for.
    const int32_t sweeps = int32_t(std::clamp(std::ceil(band / dx) + 1.0f, 1.0f, 24.0f));
    float* in = depth.data();
    float* out = scratch.data();
    for (int32_t sweep = 0; sweep < sweeps; ++sweep) {
        ForEachRow(pool, ny, nz, [&](int32_t j, int32_t k) {
            for (int32_t i = 0; i < nx; ++i) {
                const int64_t cell = solver.CellIndex(i, j, k);
                // Reads only the previous sweep's buffer, so thread order cannot change the
                // result. From a cell at 0.5 dx, a fluid face neighbour gets 1.5 dx and one across
                // an edge about 1.91 dx, unless a shorter way exists.
                float best = in[cell];
                if (type[cell] == kFluidCell) {
                    for (int32_t c = -1; c <= 1; ++c) {
                        for (int32_t b = -1; b <= 1; ++b) {
                            for (int32_t a = -1; a <= 1; ++a) {
                                const int32_t offsets = (a != 0) + (b != 0) + (c != 0);
                                if (offsets == 0 || !inside(i + a, j + b, k + c)) {
                                    continue;
                                }
                                const int64_t n = solver.CellIndex(i + a, j + b, k + c);
                                if (type[n] == kFluidCell) {
                                    best = std::min(best, in[n] + steps[offsets]);
                                }
                            }
                        }
                    }
                }
                out[cell] = best;
            }
        });
        std::swap(in, out);
    }
    // After an even number of sweeps this is depth's buffer, after an odd number scratch's, so the
    // caller must keep both vectors alive and unchanged.
    return in;
}

// The vector potential on cell edges: a quarter of the band weights of the
// four cells around the edge times the component's fractal noise.
struct Potential {
    TurbulenceBand band;
    Vec3 origin;
    float dx = 1.0f;
    float size = 1.0f;
    float time = 0.0f;
    int32_t octaves = 1;

    float Sample(float weightSum, const Vec3& position, int32_t seed) const {
        if (!(weightSum > 0.0f)) {
            return 0.0f;
        }
        const Vec3 p{position.x / size, position.y / size, position.z / size};
        return 0.25f * weightSum * TurbulenceFractalNoise(p, time, seed, octaves);
    }
    // Edges on the grid's border ask for cells outside it, such as j = -1, so the weight function
    // must accept those indices.
    float W(int32_t i, int32_t j, int32_t k) const { return TurbulenceBandWeight(band, i, j, k); }
    float X(float i) const { return origin.x + i * dx; }
    float Y(float j) const { return origin.y + j * dx; }
    float Z(float k) const { return origin.z + k * dx; }

    // Edge (i + 1/2, j, k), shared by cells (i, j-1..j, k-1..k).
    float AlongX(int32_t i, int32_t j, int32_t k) const {
        const float sum = W(i, j - 1, k - 1) + W(i, j, k - 1) + W(i, j - 1, k) + W(i, j, k);
        return Sample(sum, {X(float(i) + 0.5f), Y(float(j)), Z(float(k))}, kTurbulenceSeedX);
    }
    // Edge (i, j + 1/2, k), shared by cells (i-1..i, j, k-1..k).
    float AlongY(int32_t i, int32_t j, int32_t k) const {
        const float sum = W(i - 1, j, k - 1) + W(i, j, k - 1) + W(i - 1, j, k) + W(i, j, k);
        return Sample(sum, {X(float(i)), Y(float(j) + 0.5f), Z(float(k))}, kTurbulenceSeedY);
    }
    // Edge (i, j, k + 1/2), shared by cells (i-1..i, j-1..j, k).
    float AlongZ(int32_t i, int32_t j, int32_t k) const {
        const float sum = W(i - 1, j - 1, k) + W(i, j - 1, k) + W(i - 1, j, k) + W(i, j, k);
        return Sample(sum, {X(float(i)), Y(float(j)), Z(float(k) + 0.5f)}, kTurbulenceSeedZ);
    }
};

}  // namespace

void LiquidSolver::ApplyTurbulence(float dt, float time) {
    const float baseStrength =
        std::max(settings.turbulenceStrength, 0.0f) / std::max(settings.unitScale, 1e-5f);
    const float size = settings.turbulenceSize;
    // Written as negated comparisons so that a NaN strength or size also leaves the velocities
    // untouched.
    if (!(baseStrength > 0.0f) || !(size > 1e-4f) || CellCount() <= 0) {
        return;
    }
    float bandFactor = 1.0f;
    int32_t octaves = 2;
    float gain = 1.0f;
    TuningTable::GetTurbulence(bandFactor, octaves, gain);
    const float strength = baseStrength * 0.47393367f * gain;
    // A loaded gain of 0 switches the effect off here, before any grid-sized work.
    if (!(strength > 1e-6f)) {
        return;
    }
    // At least two cells, so a band factor of 0 still leaves a thin band, and at most 24, the
    // sweep cap. With dx = 0.25, size 1 and factor 1 it is 1, four cells deep.
    const float thickness = std::min(std::max(size * bandFactor, 2.0f * dx), 24.0f * dx);

    ThreadPool& pool = Workers();
    std::vector<float> depthA, depthB;
    const float* depth = PropagateDepth(pool, *this, thickness, depthA, depthB);

    Potential psi;
    psi.band = TurbulenceBand{nx, ny, nz, cellType.data(), depth, thickness};
    psi.origin = origin;
    psi.dx = dx;
    psi.size = size;
    psi.time = time;
    psi.octaves = octaves;
    // Dividing by dx turns edge differences into a curl. The noise is sampled at position / size,
    // so its slope shrinks as size grows, and the factor size makes up for that. Size 1, strength
    // 2, dt 0.01 and dx 0.1 give 0.2.
    const float kappa = size * strength * dt / dx;

    // Cells outside the grid are not fluid, so edges and faces on the border can test their
    // neighbours without checks of their own.
    auto fluid = [&](int32_t i, int32_t j, int32_t k) {
        return i >= 0 && i < nx && j >= 0 && j < ny && k >= 0 && k < nz &&
               cellType[size_t(CellIndex(i, j, k))] == kFluidCell;
    };

    // The potential of each edge is a pure function of the edge. It is
    // evaluated once and kept for the faces around it, and only on edges
    // next to a fluid cell: exactly the edges that the faces of fluid cells
    // read, so the faces get the same bits as evaluating it per face.
    const int64_t xRow = nx, xSlice = xRow * (ny + 1);
    // Along its own axis an edge array has one entry per cell, across it one more: a 2 x 3 x 4
    // grid has 40 x-edges, 45 y-edges and 48 z-edges.
    const int64_t yRow = nx + 1, ySlice = yRow * ny;
    const int64_t zRow = nx + 1, zSlice = zRow * (ny + 1);
    std::vector<float> psiX(size_t(xSlice * (nz + 1)), 0.0f);
    std::vector<float> psiY(size_t(ySlice * (nz + 1)), 0.0f);
    std::vector<float> psiZ(size_t(zSlice * nz), 0.0f);
    ForEachRow(pool, ny + 1, nz + 1, [&](int32_t j, int32_t k) {
        for (int32_t i = 0; i < nx; ++i) {
            if (fluid(i, j - 1, k - 1) || fluid(i, j, k - 1) || fluid(i, j - 1, k) ||
                fluid(i, j, k)) {
                psiX[size_t(i + xRow * j + xSlice * k)] = psi.AlongX(i, j, k);
            }
        }
    });
    ForEachRow(pool, ny, nz + 1, [&](int32_t j, int32_t k) {
        for (int32_t i = 0; i <= nx; ++i) {
            if (fluid(i - 1, j, k - 1) || fluid(i, j, k - 1) || fluid(i - 1, j, k) ||
                fluid(i, j, k)) {
                psiY[size_t(i + yRow * j + ySlice * k)] = psi.AlongY(i, j, k);
            }
        }
    });
    ForEachRow(pool, ny + 1, nz, [&](int32_t j, int32_t k) {
        for (int32_t i = 0; i <= nx; ++i) {
            if (fluid(i - 1, j - 1, k) || fluid(i, j - 1, k) || fluid(i - 1, j, k) ||
                fluid(i, j, k)) {
                psiZ[size_t(i + zRow * j + zSlice * k)] = psi.AlongZ(i, j, k);
            }
        }
    });
    auto edgeX = [&](int32_t i, int32_t j, int32_t k) {
        return psiX[size_t(i + xRow * j + xSlice * k)];
    };
    auto edgeY = [&](int32_t i, int32_t j, int32_t k) {
        return psiY[size_t(i + yRow * j + ySlice * k)];
    };
    auto edgeZ = [&](int32_t i, int32_t j, int32_t k) {
        return psiZ[size_t(i + zRow * j + zSlice * k)];
    };

    // Every face is written by its own row only.
    ForEachRow(pool, ny, nz, [&](int32_t j, int32_t k) {
        for (int32_t i = 0; i <= nx; ++i) {
            if (!fluid(i - 1, j, k) && !fluid(i, j, k)) {
                continue;
            }
            // The x part of the curl: the z potential's change along y minus the y potential's
            // change along z.
            u[size_t(UIndex(i, j, k))] += kappa * ((edgeZ(i, j + 1, k) - edgeZ(i, j, k)) -
                                                   (edgeY(i, j, k + 1) - edgeY(i, j, k)));
        }
        for (int32_t i = 0; i < nx; ++i) {
            if (!fluid(i, j, k - 1) && !fluid(i, j, k)) {
                continue;
            }
            w[size_t(WIndex(i, j, k))] += kappa * ((edgeY(i + 1, j, k) - edgeY(i, j, k)) -
                                                   (edgeX(i, j + 1, k) - edgeX(i, j, k)));
        }
    });
    // v has one more row in j than the cells, so it cannot share the pass above.
    ForEachRow(pool, ny + 1, nz, [&](int32_t j, int32_t k) {
        for (int32_t i = 0; i < nx; ++i) {
            if (!fluid(i, j - 1, k) && !fluid(i, j, k)) {
                continue;
            }
            // The y part: the x potential's change along z minus the z potential's change along x.
            // The signs of all three parts belong together; flipping one would stop the shared
            // edge values from cancelling.
            v[size_t(VIndex(i, j, k))] += kappa * ((edgeX(i, j, k + 1) - edgeX(i, j, k)) -
                                                   (edgeZ(i + 1, j, k) - edgeZ(i, j, k)));
        }
    });
}

}  // namespace df
