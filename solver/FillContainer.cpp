// Pre-filling a container mesh: the container is voxelised on a half-cell
// lattice in a frame whose z axis points against gravity, the enclosed cavity
// below the rim is found by flooding from the lattice's open sides, and the
// cavity's lowest slices are filled up to the requested fraction with one
// jittered particle per half-cell.

#include <algorithm>
#include <cmath>
#include <exception>
#include <unordered_map>

#include "solver/BinLists.h"
#include "solver/ClosestPoint.h"
#include "solver/EmissionBounds.h"
#include "solver/FillRollback.h"
#include "solver/GridLookup.h"
#include "solver/LiquidSolver.h"
#include "solver/ProjectedCrossing.h"
#include "solver/ThreadPool.h"

namespace df {
namespace {

// The largest fill lattice accepted (one byte per cell for the walls and one
// for the flood).
constexpr double kMaxFillCells = 268435456.0;

// Orthonormal frame whose third axis points against gravity.
struct LocalFrame {
    Vec3 e1;
    Vec3 e2;
    Vec3 up;

    Vec3 ToLocal(const Vec3& p) const { return {Dot(p, e1), Dot(p, e2), Dot(p, up)}; }
    Vec3 ToDomain(const Vec3& l) const { return e1 * l.x + e2 * l.y + up * l.z; }
};

LocalFrame MakeLocalFrame(Vec3 up) {
    const float length = Length(up);
    // NaN fails the comparison too and takes the default.
    up = length >= 1e-6f ? up / length : Vec3(0.0f, 0.0f, 1.0f);
    const Vec3 auxiliary = std::fabs(up.z) < 0.9f ? Vec3(0, 0, 1) : Vec3(1, 0, 0);
    Vec3 e1 = Cross(auxiliary, up);
    e1 = e1 / Length(e1);
    return {e1, Cross(up, e1), up};
}

// A container triangle in local coordinates with its bounding box.
struct LocalTri {
    Vec3 a, b, c;
    Vec3 lo, hi;
};

bool BoxContains(const LocalTri& t, const Vec3& p, float grow) {
    return p.x >= t.lo.x - grow && p.x <= t.hi.x + grow && p.y >= t.lo.y - grow &&
           p.y <= t.hi.y + grow && p.z >= t.lo.z - grow && p.z <= t.hi.z + grow;
}

// The container on its half-cell fill lattice, with cell-size bins.
struct FillLattice {
    Vec3 g0;
    float h = 0.0f;
    float dx = 0.0f;
    int32_t nx = 0, ny = 0, nz = 0;
    int32_t binsX = 0, binsY = 0, binsZ = 0;
    std::vector<LocalTri> triangles;
    BinLists bins;     // three-dimensional, spacing dx from g0
    BinLists columns;  // x-y columns of the same spacing

    int64_t CellIndex(int32_t i, int32_t j, int32_t k) const {
        return int64_t(i) + int64_t(nx) * (int64_t(j) + int64_t(ny) * k);
    }
    int64_t CellCount() const { return int64_t(nx) * ny * nz; }

    // Bin coordinate of a local coordinate, clamped to the bins.
    static int32_t BinCoordinate(float value, float origin, float spacing, int32_t count) {
        const double bin = std::floor((double(value) - origin) / spacing);
        return int32_t(std::clamp(bin, 0.0, double(count - 1)));
    }

    // A triangle of the point's bin is strictly closer than radius; a point
    // outside the bins is near nothing.
    bool NearTriangle(const Vec3& p, float radius) const {
        const double fx = std::floor((double(p.x) - g0.x) / dx);
        const double fy = std::floor((double(p.y) - g0.y) / dx);
        const double fz = std::floor((double(p.z) - g0.z) / dx);
        if (!(fx >= 0 && fx < binsX && fy >= 0 && fy < binsY && fz >= 0 && fz < binsZ)) {
            return false;
        }
        return NearTriangleInBin(p, int32_t(fx), int32_t(fy), int32_t(fz), radius);
    }

