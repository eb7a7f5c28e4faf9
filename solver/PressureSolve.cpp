#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>

#include "solver/CellTypes.h"
#include "solver/CrowdCorrection.h"
#include "solver/GpuBackendApi.h"
#include "solver/GridRows.h"
#include "solver/LiquidSolver.h"
#include "solver/ParticleCellCounts.h"
#include "solver/PoolBlocks.h"
#include "solver/StepSequence.h"
#include "solver/ThreadPool.h"

namespace df {

namespace {

// The cells of one grid row from the first fluid cell to the last: the only
// part of the row the solve changes.
struct FluidSpan {
    int32_t row = 0;
    int32_t iBegin = 0;
    int32_t iEnd = 0;
};

// The rows that hold fluid cells, in row order, each with its span.
std::vector<FluidSpan> FindFluidSpans(ThreadPool& pool, const LiquidSolver& solver) {
    const int32_t nx = solver.nx;
    const int32_t rows = solver.ny * solver.nz;
    std::vector<FluidSpan> spans(static_cast<size_t>(rows));
    ForEachRowRange(pool, solver.ny, solver.nz, [&](int32_t firstRow, int32_t endRow) {
        for (int32_t r = firstRow; r < endRow; ++r) {
            const uint8_t* type = solver.cellType.data() + int64_t(r) * nx;
            int32_t first = 0;
            while (first < nx && type[first] != kFluidCell) {
                ++first;
            }
            int32_t end = nx;
            while (end > first && type[end - 1] != kFluidCell) {
                --end;
            }
            spans[size_t(r)] = FluidSpan{r, first, end};
        }
    });
    std::vector<FluidSpan> fluid(static_cast<size_t>(rows));
    const int64_t kept = CompactInOrder(
        pool, rows, [&](int64_t r) { return spans[size_t(r)].iEnd > spans[size_t(r)].iBegin; },
        [&](int64_t r, int64_t slot) { fluid[size_t(slot)] = spans[size_t(r)]; });
    fluid.resize(size_t(kept));
    return fluid;
}

// Calls cellBody(i, j, k, cell) for every fluid cell, the fluid rows split
// over the pool.
template <class CellBody>
void ForEachFluidCell(ThreadPool& pool, const LiquidSolver& solver,
                      const std::vector<FluidSpan>& spans, CellBody&& cellBody) {
    const int32_t ny = solver.ny;
    auto body = [&](int32_t begin, int32_t end) {
        for (int32_t s = begin; s < end; ++s) {
            const FluidSpan& span = spans[size_t(s)];
            const int32_t j = span.row % ny;
            const int32_t k = span.row / ny;
            for (int32_t i = span.iBegin; i < span.iEnd; ++i) {
                const int64_t cell = solver.CellIndex(i, j, k);
                if (solver.cellType[size_t(cell)] == kFluidCell) {
                    cellBody(i, j, k, cell);
                }
            }
        }
    };
    pool.ParallelFor(int32_t(spans.size()), body);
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

    // One colour of one row span: cells with i + j + k of parity `colour`.
    // Non-fluid cells hold pressure +0, so adding every neighbour inside the
    // grid equals adding the fluid ones.
    void Sweep(int32_t colour, const FluidSpan& span) const {
        const int64_t row = nx;
        const int64_t slice = row * ny;
        const int32_t j = span.row % ny;
        const int32_t k = span.row / ny;
        const int64_t base = row * j + slice * k;
        const int32_t first = span.iBegin + ((colour + j + k + span.iBegin) & 1);
        for (int32_t i = first; i < span.iEnd; i += 2) {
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
};

// Every iteration's red and black half-sweeps over the fluid spans in one
// pool job: each half-sweep is a step of chunks of spans (equal shares of
// cells), and a half-sweep's chunks start only when the one before has
// finished. Within a half-sweep a cell reads only cells of the other colour,
// so any split gives the same bits.
void RunSweeps(ThreadPool& pool, const PressureSystem& system, const std::vector<FluidSpan>& spans,
               int32_t iterations, CpuStageTimes& times) {
    if (iterations <= 0 || spans.empty()) {
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    std::vector<int64_t> cellsBefore(spans.size() + 1, 0);
    for (size_t s = 0; s < spans.size(); ++s) {
        cellsBefore[s + 1] = cellsBefore[s] + (spans[s].iEnd - spans[s].iBegin);
    }
    const int64_t total = cellsBefore.back();
    // A chunk must outweigh the hand-over between half-sweeps; a few chunks
    // per member even out members that run slower.
    constexpr int64_t kCellsPerChunk = 4096;
    const int32_t members = pool.TeamMembers();
    const int32_t chunks = int32_t(std::clamp<int64_t>(
        std::min<int64_t>(total / kCellsPerChunk, 4 * int64_t(members)), 1, int64_t(spans.size())));
    std::vector<size_t> chunkStart(size_t(chunks) + 1);
    for (int32_t c = 0; c <= chunks; ++c) {
        const int64_t target = total * c / chunks;
        chunkStart[size_t(c)] = size_t(
            std::lower_bound(cellsBefore.begin(), cellsBefore.end(), target) - cellsBefore.begin());
    }
    chunkStart[size_t(chunks)] = spans.size();
    StepSequence sequence(2 * iterations, chunks);
    auto member = [&](int32_t, int32_t) {
        int32_t step = 0;
        int32_t chunk = 0;
        while (sequence.Claim(step, chunk)) {
            const int32_t colour = step & 1;
            for (size_t s = chunkStart[size_t(chunk)]; s < chunkStart[size_t(chunk) + 1]; ++s) {
                system.Sweep(colour, spans[s]);
            }
            sequence.Finish();
        }
    };
    pool.RunTeam(member, chunks);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    times.pressureSweeps += std::chrono::duration<double, std::milli>(elapsed).count();
    times.sweepBytes += 2.0 * 16.0 * double(iterations) * double(total);
}

// Lowers `target` to `value`; both are non-negative, so their bit patterns
// order as the floats do, and the result is the minimum whatever the order
// of the calls.
void AtomicMinNonNegative(float& target, float value) {
    std::atomic_ref<float> slot(target);
    float current = slot.load(std::memory_order_relaxed);
    while (value < current &&
           !slot.compare_exchange_weak(current, value, std::memory_order_relaxed)) {
    }
}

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
    const ParticleCells& particleCellsNow = CurrentParticleCells();
    const uint32_t* counts = particleCellsNow.InsideCounts().data();
    const std::vector<FluidSpan> spans = FindFluidSpans(pool, *this);

    // Divergence, with extra outflow where particles crowd beyond the spread
    // of liquid at rest.
    ForEachFluidCell(pool, *this, spans, [&](int32_t i, int32_t j, int32_t k, int64_t c) {
        float div = (u[size_t(UIndex(i + 1, j, k))] - u[size_t(UIndex(i, j, k))]) +
                    (v[size_t(VIndex(i, j + 1, k))] - v[size_t(VIndex(i, j, k))]) +
                    (w[size_t(WIndex(i, j, k + 1))] - w[size_t(WIndex(i, j, k))]);
        const float block = BlockParticleCount(counts, cellType.data(), nx, ny, nz, i, j, k);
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

    // Scratch of this solve: surface marks, air distances (then fractions)
    // and diagonals, kept between solves and cleared on the pool.
    std::vector<uint8_t>& surface = pressureSurface;
    std::vector<float>& theta = pressureTheta;
    std::vector<float>& signedDiagonal = pressureDiagonal;
    surface.resize(cells);
    theta.resize(cells);
    signedDiagonal.resize(cells);
    ForEachRowRange(pool, ny, nz, [&](int32_t firstRow, int32_t endRow) {
        const size_t first = size_t(firstRow) * size_t(nx);
        const size_t end = size_t(endRow) * size_t(nx);
        std::fill(surface.begin() + first, surface.begin() + end, uint8_t{0});
        std::fill(theta.begin() + first, theta.begin() + end, 2.0f * dx);
        std::fill(signedDiagonal.begin() + first, signedDiagonal.begin() + end, 0.0f);
    });

    // Surface cells: fluid with an air neighbour inside the grid.
    ForEachFluidCell(pool, *this, spans, [&](int32_t i, int32_t j, int32_t k, int64_t c) {
        for (const auto& n : kNeighbours) {
            const int32_t a = i + n[0], b = j + n[1], d = k + n[2];
            if (inside(a, b, d) && cellType[size_t(CellIndex(a, b, d))] == kAirCell) {
                surface[size_t(c)] = 1;
                break;
            }
        }
    });

    // Distance from each air cell to the nearest particle of a surface cell
    // next to it, turned into the free surface's fraction of the cell. The
    // minimum does not depend on the order the particles are taken in.
    auto nearestParticles = [&](int32_t begin, int32_t end) {
        for (int32_t n = begin; n < end; ++n) {
            const int32_t cell = InsideCellOf(particleCellsNow.codes[size_t(n)]);
            if (cell < 0 || !surface[size_t(cell)]) {
                continue;
            }
            const Vec3& position = particles[size_t(n)].position;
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
                            Length(grid.CellCentre(ci + a, cj + b, ck + c) - position);
                        AtomicMinNonNegative(theta[size_t(neighbour)], distance);
                    }
                }
            }
        }
    };
    pool.ParallelFor(int32_t(particles.size()), nearestParticles);
    ForEachRowRange(pool, ny, nz, [&](int32_t firstRow, int32_t endRow) {
        for (size_t c = size_t(firstRow) * size_t(nx); c < size_t(endRow) * size_t(nx); ++c) {
            theta[c] = std::clamp(1.68f - theta[c] / dx, 0.12f, 1.0f);
        }
    });

    // The diagonal and relaxation of each fluid cell do not change during
    // the iterations; summing them once in the neighbour order gives the
    // same bits as summing them in every sweep.
    ForEachFluidCell(pool, *this, spans, [&](int32_t i, int32_t j, int32_t k, int64_t c) {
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
    RunSweeps(pool, system, spans, settings.pressureIters, cpuStageTimes);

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
