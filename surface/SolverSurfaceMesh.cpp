// The solver's surface mesher: the GPU mesher when a device runs the solver,
// otherwise the CPU mesher (with the level set splatted on the GPU when it
// can be), then the vertex velocities from the solver's grid.

#include <cmath>

#include "solver/GpuBackendApi.h"
#include "solver/LiquidSolver.h"
#include "solver/StepParams.h"
#include "solver/ThreadPool.h"
#include "surface/MeshParameters.h"
#include "surface/SurfaceMesher.h"

namespace df {

namespace {

MeshLattice LatticeOf(const LiquidSolver& solver) {
    return MeshLattice{solver.Shape()};
}

bool TryGpuMesher(LiquidSolver& solver, const MeshParameters& parameters, FrameData& frame) {
    // Without a usable ocean the mesher gets a null coupling.
    const bool withOcean = solver.oceanCoupling.Usable();
    return GpuBuildSurfaceMesh(solver.GpuHolder(), solver.particles, parameters.kernelRadius,
                               parameters.particleRadius, frame.vertices, frame.normals,
                               frame.vertexVelocities, frame.indices, solver.settings.stillLeveling,
                               solver.settings.filmThicknessBias, solver.settings.borderSmooth,
                               parameters.smoothingRounds,
                               withOcean ? &solver.oceanCoupling : nullptr);
}

bool TryGpuLevelSet(LiquidSolver& solver, const MeshParameters& parameters, std::vector<float>& phi,
                    std::vector<uint8_t>& rowFlags) {
    // The device call takes bare positions, so they are copied out of the particle records.
    std::vector<Vec3> points(solver.particles.size());
    for (size_t i = 0; i < points.size(); ++i) {
        points[i] = solver.particles[i].position;
    }
    return GpuBuildLevelSet(solver.GpuHolder(), points, parameters.kernelRadius,
                            parameters.particleRadius, phi, rowFlags);
}

}  // namespace

// Works from the solver's current particles and grid. The velocity samples at the end read the
// grid, so it must already match the particles; RemeshFrame rebuilds it first for that reason.
// Without particles the frame is left with an empty mesh.
void LiquidSolver::BuildSurfaceMesh(FrameData& frame) {
    frame.ClearMesh();
    if (particles.empty()) {
        return;
    }
    const MeshParameters parameters =
        ComputeMeshParameters(settings.viscosity, settings.surfaceTension, dx);
    if (HasActiveGpu()) {
        // The GPU mesher is also handed the normals and vertex velocities, so success skips the
        // grid sampling below.
        if (TryGpuMesher(*this, parameters, frame)) {
            return;
        }
        frame.ClearMesh();  // a failed GPU mesher may have filled part of them
    }
    const MeshLattice lattice = LatticeOf(*this);
    std::vector<float> phi;
    std::vector<uint8_t> rowFlags;
    bool levelSetReady = false;
    if (HasActiveGpu()) {
        // Both arrays start as a lattice without liquid: the outside value at each node and no row
        // flagged.
        phi.assign(size_t(lattice.NodeCount()), OutsidePhi(lattice));
        rowFlags.assign(size_t(lattice.RowCount()), 0);
        // Success alone is not enough: the arrays are indexed by lattice node and cell row, so a
        // wrong size also sends the work to the CPU.
        levelSetReady = TryGpuLevelSet(*this, parameters, phi, rowFlags) &&
                        phi.size() == size_t(lattice.NodeCount()) &&
                        rowFlags.size() == size_t(lattice.RowCount());
    }
    if (!levelSetReady) {
        BuildParticleLevelSet(lattice, particles, parameters.kernelRadius,
                              parameters.particleRadius, phi, rowFlags, Workers());
    }
    MeshLevelSet(lattice, phi, rowFlags, frame, Workers());

    // Sampled at the finished positions, so this has to follow the meshing.
    frame.vertexVelocities.resize(frame.vertices.size());
    auto sample = [&](int32_t begin, int32_t end) {
        for (int32_t v = begin; v < end; ++v) {
            frame.vertexVelocities[size_t(v)] = SampleVelocity(frame.vertices[size_t(v)]);
        }
    };
    Workers().ParallelFor(int32_t(frame.vertices.size()), sample);
}

// Loads the cached particles, rebuilds the grid from them, then meshes and colours; each step
// relies on the one before. The solver's own particles and grid are overwritten. The output may be
// the cached frame itself.
void LiquidSolver::RemeshFrame(FrameData& cached, const std::vector<ColliderTri>& colliders,
                               FrameData& out, bool resetColliders) {
    const size_t n = cached.particlePositions.size();
    // An optional array counts as present only with one entry per particle. Otherwise velocities
    // become zero and colours take the no-colour word.
    const bool withVelocities = cached.particleVelocities.size() == n;
    const bool withColours = cached.particleColours.size() == n;
    particles.resize(n);
    for (size_t i = 0; i < n; ++i) {
        Particle& particle = particles[i];
        particle.position = cached.particlePositions[i];
        particle.velocity = withVelocities ? cached.particleVelocities[i] : Vec3();
        const uint32_t word = withColours ? cached.particleColours[i] : kNoColourWord;
        // Multiplying by 257 stretches a byte to 16 bits, so 0 stays 0 and 255 becomes 65535. The
        // word 0x02FF8000 gives r 65535, g 32896, b 0 and liquid id 2.
        particle.r = uint16_t(((word >> 16) & 0xFFu) * 257u);
        particle.g = uint16_t(((word >> 8) & 0xFFu) * 257u);
        particle.b = uint16_t((word & 0xFFu) * 257u);
        particle.liquidId = uint16_t(word >> 24);
    }

    // Stays false without a GPU or when the device rebuild fails; the CPU then marks the solids
    // and transfers the particles itself.
    bool gridOnGpu = false;
    if (HasActiveGpu()) {
        StepParams params;
        params.closedX = settings.closedX;
        params.closedY = settings.closedY;
        params.closedBottom = settings.closedBottom;
        params.closedTop = settings.closedTop;
        gridOnGpu = GpuRebuildGrid(GpuHolder(), params, particles, colliders, resetColliders);
    }
    if (!gridOnGpu) {
        MarkSolidCells(colliders);
        ParticlesToGrid();
    }

    // Remeshing in place already has these arrays. A separate output needs them before the colour
    // transfer, which is given nothing but the output frame.
    if (&out != &cached) {
        out.particlePositions = cached.particlePositions;
        out.particleVelocities = cached.particleVelocities;
        out.particleColours = cached.particleColours;
        out.whitewater = cached.whitewater;
        out.colourWeights = cached.colourWeights;
    }
    BuildSurfaceMesh(out);
    TransferColoursToMesh(out);
}

}  // namespace df
