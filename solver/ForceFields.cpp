// External forces: the coarse force-field grid that the capture fills from
// the scene's force warps, its blend over the substeps, and direct
// application of the force functor.

#include <algorithm>
#include <cmath>

#include "solver/LiquidSolver.h"
#include "solver/ThreadPool.h"

namespace df {

namespace {

// The force warps are evaluated at no more nodes than this per frame.
constexpr int64_t kMaxForceFieldNodes = 65536;

int64_t NodesAlong(float size, float cell) {
    const double nodes = std::ceil(double(size) / double(cell)) + 1.0;
    // Written so that NaN gives the minimum too; the top keeps the product finite.
    if (!(nodes > 2.0)) {
        return 2;
    }
    return int64_t(std::min(nodes, 1e6));
}

// Lattice coordinate of p on one axis: base node and weight toward the next.
void AxisWeight(float p, float origin, float cell, int32_t nodes, int32_t& base, float& weight) {
    float f = (p - origin) / cell;
    if (!(f > 0.0f)) {
        f = 0.0f;
    }
    const float m = std::min(f, float(nodes - 1));
    base = std::min(nodes - 2, int32_t(m));
    weight = m - float(base);
}

// velocity += dt * functor(position, velocity, index) for every record, in parallel.
template <class Record>
void AddFunctor(std::vector<Record>& records, const ForceFunctor& functor, float dt) {
    auto body = [&](uint64_t begin, uint64_t end) {
        for (uint64_t i = begin; i < end; ++i) {
            Record& record = records[i];
            record.velocity += functor(record.position, record.velocity, int(i)) * dt;
        }
    };
    SpawnParallelFor(records.size(), body);
}

}  // namespace

void LiquidSolver::MakeForceFieldGrid(ForceFieldGrid& grid,
                                      std::vector<Vec3>& nodeVelocities) const {
    float cell = 3.0f * dx;
    int64_t counts[3] = {};
    for (;;) {
        counts[0] = NodesAlong(settings.sizeX, cell);
        counts[1] = NodesAlong(settings.sizeY, cell);
        counts[2] = NodesAlong(settings.sizeZ, cell);
        if (counts[0] * counts[1] * counts[2] <= kMaxForceFieldNodes) {
            break;
        }
        cell *= 1.25f;
    }
    grid.origin = origin;
    grid.cell = cell;
    grid.nx = int32_t(counts[0]);
    grid.ny = int32_t(counts[1]);
    grid.nz = int32_t(counts[2]);
    const size_t nodeCount = size_t(counts[0] * counts[1] * counts[2]);
    grid.values.assign(nodeCount, Vec3());
    nodeVelocities.assign(nodeCount, Vec3());

    std::vector<uint32_t> samples(nodeCount, 0);
    // Clamped before rounding, so far-away particles cannot overflow the index.
    auto node = [cell](float p, float o, int32_t n) {
        const float f = std::clamp((p - o) / cell, -1.0f, float(n));
        return int64_t(std::clamp<long>(std::lround(f), 0, n - 1));
    };
    for (const Particle& particle : particles) {
        const Vec3& p = particle.position;
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
            continue;
        }
        const size_t index = size_t(
            node(p.x, origin.x, grid.nx) +
            grid.nx * (node(p.y, origin.y, grid.ny) + grid.ny * node(p.z, origin.z, grid.nz)));
        nodeVelocities[index] += particle.velocity;
        ++samples[index];
    }
    for (size_t i = 0; i < nodeCount; ++i) {
        if (samples[i] != 0) {
            nodeVelocities[i] = nodeVelocities[i] / float(samples[i]);
        }
    }
}

void LiquidSolver::SetForceField(ForceFieldGrid&& grid) {
    if (!grid.IsValid()) {
        forceFieldPrev = ForceFieldGrid();
        forceFieldCur = ForceFieldGrid();
        return;
    }
    forceFieldPrev = std::move(forceFieldCur);
    forceFieldCur = std::move(grid);
}

