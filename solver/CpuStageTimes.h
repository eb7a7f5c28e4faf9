#pragma once

#include <cstdint>

namespace df {

// Running wall-clock totals of the CPU frame step's stages, in milliseconds,
// for performance summaries and the scene benchmarks.
struct CpuStageTimes {
    double emission = 0.0;
    double forces = 0.0;
    double solids = 0.0;
    // Particle-to-grid and grid-to-particles.
    double transfer = 0.0;
    // The parts of `transfer`: the splat's tile lists, the splat of the
    // tiles with their normalising, and the transfer back to the particles.
    double splatLists = 0.0;
    double splatTiles = 0.0;
    double transferBack = 0.0;
    // The parts of `solids`: marking the cells, and finding and counting
    // the particles' cells.
    double solidMarking = 0.0;
    double particleCellFinding = 0.0;
    double gravityTurbulence = 0.0;
    double pressure = 0.0;
    // The part of `pressure` spent in the red-black sweeps, and the bytes
    // the sweeps stream: per half-sweep, the pressure, divergence and
    // diagonal of every cell of the fluid rows' spans read once and the
    // pressure written once (16 bytes a cell).
    double pressureSweeps = 0.0;
    double sweepBytes = 0.0;
    // The other parts of `pressure`: the pass over the rows (warm start,
    // fluid spans, divergence and surface marks), the air cells' distances
    // to the nearest surface particles, the sweeps' colour-split copy, the
    // gradient step, and carrying the velocity into the wall layers.
    double pressureRows = 0.0;
    double pressureNearest = 0.0;
    double pressureColourCopy = 0.0;
    double pressureGradient = 0.0;
    double pressureWalls = 0.0;
    double advection = 0.0;
    // The part of `advection` spent spreading crowded cells, the particles
    // whose cells the spreading looked at, and those it moved.
    double spreading = 0.0;
    int64_t spreadLooks = 0;
    int64_t spreadMoves = 0;
    // The parts of `spreading`: counting the cells, the block words and
    // the walk.
    double spreadCounting = 0.0;
    double spreadBlocks = 0.0;
    double spreadWalk = 0.0;
    // Binning, marks, advection and emission of whitewater.
    double whitewater = 0.0;
    double colourMixing = 0.0;
    int64_t frames = 0;
    int64_t substeps = 0;
    // Sum over substeps of the particle count after emission.
    int64_t particleSubsteps = 0;
};

}  // namespace df
