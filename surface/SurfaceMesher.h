#pragma once

// The CPU surface mesher over plain data: a particle level set on the lattice
// nodes, closed at the lattice boundary, extracted by marching tetrahedra,
// smoothed, with area-weighted normals. The solver's BuildSurfaceMesh adds
// the GPU attempts and the vertex velocities around it.

#include <cstdint>
#include <vector>

#include "solver/SolverRecords.h"
#include "surface/FrameData.h"
#include "surface/MeshLattice.h"

namespace df {

class ThreadPool;

// phi at every node before any particle is splatted: well outside.
inline float OutsidePhi(const MeshLattice& lattice) {
    return 1.5f * lattice.dx;
}

// Fills phi (every node 1.5 dx unless a particle reaches it) and the row
// flags (one per cell row) from the particles. The splat runs on
// splatThreads threads (0: as many as the pool has participants); the result
// does not depend on it.
void BuildParticleLevelSet(const MeshLattice& lattice, const std::vector<Particle>& particles,
                           float kernelRadius, float particleRadius, std::vector<float>& phi,
                           std::vector<uint8_t>& rowFlags, ThreadPool& pool,
                           int32_t splatThreads = 0);

// Closes phi at the lattice boundary and replaces the frame's vertices,
// indices and normals with the smoothed surface phi = 0. vertexVelocities is
// left to the caller.
void MeshLevelSet(const MeshLattice& lattice, std::vector<float>& phi,
                  const std::vector<uint8_t>& rowFlags, FrameData& frame, ThreadPool& pool);

}  // namespace df
