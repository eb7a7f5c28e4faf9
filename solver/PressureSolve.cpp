#include <algorithm>
#include <cmath>

#include "solver/CellTypes.h"
#include "solver/CrowdCorrection.h"
#include "solver/GpuBackendApi.h"
#include "solver/GridRows.h"
#include "solver/LiquidSolver.h"
#include "solver/ParticleCellCounts.h"
#include "solver/ThreadPool.h"

namespace df {

namespace {

// Calls cellBody(i, j, k, cell) for every fluid cell, rows split over the pool.
template <class CellBody>
void ForEachFluidCell(ThreadPool& pool, const LiquidSolver& solver, CellBody&& cellBody) {
    const int32_t nx = solver.nx, ny = solver.ny;
    ForEachRowRange(pool, ny, solver.nz, [&](int32_t firstRow, int32_t endRow) {
        for (int32_t r = firstRow; r < endRow; ++r) {
            const int32_t j = r % ny;
            const int32_t k = r / ny;
            for (int32_t i = 0; i < nx; ++i) {
                const int64_t cell = solver.CellIndex(i, j, k);
                if (solver.cellType[size_t(cell)] == kFluidCell) {
                    cellBody(i, j, k, cell);
                }
            }
        }
    });
}

// What the sweeps need of the grid, fixed for one solve.
struct PressureSystem {
    int32_t nx = 1, ny = 1, nz = 1;
    const float* divergence = nullptr;
    // Per cell: the diagonal of a fluid cell, negated when an air neighbour
    // has a low surface fraction (relaxation 1 instead of 1.7); 0 for cells
    // that are not solved (not fluid, or no neighbour but solid and outside).
    const float* signedDiagonal = nullptr;
    float* pressure = nullptr;

