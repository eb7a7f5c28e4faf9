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
// emission filter's counts 1, the colour mixing's sums 2, the collider
// triangle each solid cell moves with 4, kept while there are colliders).
constexpr double kCellStateBytes = 26.0;
constexpr double kCellScratchBytes = 32.125;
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

// Exporting a frame: the mesher's particle slices 4 per particle; the level
// set 4 and its splat 16 per grid node; at the mesher's peak, its edge maps,
// block lists and triangles per vertex (200 measured on a jet, 230 on the
// dam break with the final copy).
constexpr double kMesherParticleBytes = 4.0;
constexpr double kExportNodeBytes = 20.0;
constexpr double kMesherVertexBytes = 200.0;

// An exported frame: per particle its position and velocity; per mesh
// vertex its position, normal and velocity and two triangles of three
// indices; a colour word per particle and per vertex when the liquid is
// coloured; per whitewater record the record.
constexpr double kFrameParticleBytes = 24.0;
constexpr double kFrameVertexBytes = 60.0;
constexpr double kFrameColourBytes = 4.0;
constexpr double kFrameWhitewaterBytes = double(sizeof(WhitewaterParticle));

// Surface vertices a frame holds at most: per cell of the grid's floor, and
// per particle (see EstimateMeshVertices).
constexpr double kMeshVerticesPerFloorCell = 27.0;
constexpr double kMeshVerticesPerParticle = 3.4;
// The thinnest layer a liquid spreads to over the floor, in cells: a thinner
// sheet breaks into drops, which the bound per particle counts.
constexpr double kThinnestLayerCells = 2.0;
// Whitewater records per liquid particle (see EstimateWhitewaterRecords).
constexpr double kWhitewaterPerParticle = 0.05;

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
// shrinks it and grown by `grow` on every side; a sphere covers pi / 6 of the
// part of its box inside, a mesh its triangles' box.
double SourceVolume(const EmitterDesc& e, const Bounds& bounds, double grow = 0.0) {
    double lo[3];
    double hi[3];
    if (e.mesh) {
        TriangleBox(e.triangles, lo, hi);
        for (int axis = 0; axis < 3; ++axis) {
            lo[axis] -= grow;
            hi[axis] += grow;
        }
        return VolumeInside(bounds, lo, hi);
    }
    const double flow = e.flow;
    const double shrink = flow < 1.0 ? std::sqrt(std::clamp(flow, 0.04, 1.0)) : 1.0;
    const double half[3] = {std::fabs(double(e.size.x)) * shrink + grow,
                            std::fabs(double(e.size.y)) * shrink + grow,
                            std::fabs(double(e.size.z)) * shrink + grow};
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

// The unit direction of gravity; straight down when the settings give none.
Vec3 GravityDirection(const SolverSettings& s) {
    const double x = s.gravityDir.x;
    const double y = s.gravityDir.y;
    const double z = s.gravityDir.z;
    const double length = std::sqrt(x * x + y * y + z * z);
    if (!(length > 1e-6) || !std::isfinite(length)) {
        return Vec3(0.0f, 0.0f, -1.0f);
    }
    return Vec3(float(x / length), float(y / length), float(z / length));
}

// The particles per second one source adds (see EstimateEmissionRate).
double SourceRate(const SolverSettings& s, const FillSpace& space, const EmitterDesc& e,
                  double secondsFlowing) {
    if (!(e.flow > 0.001f)) {
        return 0.0;
    }
    const double flow = e.flow;
    const double unitScale = std::max(double(s.unitScale), 1e-5);
    const double gravity = std::max(double(s.gravity), 0.0) / unitScale;
    const Vec3 down = GravityDirection(s);
    const double gravityDir[3] = {down.x, down.y, down.z};
    if (e.mesh && e.surfaceMode) {
        // Each face pushes off a layer at its speed, the source's velocity
        // plus its normal speed, and the layer then drains as it falls.
        double area = 0.0;
        for (const SourceTri& t : e.triangles) {
            area += 0.5 * double(Length(Cross(t.b - t.a, t.c - t.a)));
        }
        const double speed = double(Length(e.velocity)) + flow * 0.3 / unitScale +
                             std::sqrt(2.0 * gravity * space.grid.dx);
        return area * speed * std::clamp(flow, 0.05, 4.0) * space.perVolume;
    }
    // The shape's half sizes as emission fills it, and how much of it lies
    // inside the emission bounds.
    double half[3];
    const double full = SourceVolume(e, Bounds{{-1e300, -1e300, -1e300}, {1e300, 1e300, 1e300}});
    const double inside = SourceVolume(e, space.bounds);
    if (!(full > 0.0) || !(inside > 0.0)) {
        return 0.0;
    }
    if (e.mesh) {
        double lo[3];
        double hi[3];
        TriangleBox(e.triangles, lo, hi);
        for (int axis = 0; axis < 3; ++axis) {
            half[axis] = 0.5 * (hi[axis] - lo[axis]);
        }
    } else {
        const double shrink = flow < 1.0 ? std::sqrt(std::clamp(flow, 0.04, 1.0)) : 1.0;
        half[0] = std::fabs(double(e.size.x)) * shrink;
        half[1] = std::fabs(double(e.size.y)) * shrink;
        half[2] = std::fabs(double(e.size.z)) * shrink;
    }
    // The liquid leaves at the emission's velocity, plus the speed a fall
    // through the shape's height along gravity gives.
    const double scale = flow < 1.0 ? 0.7 + 0.3 * flow : std::sqrt(flow);
    const double velocity[3] = {scale * e.velocity.x, scale * e.velocity.y, scale * e.velocity.z};
    double height = 0.0;
    for (int axis = 0; axis < 3; ++axis) {
        height += 2.0 * half[axis] * std::fabs(gravityDir[axis]);
    }
    const double fall =
        std::min(std::sqrt(2.0 * gravity * height), gravity * std::max(secondsFlowing, 0.0));
    // The flux out of the shape: through a box's faces across each axis, out
    // of an ellipsoid through its outline seen along the speed.
    double flux = 0.0;
    if (e.sphere && !e.mesh) {
        double outline = 0.0;
        for (int axis = 0; axis < 3; ++axis) {
            const double speed = velocity[axis] + fall * gravityDir[axis];
            const double across = half[(axis + 1) % 3] * half[(axis + 2) % 3] * speed;
            outline += across * across;
        }
        flux = 3.14159265358979 * std::sqrt(outline);
    } else {
        for (int axis = 0; axis < 3; ++axis) {
            const double speed = std::fabs(velocity[axis] + fall * gravityDir[axis]);
            flux += speed * 4.0 * half[(axis + 1) % 3] * half[(axis + 2) % 3];
        }
    }
    const double acceptance =
        flow < 1.0 && !e.surfaceMode ? std::clamp(0.65 * flow + 0.35, 0.25, 1.0) : 1.0;
    return flux * (inside / full) * acceptance * FilledShare(e) * space.perVolume;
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
        // The fill's own rule: a fill that is not a number fills nothing.
        const double fill = c.fill > 0.0f ? std::min(double(c.fill), 1.0) : 0.0;
        particles += VolumeInside(space.bounds, lo, hi) * fill * space.perVolume;
    }
    if (oceanFill) {
        // Six cells deep, eight particles a cell.
        const SolverGrid& g = space.grid;
        particles += 8.0 * double(g.nx) * double(g.ny) * std::min(6.0, double(g.nz));
    }
    return CappedRunParticles(settings, particles);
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
    return WholeCount(candidates);
}

