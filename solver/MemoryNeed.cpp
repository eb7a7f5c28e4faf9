#include "solver/MemoryNeed.h"

#include <algorithm>
#include <cmath>

#include "solver/EmissionBounds.h"
#include "solver/LiquidSolver.h"

namespace df {

namespace {

// Host bytes per grid cell: the state Init sizes (pressure, divergence and
// collider distance 12; cell types and collider marks 2; collider velocity
// 12) and the scratch the stages keep as long as the grid (particles per
// cell 4, the spreading's block words 4 and full bits, the pressure solve's
// surface marks 1, air distances 4 and colour-split copy up to 12, the
// emission filter's counts 1, the colour mixing's sums 2).
constexpr double kCellStateBytes = 26.0;
constexpr double kCellScratchBytes = 28.125;
// Per face: the velocities, their copies at the splat and the splat's weights.
constexpr double kFaceBytes = 12.0;
// The viscous smoothing's copies of the faces.
constexpr double kViscousFaceBytes = 4.0;
// The turbulence's two depth arrays and its three potentials.
constexpr double kTurbulenceCellBytes = 20.0;
// The collider lists' start per cell, binned for the whitewater.
constexpr double kWhitewaterCellBytes = 4.0;

// Per particle: the particle 32 and its sleep counter 1; its cell code 4; the
// splat's grid coordinates 12, tile span 4 and tile lists about 6; the
// pressure solve's picks 4 (the colour mixing borrows these lists); the
// emission's candidates, kept while they stay under an eighth of the
// particles, about 6.
constexpr double kParticleBytes = 69.0;
// The compaction's copies of the particles and their counters, kept once a
// particle has died.
constexpr double kCompactionBytes = 33.0;
// A whitewater record, its copy while it moves and its keep mark.
constexpr double kWhitewaterBytes = 73.0;

// A candidate while it is filtered: its record 32, its cell and z layer 8,
// its keep mark 1, its place in its layer's list 4.
constexpr double kCandidateBytes = 45.0;
// A particle the fill appends, and its sleep counter.
constexpr double kFilledParticleBytes = 33.0;
// The emission filter's particles per cell.
constexpr double kFilterCellBytes = 1.0;

// An exported frame: its particles' positions, velocities and colours 28,
// the mesher's slices 4 and an allowance for the surface mesh 12 per
// particle; the level set 4 and its splat 16 per grid node.
constexpr double kExportParticleBytes = 44.0;
constexpr double kExportNodeBytes = 20.0;
// The frame before, held until its writer has put it on disk.
constexpr double kWrittenFrameParticleBytes = 40.0;

// The box emission clamps its candidates into, as the solver's grid of
// these settings places it (its origin as Init sets it), in double for the
// volumes below.
struct Bounds {
    double lo[3];
    double hi[3];
};

Bounds EmissionBoundsOfGrid(const SolverSettings& s, const SolverGrid& g) {
    const Vec3 origin(-0.5f * float(g.nx) * g.dx, -0.5f * float(g.ny) * g.dx, 0.0f);
    const EmissionBounds box = EmissionBoundsOf(s, origin, g.nx, g.ny, g.nz, g.dx);
    return Bounds{{box.lo.x, box.lo.y, box.lo.z}, {box.hi.x, box.hi.y, box.hi.z}};
}

// Volume of the box [lo, hi] inside the bounds; non-finite corners count as
// nothing.
double VolumeInside(const Bounds& bounds, const double lo[3], const double hi[3]) {
    double volume = 1.0;
    for (int axis = 0; axis < 3; ++axis) {
        const double a = std::max(lo[axis], bounds.lo[axis]);
        const double b = std::min(hi[axis], bounds.hi[axis]);
        if (!(b > a)) {
            return 0.0;
        }
        volume *= b - a;
    }
    return std::isfinite(volume) ? volume : 0.0;
}

void TriangleBox(const std::vector<SourceTri>& triangles, double lo[3], double hi[3]) {
    for (int axis = 0; axis < 3; ++axis) {
        lo[axis] = 1e300;
        hi[axis] = -1e300;
    }
    auto grow = [&](const Vec3& p) {
        const double c[3] = {p.x, p.y, p.z};
        for (int axis = 0; axis < 3; ++axis) {
            lo[axis] = std::min(lo[axis], c[axis]);
            hi[axis] = std::max(hi[axis], c[axis]);
        }
    };
    for (const SourceTri& t : triangles) {
        grow(t.a);
        grow(t.b);
        grow(t.c);
    }
}

// The most candidates one source builds in a substep, as the emission bounds
// them.
double CandidateBudget(const SolverGrid& grid) {
    return std::min(64.0 * double(grid.Cells()), 2.0 * double(kMaxParticles));
}

// Volume a source covers inside the bounds: its shape, shrunk as a low flow
// shrinks it; a sphere covers pi / 6 of the part of its box inside, a mesh
// its triangles' box.
double SourceVolume(const EmitterDesc& e, const Bounds& bounds) {
    double lo[3];
    double hi[3];
    if (e.mesh) {
        TriangleBox(e.triangles, lo, hi);
        return VolumeInside(bounds, lo, hi);
    }
    const double flow = e.flow;
    const double shrink = flow < 1.0 ? std::sqrt(std::clamp(flow, 0.04, 1.0)) : 1.0;
    const double half[3] = {std::fabs(double(e.size.x)) * shrink,
                            std::fabs(double(e.size.y)) * shrink,
                            std::fabs(double(e.size.z)) * shrink};
    const double centre[3] = {e.centre.x, e.centre.y, e.centre.z};
    for (int axis = 0; axis < 3; ++axis) {
        lo[axis] = centre[axis] - half[axis];
        hi[axis] = centre[axis] + half[axis];
    }
    const double inside = VolumeInside(bounds, lo, hi);
    return e.sphere ? inside * (3.14159265358979 / 6.0) : inside;
}

// The share of its half-cells a source fills: a mesh source only up to its
// per-cell limit of the eight half-cells a cell holds.
double FilledShare(const EmitterDesc& e) {
    if (!e.mesh) {
        return 1.0;
    }
    const double limit =
        double(std::clamp(std::lround(std::clamp(double(e.flow), 0.5, 1.65) * 6.0), 3l, 10l));
    return std::min(limit, 8.0) / 8.0;
}

// Where and how densely a fill places its particles: the grid, one particle
// per half-cell, inside the emission bounds.
struct FillSpace {
    SolverGrid grid;
    double perVolume = 0.0;
    Bounds bounds = {};
};

bool FillSpaceOf(const SolverSettings& settings, FillSpace& space) {
    if (!SolverGridOf(settings, space.grid)) {
        return false;
    }
    const double halfCell = 0.5 * space.grid.dx;
    space.perVolume = 1.0 / (halfCell * halfCell * halfCell);
    space.bounds = EmissionBoundsOfGrid(settings, space.grid);
    return true;
}

}  // namespace

bool SolverGridOf(const SolverSettings& settings, SolverGrid& grid) {
    grid = SolverGrid();
    if (!SolverGridFits(settings.sizeX, settings.sizeY, settings.sizeZ, settings.cellSize)) {
        return false;
    }
    // The very rules Init sizes its grid by; the grid fits, so every axis
    // count fits an int.
    const float dx = SolverCellSize(settings.cellSize);
    grid.nx = int32_t(SolverAxisCells(settings.sizeX, dx));
    grid.ny = int32_t(SolverAxisCells(settings.sizeY, dx));
    grid.nz = int32_t(SolverAxisCells(settings.sizeZ, dx));
    grid.dx = dx;
    return true;
}

uint64_t EstimateFirstFillParticles(const SolverSettings& settings,
                                    const std::vector<EmitterDesc>& sources,
                                    const std::vector<ContainerDesc>& containers, bool oceanFill) {
    FillSpace space;
    if (!FillSpaceOf(settings, space)) {
        return 0;
    }
    double particles = 0.0;
    for (const EmitterDesc& e : sources) {
        if (e.flow > 0.001f) {
            particles += SourceVolume(e, space.bounds) * FilledShare(e) * space.perVolume;
        }
    }
    for (const ContainerDesc& c : containers) {
        double lo[3];
        double hi[3];
        TriangleBox(c.triangles, lo, hi);
        particles += VolumeInside(space.bounds, lo, hi) * std::clamp(double(c.fill), 0.0, 1.0) *
                     space.perVolume;
    }
    if (oceanFill) {
        // Six cells deep, eight particles a cell.
        const SolverGrid& g = space.grid;
        particles += 8.0 * double(g.nx) * double(g.ny) * std::min(6.0, double(g.nz));
    }
    return uint64_t(std::min(particles, double(kMaxParticles)));
}

uint64_t EstimateFirstFillCandidates(const SolverSettings& settings,
                                     const std::vector<EmitterDesc>& sources) {
    FillSpace space;
    if (!FillSpaceOf(settings, space)) {
        return 0;
    }
    double candidates = 0.0;
    for (const EmitterDesc& e : sources) {
        if (e.flow > 0.001f) {
            candidates += std::min(SourceVolume(e, space.bounds) * space.perVolume,
                                   CandidateBudget(space.grid));
        }
    }
    return uint64_t(candidates);
}

uint64_t EstimateFirstFillHostBytes(const SolverSettings& settings, uint64_t candidates,
                                    uint64_t particles) {
    SolverGrid grid;
    if (!SolverGridOf(settings, grid)) {
        return 0;
    }
    const double bytes = double(grid.Cells()) * (kCellStateBytes + kFilterCellBytes) +
                         double(grid.Faces()) * kFaceBytes + double(candidates) * kCandidateBytes +
                         double(particles) * kFilledParticleBytes;
    return uint64_t(bytes);
}

uint64_t EstimateSolverHostBytes(const SolverSettings& settings, uint64_t particles,
                                 bool withExport) {
    SolverGrid grid;
    if (!SolverGridOf(settings, grid)) {
        return 0;
    }
    const double cells = double(grid.Cells());
    const double faces = double(grid.Faces());
    double bytes = cells * (kCellStateBytes + kCellScratchBytes) + faces * kFaceBytes;
    if (settings.viscosity > 0.0f) {
        bytes += faces * kViscousFaceBytes;
    }
    if (settings.turbulenceStrength > 0.0f) {
        bytes += cells * kTurbulenceCellBytes;
    }
    const bool allClosed =
        settings.closedX && settings.closedY && settings.closedBottom && settings.closedTop;
    const double perParticle =
        kParticleBytes + (allClosed ? 0.0 : kCompactionBytes) +
        (withExport ? kExportParticleBytes + kWrittenFrameParticleBytes : 0.0);
    bytes += double(particles) * perParticle;
    if (settings.whitewaterOn) {
        bytes += cells * kWhitewaterCellBytes + double(kMaxWhitewater) * kWhitewaterBytes;
    }
    if (withExport) {
        bytes += double(grid.Nodes()) * kExportNodeBytes;
    }
    return uint64_t(bytes);
}

}  // namespace df
