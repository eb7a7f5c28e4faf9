#pragma once

// What a run of the solver will hold, worked out from its settings and its
// first fill before anything is allocated, so that a run that cannot fit is
// refused instead of pushing the machine into swap or running out of memory
// half-way. The figures are the arrays each stage keeps (and the scratch it
// takes at its peak), per grid cell and per particle, not a measurement.

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "solver/CapturedRun.h"
#include "solver/ContainerDesc.h"
#include "solver/EmitterDesc.h"
#include "solver/SolverSettings.h"

namespace df {

// The grid Init gives the settings.
struct SolverGrid {
    int32_t nx = 0;
    int32_t ny = 0;
    int32_t nz = 0;
    float dx = 0.0f;

    int64_t Cells() const { return int64_t(nx) * ny * nz; }
    int64_t Faces() const {
        return int64_t(nx + 1) * ny * nz + int64_t(nx) * (ny + 1) * nz +
               int64_t(nx) * ny * (nz + 1);
    }
    int64_t Nodes() const { return int64_t(nx + 1) * (ny + 1) * (nz + 1); }
};

// False when the settings give no grid the solver can index (see
// SolverGridFits); the grid is then left empty.
bool SolverGridOf(const SolverSettings& settings, SolverGrid& grid);

// The liquid a run starts with: every source with flow above 0.001 filling
// its shape, as far as it lies inside the emission bounds, with one particle
// per half-cell (a mesh source its triangles' box); every container's box to
// its fill fraction; with an ocean, its band of six cells under the surface
// across the domain. At most the solver's particle cap.
uint64_t EstimateFirstFillParticles(const SolverSettings& settings,
                                    const std::vector<EmitterDesc>& sources,
                                    const std::vector<ContainerDesc>& containers, bool oceanFill);

// The candidates the sources build in the first substep of a fill: one per
// half-cell of each source's shape inside the emission bounds (of a mesh
// source, its triangles' box), each source at most the emission's budget of
// candidates a substep. They can outnumber the particles they fill in, which
// stop at the cap.
uint64_t EstimateFirstFillCandidates(const SolverSettings& settings,
                                     const std::vector<EmitterDesc>& sources);

// Host bytes of the solver while a first fill is filtered: the grid's state,
// the candidates with the filter's lists of them and the particles they
// become. Before any other stage has taken its scratch, this can exceed the
// steady bytes below when the candidates outnumber the particles.
uint64_t EstimateFirstFillHostBytes(const SolverSettings& settings, uint64_t candidates,
                                    uint64_t particles);

// Particles per second a source adds while it runs, `secondsFlowing` after
// it began to flow. A sphere, box or mesh source refills its shape every
// substep, so it adds what leaves the shape: the flux of the liquid's speed
// out of it through the shape's cross-sections, one particle per half-cell.
// That speed is the source's velocity as the flow scales it, plus the speed
// of a fall through the shape's own height, which a liquid starting at rest
// gains only as it falls. A mesh in surface mode adds what its faces push
// off at their speed. A source at flow 0.001 or less adds nothing.
double EstimateEmissionRate(const SolverSettings& settings, const EmitterDesc& source,
                            double secondsFlowing);

// The most liquid the settings' grid holds: one particle per half-cell of
// the emission bounds, at most the solver's particle cap. 0 without a grid.
uint64_t RunParticleCap(const SolverSettings& settings);

// The liquid a run holds at most: `particles` counted as the grid's cap when
// above it or not a number, so that no input counts as nothing.
uint64_t CappedRunParticles(const SolverSettings& settings, double particles);

// How a run's liquid moves, as far as its surface goes: how far above the
// middle of the pool it settles to (over the floor across gravity) it lies
// on average over its particles, with the height its speed can throw it to,
// in scene units; and the share of its particles that are on their way down
// at once far enough to break into sheets and drops. A liquid of unknown
// motion falls as far and breaks as much as any.
inline constexpr double kAnyFall = std::numeric_limits<double>::infinity();
struct LiquidMotion {
    double fallHeight = kAnyFall;
    double breaking = 1.0;
};

// The most mesh vertices a frame of `particles` particles holds over the
// settings' grid, for a liquid that moves as `motion` says. The surface is
// bounded by what makes it: the pool the particles settle to has a surface
// over and under each floor cell it covers (the grid's section across
// gravity) and one against the walls; a liquid that falls about as far as
// the pool is deep raises waves on it that double that surface; what breaks
// into sheets, crowns and drops adds to it for each of its particles; and a
// liquid broken into drops has at most 3.4 vertices a particle. The table of
// scenes in bench/host/run_memory measures the constants (still pools, dam
// breaks, splashes, falling columns, jets).
uint64_t EstimateMeshVertices(const SolverSettings& settings, uint64_t particles,
                              const LiquidMotion& motion = LiquidMotion());

// Whitewater records a run of `particles` particles holds: one for every
// twenty of the liquid's particles (the samples hold 0.001-1 %), at most the
// cap; 0 with whitewater off.
uint64_t EstimateWhitewaterRecords(const SolverSettings& settings, uint64_t particles);

// What one exported frame holds: particles, mesh vertices and whitewater
// records, and whether it carries colour words.
struct FrameCounts {
    uint64_t particles = 0;
    uint64_t vertices = 0;
    uint64_t whitewater = 0;
    bool coloured = true;
};

// The counts of a frame of `particles` particles as the estimates above
// give its mesh and whitewater.
FrameCounts EstimateFrameCounts(const SolverSettings& settings, uint64_t particles,
                                bool coloured = true);

// Host bytes of an exported frame of these counts: its particles' positions
// and velocities, its whitewater and its surface mesh (positions, normals,
// velocities and two triangles a vertex), with colour words when coloured.
uint64_t FrameBytes(const FrameCounts& counts);

// Host bytes of exporting a frame of these counts, while the mesh is built:
// the level set and its splat per grid node, the mesher's scratch per
// particle and per vertex, and the frame itself. Nothing without particles.
uint64_t ExportBytes(const SolverSettings& settings, const FrameCounts& counts);

// Host bytes of the mesher's edge maps, block lists and triangles at its peak
// for a surface of `vertices` vertices.
uint64_t MesherScratchBytes(uint64_t vertices);

// Host bytes the solver keeps for `particles` particles and `whitewater`
// records: the particles with the stages' lists of them (and the
// compaction's copy when a wall is open), and the whitewater.
uint64_t ParticleBytes(const SolverSettings& settings, uint64_t particles, uint64_t whitewater);

// Host bytes of one exported frame of `particles` particles: their
// positions and velocities, the whitewater, and the surface mesh (positions,
// normals, velocities and two triangles a vertex); with `coloured` liquid
// (any but plain white) a colour word per particle and per vertex too.
uint64_t EstimateFrameBytes(const SolverSettings& settings, uint64_t particles,
                            bool coloured = true);

// The liquid a simulation run holds: what its start frame fills in, the
// candidates that fill builds, the most particles it holds over its frame
// range as the sources keep emitting (an estimate: the solver's own count
// decides), whether any of it may be coloured (frames then carry colour
// words), and the most surface vertices a frame of the range holds (unset:
// as many as a liquid of the most particles holds however it moves).
struct RunLiquid {
    uint64_t firstFill = 0;
    uint64_t candidates = 0;
    uint64_t most = 0;
    bool coloured = true;
    std::optional<uint64_t> vertices;
};

// The liquid of a run whose start the capture read: what the start frame
// fills the domain with (its sources, containers and ocean band) and the
// candidates its sources build for it; then the most the run holds: the fill,
// what the shapes of sources at rest take on while they flow (the cells
// their edges cross fill up to the per-cell limit, about half a cell beyond
// the shape), and what they add frame by frame as the capture found them,
// each looked-at frame at its own rate for the seconds it stands for and each
// source as long as it has flowed without a break; up to what the grid
// holds. The surface is the most that the liquid of any looked-at frame holds
// as it moves then: each source's liquid lies as high as the middle of its
// shape inside the emission bounds, plus the height its speed throws it to;
// a fill is on its way down all at once, a source that keeps flowing has on
// its way what it adds over the time of its fall; a container's fill and an
// ocean's band lie at rest.
RunLiquid EstimateRunLiquid(const SolverSettings& settings, const CapturedRun& run);

// a + b, or the most there is when the sum does not fit.
inline uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// Host bytes of a solver over the settings' grid holding `particles`
// particles, by what holds them.
struct SolverMemory {
    // The grid's state and the stages' scratch per cell and face.
    uint64_t grid = 0;
    // The particles and the stages' lists of them, the compaction's copy when
    // a wall is open (particles leave and die there), the whitewater.
    uint64_t particles = 0;
    // Exporting a frame: the level set and its splat per grid node, the
    // mesher's scratch per vertex and the frame itself. Nothing while the
    // run holds no liquid: no surface is built then.
    uint64_t surface = 0;

    uint64_t Total() const { return SaturatingAdd(SaturatingAdd(grid, particles), surface); }
};
SolverMemory EstimateSolverMemory(const SolverSettings& settings, uint64_t particles,
                                  bool withExport, bool coloured = true);
// The same for frames of these counts.
SolverMemory EstimateSolverMemory(const SolverSettings& settings, const FrameCounts& counts,
                                  bool withExport);

// The total of the above; 0 for settings without a grid.
uint64_t EstimateSolverHostBytes(const SolverSettings& settings, uint64_t particles,
                                 bool withExport, bool coloured = true);

// A count (of bytes, particles) worked out in double as a whole number; a
// figure too large for 64 bits, or not a number, counts as the most there is.
uint64_t WholeCount(double count);

}  // namespace df