namespace {

// A source whose particles carry no colour word: white liquid 0.
bool PlainWhite(const EmitterDesc& e) {
    return e.r >> 8 == 0xFF && e.g >> 8 == 0xFF && e.b >> 8 == 0xFF && (e.liquidId & 0xFF) == 0;
}

// What the flowing sources at rest take on beyond their fill: the cells
// their shapes' edges cross get candidates in the half-cells inside and fill
// up to the per-cell limit over the substeps, as if the shape reached half a
// cell further (spheres of 2 to 13 cells' radius end their first frame with
// 0.91 to 1.09 of what that gives). A moving source's flux, measured against
// the solver, holds this already.
double EdgeRefill(const FillSpace& space, const std::vector<EmitterDesc>& sources) {
    double refill = 0.0;
    for (const EmitterDesc& e : sources) {
        if (e.flow > 0.001f && !(e.mesh && e.surfaceMode) && !(Length(e.velocity) > 1e-3f)) {
            const double grown = SourceVolume(e, space.bounds, 0.5 * space.grid.dx);
            refill += (grown - SourceVolume(e, space.bounds)) * FilledShare(e) * space.perVolume;
        }
    }
    return refill;
}

}  // namespace

RunLiquid EstimateRunLiquid(const SolverSettings& settings, const CapturedRun& run) {
    RunLiquid liquid;
    FillSpace space;
    if (run.frames.empty() || !FillSpaceOf(settings, space)) {
        return liquid;
    }
    const std::vector<EmitterDesc>& start = run.frames.front().sources;
    liquid.firstFill = EstimateFirstFillParticles(settings, start, run.containers, run.ocean);
    liquid.candidates = EstimateFirstFillCandidates(settings, start);

    // A container's fill or an ocean's band may carry a colour; sources say
    // theirs.
    bool coloured = !run.containers.empty() || run.ocean;
    std::vector<double> flowing;
    double emitted = 0.0;
    for (const CapturedFrame& frame : run.frames) {
        const std::vector<EmitterDesc>& sources = frame.sources;
        flowing.resize(std::max(flowing.size(), sources.size()), 0.0);
        for (size_t i = 0; i < sources.size(); ++i) {
            if (!(sources[i].flow > 0.001f)) {
                flowing[i] = 0.0;
                continue;
            }
            coloured = coloured || !PlainWhite(sources[i]);
            emitted += SourceRate(settings, space, sources[i], flowing[i] + 0.5 * frame.seconds) *
                       frame.seconds;
            flowing[i] += frame.seconds;
        }
    }
    liquid.most =
        CappedRunParticles(settings, double(liquid.firstFill) + EdgeRefill(space, start) + emitted);
    liquid.coloured = coloured;
    return liquid;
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
    return WholeCount(bytes);
}

