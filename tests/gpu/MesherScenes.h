#pragma once

// Scenes and measures for the mesher tests: a solver on a small grid with or
// without the (emulated) device, a ball of particles, and the mesh's Euler
// characteristic, volume and distance to another mesh.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "solver/LiquidSolver.h"
#include "surface/FrameData.h"
#include "tests/solver/GridCoreScenes.h"

namespace df::testing {

inline std::unique_ptr<LiquidSolver> MakeMesherSolver(int32_t n, float dx, bool gpu) {
    SolverSettings settings = GridSettings(n, n, n, dx);
    settings.useGpu = gpu;
    auto solver = std::make_unique<LiquidSolver>();
    EXPECT_TRUE(solver->Init(settings));
    EXPECT_EQ(solver->HasActiveGpu(), gpu);
    return solver;
}

// Particles two per half cell in a ball of `radius` cells around `centre`
// (cell coordinates), with a deterministic jitter.
inline std::vector<Particle> BallOfParticles(const LiquidSolver& solver, Vec3 centre,
                                             float radius) {
    std::vector<Particle> particles;
    uint32_t state = 987654u;
    auto jitter = [&] {
        state = state * 1664525u + 1013904223u;
        return (float((state >> 8) & 0xFFFFu) / 65535.0f - 0.5f) * 0.2f;
    };
    const float h = 0.5f;
    const int32_t reach = int32_t(std::ceil(radius / h)) + 1;
    for (int32_t k = -reach; k <= reach; ++k) {
        for (int32_t j = -reach; j <= reach; ++j) {
            for (int32_t i = -reach; i <= reach; ++i) {
                const Vec3 offset((float(i) + 0.5f) * h, (float(j) + 0.5f) * h,
                                  (float(k) + 0.5f) * h);
                if (Length(offset) > radius) {
                    continue;
                }
                Particle particle;
                const Vec3 cells = centre + offset + Vec3(jitter(), jitter(), jitter()) * h;
                particle.position = solver.origin + cells * solver.dx;
                particles.push_back(particle);
            }
        }
    }
    return particles;
}

// V - E + F of an indexed mesh (vertices counted only when used).
inline int64_t EulerCharacteristic(const FrameData& frame) {
    std::set<uint32_t> used(frame.indices.begin(), frame.indices.end());
    std::set<std::pair<uint32_t, uint32_t>> edges;
    for (size_t t = 0; t + 2 < frame.indices.size(); t += 3) {
        for (int e = 0; e < 3; ++e) {
            const uint32_t a = frame.indices[t + e];
            const uint32_t b = frame.indices[t + (e + 1) % 3];
            edges.insert({std::min(a, b), std::max(a, b)});
        }
    }
    return int64_t(used.size()) - int64_t(edges.size()) + int64_t(frame.indices.size() / 3);
}

// The largest distance from a vertex of one mesh to the nearest vertex of
// the other, both ways: an upper bound of the surfaces' Hausdorff distance
// plus half an edge.
inline float VertexHausdorff(const std::vector<Vec3>& a, const std::vector<Vec3>& b) {
    auto oneWay = [](const std::vector<Vec3>& from, const std::vector<Vec3>& to) {
        float worst = 0.0f;
        for (const Vec3& p : from) {
            float best = 1e30f;
            for (const Vec3& q : to) {
                const Vec3 d = p - q;
                best = std::min(best, Dot(d, d));
            }
            worst = std::max(worst, best);
        }
        return std::sqrt(worst);
    };
    return std::max(oneWay(a, b), oneWay(b, a));
}

// The triangles as sets of corner positions, so meshes whose vertex order
// differs compare equal.
inline std::multiset<std::vector<float>> TriangleSet(const FrameData& frame) {
    std::multiset<std::vector<float>> triangles;
    for (size_t t = 0; t + 2 < frame.indices.size(); t += 3) {
        std::vector<std::vector<float>> corners;
        for (int c = 0; c < 3; ++c) {
            const Vec3& p = frame.vertices[frame.indices[t + c]];
            corners.push_back({p.x, p.y, p.z});
        }
        // Keep the winding: rotate the smallest corner first.
        const auto smallest = std::min_element(corners.begin(), corners.end());
        std::rotate(corners.begin(), smallest, corners.end());
        std::vector<float> key;
        for (const auto& corner : corners) {
            key.insert(key.end(), corner.begin(), corner.end());
        }
        triangles.insert(key);
    }
    return triangles;
}

}  // namespace df::testing