Vec3 LiquidSolver::SampleForceField(const Vec3& position, bool blend, float t) const {
    const ForceFieldGrid& cur = forceFieldCur;
    int32_t bx = 0;
    int32_t by = 0;
    int32_t bz = 0;
    float wx = 0.0f;
    float wy = 0.0f;
    float wz = 0.0f;
    AxisWeight(position.x, cur.origin.x, cur.cell, cur.nx, bx, wx);
    AxisWeight(position.y, cur.origin.y, cur.cell, cur.ny, by, wy);
    AxisWeight(position.z, cur.origin.z, cur.cell, cur.nz, bz, wz);
    auto value = [&](int32_t i, int32_t j, int32_t k) {
        const size_t index = size_t(i) + size_t(cur.nx) * (size_t(j) + size_t(cur.ny) * size_t(k));
        if (!blend) {
            return cur.values[index];
        }
        const Vec3& before = forceFieldPrev.values[index];
        return before + (cur.values[index] - before) * t;
    };
    auto lerp = [](const Vec3& a, const Vec3& b, float s) { return a + (b - a) * s; };
    const Vec3 x00 = lerp(value(bx, by, bz), value(bx + 1, by, bz), wx);
    const Vec3 x10 = lerp(value(bx, by + 1, bz), value(bx + 1, by + 1, bz), wx);
    const Vec3 x01 = lerp(value(bx, by, bz + 1), value(bx + 1, by, bz + 1), wx);
    const Vec3 x11 = lerp(value(bx, by + 1, bz + 1), value(bx + 1, by + 1, bz + 1), wx);
    return lerp(lerp(x00, x10, wy), lerp(x01, x11, wy), wz);
}

void LiquidSolver::ApplyForceFieldPass(float dt, int32_t substep, int32_t substeps) {
    if (!forceFieldCur.IsValid()) {
        return;
    }
    const ForceFieldGrid& cur = forceFieldCur;
    const ForceFieldGrid& prev = forceFieldPrev;
    const bool blend = prev.IsValid() && prev.nx == cur.nx && prev.ny == cur.ny &&
                       prev.nz == cur.nz && prev.cell == cur.cell && prev.origin == cur.origin;
    const float t = blend ? (float(substep) + 0.5f) / float(std::max(substeps, 1)) : 1.0f;
    auto body = [&](uint64_t begin, uint64_t end) {
        for (uint64_t i = begin; i < end; ++i) {
            Particle& particle = particles[i];
            particle.velocity += SampleForceField(particle.position, blend, t) * dt;
        }
    };
    SpawnParallelFor(particles.size(), body);
}

void LiquidSolver::ApplyForceFields(float dt, const ForceFunctor& functor, bool includeParticles) {
    if (!functor) {
        return;
    }
    if (includeParticles && !particles.empty()) {
        AddFunctor(particles, functor, dt);
        gpuParticlesCurrent = false;
    }
    if (settings.whitewaterOn && !whitewater.empty()) {
        AddFunctor(whitewater, functor, dt);
        gpuWhitewaterCurrent = false;
    }
}

void LiquidSolver::ApplyForcesAndPaths(float dt, bool includePaths) {
    const bool hasFunctor = frameForce != nullptr && static_cast<bool>(*frameForce);
    const bool paths = includePaths && HasPathRecords(framePathDescs, framePathSegs);
    if (!hasFunctor && !paths) {
        return;
    }
    if (paths) {
        auto body = [&](uint64_t begin, uint64_t end) {
            for (uint64_t i = begin; i < end; ++i) {
                Particle& particle = particles[i];
                Vec3 acceleration;
                if (hasFunctor) {
                    acceleration = (*frameForce)(particle.position, particle.velocity, int(i));
                }
                acceleration += PathFollowForce(particle.position, particle.velocity, uint32_t(i),
                                                *framePathDescs, *framePathSegs, frameGravity);
                particle.velocity += acceleration * dt;
            }
        };
        SpawnParallelFor(particles.size(), body);
    } else {
        AddFunctor(particles, *frameForce, dt);
    }
    gpuParticlesCurrent = false;
    if (hasFunctor && settings.whitewaterOn && !whitewater.empty()) {
        AddFunctor(whitewater, *frameForce, dt);
        gpuWhitewaterCurrent = false;
    }
}

}  // namespace df