double EstimateEmissionRate(const SolverSettings& settings, const EmitterDesc& source,
                            double secondsFlowing) {
    FillSpace space;
    if (!FillSpaceOf(settings, space)) {
        return 0.0;
    }
    return SourceRate(settings, space, source, secondsFlowing);
}

uint64_t RunParticleCap(const SolverSettings& settings) {
    FillSpace space;
    if (!FillSpaceOf(settings, space)) {
        return 0;
    }
    const Bounds& b = space.bounds;
    const double whole = VolumeInside(b, b.lo, b.hi) * space.perVolume;
    return uint64_t(std::min(whole, double(kMaxParticles)));
}

uint64_t CappedRunParticles(const SolverSettings& settings, double particles) {
    const uint64_t cap = RunParticleCap(settings);
    // Not a number compares false and takes the cap.
    return particles < double(cap) ? uint64_t(std::max(particles, 0.0)) : cap;
}

uint64_t EstimateMeshVertices(const SolverSettings& settings, uint64_t particles) {
    SolverGrid grid;
    if (!SolverGridOf(settings, grid)) {
        return 0;
    }
    // The grid's section across gravity, in cells, as far as the liquid
    // (eight particles a cell) can cover it.
    const Vec3 down = GravityDirection(settings);
    const double floor = std::fabs(down.x) * double(grid.ny) * double(grid.nz) +
                         std::fabs(down.y) * double(grid.nx) * double(grid.nz) +
                         std::fabs(down.z) * double(grid.nx) * double(grid.ny);
    const double covered = std::min(floor, double(particles) / 8.0 / kThinnestLayerCells);
    return WholeCount(std::min(kMeshVerticesPerFloorCell * covered,
                               kMeshVerticesPerParticle * double(particles)));
}

