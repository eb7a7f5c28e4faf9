#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <tuple>
#include <utility>

#include "solver/CellTypes.h"
#include "solver/CrowdBlockRow.h"
#include "solver/CrowdCorrection.h"
#include "solver/GpuBackendApi.h"
#include "solver/GridRows.h"
#include "solver/LiquidSolver.h"
#include "solver/ParticleCellCounts.h"
#include "solver/PoolBlocks.h"
#include "solver/PressureSweeps.h"
#include "solver/ThreadPool.h"

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#define DF_PRESSURE_PREFETCH 1
#else
#define DF_PRESSURE_PREFETCH 0
#endif

namespace df {

namespace {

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

// What the divergence pass reads and writes.
struct DivergencePass {
    GridShape grid;
    float dt = 0.0f;
    const float* u = nullptr;
    const float* v = nullptr;
    const float* w = nullptr;
    const uint8_t* cellType = nullptr;
    const uint32_t* counts = nullptr;
    float* divergence = nullptr;
    uint8_t* surface = nullptr;
    uint32_t* airNeighbours = nullptr;
};

// The air cells of the 3 x 3 x 3 block around cell (i, j, k) inside the
// grid, bit a + 3 b + 9 c for offset (a - 1, b - 1, c - 1).
uint32_t AirNeighbourMask(const uint8_t* cellType, int32_t nx, int32_t ny, int32_t nz, int32_t i,
                          int32_t j, int32_t k) {
    uint32_t mask = 0;
    for (int32_t c = 0; c < 3; ++c) {
        for (int32_t b = 0; b < 3; ++b) {
            for (int32_t a = 0; a < 3; ++a) {
                const int32_t ni = i + a - 1, nj = j + b - 1, nk = k + c - 1;
                if (ni < 0 || ni >= nx || nj < 0 || nj >= ny || nk < 0 || nk >= nz) {
                    continue;
                }
                const int64_t cell = int64_t(ni) + int64_t(nx) * (nj + int64_t(ny) * nk);
                if (cellType[cell] == kAirCell) {
                    mask |= 1u << (a + 3 * b + 9 * c);
                }
            }
        }
    }
    return mask;
}

// Divergence of the fluid cells of spans [begin, end), with extra outflow
// where particles crowd beyond the spread of liquid at rest; and the surface
// cells (fluid with an air neighbour inside the grid), which only the CPU
// solve uses but which cost little next to the divergence's reads, with
// their air neighbours. The pass's fields are copied into locals first: the
// byte stores of the surface marks may alias anything, and would otherwise
// make every cell reload them.
void DivergenceOfSpans(const DivergencePass& pass, const FluidSpan* spans, int32_t begin,
                       int32_t end) {
    const int32_t nx = pass.grid.nx, ny = pass.grid.ny, nz = pass.grid.nz;
    const float dx = pass.grid.dx, dt = pass.dt;
    const float* const u = pass.u;
    const float* const v = pass.v;
    const float* const w = pass.w;
    const uint8_t* const cellType = pass.cellType;
    float* const divergence = pass.divergence;
    uint8_t* const surface = pass.surface;
    uint32_t* const airNeighbours = pass.airNeighbours;
    const int64_t row = nx;
    const int64_t slice = int64_t(nx) * ny;
    CrowdBlockRow blocks(pass.counts, cellType, nx, ny, nz);
    for (int32_t s = begin; s < end; ++s) {
        const FluidSpan span = spans[s];
        const int32_t j = span.row % ny;
        const int32_t k = span.row / ny;
        blocks.Load(j, k, span.iBegin, span.iEnd);
        const int64_t rowStart = row * span.row;
        const int64_t uRowStart = int64_t(nx + 1) * span.row;
        const int64_t vRowStart = int64_t(nx) * (j + int64_t(ny + 1) * k);
        for (int32_t i = span.iBegin; i < span.iEnd; ++i) {
            const int64_t c = rowStart + i;
            if (cellType[c] != kFluidCell) {
                continue;
            }
            const int64_t uFace = uRowStart + i;
            const int64_t vFace = vRowStart + i;
            const float div =
                (u[uFace + 1] - u[uFace]) + (v[vFace + row] - v[vFace]) + (w[c + slice] - w[c]);
            divergence[c] = div - CrowdOutflow(blocks.Mean(i), dx, dt);
            const bool nextToAir = (i > 0 && cellType[c - 1] == kAirCell) ||
                                   (i + 1 < nx && cellType[c + 1] == kAirCell) ||
                                   (j > 0 && cellType[c - row] == kAirCell) ||
                                   (j + 1 < ny && cellType[c + row] == kAirCell) ||
                                   (k > 0 && cellType[c - slice] == kAirCell) ||
                                   (k + 1 < nz && cellType[c + slice] == kAirCell);
            surface[c] = nextToAir ? 1 : 0;
            if (nextToAir) {
                airNeighbours[c] = AirNeighbourMask(cellType, nx, ny, nz, i, j, k);
            }
        }
    }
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

// Asks the caches for the line at `address`; changes no result.
inline void PrefetchForRead(const void* address) {
#if DF_PRESSURE_PREFETCH
    _mm_prefetch(static_cast<const char*>(address), _MM_HINT_T0);
#else
    (void)address;
#endif
}

// Lowers the distance of each air cell next to surface cell `cell` to a
// particle at `position` in it.
inline void LowerAirDistances(const GridShape& grid, const uint32_t* airNeighbours,
                              float* airDistance, int32_t cell, const Vec3& position) {
    const uint32_t row = uint32_t(grid.nx);
    const uint32_t ny = uint32_t(grid.ny);
    const int64_t slice = int64_t(grid.nx) * grid.ny;
    // A cell index inside the grid fits 32 bits, whose divisions cost
    // far less than 64-bit ones.
    const uint32_t cellRow = uint32_t(cell) / row;
    const int32_t ci = int32_t(uint32_t(cell) - cellRow * row);
    const int32_t cj = int32_t(cellRow % ny);
    const int32_t ck = int32_t(cellRow / ny);
    // |centre - position| sums the squared axis differences in the
    // order x, y, z; each square depends on one axis offset only, so
    // the nine squares serve all 27 cells with the same bits.
    float squares[3][3];
    for (int32_t a = 0; a < 3; ++a) {
        const Vec3 offset = grid.CellCentre(ci + a - 1, cj + a - 1, ck + a - 1) - position;
        squares[0][a] = offset.x * offset.x;
        squares[1][a] = offset.y * offset.y;
        squares[2][a] = offset.z * offset.z;
    }
    // Only the air neighbours' bits; the minimum does not depend on
    // the order they are taken in.
    for (uint32_t bits = airNeighbours[cell]; bits != 0; bits &= bits - 1) {
        const int32_t bit = std::countr_zero(bits);
        const int32_t a = bit % 3, b = (bit / 3) % 3, c = bit / 9;
        const int64_t neighbour = cell + (a - 1) + int64_t(row) * (b - 1) + slice * (c - 1);
        const float distance = std::sqrt(squares[0][a] + squares[1][b] + squares[2][c]);
        AtomicMinNonNegative(airDistance[neighbour], distance);
    }
}

// What the search for each air cell's nearest surface particle reads and
// lowers.
struct NearestParticlePass {
    GridShape grid;
    const int32_t* codes = nullptr;
    const Particle* particles = nullptr;
    const uint8_t* surface = nullptr;
    const uint32_t* airNeighbours = nullptr;
    float* airDistance = nullptr;
};

// Lowers the distance of each air cell next to the surface cell of one of
// the particles [begin, end) to that particle. The fields are copied into
// locals first, as the atomic updates would otherwise make the loop reload
// them for every particle.
void NearestSurfaceParticles(const NearestParticlePass& pass, int32_t begin, int32_t end) {
    const GridShape grid = pass.grid;
    const int32_t* const codes = pass.codes;
    const Particle* const particles = pass.particles;
    const uint8_t* const surface = pass.surface;
    const uint32_t* const airNeighbours = pass.airNeighbours;
    float* const airDistance = pass.airDistance;
    // Few particles lie in surface cells, so the positions read are far
    // apart in the list and each would be a wait on memory: the particles
    // of a batch are picked and their positions asked for first.
    constexpr int32_t kBatch = 64;
    int32_t picked[kBatch];
    for (int32_t first = begin; first < end; first += kBatch) {
        const int32_t batchEnd = std::min(end, first + kBatch);
        int32_t count = 0;
        for (int32_t n = first; n < batchEnd; ++n) {
            const int32_t cell = InsideCellOf(codes[n]);
            if (cell >= 0 && surface[cell]) {
                PrefetchForRead(&particles[n].position);
                picked[count++] = n;
            }
        }
        for (int32_t m = 0; m < count; ++m) {
            LowerAirDistances(grid, airNeighbours, airDistance, codes[picked[m]],
                              particles[picked[m]].position);
        }
    }
}

// The box of rows that holds every fluid span: rows [jFirst, jEnd) of
// slices [kFirst, kEnd).
struct FluidRowBox {
    int32_t jFirst = 0, jEnd = 0, kFirst = 0, kEnd = 0;
};

FluidRowBox BoxOf(const std::vector<FluidSpan>& spans, int32_t ny) {
    FluidRowBox box;
    box.kFirst = spans.front().row / ny;
    box.kEnd = spans.back().row / ny + 1;
    box.jFirst = ny;
    for (const FluidSpan& span : spans) {
        box.jFirst = std::min(box.jFirst, span.row % ny);
        box.jEnd = std::max(box.jEnd, span.row % ny + 1);
    }
    return box;
}

// The free surface's fraction of an air cell from its distance to the
// nearest particle of a surface cell.
float SurfaceFraction(float airDistance, float dx) {
    return std::clamp(1.68f - airDistance / dx, 0.12f, 1.0f);
}

// What the sweeps' colour-split copy reads.
struct ColourCopyPass {
    GridShape grid;
    const uint8_t* cellType = nullptr;
    const float* pressure = nullptr;
    const float* divergence = nullptr;
    const float* airDistance = nullptr;
};

// The diagonal of fluid cell c = (i, j, k), summed in the neighbour order -x,
// +x, -y, +y, -z, +z over the neighbours inside the grid (fluid 1, air one
// over its surface fraction), negated when an air neighbour's fraction is
// below one half.
inline float SignedDiagonal(const ColourCopyPass& pass, int32_t i, int32_t j, int32_t k,
                            int64_t c) {
    const int64_t row = pass.grid.nx;
    const int64_t slice = row * pass.grid.ny;
    float diag = 0.0f;
    bool lowFraction = false;
    auto add = [&](bool inside, int64_t neighbour) {
        if (!inside) {
            return;
        }
        const uint8_t type = pass.cellType[neighbour];
        if (type == kFluidCell) {
            diag += 1.0f;
        } else if (type == kAirCell) {
            const float theta = SurfaceFraction(pass.airDistance[neighbour], pass.grid.dx);
            diag += 1.0f / theta;
            lowFraction = lowFraction || theta < 0.5f;
        }
    };
    add(i > 0, c - 1);
    add(i + 1 < pass.grid.nx, c + 1);
    add(j > 0, c - row);
    add(j + 1 < pass.grid.ny, c + row);
    add(k > 0, c - slice);
    add(k + 1 < pass.grid.nz, c + slice);
    return lowFraction ? -diag : diag;
}

// Copies cells [first, end) of row (j, k) into the colour-split arrays
// `colours` (pressure red and black, divergence red and black, signed
// diagonal red and black): the pressure of each cell, the divergence and
// signed diagonal of the fluid ones. The fields are copied into locals
// first; the float stores could otherwise be taken to change them.
void CopyRowIntoColours(const ColourCopyPass& pass, const ColourSplitGrid& split,
                        float* const* colours, int32_t j, int32_t k, int32_t first, int32_t end) {
    const ColourCopyPass local = pass;
    float* const pressure[2] = {colours[0], colours[1]};
    float* const divergence[2] = {colours[2], colours[3]};
    float* const diagonal[2] = {colours[4], colours[5]};
    const int64_t rowStart = int64_t(local.grid.nx) * (j + int64_t(local.grid.ny) * k);
    const int64_t slotStart = split.RowStart(j, k) + 1;
    for (int32_t i = first; i < end; ++i) {
        const int32_t colour = ColourSplitGrid::Colour(i, j, k);
        const int64_t slot = slotStart + (i >> 1);
        const int64_t c = rowStart + i;
        pressure[colour][slot] = local.pressure[c];
        if (local.cellType[c] == kFluidCell) {
            divergence[colour][slot] = local.divergence[c];
            diagonal[colour][slot] = SignedDiagonal(local, i, j, k, c);
        }
    }
}

// What the gradient step reads and changes.
struct GradientPass {
    GridShape grid;
    ColourSplitGrid split;
    const uint8_t* cellType = nullptr;
    const float* airDistance = nullptr;
    // The solved pressure, red and black, in the sweeps' layout.
    const float* solved[2] = {nullptr, nullptr};
    float* pressure = nullptr;
    float* u = nullptr;
    float* v = nullptr;
    float* w = nullptr;
};

// The cells of a row whose faces the gradient step visits: the row's fluid
// range [first, end) (its u faces first .. end), and the ranges of its v
// and w faces (empty in the grid's first row or slice).
struct GradientRanges {
    int32_t first = 0, end = 0;
    int32_t vFirst = 0, vEnd = 0;
    int32_t wFirst = 0, wEnd = 0;
};

// The gradient step on the faces below and before the cells of row (j, k),
// between two non-solid cells with a fluid side; air takes pressure 0 at
// the surface fraction of its cell. The solved pressure of the row's fluid
// range goes back to the grid on the way. The fields are copied into locals
// first; the float stores could otherwise be taken to change them.
void GradientOfRow(const GradientPass& pass, int32_t j, int32_t k, const GradientRanges& ranges) {
    const GradientPass local = pass;
    const int32_t nx = local.grid.nx;
    const int32_t ny = local.grid.ny;
    const float dx = local.grid.dx;
    const uint8_t* const cellType = local.cellType;
    const float* const airDistance = local.airDistance;
    auto solved = [&](int32_t i, int32_t cj, int32_t ck) {
        return local.solved[ColourSplitGrid::Colour(i, cj, ck)][local.split.Slot(i, cj, ck)];
    };
    auto fraction = [&](int64_t cell) { return SurfaceFraction(airDistance[cell], dx); };
    auto correction = [&](int64_t low, float lowPressure, int64_t high, float highPressure) {
        const uint8_t lowType = cellType[low];
        const uint8_t highType = cellType[high];
        if (lowType == kFluidCell && highType == kFluidCell) {
            return highPressure - lowPressure;
        }
        if (lowType == kFluidCell && highType == kAirCell) {
            return (0.0f - lowPressure) / fraction(high);
        }
        if (lowType == kAirCell && highType == kFluidCell) {
            return (highPressure - 0.0f) / fraction(low);
        }
        return 0.0f;
    };
    auto blocked = [&](int64_t low, int64_t high) {
        return cellType[low] == kSolidCell || cellType[high] == kSolidCell ||
               (cellType[low] == kAirCell && cellType[high] == kAirCell);
    };
    const int64_t row = nx;
    const int64_t slice = row * ny;
    const int64_t rowStart = row * (j + int64_t(ny) * k);
    const int64_t uRowStart = int64_t(nx + 1) * (j + int64_t(ny) * k);
    const int64_t vRowStart = row * (j + int64_t(ny + 1) * k);
    for (int32_t i = ranges.first; i < ranges.end; ++i) {
        local.pressure[rowStart + i] = solved(i, j, k);
    }
    // u faces i - 1 | i with a fluid side: i in [first, end].
    for (int32_t i = std::max(ranges.first, 1); i <= std::min(ranges.end, nx - 1); ++i) {
        const int64_t low = rowStart + i - 1, high = rowStart + i;
        if (!blocked(low, high)) {
            local.u[uRowStart + i] -= correction(low, solved(i - 1, j, k), high, solved(i, j, k));
        }
    }
    for (int32_t i = ranges.vFirst; i < ranges.vEnd; ++i) {
        const int64_t low = rowStart + i - row, high = rowStart + i;
        if (!blocked(low, high)) {
            local.v[vRowStart + i] -= correction(low, solved(i, j - 1, k), high, solved(i, j, k));
        }
    }
    for (int32_t i = ranges.wFirst; i < ranges.wEnd; ++i) {
        const int64_t low = rowStart + i - slice, high = rowStart + i;
        if (!blocked(low, high)) {
            local.w[rowStart + i] -= correction(low, solved(i, j, k - 1), high, solved(i, j, k));
        }
    }
}

}  // namespace

void LiquidSolver::SolvePressure(float dt) {
    const size_t cells = size_t(CellCount());
    ThreadPool& pool = Workers();

    // Warm start from the last solve where the liquid still is; no surface
    // marks yet.
    std::vector<uint8_t>& surface = pressureSurface;
    surface.resize(cells);
    // Through plain pointers: a byte store may alias anything, and would make
    // the loop reload every array's address for each cell instead of running
    // it on vectors.
    float* const pressureCells = pressure.data();
    float* const divergenceCells = divergence.data();
    uint8_t* const surfaceCells = surface.data();
    const uint8_t* const types = cellType.data();
    ForEachRowRange(
        pool, ny, nz,
        [&, pressureCells, divergenceCells, surfaceCells, types](int32_t firstRow, int32_t endRow) {
            const size_t first = size_t(firstRow) * size_t(nx);
            const size_t end = size_t(endRow) * size_t(nx);
            for (size_t c = first; c < end; ++c) {
                pressureCells[c] = types[c] == kFluidCell ? 0.8f * pressureCells[c] : 0.0f;
            }
            std::fill(divergenceCells + first, divergenceCells + end, 0.0f);
            std::fill(surfaceCells + first, surfaceCells + end, uint8_t(0));
        });

    const GridShape grid = Shape();
    const ParticleCells& particleCellsNow = CurrentParticleCells();
    const uint32_t* counts = particleCellsNow.InsideCounts().data();
    const std::vector<FluidSpan> spans = FindFluidSpans(pool, *this);

    std::vector<uint32_t>& airNeighbours = pressureAirNeighbours;
    airNeighbours.resize(cells);
    DivergencePass divergencePass;
    divergencePass.grid = grid;
    divergencePass.dt = dt;
    divergencePass.u = u.data();
    divergencePass.v = v.data();
    divergencePass.w = w.data();
    divergencePass.cellType = cellType.data();
    divergencePass.counts = counts;
    divergencePass.divergence = divergence.data();
    divergencePass.surface = surface.data();
    divergencePass.airNeighbours = airNeighbours.data();
    auto divergenceOfSpans = [&](int32_t begin, int32_t end) {
        DivergenceOfSpans(divergencePass, spans.data(), begin, end);
    };
    pool.ParallelFor(int32_t(spans.size()), divergenceOfSpans);

    if (HasActiveGpu() &&
        GpuSolvePressure(GpuHolder(), settings.pressureIters, u, v, w, divergence, cellType)) {
        CarryVelocityIntoWalls();
        return;
    }
    if (spans.empty()) {
        // No fluid cell: no face has a fluid side, so the gradient step
        // changes nothing.
        CarryVelocityIntoWalls();
        return;
    }

    // Every cell the solve reads lies in the fluid rows' box or its ring.
    const FluidRowBox box = BoxOf(spans, ny);
    const int32_t jRingFirst = std::max(box.jFirst - 1, 0);
    const int32_t jRingEnd = std::min(box.jEnd + 1, ny);
    const int32_t kRingFirst = std::max(box.kFirst - 1, 0);
    const int32_t kRingEnd = std::min(box.kEnd + 1, nz);
    auto forEachRingRow = [&](auto&& rowBody) {
        const int32_t rowsPerSlice = jRingEnd - jRingFirst;
        ForEachRow(pool, rowsPerSlice, kRingEnd - kRingFirst,
                   [&](int32_t j, int32_t k) { rowBody(jRingFirst + j, kRingFirst + k); });
    };

    // Distance from each air cell to the nearest particle of a surface cell
    // next to it (air cells next to fluid lie in the ring). The minimum does
    // not depend on the order the particles are taken in.
    std::vector<float>& airDistance = pressureTheta;
    airDistance.resize(cells);
    forEachRingRow([&](int32_t j, int32_t k) {
        const auto first = airDistance.begin() + CellIndex(0, j, k);
        std::fill(first, first + nx, 2.0f * dx);
    });
    NearestParticlePass nearestPass;
    nearestPass.grid = grid;
    nearestPass.codes = particleCellsNow.codes.data();
    nearestPass.particles = particles.data();
    nearestPass.surface = surface.data();
    nearestPass.airNeighbours = airNeighbours.data();
    nearestPass.airDistance = airDistance.data();
    auto nearestParticles = [&](int32_t begin, int32_t end) {
        NearestSurfaceParticles(nearestPass, begin, end);
    };
    pool.ParallelFor(int32_t(particles.size()), nearestParticles);

    // The sweeps' colour-split copy of the box: pressure, divergence and the
    // signed diagonal. The diagonal and relaxation of a fluid cell do not
    // change during the iterations; summing them once in the neighbour order
    // gives the same bits as summing them in every sweep.
    const ColourSplitGrid split =
        ColourSplitGrid::AroundRows(nx, box.jFirst, box.jEnd, box.kFirst, box.kEnd);
    const int64_t splitSize = split.Size();
    std::vector<float>& colourCells = pressureColourCells;
    colourCells.resize(size_t(6 * splitSize));
    ColourSplitSystem system;
    system.grid = split;
    system.ny = ny;
    for (int32_t colour = 0; colour < 2; ++colour) {
        system.pressure[colour] = colourCells.data() + colour * splitSize;
        system.divergence[colour] = colourCells.data() + (2 + colour) * splitSize;
        system.signedDiagonal[colour] = colourCells.data() + (4 + colour) * splitSize;
    }
    // Each grid row's span, if it has one.
    std::vector<int32_t> spanOfRow(size_t(ny) * size_t(nz), -1);
    for (size_t s = 0; s < spans.size(); ++s) {
        spanOfRow[size_t(spans[s].row)] = int32_t(s);
    }
    // The cells [first, end) of row (j, k) that may be fluid; empty outside
    // the grid.
    auto fluidRange = [&](int32_t j, int32_t k) {
        if (j < 0 || j >= ny || k < 0 || k >= nz) {
            return std::pair<int32_t, int32_t>(0, 0);
        }
        const int32_t s = spanOfRow[size_t(j + ny * k)];
        return s < 0 ? std::pair<int32_t, int32_t>(0, 0)
                     : std::pair<int32_t, int32_t>(spans[size_t(s)].iBegin, spans[size_t(s)].iEnd);
    };
    float* colourArrays[6];
    for (int32_t array = 0; array < 6; ++array) {
        colourArrays[array] = colourCells.data() + array * splitSize;
    }
    ColourCopyPass copyPass;
    copyPass.grid = grid;
    copyPass.cellType = cellType.data();
    copyPass.pressure = pressure.data();
    copyPass.divergence = divergence.data();
    copyPass.airDistance = airDistance.data();
    // Cells that are not fluid hold pressure +0 after the warm start, so
    // outside the spans the copy is all zeros.
    ForEachRow(pool, split.rows, split.slices, [&](int32_t boxJ, int32_t boxK) {
        const int32_t j = split.jBase + boxJ;
        const int32_t k = split.kBase + boxK;
        const int64_t start = split.RowStart(j, k);
        for (int32_t array = 0; array < 6; ++array) {
            float* row = colourCells.data() + array * splitSize + start;
            std::fill(row, row + split.rowLength, 0.0f);
        }
        const auto [first, end] = fluidRange(j, k);
        CopyRowIntoColours(copyPass, split, colourArrays, j, k, first, end);
    });

    RunColourSweeps(pool, system, spans, settings.pressureIters, cpuStageTimes);

    // Gradient step on interior faces between two non-solid cells; air takes
    // pressure 0 at the surface fraction of its cell. Only faces with a fluid
    // side change: within the fluid range of their row or of the row below,
    // in the box's rows and the rows just above it, whose lower neighbours
    // are in the box or its ring. The solved pressure goes back to the grid
    // on the way (it differs from the grid's only in fluid cells).
    // The cells of the rows (j, k) and (j', k') that may be fluid, as one range.
    auto eitherFluidRange = [&](int32_t j, int32_t k, int32_t jOther, int32_t kOther) {
        const auto [first, end] = fluidRange(j, k);
        const auto [otherFirst, otherEnd] = fluidRange(jOther, kOther);
        if (first >= end) {
            return std::pair<int32_t, int32_t>(otherFirst, otherEnd);
        }
        if (otherFirst >= otherEnd) {
            return std::pair<int32_t, int32_t>(first, end);
        }
        return std::pair<int32_t, int32_t>(std::min(first, otherFirst), std::max(end, otherEnd));
    };
    const int32_t jGradientEnd = std::min(box.jEnd + 1, ny);
    const int32_t kGradientEnd = std::min(box.kEnd + 1, nz);
    GradientPass gradientPass;
    gradientPass.grid = grid;
    gradientPass.split = split;
    gradientPass.cellType = cellType.data();
    gradientPass.airDistance = airDistance.data();
    gradientPass.solved[0] = system.pressure[0];
    gradientPass.solved[1] = system.pressure[1];
    gradientPass.pressure = pressure.data();
    gradientPass.u = u.data();
    gradientPass.v = v.data();
    gradientPass.w = w.data();
    ForEachRow(pool, jGradientEnd - box.jFirst, kGradientEnd - box.kFirst,
               [&](int32_t boxJ, int32_t boxK) {
                   const int32_t j = box.jFirst + boxJ;
                   const int32_t k = box.kFirst + boxK;
                   GradientRanges ranges;
                   std::tie(ranges.first, ranges.end) = fluidRange(j, k);
                   if (j >= 1) {
                       std::tie(ranges.vFirst, ranges.vEnd) = eitherFluidRange(j - 1, k, j, k);
                   }
                   if (k >= 1) {
                       std::tie(ranges.wFirst, ranges.wEnd) = eitherFluidRange(j, k - 1, j, k);
                   }
                   GradientOfRow(gradientPass, j, k, ranges);
               });
    // The wall layers follow the projected liquid.
    CarryVelocityIntoWalls();
}

}  // namespace df
