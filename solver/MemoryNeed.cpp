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

// The surface a frame holds (see EstimateMeshVertices). The mesher works on
// half cells, so a flat surface has four vertices over every cell it
// crosses: a pool at rest has a surface over and under it on every floor
// cell it covers and one against each wall it touches.
constexpr double kRestVerticesPerFloorCell = 8.0;
constexpr double kRestVerticesPerWallCell = 4.0;
// Waves on a pool whose liquid fell as far as the pool is deep double its
// surface (dam breaks and collapsing blocks: 1.4 to 2.3).
constexpr double kWaveGrowth = 1.0;
// Liquid that falls far beyond its pool's depth breaks into sheets, crowns
// and drops: from one pool depth on, fully from ten, with this many
// vertices for each particle on its way down at once, beside its pool
// (falling spheres, columns and jets: 0.6 to 1.3).
constexpr double kBrokenFromDepths = 1.0;
constexpr double kBrokenFullyAtDepths = 10.0;
constexpr double kBrokenVerticesPerParticle = 1.2;
// A liquid broken into drops of a cell each has no more surface than this
// per particle (thin splashes reach 3.4 at their most).
constexpr double kMeshVerticesPerParticle = 3.4;
// Particles a cell of liquid holds: one per half cell.
constexpr double kParticlesPerCell = 8.0;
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