uint64_t EstimateWhitewaterRecords(const SolverSettings& settings, uint64_t particles) {
    if (!settings.whitewaterOn) {
        return 0;
    }
    return std::min(uint64_t(double(particles) * kWhitewaterPerParticle), uint64_t(kMaxWhitewater));
}

FrameCounts EstimateFrameCounts(const SolverSettings& settings, uint64_t particles, bool coloured) {
    FrameCounts counts;
    counts.particles = particles;
    counts.vertices = EstimateMeshVertices(settings, particles);
    counts.whitewater = EstimateWhitewaterRecords(settings, particles);
    counts.coloured = coloured;
    return counts;
}

uint64_t FrameBytes(const FrameCounts& counts) {
    const double colour = counts.coloured ? kFrameColourBytes : 0.0;
    const double bytes = double(counts.particles) * (kFrameParticleBytes + colour) +
                         double(counts.vertices) * (kFrameVertexBytes + colour) +
                         double(counts.whitewater) * kFrameWhitewaterBytes;
    return WholeCount(bytes);
}

uint64_t EstimateFrameBytes(const SolverSettings& settings, uint64_t particles, bool coloured) {
    return FrameBytes(EstimateFrameCounts(settings, particles, coloured));
}

uint64_t ExportBytes(const SolverSettings& settings, const FrameCounts& counts) {
    SolverGrid grid;
    if (!SolverGridOf(settings, grid) || counts.particles == 0) {
        return 0;
    }
    return WholeCount(double(grid.Nodes()) * kExportNodeBytes +
                      double(counts.particles) * kMesherParticleBytes +
                      double(counts.vertices) * kMesherVertexBytes + double(FrameBytes(counts)));
}

uint64_t ParticleBytes(const SolverSettings& settings, uint64_t particles, uint64_t whitewater) {
    const bool allClosed =
        settings.closedX && settings.closedY && settings.closedBottom && settings.closedTop;
    const double perParticle = kParticleBytes + (allClosed ? 0.0 : kCompactionBytes);
    return WholeCount(double(particles) * perParticle + double(whitewater) * kWhitewaterBytes);
}

SolverMemory EstimateSolverMemory(const SolverSettings& settings, uint64_t particles,
                                  bool withExport, bool coloured) {
    SolverMemory memory;
    SolverGrid grid;
    if (!SolverGridOf(settings, grid)) {
        return memory;
    }
    const double cells = double(grid.Cells());
    const double faces = double(grid.Faces());
    double gridBytes = cells * (kCellStateBytes + kCellScratchBytes) + faces * kFaceBytes;
    if (settings.viscosity > 0.0f) {
        gridBytes += faces * kViscousFaceBytes;
    }
    if (settings.turbulenceStrength > 0.0f) {
        gridBytes += cells * kTurbulenceCellBytes;
    }
    if (settings.whitewaterOn) {
        gridBytes += cells * kWhitewaterCellBytes;
    }
    memory.grid = WholeCount(gridBytes);

    const FrameCounts counts = EstimateFrameCounts(settings, particles, coloured);
    memory.particles = ParticleBytes(settings, particles, counts.whitewater);
    if (withExport) {
        memory.surface = ExportBytes(settings, counts);
    }
    return memory;
}

uint64_t EstimateSolverHostBytes(const SolverSettings& settings, uint64_t particles,
                                 bool withExport, bool coloured) {
    return EstimateSolverMemory(settings, particles, withExport, coloured).Total();
}

uint64_t WholeCount(double count) {
    // 2^64 as a double; not a number compares false and takes the most.
    constexpr double kMost = 18446744073709551616.0;
    return count < kMost ? uint64_t(std::max(count, 0.0)) : UINT64_MAX;
}

}  // namespace df
