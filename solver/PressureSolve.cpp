#include <algorithm>
#include <bit>
#include <cmath>
#include <tuple>
#include <type_traits>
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
#include "solver/SolidCellVelocity.h"
#include "solver/SolidFaces.h"
#include "solver/StageLap.h"
#include "solver/SurfaceParticleDistances.h"
#include "solver/ThreadPool.h"

namespace df {

namespace {

// What the pass over the grid's rows reads and writes.
struct RowPass {
    GridShape grid;
    float dt = 0.0f;
    float* u = nullptr;
    float* v = nullptr;
    float* w = nullptr;
    const uint8_t* cellType = nullptr;
    const uint32_t* counts = nullptr;
    float* pressure = nullptr;
    float* divergence = nullptr;
    uint8_t* surface = nullptr;
    uint8_t* released = nullptr;
    SolidCellVelocities solids;
    // One per grid row.
    FluidSpan* spans = nullptr;
};

// Sets `count` values to all-zero bits unless they hold them already.
template <class Value>
void ZeroUnlessZero(Value* values, int32_t count) {
    using Bits = std::conditional_t<sizeof(Value) == 4, uint32_t, uint8_t>;
    static_assert(sizeof(Bits) == sizeof(Value));
    Bits any = 0;
    for (int32_t n = 0; n < count; ++n) {
        any |= std::bit_cast<Bits>(values[n]);
    }
    if (any != 0) {
        std::fill(values, values + count, Value(0));
    }
}

// Rows [firstRow, endRow) of the grid in one pass, so that each row's cells
// are read from memory once: the warm start from the last solve where the
// liquid still is; the row's span from its first fluid cell to its last;
// which of its fluid cells' faces toward solids the solve releases (the
// others are held at their solid's velocity); the divergence of
// its fluid cells, with extra outflow where particles crowd beyond the
// spread of liquid at rest; and its surface cells (fluid with an air
// neighbour inside the grid), which only the CPU solve uses. Cells that are
// not fluid hold divergence 0, no surface mark and no released face. The
// pass's fields are copied into locals first: the byte stores of the surface
// marks may alias anything, and would otherwise make every cell reload them.
void PrepareRows(const RowPass& pass, int32_t firstRow, int32_t endRow) {
    const int32_t nx = pass.grid.nx, ny = pass.grid.ny, nz = pass.grid.nz;
    const float dx = pass.grid.dx, dt = pass.dt;
    const uint8_t* const cellType = pass.cellType;
    float* const pressure = pass.pressure;
    float* const u = pass.u;
    float* const v = pass.v;
    float* const w = pass.w;
    float* const divergence = pass.divergence;
    uint8_t* const surface = pass.surface;
    uint8_t* const released = pass.released;
    FluidSpan* const spans = pass.spans;
    const SolidCellVelocities solids = pass.solids;
    const int64_t row = nx;
    const int64_t slice = int64_t(nx) * ny;
    const int64_t neighbourOffset[6] = {-1, 1, -row, row, -slice, slice};
    CrowdBlockRow blocks(pass.counts, cellType, nx, ny, nz);
    for (int32_t r = firstRow; r < endRow; ++r) {
        const int64_t rowStart = row * r;
        const uint8_t* const type = cellType + rowStart;
        float* const rowPressure = pressure + rowStart;
        int32_t iBegin = 0;
        while (iBegin < nx && type[iBegin] != kFluidCell) {
            ++iBegin;
        }
        int32_t iEnd = nx;
        while (iEnd > iBegin && type[iEnd - 1] != kFluidCell) {
            --iEnd;
        }
        spans[r] = FluidSpan{r, iBegin, iEnd};
        if (iBegin >= iEnd) {
            // Rows without fluid are most of a grid and mostly hold zeros
            // from the last solve already: writing only those that do not
            // leaves the others' memory clean, read but never written back.
            ZeroUnlessZero(rowPressure, nx);
            ZeroUnlessZero(divergence + rowStart, nx);
            ZeroUnlessZero(surface + rowStart, nx);
            ZeroUnlessZero(released + rowStart, nx);
            continue;
        }
        // By a mask on the bits (+0 where the mask is clear), so that the
        // loop runs on vectors.
        for (int32_t i = 0; i < nx; ++i) {
            const uint32_t keep = 0u - uint32_t(type[i] == kFluidCell);
            rowPressure[i] =
                std::bit_cast<float>(std::bit_cast<uint32_t>(0.8f * rowPressure[i]) & keep);
        }
        std::fill(divergence + rowStart, divergence + rowStart + nx, 0.0f);
        std::fill(surface + rowStart, surface + rowStart + nx, uint8_t(0));
        std::fill(released + rowStart, released + rowStart + nx, uint8_t(0));
        const int32_t j = r % ny;
        const int32_t k = r / ny;
        blocks.Load(j, k, iBegin, iEnd);
        const int64_t uRowStart = int64_t(nx + 1) * r;
        const int64_t vRowStart = int64_t(nx) * (j + int64_t(ny + 1) * k);
        for (int32_t i = iBegin; i < iEnd; ++i) {
            const int64_t c = rowStart + i;
            if (cellType[c] != kFluidCell) {
                continue;
            }
            const int64_t uFace = uRowStart + i;
            const int64_t vFace = vRowStart + i;
            // Neighbours in the order -x, +x, -y, +y, -z, +z; beyond the grid
            // counts as neither air nor solid.
            constexpr uint8_t kBeyond = 0xFF;
            const uint8_t around[6] = {
                i > 0 ? cellType[c - 1] : kBeyond,     i + 1 < nx ? cellType[c + 1] : kBeyond,
                j > 0 ? cellType[c - row] : kBeyond,   j + 1 < ny ? cellType[c + row] : kBeyond,
                k > 0 ? cellType[c - slice] : kBeyond, k + 1 < nz ? cellType[c + slice] : kBeyond};
            // What each face carries in the solve: a held face toward a
            // solid its solid's velocity.
            float flux[6] = {u[uFace], u[uFace + 1], v[vFace], v[vFace + row], w[c], w[c + slice]};
            const float warm = rowPressure[i];
            uint8_t releasedFaces = 0;
            bool nextToAir = false;
            for (int32_t n = 0; n < 6; ++n) {
                nextToAir = nextToAir || around[n] == kAirCell;
                if (around[n] != kSolidCell) {
                    continue;
                }
                releasedFaces |=
                    ReleaseOrHold(flux[n], solids.Along(c + neighbourOffset[n], n / 2), warm, n);
            }
            const float div = (flux[1] - flux[0]) + (flux[3] - flux[2]) + (flux[5] - flux[4]);
            divergence[c] = div - CrowdOutflow(blocks.Mean(i), dx, dt);
            surface[c] = nextToAir ? 1 : 0;
            released[c] = releasedFaces;
        }
    }
}

// The box of rows that holds every fluid span: rows [jFirst, jEnd) of
// slices [kFirst, kEnd), cells [iFirst, iEnd) of them.
struct FluidRowBox {
    int32_t jFirst = 0, jEnd = 0, kFirst = 0, kEnd = 0;
    int32_t iFirst = 0, iEnd = 0;
};

FluidRowBox BoxOf(const std::vector<FluidSpan>& spans, int32_t ny) {
    FluidRowBox box;
    box.kFirst = spans.front().row / ny;
    box.kEnd = spans.back().row / ny + 1;
    box.jFirst = ny;
    box.iFirst = spans.front().iBegin;
    for (const FluidSpan& span : spans) {
        box.jFirst = std::min(box.jFirst, span.row % ny);
        box.jEnd = std::max(box.jEnd, span.row % ny + 1);
        box.iFirst = std::min(box.iFirst, span.iBegin);
        box.iEnd = std::max(box.iEnd, span.iEnd);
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
    const uint8_t* released = nullptr;
};

// The diagonal of fluid cell c = (i, j, k), summed in the neighbour order -x,
// +x, -y, +y, -z, +z over the neighbours inside the grid (fluid 1, air one
// over its surface fraction, a solid behind a released face the released
// face's weight), negated when an air neighbour's fraction is below one half.
inline float SignedDiagonal(const ColourCopyPass& pass, int32_t i, int32_t j, int32_t k,
                            int64_t c) {
    const int64_t row = pass.grid.nx;
    const int64_t slice = row * pass.grid.ny;
    float diag = 0.0f;
    bool lowFraction = false;
    const uint8_t released = pass.released[c];
    auto add = [&](bool inside, int64_t neighbour, int32_t order) {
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
        } else if ((released & ReleasedBit(order)) != 0) {
            diag += kReleasedFaceWeight;
        }
    };
    add(i > 0, c - 1, 0);
    add(i + 1 < pass.grid.nx, c + 1, 1);
    add(j > 0, c - row, 2);
    add(j + 1 < pass.grid.ny, c + row, 3);
    add(k > 0, c - slice, 4);
    add(k + 1 < pass.grid.nz, c + slice, 5);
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

// The fluid cells of the spans with a face toward a solid, in grid order,
// with their solid neighbours and the pressure that keeps their held faces.
void CollectCellsBesideSolids(const RowPass& pass, const std::vector<FluidSpan>& spans,
                              std::vector<CellBesideSolids>& cells) {
    cells.clear();
    const int32_t nx = pass.grid.nx, ny = pass.grid.ny, nz = pass.grid.nz;
    const int64_t row = nx;
    const int64_t slice = row * ny;
    const int64_t neighbourOffset[6] = {-1, 1, -row, row, -slice, slice};
    for (const FluidSpan& span : spans) {
        const int64_t rowStart = row * span.row;
        const int32_t j = span.row % ny;
        const int32_t k = span.row / ny;
        const int64_t uRowStart = int64_t(nx + 1) * span.row;
        const int64_t vRowStart = row * (j + int64_t(ny + 1) * k);
        for (int32_t i = span.iBegin; i < span.iEnd; ++i) {
            const int64_t c = rowStart + i;
            const uint8_t mask = pass.released[c];
            if ((mask & kBesideSolidMark) == 0) {
                continue;
            }
            const bool inside[6] = {i > 0, i + 1 < nx, j > 0, j + 1 < ny, k > 0, k + 1 < nz};
            const float faces[6] = {pass.u[uRowStart + i],
                                    pass.u[uRowStart + i + 1],
                                    pass.v[vRowStart + i],
                                    pass.v[vRowStart + i + row],
                                    pass.w[c],
                                    pass.w[c + slice]};
            CellBesideSolids entry;
            entry.cell = c;
            entry.i = i;
            entry.j = j;
            entry.k = k;
            for (int32_t n = 0; n < 6; ++n) {
                if (!inside[n] || pass.cellType[c + neighbourOffset[n]] != kSolidCell) {
                    continue;
                }
                entry.solidSides |= ReleasedBit(n);
                const float solid = pass.solids.Along(c + neighbourOffset[n], n / 2);
                if ((mask & ReleasedBit(n)) == 0 && LeavesSolid(faces[n], solid, (n & 1) != 0)) {
                    entry.staysHeldFrom =
                        std::max(entry.staysHeldFrom, std::fabs(faces[n] - solid));
                }
            }
            cells.push_back(entry);
        }
    }
}

// What the checks of the faces toward solids during the sweeps read and
// change: the released masks and, in the sweeps' colour-split copy, the
// pressure reached and each cell's divergence and signed diagonal. The
// grid's divergence keeps the right-hand side the solve started from.
struct ReleaseCheckPass {
    ColourCopyPass copy;
    ColourSplitGrid split;
    const float* u = nullptr;
    const float* v = nullptr;
    const float* w = nullptr;
    uint8_t* released = nullptr;
    const float* pressure[2] = {nullptr, nullptr};
    float* divergence[2] = {nullptr, nullptr};
    float* signedDiagonal[2] = {nullptr, nullptr};
    SolidCellVelocities solids;
};

// Decides the faces toward solids of `cells` again against the pressure the
// sweeps have reached (SolidFaces.h), releasing held faces only when
// `releasing`; the sweeps that follow solve for the faces as they now stand.
// Returns the number of faces changed.
int32_t CheckCellsBesideSolids(const ReleaseCheckPass& pass,
                               const std::vector<CellBesideSolids>& cells, bool releasing) {
    const int32_t nx = pass.copy.grid.nx, ny = pass.copy.grid.ny;
    const int64_t row = nx;
    const int64_t slice = row * ny;
    const int64_t neighbourOffset[6] = {-1, 1, -row, row, -slice, slice};
    int32_t changed = 0;
    for (const CellBesideSolids& entry : cells) {
        const int64_t c = entry.cell;
        uint8_t mask = pass.released[c];
        const int32_t i = entry.i, j = entry.j, k = entry.k;
        const int32_t colour = ColourSplitGrid::Colour(i, j, k);
        const int64_t slot = pass.split.Slot(i, j, k);
        const float pressure = pass.pressure[colour][slot];
        // A cell with no released face changes only by releasing one, and
        // none is released at a pressure that keeps the held faces.
        if ((mask & kReleasedFaceBits) == 0 &&
            (!releasing || (mask & kReleasesEndedMark) != 0 || pressure >= entry.staysHeldFrom)) {
            continue;
        }
        const int64_t uFace = c + int64_t(j) + int64_t(ny) * k;  // (nx + 1) faces per row
        const int64_t vFace = i + row * (j + int64_t(ny + 1) * k);
        const float* const faceAt[6] = {&pass.u[uFace], &pass.u[uFace + 1],
                                        &pass.v[vFace], &pass.v[vFace + row],
                                        &pass.w[c],     &pass.w[c + slice]};
        // Only the faces toward solids are read.
        float faces[6] = {};
        float solidVelocity[6] = {};
        for (int32_t n = 0; n < 6; ++n) {
            if ((entry.solidSides & ReleasedBit(n)) != 0) {
                faces[n] = *faceAt[n];
                solidVelocity[n] = pass.solids.Along(c + neighbourOffset[n], n / 2);
            }
        }
        int32_t changedHere = 0;
        const float change = CheckFacesTowardSolids(faces, solidVelocity, entry.solidSides,
                                                    pressure, releasing, mask, changedHere);
        pass.released[c] = mask;
        if (changedHere == 0) {
            continue;
        }
        pass.divergence[colour][slot] += change;
        pass.signedDiagonal[colour][slot] = SignedDiagonal(pass.copy, i, j, k, c);
        changed += changedHere;
    }
    return changed;
}

// What the gradient step reads and changes.
struct GradientPass {
    GridShape grid;
    ColourSplitGrid split;
    const uint8_t* cellType = nullptr;
    const float* airDistance = nullptr;
    const uint8_t* released = nullptr;
    SolidCellVelocities solids;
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
// the surface fraction of its cell. A released face between a fluid cell
// and a solid takes the solid side's pressure as 0 and is held again; a held
// one takes its solid's velocity. The solved pressure of the row's fluid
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
    // The face between cells low and high on an axis whose -side neighbour
    // has order `lowOrder` (the high cell's; the low cell's +side is next).
    auto step = [&](float& face, int64_t low, float lowPressure, int64_t high, float highPressure,
                    int32_t lowOrder) {
        const uint8_t lowType = cellType[low];
        const uint8_t highType = cellType[high];
        if (lowType == kSolidCell || highType == kSolidCell) {
            if (lowType == kSolidCell && highType == kFluidCell) {
                face = FaceTowardSolidAfterPressure(face, local.solids.Along(low, lowOrder / 2),
                                                    highPressure, local.released[high], lowOrder);
            } else if (highType == kSolidCell && lowType == kFluidCell) {
                face = FaceTowardSolidAfterPressure(face, local.solids.Along(high, lowOrder / 2),
                                                    lowPressure, local.released[low], lowOrder + 1);
            }
            return;
        }
        if (lowType == kAirCell && highType == kAirCell) {
            return;
        }
        face -= correction(low, lowPressure, high, highPressure);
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
        step(local.u[uRowStart + i], rowStart + i - 1, solved(i - 1, j, k), rowStart + i,
             solved(i, j, k), 0);
    }
    for (int32_t i = ranges.vFirst; i < ranges.vEnd; ++i) {
        step(local.v[vRowStart + i], rowStart + i - row, solved(i, j - 1, k), rowStart + i,
             solved(i, j, k), 2);
    }
    for (int32_t i = ranges.wFirst; i < ranges.wEnd; ++i) {
        step(local.w[rowStart + i], rowStart + i - slice, solved(i, j, k - 1), rowStart + i,
             solved(i, j, k), 4);
    }
}

}  // namespace

void LiquidSolver::SolvePressure(float dt) {
    const size_t cells = size_t(CellCount());
    ThreadPool& pool = Workers();
    CpuStageTimes& times = cpuStageTimes;
    StageLap lap;

    const GridShape grid = Shape();
    const ParticleCells& particleCellsNow = CurrentParticleCells();
    std::vector<uint8_t>& surface = pressureSurface;
    surface.resize(cells);
    std::vector<uint8_t>& released = pressureReleased;
    released.resize(cells);
    const int32_t rows = ny * nz;
    std::vector<FluidSpan>& rowSpans = pressureRowSpans;
    rowSpans.resize(size_t(rows));
    RowPass rowPass;
    rowPass.grid = grid;
    rowPass.dt = dt;
    rowPass.u = u.data();
    rowPass.v = v.data();
    rowPass.w = w.data();
    rowPass.cellType = cellType.data();
    rowPass.counts = particleCellsNow.InsideCounts().data();
    rowPass.pressure = pressure.data();
    rowPass.divergence = divergence.data();
    rowPass.surface = surface.data();
    rowPass.released = released.data();
    rowPass.solids = SolidVelocities();
    rowPass.spans = rowSpans.data();
    ForEachRowRange(pool, ny, nz, [&](int32_t firstRow, int32_t endRow) {
        PrepareRows(rowPass, firstRow, endRow);
    });
    // The rows that hold fluid cells, in row order.
    std::vector<FluidSpan>& spans = pressureSpans;
    spans.resize(size_t(rows));
    const int64_t kept = CompactInOrder(
        pool, rows,
        [&](int64_t r) { return rowSpans[size_t(r)].iEnd > rowSpans[size_t(r)].iBegin; },
        [&](int64_t r, int64_t slot) { spans[size_t(slot)] = rowSpans[size_t(r)]; });
    spans.resize(size_t(kept));
    lap.AddTo(times.pressureRows);

    if (HasActiveGpu() && GpuSolvePressure(GpuHolder(), settings.pressureIters, u, v, w, divergence,
                                           cellType, released, rowPass.solids)) {
        CarryVelocityIntoWalls();
        return;
    }
    if (spans.empty()) {
        // No fluid cell: no face has a fluid side, so the gradient step
        // changes nothing.
        CarryVelocityIntoWalls();
        lap.AddTo(times.pressureWalls);
        return;
    }

    // Every cell the solve reads lies in the fluid rows' box or its ring.
    const FluidRowBox box = BoxOf(spans, ny);
    const int32_t jRingFirst = std::max(box.jFirst - 1, 0);
    const int32_t jRingEnd = std::min(box.jEnd + 1, ny);
    const int32_t kRingFirst = std::max(box.kFirst - 1, 0);
    const int32_t kRingEnd = std::min(box.kEnd + 1, nz);

    // Distance from each air cell to the nearest particle of a surface cell
    // next to it (air cells next to fluid lie in the ring).
    std::vector<float>& airDistance = pressureTheta;
    airDistance.resize(cells);
    SurfaceParticleInputs nearestInputs;
    nearestInputs.grid = grid;
    nearestInputs.codes = particleCellsNow.codes.data();
    nearestInputs.particles = particles.data();
    nearestInputs.particleCount = int32_t(particles.size());
    nearestInputs.cellType = cellType.data();
    nearestInputs.surface = surface.data();
    nearestInputs.jFirst = jRingFirst;
    nearestInputs.jEnd = jRingEnd;
    nearestInputs.kFirst = kRingFirst;
    nearestInputs.kEnd = kRingEnd;
    nearestInputs.iFirst = box.iFirst;
    nearestInputs.iEnd = box.iEnd;
    FindSurfaceParticleDistances(pool, nearestInputs, pressureSurfaceParticles, airDistance.data());
    lap.AddTo(times.pressureNearest);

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
    // The cells [first, end) of row (j, k) that may be fluid; empty outside
    // the grid.
    auto fluidRange = [&](int32_t j, int32_t k) {
        if (j < 0 || j >= ny || k < 0 || k >= nz) {
            return std::pair<int32_t, int32_t>(0, 0);
        }
        const FluidSpan& span = rowSpans[size_t(j + ny * k)];
        return span.iBegin < span.iEnd ? std::pair<int32_t, int32_t>(span.iBegin, span.iEnd)
                                       : std::pair<int32_t, int32_t>(0, 0);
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
    copyPass.released = released.data();
    // Cells that are not fluid hold pressure +0 after the warm start, so
    // outside the spans the copy is all zeros. The sweeps and the gradient
    // step read a row's positions from iFirst / 2 (the -x neighbour of its
    // first cell of either colour, at most cell iFirst - 2) to four past
    // that of cell iEnd - 1 (whole vectors of four); the rest of the row is
    // never read and keeps what it holds.
    const int64_t readFirst = box.iFirst >> 1;
    const int64_t readEnd = std::min<int64_t>(split.rowLength, ((box.iEnd - 1) >> 1) + 6);
    ForEachRow(pool, split.rows, split.slices, [&](int32_t boxJ, int32_t boxK) {
        const int32_t j = split.jBase + boxJ;
        const int32_t k = split.kBase + boxK;
        const int64_t start = split.RowStart(j, k);
        for (int32_t array = 0; array < 6; ++array) {
            float* row = colourCells.data() + array * splitSize + start;
            std::fill(row + readFirst, row + readEnd, 0.0f);
        }
        const auto [first, end] = fluidRange(j, k);
        CopyRowIntoColours(copyPass, split, colourArrays, j, k, first, end);
    });

    lap.AddTo(times.pressureColourCopy);

    // Without faces toward solids the sweeps run through; with them, in
    // blocks, each followed by a check of those faces against the pressure
    // reached, and by further blocks while the check after the last pair
    // changes a face.
    std::vector<CellBesideSolids>& besideSolids = pressureCellsBesideSolids;
    CollectCellsBesideSolids(rowPass, spans, besideSolids);
    const int32_t pairs = settings.pressureIters;
    const ColourSweepPlan plan = PlanColourSweeps(pool, system, spans);
    if (besideSolids.empty()) {
        RunColourSweeps(pool, system, plan, pairs, times);
    } else {
        ReleaseCheckPass checkPass;
        checkPass.copy = copyPass;
        checkPass.split = split;
        checkPass.u = u.data();
        checkPass.v = v.data();
        checkPass.w = w.data();
        checkPass.released = released.data();
        checkPass.solids = rowPass.solids;
        for (int32_t colour = 0; colour < 2; ++colour) {
            checkPass.pressure[colour] = system.pressure[colour];
            checkPass.divergence[colour] = colourArrays[2 + colour];
            checkPass.signedDiagonal[colour] = colourArrays[4 + colour];
        }
        int32_t changedLast = 0;
        for (int32_t done = 0; done < pairs;) {
            const int32_t block = std::min(kReleaseCheckPairs, pairs - done);
            RunColourSweeps(pool, system, plan, block, times);
            done += block;
            changedLast = CheckCellsBesideSolids(checkPass, besideSolids, true);
        }
        for (int32_t extra = 0; extra < kReleaseExtraBlocks && changedLast > 0; ++extra) {
            RunColourSweeps(pool, system, plan, kReleaseCheckPairs, times);
            changedLast =
                CheckCellsBesideSolids(checkPass, besideSolids, extra + 1 < kReleaseExtraBlocks);
        }
    }
    // The sweeps time themselves.
    lap = StageLap();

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
    gradientPass.released = released.data();
    gradientPass.solids = rowPass.solids;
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
    lap.AddTo(times.pressureGradient);
    // The wall layers follow the projected liquid.
    CarryVelocityIntoWalls();
    lap.AddTo(times.pressureWalls);
}

}  // namespace df
