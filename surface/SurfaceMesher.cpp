/*
 * Turns particles into a triangle mesh in two stages that share the lattice, phi and the row
 * flags. The first splats the particles and derives both phi and the flags from that one splat;
 * the second closes phi in place, extracts the surface, smooths it and adds normals.
 */
#include "surface/SurfaceMesher.h"

#include "solver/ThreadPool.h"
#include "surface/MeshSmoothing.h"
#include "surface/ParticleLevelSet.h"
#include "surface/SurfaceExtraction.h"

namespace df {

void BuildParticleLevelSet(const MeshLattice& lattice, const std::vector<Particle>& particles,
                           float kernelRadius, float particleRadius, std::vector<float>& phi,
                           std::vector<uint8_t>& rowFlags, ThreadPool& pool, int32_t splatThreads) {
    phi.assign(size_t(lattice.NodeCount()), OutsidePhi(lattice));
    rowFlags.assign(size_t(lattice.RowCount()), 0);
    ParticleSplat splat;
    SplatParticles(lattice, particles, kernelRadius, splat,
                   splatThreads > 0 ? splatThreads : pool.Participants());
    ComputeLevelSet(lattice, splat, particleRadius, phi, pool);
    RowFlagsFromSplat(lattice, splat, rowFlags);
}

void MeshLevelSet(const MeshLattice& lattice, std::vector<float>& phi,
                  const std::vector<uint8_t>& rowFlags, FrameData& frame, ThreadPool& pool) {
    // ExtractSurface appends, so a reused frame would otherwise keep its old triangles.
    frame.vertices.clear();
    frame.indices.clear();
    frame.normals.clear();
    CloseLevelSetAtBoundary(lattice, phi, pool);
    ExtractSurface(lattice, phi, rowFlags, frame.vertices, frame.indices, pool);
    SmoothMesh(frame.vertices, frame.indices, pool);
    // Runs last because smoothing moves the vertices these normals depend on.
    ComputeVertexNormals(frame.vertices, frame.indices, frame.normals);
}

}  // namespace df
