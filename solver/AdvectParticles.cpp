#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "solver/AdvectionDomain.h"
#include "solver/CellTypes.h"
#include "solver/CrowdCorrection.h"
#include "solver/LiquidSolver.h"
#include "solver/ParticleCellCounts.h"
#include "solver/SolverStageRules.h"
#include "solver/ThreadPool.h"

namespace df {

namespace {

// The CPU's walls: solid cells (wall layers included) stop a sub-step.
struct Walls {
    AdvectionDomain domain;
    const uint8_t* cellType = nullptr;

    bool Blocked(const Vec3& q) const { return BlockedPoint(domain, cellType, q, false, true); }
    bool Outside(const Vec3& q) const { return OutsideOpenSide(domain, q); }
};

Walls MakeWalls(const LiquidSolver& solver) {
    const SolverSettings& s = solver.settings;
    return {MakeAdvectionDomain(solver.Shape(), s.closedX, s.closedY, s.closedBottom, s.closedTop),
            solver.cellType.data()};
}

void Kill(Particle& particle) {
    particle.position.x = std::bit_cast<float>(kDeadParticleBits);
}

// Jitter in [-0.5, 0.5] from the particle's index alone.
float EscapeJitter(int32_t index, int32_t factor) {
    const uint32_t product = uint32_t(index) * uint32_t(factor);
    return float(product & 0xFFu) / 255.0f - 0.5f;
}

// Moves a particle that ended in a blocked spot to the centre of the first
// free neighbour cell, jittered by its index; returns false when none is free.
bool Escape(const Walls& walls, int32_t index, Vec3& p) {
    const GridShape& grid = walls.domain.grid;
    int32_t i, j, k;
    ClampedCell(grid, p, i, j, k);
    FloorCell free;
    if (!FreeRescueNeighbour(grid, walls.cellType, i, j, k, free)) {
        return false;
    }
    const float spread = 0.7f * grid.dx;
    Vec3 q = grid.CellCentre(free.i, free.j, free.k);
    q.x += spread * EscapeJitter(index, -79);
    q.y += spread * EscapeJitter(index, 71);
    q.z += spread * EscapeJitter(index, -21);
    p = ClampIntoClosedSides(walls.domain, q);
    return true;
}

// Advects one particle over the substep; false when it died.
bool AdvectOne(const LiquidSolver& solver, const Walls& walls, int32_t index, float dt, bool asleep,
               Particle& particle) {
    if (!IsFinite(particle.position) || walls.Outside(particle.position)) {
        return false;
    }
    if (asleep) {
        return true;
    }
    Vec3 p = particle.position;
    Vec3& velocity = particle.velocity;
    const Vec3 mid = p + velocity * dt * 0.5f;
    const GridShape& grid = walls.domain.grid;
    const FaceStencils stencils(grid.nx, grid.ny, grid.nz, grid.GridCoordinates(mid));
    const Vec3 weights = stencils.Sample(solver.uWeight, solver.vWeight, solver.wWeight);
    const float weight = weights.x + weights.y + weights.z;
    Vec3 stepVelocity = weight > 1e-4f ? stencils.Sample(solver.u, solver.v, solver.w) : velocity;

    const int32_t steps = AdvectionSubsteps(Length(stepVelocity) * dt, 0.45f * grid.dx, 8);
    const float h = dt / float(steps);
    for (int32_t step = 0; step < steps; ++step) {
        Vec3 c = p + stepVelocity * h;
        StopAtWalls(walls.domain, c, velocity, stepVelocity);
        if (walls.Outside(c)) {
            return false;
        }
        if (!walls.Blocked(c)) {
            p = c;
            continue;
        }
        // Slide along the first axis that is free, with friction on the others.
        if (const Vec3 q{c.x, p.y, p.z}; !walls.Blocked(q)) {
            p = q;
            velocity.y *= 0.92f;
            velocity.z *= 0.92f;
        } else if (const Vec3 q{p.x, c.y, p.z}; !walls.Blocked(q)) {
            p = q;
            velocity.x *= 0.92f;
            velocity.z *= 0.92f;
        } else if (const Vec3 q{p.x, p.y, c.z}; !walls.Blocked(q)) {
            p = q;
            velocity.x *= 0.92f;
            velocity.y *= 0.92f;
        } else {
            velocity *= 0.7f;
            break;
        }
    }
    if (walls.Blocked(p) && Escape(walls, index, p)) {
        velocity *= 0.25f;
    }
    particle.position = p;
    return !walls.Outside(p);
}

// Nudges particles of crowded cells a quarter cell toward the emptiest free
// neighbour (never downward), serially and in list order.
void SpreadCrowdedCells(ThreadPool& pool, const Walls& walls, std::vector<Particle>& particles) {
    const GridShape& grid = walls.domain.grid;
    std::vector<int32_t> cellOfParticle;
    std::vector<uint16_t> counts;
    FindParticleCells(pool, grid, particles, true, cellOfParticle);
    CountParticleCells(grid, cellOfParticle, counts);
    for (Particle& particle : particles) {
        int32_t i, j, k;
        if (!ClampedCell(grid, particle.position, i, j, k)) {
            continue;
        }
        const int64_t own = grid.Cell(i, j, k);
        if (!CrowdedCell(counts[size_t(own)],
                         BlockParticleCount(counts.data(), walls.cellType, grid.nx, grid.ny,
                                            grid.nz, i, j, k))) {
            continue;
        }
        const int32_t chosen = EmptierNeighbour(
            grid, [&](int64_t cell) { return counts[size_t(cell)]; }, walls.cellType, i, j, k,
            counts[size_t(own)]);
        if (chosen < 0) {
            continue;
        }
        const FloorCell direction = SpreadDirection(chosen);
        const float step = 0.25f * grid.dx;
        const Vec3 q =
            ClampIntoClosedSides(walls.domain, particle.position + Vec3(float(direction.i) * step,
                                                                        float(direction.j) * step,
                                                                        float(direction.k) * step));
        if (walls.Outside(q) || walls.Blocked(q)) {
            continue;
        }
        particle.position = q;
        const int64_t target = grid.Cell(i + direction.i, j + direction.j, k + direction.k);
        --counts[size_t(own)];
        if (counts[size_t(target)] < kMaxCellCount) {
            ++counts[size_t(target)];
        }
    }
}

}  // namespace

void LiquidSolver::AdvectParticles(float dt) {
    const Walls walls = MakeWalls(*this);
    const bool countersInStep = sleepCounters.size() == particles.size();
    const int32_t sleepCap = SleepCap(settings.sleepSteps, settings.substeps);

    auto body = [&](int32_t begin, int32_t end) {
        for (int32_t index = begin; index < end; ++index) {
            Particle& particle = particles[size_t(index)];
            const bool asleep =
                countersInStep && sleepCap > 0 && sleepCounters[size_t(index)] >= sleepCap;
            if (!AdvectOne(*this, walls, index, dt, asleep, particle)) {
                Kill(particle);
            }
        }
    };
    Workers().ParallelFor(int32_t(particles.size()), body);

    // Remove the dead, keeping the order of the living (and their counters).
    size_t kept = 0;
    for (size_t index = 0; index < particles.size(); ++index) {
        if (!std::isfinite(particles[index].position.x)) {
            continue;
        }
        particles[kept] = particles[index];
        if (countersInStep) {
            sleepCounters[kept] = sleepCounters[index];
        }
        ++kept;
    }
    particles.resize(kept);
    if (countersInStep) {
        sleepCounters.resize(kept);
    }

    SpreadCrowdedCells(Workers(), walls, particles);
}

}  // namespace df
