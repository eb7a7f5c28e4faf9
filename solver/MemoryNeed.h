#pragma once

// What a run of the solver will hold, worked out from its settings and its
// first fill before anything is allocated, so that a run that cannot fit is
// refused instead of pushing the machine into swap or running out of memory
// half-way. The figures are the arrays each stage keeps (and the scratch it
// takes at its peak), per grid cell and per particle, not a measurement.

#include <cstdint>
#include <vector>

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

// Host bytes of a solver over the settings' grid holding `particles`
// particles: the grid's state and the stages' scratch per cell, the particles
// and the stages' lists per particle, the compaction's copy when a wall is
// open (particles leave and die there), the whitewater at its cap when on.
// With export, a frame exported with its surface mesh too (the level set and
// its splat per grid node, the frame's particles and mesh) and the frame
// before it, still being written. 0 for settings without a grid.
uint64_t EstimateSolverHostBytes(const SolverSettings& settings, uint64_t particles,
                                 bool withExport);

}  // namespace df
