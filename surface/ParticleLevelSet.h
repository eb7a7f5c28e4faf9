#pragma once

// The particle level set of the CPU mesher: particles splatted onto the
// lattice nodes with a smooth kernel, phi = distance to the weighted mean
// position minus the particle radius, negative inside the liquid.

#include <cstdint>
#include <vector>

#include "solver/SolverRecords.h"
#include "surface/MeshLattice.h"

namespace df {
class ThreadPool;
}

namespace df {

// The kernel sums of one node, together so that a particle's contribution
// touches one cache line per node.
struct SplatNode {
    // Sum of w x particle position.
    Vec3 weightedPosition;
    // Sum of the weights w = (1 - d^2 / R^2)^3 of the particles within R.
    float weight = 0.0f;
};
static_assert(sizeof(SplatNode) == 16);

// Per-node kernel sums of one splat.
struct ParticleSplat {
    std::vector<SplatNode> nodes;
    // One byte per node row (j, k), index j + (ny + 1) k: some node of the row
    // lies within R of a particle.
    std::vector<uint8_t> touchedNodeRows;
};

// Splats the particles onto every node within the kernel radius among the
// 5 x 5 x 5 nodes around each particle's nearest node. Every node sums its
// contributions in particle order whatever the thread count (each thread owns
// a slab of node slices), so the result is bit-identical to a serial splat.
void SplatParticles(const MeshLattice& lattice, const std::vector<Particle>& particles,
                    float kernelRadius, ParticleSplat& splat, int32_t threadCount);

// phi at every node that received weight (> 1e-6): |node - mean position| - r.
// Other nodes keep their value. Parallel over the node slices.
void ComputeLevelSet(const MeshLattice& lattice, const ParticleSplat& splat, float particleRadius,
                     std::vector<float>& phi, ThreadPool& pool);

// A cell row may hold surface when a node on it was touched: row (j', k') is
// flagged when node row (j', k'), (j' + 1, k'), (j', k' + 1) or (j' + 1, k' + 1)
// was touched.
void RowFlagsFromSplat(const MeshLattice& lattice, const ParticleSplat& splat,
                       std::vector<uint8_t>& rowFlags);

// Raises phi on the lattice's outer faces to at least 0.2 dx, so the surface
// never reaches the outermost node layer and is always closed.
void CloseLevelSetAtBoundary(const MeshLattice& lattice, std::vector<float>& phi, ThreadPool& pool);

}  // namespace df