    bool NearTriangleInBin(const Vec3& p, int32_t bx, int32_t by, int32_t bz, float radius) const {
        const int64_t bin = int64_t(bx) + int64_t(binsX) * (int64_t(by) + int64_t(binsY) * bz);
        for (const uint32_t* it = bins.begin(bin); it != bins.end(bin); ++it) {
            const LocalTri& t = triangles[*it];
            if (!BoxContains(t, p, radius)) {
                continue;
            }
            const Vec3 d = ClosestPointOnTriangle(p, t.a, t.b, t.c) - p;
            if (Dot(d, d) < radius * radius) {
                return true;
            }
        }
        return false;
    }
};

// Converts the triangles and sizes the lattice; false when the container is
// degenerate, not finite or too large to voxelise.
bool SetUpLattice(const std::vector<SourceTri>& source, const LocalFrame& frame, float dx,
                  FillLattice* lattice) {
    lattice->dx = dx;
    lattice->h = 0.5f * dx;
    lattice->triangles.reserve(source.size());
    Vec3 lo(INFINITY, INFINITY, INFINITY);
    Vec3 hi(-INFINITY, -INFINITY, -INFINITY);
    for (const SourceTri& tri : source) {
        if (!IsFinite(tri.a) || !IsFinite(tri.b) || !IsFinite(tri.c)) {
            return false;
        }
        LocalTri t;
        t.a = frame.ToLocal(tri.a);
        t.b = frame.ToLocal(tri.b);
        t.c = frame.ToLocal(tri.c);
        t.lo = {std::min({t.a.x, t.b.x, t.c.x}), std::min({t.a.y, t.b.y, t.c.y}),
                std::min({t.a.z, t.b.z, t.c.z})};
        t.hi = {std::max({t.a.x, t.b.x, t.c.x}), std::max({t.a.y, t.b.y, t.c.y}),
                std::max({t.a.z, t.b.z, t.c.z})};
        lo = {std::min(lo.x, t.lo.x), std::min(lo.y, t.lo.y), std::min(lo.z, t.lo.z)};
        hi = {std::max(hi.x, t.hi.x), std::max(hi.y, t.hi.y), std::max(hi.z, t.hi.z)};
        lattice->triangles.push_back(t);
    }
    const float h = lattice->h;
    lattice->g0 = lo - Vec3(2 * h, 2 * h, 2 * h);
    // Counts in double so that a huge container is refused, not wrapped.
    const double countX = std::ceil((double(hi.x) - lo.x) / h) + 5;
    const double countY = std::ceil((double(hi.y) - lo.y) / h) + 5;
    const double countZ = std::ceil((double(hi.z) - lo.z) / h) + 5;
    if (!(countX >= 3 && countY >= 3 && countZ >= 3) ||
        !(countX * countY * countZ <= kMaxFillCells)) {
        return false;
    }
    lattice->nx = int32_t(countX);
    lattice->ny = int32_t(countY);
    lattice->nz = int32_t(countZ);
    lattice->binsX = lattice->nx / 2 + 2;
    lattice->binsY = lattice->ny / 2 + 2;
    lattice->binsZ = lattice->nz / 2 + 2;
    return true;
}

void BinTriangles(FillLattice* lattice) {
    FillLattice& l = *lattice;
    const float grow = 1.01f * std::max(0.52f * l.dx, 0.55f * l.h);
    const int64_t binCount = int64_t(l.binsX) * l.binsY * l.binsZ;
    l.bins = BuildBinLists(binCount, l.triangles.size(), [&](size_t t, auto&& add) {
        const LocalTri& tri = l.triangles[t];
        const int32_t x0 = l.BinCoordinate(tri.lo.x - grow, l.g0.x, l.dx, l.binsX);
        const int32_t x1 = l.BinCoordinate(tri.hi.x + grow, l.g0.x, l.dx, l.binsX);
        const int32_t y0 = l.BinCoordinate(tri.lo.y - grow, l.g0.y, l.dx, l.binsY);
        const int32_t y1 = l.BinCoordinate(tri.hi.y + grow, l.g0.y, l.dx, l.binsY);
        const int32_t z0 = l.BinCoordinate(tri.lo.z - grow, l.g0.z, l.dx, l.binsZ);
        const int32_t z1 = l.BinCoordinate(tri.hi.z + grow, l.g0.z, l.dx, l.binsZ);
        for (int32_t z = z0; z <= z1; ++z) {
            for (int32_t y = y0; y <= y1; ++y) {
                for (int32_t x = x0; x <= x1; ++x) {
                    add(int64_t(x) + int64_t(l.binsX) * (int64_t(y) + int64_t(l.binsY) * z));
                }
            }
        }
    });
    l.columns =
        BuildBinLists(int64_t(l.binsX) * l.binsY, l.triangles.size(), [&](size_t t, auto&& add) {
            const LocalTri& tri = l.triangles[t];
            const int32_t x0 = l.BinCoordinate(tri.lo.x, l.g0.x, l.dx, l.binsX);
            const int32_t x1 = l.BinCoordinate(tri.hi.x, l.g0.x, l.dx, l.binsX);
            const int32_t y0 = l.BinCoordinate(tri.lo.y, l.g0.y, l.dx, l.binsY);
            const int32_t y1 = l.BinCoordinate(tri.hi.y, l.g0.y, l.dx, l.binsY);
            for (int32_t y = y0; y <= y1; ++y) {
                for (int32_t x = x0; x <= x1; ++x) {
                    add(int64_t(x) + int64_t(l.binsX) * y);
                }
            }
        });
}

// Wall cells: inside the container's solid (an odd number of surface
// crossings above the cell centre) or within 0.275 dx of a triangle.
std::vector<uint8_t> ClassifyWalls(const FillLattice& l) {
    std::vector<uint8_t> walls(size_t(l.CellCount()), 0);
    const float reach = 0.275f * l.dx;
    auto body = [&](uint64_t begin, uint64_t end) {
        std::vector<double> crossings;
        for (uint64_t column = begin; column < end; ++column) {
            const int32_t i = int32_t(column % uint64_t(l.nx));
            const int32_t j = int32_t(column / uint64_t(l.nx));
            const double x = l.g0.x + (i + 0.5) * l.h + 1.37e-4 * l.h;
            const double y = l.g0.y + (j + 0.5) * l.h + 2.71e-4 * l.h;
            const int32_t bx = i / 2;
            const int32_t by = j / 2;
            crossings.clear();
            const int64_t columnBin = int64_t(bx) + int64_t(l.binsX) * by;
            for (const uint32_t* it = l.columns.begin(columnBin); it != l.columns.end(columnBin);
                 ++it) {
                const LocalTri& t = l.triangles[*it];
                double z = 0.0;
                if (x >= t.lo.x && x <= t.hi.x && y >= t.lo.y && y <= t.hi.y &&
                    ProjectedCrossing(t.a, t.b, t.c, x, y, 1e-12, &z)) {
                    crossings.push_back(z);
                }
            }
            std::sort(crossings.begin(), crossings.end());
            size_t below = 0;
            for (int32_t k = 0; k < l.nz; ++k) {
                const float centreZ = l.g0.z + (k + 0.5f) * l.h;
                while (below < crossings.size() && crossings[below] <= centreZ) {
                    ++below;
                }
                uint8_t& wall = walls[size_t(l.CellIndex(i, j, k))];
                if ((crossings.size() - below) % 2 == 1) {
                    wall = 1;
                    continue;
                }
                const Vec3 centre(l.g0.x + (i + 0.5f) * l.h, l.g0.y + (j + 0.5f) * l.h, centreZ);
                wall = l.NearTriangleInBin(centre, bx, by, k / 2, reach) ? 1 : 0;
            }
        }
    };
    SpawnParallelFor(uint64_t(l.nx) * uint64_t(l.ny), body);
    return walls;
}

}  // namespace

int64_t LiquidSolver::CountSealedCavity(const std::vector<uint8_t>& wallCells, int32_t fillX,
                                        int32_t fillY, int32_t fillZ, int32_t sealSlice,
                                        std::vector<uint8_t>& cellState) {
    enum : uint8_t { kFree = 0, kBlocked = 1, kReached = 2 };
    const int64_t row = fillX;
    const int64_t slice = row * fillY;
    const int64_t count = slice * fillZ;
    const int64_t open = slice * std::clamp<int64_t>(sealSlice, 0, fillZ);
    cellState.resize(size_t(count));
    for (int64_t c = 0; c < open; ++c) {
        cellState[size_t(c)] = wallCells[size_t(c)] != 0 ? kBlocked : kFree;
    }
    std::fill(cellState.begin() + open, cellState.end(), uint8_t(kBlocked));

    std::vector<int64_t> stack;
    auto reach = [&](int64_t c) {
        if (cellState[size_t(c)] == kFree) {
            cellState[size_t(c)] = kReached;
            stack.push_back(c);
        }
    };
    for (int64_t c = 0; c < open; c += slice) {
        for (int64_t j = 0; j < fillY; ++j) {
            const int64_t rowStart = c + j * row;
            const bool wholeRow = c == 0 || j == 0 || j == fillY - 1;
            for (int64_t i = 0; i < fillX; i += (wholeRow || i == fillX - 1) ? 1 : fillX - 1) {
                reach(rowStart + i);
            }
        }
    }
    // Every cell on the lattice's x or y sides is a seed or blocked before the
    // flood starts, so a step that wraps around a row or a slice lands on such
    // a cell and changes nothing: only the ends of the array need a test.
    while (!stack.empty()) {
        const int64_t c = stack.back();
        stack.pop_back();
        if (c >= 1)
            reach(c - 1);
        if (c + 1 < count)
            reach(c + 1);
        if (c >= row)
            reach(c - row);
        if (c + row < count)
            reach(c + row);
        if (c >= slice)
            reach(c - slice);
        if (c + slice < count)
            reach(c + slice);
    }
    return std::count(cellState.begin(), cellState.begin() + open, uint8_t(kFree));
}

namespace {

// The box fill particles must lie in: the emission bounds, 1.02 dx inside a
// closed wall.
struct FillBounds {
    Vec3 lo, hi;

