#pragma once

// The benchmarks' liquid scene: a block of liquid resting in a corner of the
// domain with a ball falling onto it, on the half-cell lattice with jitter,
// as the emission places them, with 50,000 whitewater records and the
// exported frame (particles, surface mesh, colours).

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>

#include "solver/LiquidSolver.h"
#include "surface/FrameData.h"
#include "surface/MeshLattice.h"
#include "surface/MeshParameters.h"

namespace df::bench {

// One scene per particle count, built once: the solver, its mesh, a frame.
struct Scene {
    std::unique_ptr<LiquidSolver> solver;
    MeshLattice lattice;
    MeshParameters parameters;
    FrameData frame;  // particles, whitewater, mesh and colours
};

inline uint32_t Next(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}
inline float Uniform(uint32_t& state) {
    return float(Next(state) & 0xFFFFFF) / 16777216.0f;
}

inline Scene& SceneFor(int64_t particleCount) {
    static std::map<int64_t, std::unique_ptr<Scene>> scenes;
    std::unique_ptr<Scene>& scene = scenes[particleCount];
    if (scene) {
        return *scene;
    }
    scene = std::make_unique<Scene>();
    // 8 particles per cell; the block holds 90 % of them, the ball the rest.
    const double cells = double(particleCount) / 8.0;
    const int32_t block = int32_t(std::cbrt(cells * 0.9 / 2.0));  // 2b x b x b cells
    SolverSettings settings;
    settings.useGpu = false;
    settings.cellSize = 1.0f;
    settings.sizeX = float(3 * block);
    settings.sizeY = float(2 * block);
    settings.sizeZ = float(2 * block);
    scene->solver = std::make_unique<LiquidSolver>();
    LiquidSolver& solver = *scene->solver;
    solver.Init(settings);
    scene->lattice = MeshLattice{solver.Shape()};
    scene->parameters = ComputeMeshParameters(0.0f, 0.0f, solver.dx);

    uint32_t state = 1337;
    const float radius = float(std::cbrt(cells * 0.1 * 3.0 / (4.0 * 3.14159)));
    const Vec3 ballCentre(solver.origin.x + 2.5f * float(block), 0.0f, 1.5f * float(block));
    solver.particles.reserve(size_t(particleCount));
    for (int32_t k = 0; k < 4 * block && solver.particles.size() < size_t(particleCount); ++k) {
        for (int32_t j = 0; j < 4 * block; ++j) {
            for (int32_t i = 0; i < 6 * block; ++i) {
                const Vec3 p =
                    solver.origin + Vec3(0.5f * (float(i) + 0.25f + 0.5f * Uniform(state)),
                                         0.5f * (float(j) + 0.25f + 0.5f * Uniform(state)),
                                         0.5f * (float(k) + 0.25f + 0.5f * Uniform(state)));
                const bool inBlock = i < 4 * block && j < 2 * block && k < 2 * block;
                const bool inBall = Length(p - ballCentre) < radius;
                if ((inBlock || inBall) && solver.particles.size() < size_t(particleCount)) {
                    Particle particle;
                    particle.position = p;
                    particle.velocity = Vec3(Uniform(state), Uniform(state), -3.0f);
                    if (inBall) {
                        particle.r = 0;
                        particle.liquidId = 1;
                    }
                    solver.particles.push_back(particle);
                }
            }
        }
    }
    for (int32_t w = 0; w < 50000; ++w) {
        WhitewaterParticle particle;
        particle.position = ballCentre + Vec3(Uniform(state), Uniform(state), Uniform(state)) * 20;
        particle.velocity = Vec3(Uniform(state), Uniform(state), Uniform(state)) * 50;
        particle.age = Uniform(state);
        particle.life = 1.0f + Uniform(state);
        solver.whitewater.push_back(particle);
    }
    // The export copies the solver's whitewater into the frame.
    solver.ExportFrameData(scene->frame, true);
    return *scene;
}

}  // namespace df::bench