// The box a source covers: its shape, shrunk as a low flow shrinks it and
// grown by `grow` on every side; a mesh its triangles' box.
void SourceBox(const EmitterDesc& e, double grow, double lo[3], double hi[3]) {
    if (e.mesh) {
        TriangleBox(e.triangles, lo, hi);
        for (int axis = 0; axis < 3; ++axis) {
            lo[axis] -= grow;
            hi[axis] += grow;
        }
        return;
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
}

// Volume a source covers inside the bounds: its box (see SourceBox), of
// which a sphere covers pi / 6.
double SourceVolume(const EmitterDesc& e, const Bounds& bounds, double grow = 0.0) {
    double lo[3];
    double hi[3];
    SourceBox(e, grow, lo, hi);
    const double inside = VolumeInside(bounds, lo, hi);
    return e.sphere && !e.mesh ? inside * (3.14159265358979 / 6.0) : inside;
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

// Gravity's pull in scene units per second squared.
double GravityPull(const SolverSettings& s) {
    return std::max(double(s.gravity), 0.0) / std::max(double(s.unitScale), 1e-5);
}

// The bounds' section across gravity, in scene units squared.
double FloorArea(const Bounds& b, const Vec3& down) {
    const double size[3] = {b.hi[0] - b.lo[0], b.hi[1] - b.lo[1], b.hi[2] - b.lo[2]};
    return std::fabs(down.x) * size[1] * size[2] + std::fabs(down.y) * size[0] * size[2] +
           std::fabs(down.z) * size[0] * size[1];
}

// How high above the bounds' floor (their lowest corner along gravity) a
// source puts its liquid: the middle of the part of its shape inside them,
// plus the height its speed can throw the liquid to. Infinite without
// gravity, where nothing settles.
double SourceLift(const SolverSettings& s, const FillSpace& space, const EmitterDesc& e) {
    const double gravity = GravityPull(s);
    if (!(gravity > 0.0)) {
        return kAnyFall;
    }
    const Vec3 down = GravityDirection(s);
    const double up[3] = {-down.x, -down.y, -down.z};
    double lo[3];
    double hi[3];
    SourceBox(e, 0.0, lo, hi);
    const Bounds& b = space.bounds;
    double height = 0.0;
    for (int axis = 0; axis < 3; ++axis) {
        const double middle =
            0.5 * (std::max(lo[axis], b.lo[axis]) + std::min(hi[axis], b.hi[axis]));
        height += up[axis] * middle - std::min(up[axis] * b.lo[axis], up[axis] * b.hi[axis]);
    }
    double speed = Length(e.velocity);
    if (e.mesh && e.surfaceMode) {
        speed += std::max(double(e.flow), 0.0) * 0.3 / std::max(double(s.unitScale), 1e-5);
    }
    return height + speed * speed / (2.0 * gravity);
}

// The share of a liquid on its way down that breaks into sheets and drops,
// by how many of its pool's depths it falls; not a number counts as the
// farthest fall.
double BreakingShare(double depths) {
    if (!(depths >= 0.0)) {
        return 1.0;
    }
    return std::clamp((depths - kBrokenFromDepths) / (kBrokenFullyAtDepths - kBrokenFromDepths),
                      0.0, 1.0);
}

// The pool `particles` settle to over the grid's section across gravity (in
// cells): over the whole floor, or a cell deep over part of it.
struct Pool {
    double floor = 0.0;
    double rim = 0.0;
    double covered = 0.0;
    double depth = 1.0;
};

Pool PoolOver(const SolverSettings& settings, const SolverGrid& grid, uint64_t particles) {
    const Vec3 down = GravityDirection(settings);
    const double across[3] = {std::fabs(down.x), std::fabs(down.y), std::fabs(down.z)};
    const double n[3] = {double(grid.nx), double(grid.ny), double(grid.nz)};
    Pool pool;
    for (int axis = 0; axis < 3; ++axis) {
        const double a = n[(axis + 1) % 3];
        const double b = n[(axis + 2) % 3];
        pool.floor += across[axis] * a * b;
        pool.rim += across[axis] * 2.0 * (a + b);
    }
    const double liquidCells = double(particles) / kParticlesPerCell;
    pool.covered = std::min(pool.floor, liquidCells);
    pool.depth = std::max(liquidCells / pool.floor, 1.0);
    return pool;
}

// The depth of that pool in cells; 1 without a grid.
double PoolDepthCells(const SolverSettings& settings, uint64_t particles) {
    SolverGrid grid;
    return SolverGridOf(settings, grid) ? PoolOver(settings, grid, particles).depth : 1.0;
}

// The particles a source fills its shape with.
double SourceFill(const FillSpace& space, const EmitterDesc& e) {
    return SourceVolume(e, space.bounds) * FilledShare(e) * space.perVolume;
}

// The particles per second one source adds (see EstimateEmissionRate).
double SourceRate(const SolverSettings& s, const FillSpace& space, const EmitterDesc& e,
                  double secondsFlowing) {
    if (!(e.flow > 0.001f)) {
        return 0.0;
    }
    const double flow = e.flow;
    const double unitScale = std::max(double(s.unitScale), 1e-5);
    const double gravity = GravityPull(s);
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
            particles += SourceFill(space, e);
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

// What a flowing source at rest takes on beyond its fill: the cells its
// shape's edges cross get candidates in the half-cells inside and fill up to
// the per-cell limit over the substeps, as if the shape reached half a cell
// further (spheres of 2 to 13 cells' radius end their first frame with 0.91
// to 1.09 of what that gives). A moving source's flux, measured against the
// solver, holds this already.
double EdgeRefill(const FillSpace& space, const EmitterDesc& e) {
    if (!(e.flow > 0.001f) || (e.mesh && e.surfaceMode) || Length(e.velocity) > 1e-3f) {
        return 0.0;
    }
    const double grown = SourceVolume(e, space.bounds, 0.5 * space.grid.dx);
    return (grown - SourceVolume(e, space.bounds)) * FilledShare(e) * space.perVolume;
}

// The liquid each source puts into the domain, how high it lifts it and how
// much of it is on its way down at once, to tell how the run's liquid moves.
class LiftedLiquid {
public:
    // `particles` that source `index` adds, filling `volume` (a mesh
    // source's particles fill its volume less densely), lifted `lift` above
    // the floor; `falling` of them at once.
    void Add(size_t index, double particles, double volume, double lift, double falling) {
        if (!(particles > 0.0)) {
            return;
        }
        if (sources_.size() <= index) {
            sources_.resize(index + 1);
        }
        Source& source = sources_[index];
        source.particles += particles;
        source.volume += volume;
        source.lifted += particles * lift;
        source.falling = std::max(source.falling, falling);
    }

    // The motion of the `total` particles the domain holds, of which the
    // sources added theirs (all of them when they added more than the grid
    // holds); the rest (a container's fill, an ocean's band) lies at rest.
    LiquidMotion Motion(const SolverSettings& s, const FillSpace& space, double total) const {
        const double floor = FloorArea(space.bounds, GravityDirection(s));
        double volume = 0.0;
        double added = 0.0;
        for (const Source& source : sources_) {
            volume += source.volume;
            added += source.particles;
        }
        if (!(total > 0.0) || !(floor > 0.0)) {
            return LiquidMotion{0.0, 0.0};
        }
        if (added > total) {
            volume *= total / added;
        } else {
            volume += (total - added) / space.perVolume;
        }
        const double poolMiddle = 0.5 * volume / floor;
        const double poolDepth = PoolDepthCells(s, uint64_t(total)) * double(space.grid.dx);
        LiquidMotion motion{0.0, 0.0};
        for (const Source& source : sources_) {
            if (!(source.particles > 0.0)) {
                continue;
            }
            const double fall = std::max(source.lifted / source.particles - poolMiddle, 0.0);
            motion.fallHeight += source.particles * fall;
            motion.breaking += source.falling * BreakingShare(fall / poolDepth);
        }
        motion.fallHeight /= std::max(added, total);
        motion.breaking = std::min(motion.breaking / total, 1.0);
        return motion;
    }

private:
    struct Source {
        double particles = 0.0;
        double volume = 0.0;
        double lifted = 0.0;
        double falling = 0.0;
    };
    std::vector<Source> sources_;
};

// The seconds a fall of `height` takes.
double FallSeconds(const SolverSettings& s, double height) {
    const double gravity = GravityPull(s);
    return gravity > 0.0 && height > 0.0 ? std::sqrt(2.0 * height / gravity) : 0.0;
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

    // A fill falls all at once.
    LiftedLiquid lifted;
    double refilled = 0.0;
    for (size_t i = 0; i < start.size(); ++i) {
        const EmitterDesc& e = start[i];
        if (e.flow > 0.001f) {
            const double refill = EdgeRefill(space, e);
            const double fill = SourceFill(space, e) + refill;
            lifted.Add(i, fill, fill / (space.perVolume * FilledShare(e)),
                       SourceLift(settings, space, e), fill);
            refilled += refill;
        }
    }
    // A container's fill or an ocean's band may carry a colour; sources say
    // theirs.
    bool coloured = !run.containers.empty() || run.ocean;
    std::vector<double> flowing;
    double emitted = 0.0;
    for (const CapturedFrame& frame : run.frames) {
        const std::vector<EmitterDesc>& sources = frame.sources;
        flowing.resize(std::max(flowing.size(), sources.size()), 0.0);
        for (size_t i = 0; i < sources.size(); ++i) {
            const EmitterDesc& e = sources[i];
            if (!(e.flow > 0.001f)) {
                flowing[i] = 0.0;
                continue;
            }
            coloured = coloured || !PlainWhite(e);
            const double rate = SourceRate(settings, space, e, flowing[i] + 0.5 * frame.seconds);
            const double added = rate * frame.seconds;
            // What it adds over the time of its fall is on the way down at once.
            const double lift = SourceLift(settings, space, e);
            lifted.Add(i, added, added / (space.perVolume * FilledShare(e)), lift,
                       rate * FallSeconds(settings, lift));
            emitted += added;
            flowing[i] += frame.seconds;
        }
        // The surface at this frame, of the liquid the frames so far put in:
        // the run's surface is the most any of its frames holds.
        const uint64_t held =
            CappedRunParticles(settings, double(liquid.firstFill) + refilled + emitted);
        const uint64_t vertices =
            EstimateMeshVertices(settings, held, lifted.Motion(settings, space, double(held)));
        liquid.vertices = std::max(liquid.vertices.value_or(0), vertices);
    }
    liquid.most = CappedRunParticles(settings, double(liquid.firstFill) + refilled + emitted);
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

uint64_t EstimateMeshVertices(const SolverSettings& settings, uint64_t particles,
                              const LiquidMotion& motion) {
    SolverGrid grid;
    if (!SolverGridOf(settings, grid)) {
        return 0;
    }
    const Pool pool = PoolOver(settings, grid, particles);
    const double p = double(particles);
    const double rest = kRestVerticesPerFloorCell * pool.covered + kRestVerticesPerWallCell *
                                                                       pool.rim * pool.depth *
                                                                       pool.covered / pool.floor;
    // How many of its depths the liquid falls; not a number counts as the
    // farthest fall.
    const double depths =
        motion.fallHeight >= 0.0 ? motion.fallHeight / (pool.depth * double(grid.dx)) : kAnyFall;
    const double waves = std::min(depths, 1.0);
    const double breaking = motion.breaking >= 0.0 ? std::min(motion.breaking, 1.0) : 1.0;
    return WholeCount(
        std::min(kMeshVerticesPerParticle * p,
                 rest * (1.0 + kWaveGrowth * waves) + kBrokenVerticesPerParticle * breaking * p));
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
                      double(MesherScratchBytes(counts.vertices)) + double(FrameBytes(counts)));
}

uint64_t MesherScratchBytes(uint64_t vertices) {
    return WholeCount(double(vertices) * kMesherVertexBytes);
}

uint64_t ParticleBytes(const SolverSettings& settings, uint64_t particles, uint64_t whitewater) {
    const bool allClosed =
        settings.closedX && settings.closedY && settings.closedBottom && settings.closedTop;
    const double perParticle = kParticleBytes + (allClosed ? 0.0 : kCompactionBytes);
    return WholeCount(double(particles) * perParticle + double(whitewater) * kWhitewaterBytes);
}

SolverMemory EstimateSolverMemory(const SolverSettings& settings, uint64_t particles,
                                  bool withExport, bool coloured) {
    return EstimateSolverMemory(settings, EstimateFrameCounts(settings, particles, coloured),
                                withExport);
}

SolverMemory EstimateSolverMemory(const SolverSettings& settings, const FrameCounts& counts,
                                  bool withExport) {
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

    memory.particles = ParticleBytes(settings, counts.particles, counts.whitewater);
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