    // One colour of rows [firstRow, endRow): cells with i + j + k of parity
    // `colour`. Non-fluid cells hold pressure +0, so adding every neighbour
    // inside the grid equals adding the fluid ones.
    void Sweep(int32_t colour, int32_t firstRow, int32_t endRow) const {
        const int64_t row = nx;
        const int64_t slice = row * ny;
        for (int32_t r = firstRow; r < endRow; ++r) {
            const int32_t j = r % ny;
            const int32_t k = r / ny;
            const int64_t base = row * j + slice * k;
            for (int32_t i = (colour + j + k) & 1; i < nx; i += 2) {
                const int64_t c = base + i;
                const float signedDiag = signedDiagonal[c];
                if (signedDiag == 0.0f) {
                    continue;
                }
                const float diag = signedDiag > 0.0f ? signedDiag : -signedDiag;
                const float omega = signedDiag > 0.0f ? 1.7f : 1.0f;
                float sum = 0.0f;
                sum += i > 0 ? pressure[c - 1] : 0.0f;
                sum += i + 1 < nx ? pressure[c + 1] : 0.0f;
                sum += j > 0 ? pressure[c - row] : 0.0f;
                sum += j + 1 < ny ? pressure[c + row] : 0.0f;
                sum += k > 0 ? pressure[c - slice] : 0.0f;
                sum += k + 1 < nz ? pressure[c + slice] : 0.0f;
                const float p = pressure[c];
                pressure[c] = p + ((sum - divergence[c]) / diag - p) * omega;
            }
        }
    }
};

}  // namespace

void LiquidSolver::SolvePressure(float dt) {
    const size_t cells = size_t(CellCount());
    const int64_t row = nx;
    const int64_t slice = row * ny;
    ThreadPool& pool = Workers();

    // Warm start from the last solve where the liquid still is.
    ForEachRowRange(pool, ny, nz, [&](int32_t firstRow, int32_t endRow) {
        for (size_t c = size_t(firstRow) * size_t(nx); c < size_t(endRow) * size_t(nx); ++c) {
            pressure[c] = cellType[c] == kFluidCell ? 0.8f * pressure[c] : 0.0f;
            divergence[c] = 0.0f;
        }
    });

    const GridShape grid = Shape();
    std::vector<int32_t> cellOfParticle;
    std::vector<uint16_t> counts;
    FindParticleCells(pool, grid, particles, false, cellOfParticle);
    CountParticleCells(grid, cellOfParticle, counts);

    // Divergence, with extra outflow where particles crowd beyond the spread
    // of liquid at rest.
    ForEachFluidCell(pool, *this, [&](int32_t i, int32_t j, int32_t k, int64_t c) {
        float div = (u[size_t(UIndex(i + 1, j, k))] - u[size_t(UIndex(i, j, k))]) +
                    (v[size_t(VIndex(i, j + 1, k))] - v[size_t(VIndex(i, j, k))]) +
                    (w[size_t(WIndex(i, j, k + 1))] - w[size_t(WIndex(i, j, k))]);
        const float block = BlockParticleCount(counts.data(), cellType.data(), nx, ny, nz, i, j, k);
        divergence[size_t(c)] = div - CrowdOutflow(block, dx, dt);
    });

    if (HasActiveGpu() &&
        GpuSolvePressure(GpuHolder(), settings.pressureIters, u, v, w, divergence, cellType)) {
        CarryVelocityIntoWalls();
        return;
    }

    auto inside = [&](int32_t i, int32_t j, int32_t k) {
        return i >= 0 && i < nx && j >= 0 && j < ny && k >= 0 && k < nz;
    };
    static constexpr int32_t kNeighbours[6][3] = {{-1, 0, 0}, {1, 0, 0},  {0, -1, 0},
                                                  {0, 1, 0},  {0, 0, -1}, {0, 0, 1}};

    // Surface cells: fluid with an air neighbour inside the grid.
    std::vector<uint8_t> surface(cells, 0);
    ForEachFluidCell(pool, *this, [&](int32_t i, int32_t j, int32_t k, int64_t c) {
        for (const auto& n : kNeighbours) {
            const int32_t a = i + n[0], b = j + n[1], d = k + n[2];
            if (inside(a, b, d) && cellType[size_t(CellIndex(a, b, d))] == kAirCell) {
                surface[size_t(c)] = 1;
                break;
            }
        }
    });

    // Distance from each air cell to the nearest particle of a surface cell
    // next to it, turned into the free surface's fraction of the cell.
    std::vector<float> theta(cells, 2.0f * dx);
    for (size_t n = 0; n < particles.size(); ++n) {
        const Particle& particle = particles[n];
        const int64_t cell = cellOfParticle[n];
        if (cell < 0 || !surface[size_t(cell)]) {
            continue;
        }
        const int32_t ci = int32_t(cell % row);
        const int32_t cj = int32_t((cell / row) % ny);
        const int32_t ck = int32_t(cell / slice);
        for (int32_t c = -1; c <= 1; ++c) {
            for (int32_t b = -1; b <= 1; ++b) {
                for (int32_t a = -1; a <= 1; ++a) {
                    if (!inside(ci + a, cj + b, ck + c)) {
                        continue;
                    }
                    const int64_t neighbour = CellIndex(ci + a, cj + b, ck + c);
                    if (cellType[size_t(neighbour)] != kAirCell) {
                        continue;
                    }
                    const float distance =
                        Length(grid.CellCentre(ci + a, cj + b, ck + c) - particle.position);
                    theta[size_t(neighbour)] = std::min(theta[size_t(neighbour)], distance);
                }
            }
        }
    }
    ForEachRowRange(pool, ny, nz, [&](int32_t firstRow, int32_t endRow) {
        for (size_t c = size_t(firstRow) * size_t(nx); c < size_t(endRow) * size_t(nx); ++c) {
            theta[c] = std::clamp(1.68f - theta[c] / dx, 0.12f, 1.0f);
        }
    });

    // The diagonal and relaxation of each fluid cell do not change during
    // the iterations; summing them once in the neighbour order gives the
    // same bits as summing them in every sweep.
    std::vector<float> signedDiagonal(cells, 0.0f);
    ForEachFluidCell(pool, *this, [&](int32_t i, int32_t j, int32_t k, int64_t c) {
        float diag = 0.0f;
        bool lowFraction = false;
        for (const auto& n : kNeighbours) {
            const int32_t a = i + n[0], b = j + n[1], d = k + n[2];
            if (!inside(a, b, d)) {
                continue;
            }
            const int64_t neighbour = CellIndex(a, b, d);
            const uint8_t type = cellType[size_t(neighbour)];
            if (type == kFluidCell) {
                diag += 1.0f;
            } else if (type == kAirCell) {
                diag += 1.0f / theta[size_t(neighbour)];
                lowFraction = lowFraction || theta[size_t(neighbour)] < 0.5f;
            }
        }
        signedDiagonal[size_t(c)] = lowFraction ? -diag : diag;
    });

    const PressureSystem system{
        nx, ny, nz, divergence.data(), signedDiagonal.data(), pressure.data()};
    // Within a half-sweep a cell reads only cells of the other colour, so the
    // rows of one colour update concurrently without changing a bit.
    for (int32_t iteration = 0; iteration < settings.pressureIters; ++iteration) {
        for (int32_t colour = 0; colour < 2; ++colour) {
            ForEachRowRange(pool, ny, nz, [&](int32_t firstRow, int32_t endRow) {
                system.Sweep(colour, firstRow, endRow);
            });
        }
    }

    // Gradient step on interior faces between two non-solid cells; air takes
    // pressure 0 at the surface fraction of its cell.
    auto correction = [&](int64_t low, int64_t high) {
        const uint8_t lowType = cellType[size_t(low)];
        const uint8_t highType = cellType[size_t(high)];
        if (lowType == kFluidCell && highType == kFluidCell) {
            return pressure[size_t(high)] - pressure[size_t(low)];
        }
        if (lowType == kFluidCell && highType == kAirCell) {
            return (0.0f - pressure[size_t(low)]) / theta[size_t(high)];
        }
        if (lowType == kAirCell && highType == kFluidCell) {
            return (pressure[size_t(high)] - 0.0f) / theta[size_t(low)];
        }
        return 0.0f;
    };
    auto blocked = [&](int64_t low, int64_t high) {
        return cellType[size_t(low)] == kSolidCell || cellType[size_t(high)] == kSolidCell ||
               (cellType[size_t(low)] == kAirCell && cellType[size_t(high)] == kAirCell);
    };
    ForEachRowRange(pool, ny, nz, [&](int32_t firstRow, int32_t endRow) {
        for (int32_t r = firstRow; r < endRow; ++r) {
            const int32_t j = r % ny;
            const int32_t k = r / ny;
            for (int32_t i = 1; i < nx; ++i) {
                const int64_t low = CellIndex(i - 1, j, k), high = CellIndex(i, j, k);
                if (!blocked(low, high)) {
                    u[size_t(UIndex(i, j, k))] -= correction(low, high);
                }
            }
            if (j >= 1) {
                for (int32_t i = 0; i < nx; ++i) {
                    const int64_t low = CellIndex(i, j - 1, k), high = CellIndex(i, j, k);
                    if (!blocked(low, high)) {
                        v[size_t(VIndex(i, j, k))] -= correction(low, high);
                    }
                }
            }
            if (k >= 1) {
                for (int32_t i = 0; i < nx; ++i) {
                    const int64_t low = CellIndex(i, j, k - 1), high = CellIndex(i, j, k);
                    if (!blocked(low, high)) {
                        w[size_t(WIndex(i, j, k))] -= correction(low, high);
                    }
                }
            }
        }
    });
    // The wall layers follow the projected liquid.
    CarryVelocityIntoWalls();
}

}  // namespace df
