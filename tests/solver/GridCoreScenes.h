#pragma once

// Small scenes for the grid-core tests: a solver sized in cells, a block of
// liquid on the half-cell lattice, the CPU substep sequence of the grid
// stages, and a checksum of the particle bytes.

#include <cstdint>
#include <cstring>
#include <vector>

#include "solver/LiquidSolver.h"

namespace df::testing {

// A solver of nx x ny x nz cells of edge dx (sizes are exact multiples).
inline SolverSettings GridSettings(int32_t nx, int32_t ny, int32_t nz, float dx) {
    SolverSettings settings;
    settings.cellSize = dx;
    settings.sizeX = float(nx) * dx;
    settings.sizeY = float(ny) * dx;
    settings.sizeZ = float(nz) * dx;
    settings.useGpu = false;
    settings.whitewaterOn = false;
    return settings;
}

// Two particles per half-cell axis (eight per cell) in cells [lo, hi) with a
// deterministic jitter, all with the given velocity.
inline void FillBlock(LiquidSolver& solver, int32_t i0, int32_t j0, int32_t k0, int32_t i1,
                      int32_t j1, int32_t k1, Vec3 velocity = Vec3()) {
    uint32_t state = 12345u;
    auto jitter = [&] {
        state = state * 1664525u + 1013904223u;
        return (float((state >> 8) & 0xFFFFu) / 65535.0f - 0.5f) * 0.2f;
    };
    const float h = 0.5f * solver.dx;
    for (int32_t k = 2 * k0; k < 2 * k1; ++k) {
        for (int32_t j = 2 * j0; j < 2 * j1; ++j) {
            for (int32_t i = 2 * i0; i < 2 * i1; ++i) {
                // One statement each: the order of a call's arguments is
                // unspecified, and the recorded scenes draw z, y, then x.
                const float jitterZ = jitter();
                const float jitterY = jitter();
                const float jitterX = jitter();
                Particle particle;
                particle.position = solver.origin + Vec3((float(i) + 0.5f + jitterX) * h,
                                                         (float(j) + 0.5f + jitterY) * h,
                                                         (float(k) + 0.5f + jitterZ) * h);
                particle.velocity = velocity;
                solver.particles.push_back(particle);
            }
        }
    }
}

// The grid stages of one CPU substep, in frame-step order.
inline void RunGridSubstep(LiquidSolver& solver, float dt,
                           const std::vector<ColliderTri>& colliders = {}) {
    solver.MarkSolidCells(colliders);
    solver.ParticlesToGrid();
    solver.AddGravity(dt);
    if (solver.settings.turbulenceStrength > 0.0f) {
        solver.ApplyTurbulence(dt, 0.25f);
    }
    solver.SolvePressure(dt);
    solver.GridToParticles(dt, solver.settings.substeps);
    solver.AdvectParticles(dt);
}

inline uint64_t Checksum(const void* data, size_t bytes) {
    uint64_t h = 0xCBF29CE484222325ull;
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < bytes; ++i) {
        h = (h ^ p[i]) * 0x100000001B3ull;
    }
    return h;
}

inline uint64_t ParticleChecksum(const LiquidSolver& solver) {
    return Checksum(solver.particles.data(), solver.particles.size() * sizeof(Particle)) ^
           (Checksum(solver.sleepCounters.data(), solver.sleepCounters.size()) << 1);
}

}  // namespace df::testing
