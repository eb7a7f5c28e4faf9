#pragma once

// The distance from each air cell next to the liquid to the nearest particle
// of a surface cell around it, which sets the free surface's fraction of
// the cell in the pressure solve.
//
// The particles of surface cells are few and scattered through the list, so
// they are picked first and sorted into buckets by their cell's grid row;
// each row of air cells then takes the minimum over the buckets of the nine
// rows around it on its own, with no two threads writing one cell. The
// minimum does not depend on the order the particles are taken in, so the
// buckets' order (which depends on the threads) does not change a bit.

#include <cstdint>
#include <vector>

#include "solver/GridLookup.h"
#include "solver/SolverRecords.h"
#include "solver/ThreadPool.h"

namespace df {

// What the search reads.
struct SurfaceParticleInputs {
    GridShape grid;
    // One cell code per particle (EncodeParticleCell) and the particles.
    const int32_t* codes = nullptr;
    const Particle* particles = nullptr;
    int32_t particleCount = 0;
    const uint8_t* cellType = nullptr;
    // Nonzero for the surface cells (fluid with an air neighbour inside the
    // grid).
    const uint8_t* surface = nullptr;
    // The rows [jFirst, jEnd) x [kFirst, kEnd) whose distances are wanted:
    // every air cell in them is set, every other cell of them holds 2 dx.
    int32_t jFirst = 0, jEnd = 0, kFirst = 0, kEnd = 0;
    // The cells [iFirst, iEnd) of a row that hold all its surface cells.
    int32_t iFirst = 0, iEnd = 0;
};

// A particle of a surface cell: the cell's x index and the position.
struct SurfaceParticle {
    int32_t i = 0;
    Vec3 position;
};

// Kept between solves to avoid reallocating.
struct SurfaceParticleScratch {
    // Per block of the particle list, the indices of its picked particles
    // from the block's first index on, and how many there are.
    std::vector<int32_t> picked;
    std::vector<int64_t> pickedPerBlock;
    // Per grid row, the picked particles in it, then the bucket's start.
    std::vector<uint32_t> rowCount;
    std::vector<int64_t> rowStart;
    std::vector<SurfaceParticle> buckets;
};

// Sets airDistance (one per cell) over the inputs' rows: for each air cell
// the distance from its centre to the nearest particle of a surface cell in
// its 3 x 3 x 3 block, at most 2 dx.
void FindSurfaceParticleDistances(ThreadPool& pool, const SurfaceParticleInputs& inputs,
                                  SurfaceParticleScratch& scratch, float* airDistance);

}  // namespace df