    static FillBounds For(const LiquidSolver& solver) {
        const EmissionBounds box = EmissionBoundsOf(solver.settings, solver.origin, solver.nx,
                                                    solver.ny, solver.nz, solver.dx);
        return FillBounds{box.lo, box.hi};
    }
    bool Contains(const Vec3& p) const {
        return p.x >= lo.x && p.x <= hi.x && p.y >= lo.y && p.y <= hi.y && p.z >= lo.z &&
               p.z <= hi.z;
    }
};

// Finds the cavity below the container's rim and fills it; throws only when
// memory runs out.
void FillCavity(LiquidSolver& solver, ContainerFillResult& result, const ContainerDesc& container,
                float fill, Vec3 up) {
    const LocalFrame frame = MakeLocalFrame(up);
    FillLattice lattice;
    if (!SetUpLattice(container.triangles, frame, solver.dx, &lattice)) {
        return;
    }
    BinTriangles(&lattice);
    const std::vector<uint8_t> walls = ClassifyWalls(lattice);

    // Seal level: the highest slice below which the container holds a
    // cavity, searched in steps of four and then refined upward.
    std::vector<uint8_t> state;
    auto cavityBelow = [&](int32_t seal) {
        return LiquidSolver::CountSealedCavity(walls, lattice.nx, lattice.ny, lattice.nz, seal,
                                               state);
    };
    int32_t seal = lattice.nz;
    while (seal >= 1 && cavityBelow(seal) == 0) {
        seal -= 4;
    }
    if (seal < 1) {
        return;
    }
    for (int32_t t = std::min(seal + 3, lattice.nz); t > seal; --t) {
        if (cavityBelow(t) > 0) {
            seal = t;
            break;
        }
    }
    cavityBelow(seal);

    const int64_t sliceSize = int64_t(lattice.nx) * lattice.ny;
    std::vector<int64_t> sliceCells(size_t(lattice.nz), 0);
    int64_t cavityCells = 0;
    for (int64_t c = 0; c < lattice.CellCount(); ++c) {
        if (state[size_t(c)] == 0) {
            ++sliceCells[size_t(c / sliceSize)];
            ++cavityCells;
        }
    }
    if (cavityCells == 0) {
        return;
    }
    const float h = lattice.h;
    result.innerVolume = float(double(cavityCells) * h * h * h);

    // Slices fill from the bottom; the last one only in part.
    std::vector<double> sliceFraction(size_t(lattice.nz), 0.0);
    const double target = double(cavityCells) * fill;
    double filled = 0.0;
    for (int32_t k = 0; k < lattice.nz && filled < target; ++k) {
        const double cells = double(sliceCells[size_t(k)]);
        if (cells > 0) {
            sliceFraction[size_t(k)] = filled + cells <= target ? 1.0 : (target - filled) / cells;
            filled += cells;
        }
    }

    const FillBounds bounds = FillBounds::For(solver);
    const GridShape grid = solver.Shape();
    // Whether a solver cell lies within 0.52 dx of the container, asked once
    // per cell.
    std::unordered_map<int64_t, bool> nearContainer;
    const float nearRadius = 0.52f * solver.dx;
    int64_t accepted = 0;
    uint64_t appended = 0;
    for (int32_t k = 0; k < lattice.nz && !result.limitReached; ++k) {
        const double fraction = sliceFraction[size_t(k)];
        if (!(fraction > 0.0)) {
            continue;
        }
        for (int32_t j = 0; j < lattice.ny && !result.limitReached; ++j) {
            for (int32_t i = 0; i < lattice.nx; ++i) {
                if (state[size_t(lattice.CellIndex(i, j, k))] != 0) {
                    continue;
                }
                if (fraction < 1.0 && solver.NextUniform() > fraction) {
                    continue;
                }
                if (solver.particles.size() >= kMaxParticles) {
                    result.limitReached = 1;
                    ++solver.particleCapStops.fills;
                    break;
                }
                ++accepted;
                const float u1 = solver.NextUniform();
                const float u2 = solver.NextUniform();
                const float u3 = solver.NextUniform();
                const Vec3 local(lattice.g0.x + (float(i) + 0.25f + 0.5f * u1) * h,
                                 lattice.g0.y + (float(j) + 0.25f + 0.5f * u2) * h,
                                 lattice.g0.z + (float(k) + 0.25f + 0.5f * u3) * h);
                const Vec3 point = frame.ToDomain(local);
                const int64_t cell = bounds.Contains(point) ? CellIndexInside(grid, point) : -1;
                if (cell < 0) {
                    continue;
                }
                auto [entry, inserted] = nearContainer.try_emplace(cell, false);
                if (inserted) {
                    const int32_t ci = int32_t(cell % grid.nx);
                    const int32_t cj = int32_t((cell / grid.nx) % grid.ny);
                    const int32_t ck = int32_t(cell / (int64_t(grid.nx) * grid.ny));
                    const Vec3 centre = frame.ToLocal(grid.CellCentre(ci, cj, ck));
                    entry->second = lattice.NearTriangle(centre, nearRadius);
                }
                if (entry->second) {
                    continue;
                }
                Particle particle;
                particle.position = point;
                particle.r = container.r;
                particle.g = container.g;
                particle.b = container.b;
                particle.liquidId = container.liquidId;
                solver.particles.push_back(particle);
                solver.sleepCounters.push_back(0);
                ++appended;
            }
        }
    }
    result.particles = appended;
    result.filledFraction =
        result.limitReached ? float(double(accepted) / double(cavityCells)) : fill;
    if (appended > 0) {
        solver.gpuParticlesCurrent = false;
    }
}

}  // namespace

ContainerFillResult& LiquidSolver::FillContainer(ContainerFillResult& result,
                                                 const ContainerDesc& container, Vec3 up) {
    result = ContainerFillResult();
    // NaN fails the comparison and fills nothing.
    const float fill = container.fill > 0.0f ? std::min(container.fill, 1.0f) : 0.0f;
    if (container.triangles.empty() || fill == 0.0f) {
        return result;
    }
    const FillRollback rollback(*this);
    try {
        FillCavity(*this, result, container, fill, up);
    } catch (const std::exception&) {
        // Out of memory or threads: the fill leaves the solver as it found it.
        result = ContainerFillResult();
        rollback.Restore();
    }
    return result;
}

}  // namespace df
