// External forces: the coarse force-field grid that the capture fills from
// the scene's force warps, its blend over the substeps, and direct
// application of the force functor.

#include <algorithm>
#include <cmath>

#include "solver/ForceFieldSampling.h"
#include "solver/LiquidSolver.h"
#include "solver/ThreadPool.h"

namespace df {

namespace {

// The force warps are evaluated at no more nodes than this per frame.
constexpr int64_t kMaxForceFieldNodes = 65536;

// Counts the nodes needed to span size, one more than the intervals: size 10 with cell 3 needs
// four intervals and so five nodes. Two is the least that ForceFieldGrid::IsValid accepts and that
// interpolation between neighbours needs.
int64_t NodesAlong(float size, float cell) {
    const double nodes = std::ceil(double(size) / double(cell)) + 1.0;
    // Written so that NaN gives the minimum too; the top keeps the product finite.
    if (!(nodes > 2.0)) {
        return 2;
    }
    // Three counts of 1e6 multiply to 1e18, which still fits in int64_t.
    return int64_t(std::min(nodes, 1e6));
}

// velocity += dt * functor(position, velocity, index) for every record, on the pool.
template <class Record>
void AddFunctor(ThreadPool& pool, std::vector<Record>& records, const ForceFunctor& functor,
                float dt) {
    // Each index belongs to one range, so the records need no lock, but the functor may run on
    // several threads at once and must allow that.
    auto body = [&](int32_t begin, int32_t end) {
        for (int32_t i = begin; i < end; ++i) {
            Record& record = records[size_t(i)];
            record.velocity += functor(record.position, record.velocity, int(i)) * dt;
        }
    };
    pool.ParallelFor(int32_t(records.size()), body);
}

}  // namespace

// Lays out the lattice for the caller to fill: the values start at zero, and nodeVelocities
// receives the mean velocity of the particles nearest each node.
void LiquidSolver::MakeForceFieldGrid(ForceFieldGrid& grid,
                                      std::vector<Vec3>& nodeVelocities) const {
    // Starts at three solver cells and coarsens by a quarter until the node limit holds. A domain
    // 100 cells wide each way fits at once with 35 nodes per axis; at 200 cells it takes three
    // rounds, ending at 5.86 dx and 36 nodes per axis.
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
        // The first clamp lets f reach n, one past the last node, so the rounded index is clamped
        // again.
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
        // Nodes without particles keep a zero velocity, and the test avoids dividing by zero.
        if (samples[i] != 0) {
            nodeVelocities[i] = nodeVelocities[i] / float(samples[i]);
        }
    }
}

// Takes over the new frame's field and keeps the last one for blending. An invalid grid clears
// both, so the passes that follow apply no field and the next valid one starts without a blend.
void LiquidSolver::SetForceField(ForceFieldGrid&& grid) {
    if (!grid.IsValid()) {
        forceFieldPrev = ForceFieldGrid();
        forceFieldCur = ForceFieldGrid();
        return;
    }
    // The order matters: the current field has to move to the previous slot before it is
    // overwritten.
    forceFieldPrev = std::move(forceFieldCur);
    forceFieldCur = std::move(grid);
}

// Needs a valid current field. A null previous pointer is how SampleForceLattice is told to ignore
// t and use the current values alone.
Vec3 LiquidSolver::SampleForceField(const Vec3& position, bool blend, float t) const {
    const ForceFieldGrid& cur = forceFieldCur;
    // The device kernel receives the reciprocal cell size; the same product
    // here keeps both paths bit for bit alike.
    return SampleForceLattice(position, blend ? forceFieldPrev.values.data() : nullptr,
                              cur.values.data(), cur.nx, cur.ny, cur.nz, cur.origin,
                              1.0f / cur.cell, t);
}

void LiquidSolver::ApplyForceFieldPass(float dt, int32_t substep, int32_t substeps) {
    if (!forceFieldCur.IsValid()) {
        return;
    }
    const ForceFieldGrid& cur = forceFieldCur;
    const ForceFieldGrid& prev = forceFieldPrev;
    // Both fields are read with the current grid's indices and geometry, so the previous one is
    // usable only if its layout matches exactly.
    const bool blend = prev.IsValid() && prev.nx == cur.nx && prev.ny == cur.ny &&
                       prev.nz == cur.nz && prev.cell == cur.cell && prev.origin == cur.origin;
    // Sampled at the middle of each substep: two substeps use 0.25 and 0.75.
    const float t = blend ? (float(substep) + 0.5f) / float(std::max(substeps, 1)) : 1.0f;
    auto body = [&](int32_t begin, int32_t end) {
        for (int32_t i = begin; i < end; ++i) {
            Particle& particle = particles[size_t(i)];
            particle.velocity += SampleForceField(particle.position, blend, t) * dt;
        }
    };
    Workers().ParallelFor(int32_t(particles.size()), body);
}

// Applies the given functor directly, without a lattice. An empty functor leaves everything
// untouched, including the flags.
void LiquidSolver::ApplyForceFields(float dt, const ForceFunctor& functor, bool includeParticles) {
    if (!functor) {
        return;
    }
    if (includeParticles && !particles.empty()) {
        AddFunctor(Workers(), particles, functor, dt);
        // The velocities were changed on the host, so the device copy no longer matches.
        gpuParticlesCurrent = false;
    }
    if (settings.whitewaterOn && !whitewater.empty()) {
        AddFunctor(Workers(), whitewater, functor, dt);
        gpuWhitewaterCurrent = false;
    }
}

// Applies the frame's functor and the path forces in one go. Whitewater receives the functor only.
void LiquidSolver::ApplyForcesAndPaths(float dt, bool includePaths) {
    const bool hasFunctor = frameForce != nullptr && static_cast<bool>(*frameForce);
    const bool paths = includePaths && HasPathRecords(framePathDescs, framePathSegs);
    if (!hasFunctor && !paths) {
        return;
    }
    if (paths) {
        auto body = [&](int32_t begin, int32_t end) {
            for (int32_t i = begin; i < end; ++i) {
                Particle& particle = particles[size_t(i)];
                // Both forces are summed before the velocity changes, so the path force sees the
                // same velocity as the functor and not one already altered by it.
                Vec3 acceleration;
                if (hasFunctor) {
                    acceleration = (*frameForce)(particle.position, particle.velocity, int(i));
                }
                acceleration += PathFollowForce(particle.position, particle.velocity, uint32_t(i),
                                                *framePathDescs, *framePathSegs, frameGravity);
                particle.velocity += acceleration * dt;
            }
        };
        Workers().ParallelFor(int32_t(particles.size()), body);
    } else {
        // Without paths, the early return above guarantees that frameForce is set and callable
        // here.
        AddFunctor(Workers(), particles, *frameForce, dt);
    }
    gpuParticlesCurrent = false;
    if (hasFunctor && settings.whitewaterOn && !whitewater.empty()) {
        AddFunctor(Workers(), whitewater, *frameForce, dt);
        gpuWhitewaterCurrent = false;
    }
}

}  // namespace df
