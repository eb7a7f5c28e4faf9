#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "solver/CellTypes.h"
#include "solver/CrowdCorrection.h"
#include "solver/LiquidSolver.h"
#include "solver/ParticleCellCounts.h"
#include "solver/SolverStageRules.h"
#include "solver/ThreadPool.h"

namespace df {

namespace {

// Where particles may go: the wall planes 1.02 dx inside closed sides and the
// grid faces on open ones.
struct Walls {
    GridShape grid;
    const uint8_t* cellType = nullptr;
    bool closedX = false;
    bool closedY = false;
    bool closedBottom = false;
    bool closedTop = false;
    Vec3 lo;
    Vec3 hi;

    // Closed sides stop a point that leaves the grid; inside the grid solid
    // cells do; beyond an open side a point is free (and about to die).
    bool Blocked(const Vec3& q) const {
        const Vec3 g = grid.GridCoordinates(q);
        const int32_t i = FloorCellOnAxis(g.x, grid.nx);
        const int32_t j = FloorCellOnAxis(g.y, grid.ny);
        const int32_t k = FloorCellOnAxis(g.z, grid.nz);
        if (closedX && (i < 0 || i >= grid.nx)) {
            return true;
        }
        if (closedY && (j < 0 || j >= grid.ny)) {
            return true;
        }
        if ((closedBottom && k < 0) || (closedTop && k >= grid.nz)) {
            return true;
        }
        if (i < 0 || i >= grid.nx || j < 0 || j >= grid.ny || k < 0 || k >= grid.nz) {
            return false;
        }
        return cellType[grid.Cell(i, j, k)] == kSolidCell;
    }

    // Beyond an open side, or not a finite point at all.
    bool Outside(const Vec3& q) const {
        if (!IsFinite(q)) {
            return true;
        }
        const Vec3 g = grid.GridCoordinates(q);
        auto beyond = [](float value, int32_t n) { return value < 0.0f || value >= float(n); };
        if (!closedX && beyond(g.x, grid.nx)) {
            return true;
        }
        if (!closedY && beyond(g.y, grid.ny)) {
            return true;
        }
        if (!closedBottom && g.z < 0.0f) {
            return true;
        }
        return !closedTop && g.z >= float(grid.nz);
    }

    bool InsideCell(int32_t i, int32_t j, int32_t k) const {
        return i >= 0 && i < grid.nx && j >= 0 && j < grid.ny && k >= 0 && k < grid.nz;
    }
};

Walls MakeWalls(const LiquidSolver& solver) {
    Walls walls;
    walls.grid = solver.Shape();
    walls.cellType = solver.cellType.data();
    walls.closedX = solver.settings.closedX;
    walls.closedY = solver.settings.closedY;
    walls.closedBottom = solver.settings.closedBottom;
    walls.closedTop = solver.settings.closedTop;
    const float e = 1.02f * solver.dx;
    const Vec3 o = solver.origin;
    const Vec3 top{o.x + float(solver.nx) * solver.dx, o.y + float(solver.ny) * solver.dx,
                   o.z + float(solver.nz) * solver.dx};
    walls.lo = {walls.closedX ? o.x + e : o.x, walls.closedY ? o.y + e : o.y,
                walls.closedBottom ? o.z + e : o.z};
    walls.hi = {walls.closedX ? top.x - e : top.x, walls.closedY ? top.y - e : top.y,
                walls.closedTop ? top.z - e : top.z};
    return walls;
}

void Kill(Particle& particle) {
    particle.position.x = std::bit_cast<float>(kDeadParticleBits);
}

// One closed axis of a sub-step: a point below lo or above hi is put back on
// the wall plane and the velocity into that wall is dropped.
void StopAtWall(float& c, float lo, float hi, bool closedLo, bool closedHi, float& particleVelocity,
                float& stepVelocity) {
    if (closedLo && c < lo) {
        c = lo;
        particleVelocity = particleVelocity < 0.0f ? 0.0f : particleVelocity;
        stepVelocity = stepVelocity < 0.0f ? 0.0f : stepVelocity;
    }
    if (closedHi && c > hi) {
        c = hi;
        particleVelocity = particleVelocity > 0.0f ? 0.0f : particleVelocity;
        stepVelocity = stepVelocity > 0.0f ? 0.0f : stepVelocity;
    }
}

// Jitter in [-0.5, 0.5] from the particle's index alone.
float EscapeJitter(int32_t index, int32_t factor) {
    const uint32_t product = uint32_t(index) * uint32_t(factor);
    return float(product & 0xFFu) / 255.0f - 0.5f;
}

// Moves a particle that ended in a blocked spot to the centre of the first
// free neighbour cell, jittered by its index; returns false when none is free.
bool Escape(const Walls& walls, int32_t index, Vec3& p) {
    int32_t i, j, k;
    ClampedCell(walls.grid, p, i, j, k);
    static constexpr int32_t kOffsets[6][3] = {{0, 0, 1}, {1, 0, 0},  {-1, 0, 0},
                                               {0, 1, 0}, {0, -1, 0}, {0, 0, -1}};
    for (const auto& offset : kOffsets) {
        const int32_t ni = i + offset[0];
        const int32_t nj = j + offset[1];
        const int32_t nk = k + offset[2];
        if (!walls.InsideCell(ni, nj, nk) ||
            walls.cellType[walls.grid.Cell(ni, nj, nk)] == kSolidCell) {
            continue;
        }
        const float spread = 0.7f * walls.grid.dx;
        Vec3 q = walls.grid.CellCentre(ni, nj, nk);
        q.x += spread * EscapeJitter(index, -79);
        q.y += spread * EscapeJitter(index, 71);
        q.z += spread * EscapeJitter(index, -21);
        if (walls.closedX) {
            q.x = std::clamp(q.x, walls.lo.x, walls.hi.x);
        }
        if (walls.closedY) {
            q.y = std::clamp(q.y, walls.lo.y, walls.hi.y);
        }
        if (walls.closedBottom || walls.closedTop) {
            const float zLo = walls.closedBottom ? walls.lo.z : -1e30f;
            const float zHi = walls.closedTop ? walls.hi.z : 1e30f;
            q.z = std::clamp(q.z, zLo, zHi);
        }
        p = q;
        return true;
    }
    return false;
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
    const GridShape& grid = walls.grid;
    const FaceStencils stencils(grid.nx, grid.ny, grid.nz, grid.GridCoordinates(mid));
    const Vec3 weights = stencils.Sample(solver.uWeight, solver.vWeight, solver.wWeight);
    const float weight = weights.x + weights.y + weights.z;
    Vec3 stepVelocity = weight > 1e-4f ? stencils.Sample(solver.u, solver.v, solver.w) : velocity;

    // NaN or a huge speed takes the bounded number of sub-steps.
    const float wanted = std::ceil(Length(stepVelocity) * dt / (0.45f * grid.dx));
    const int32_t steps = wanted >= 1.0f ? (wanted <= 8.0f ? int32_t(wanted) : 8) : 1;
    const float h = dt / float(steps);
    for (int32_t step = 0; step < steps; ++step) {
        Vec3 c = p + stepVelocity * h;
        StopAtWall(c.x, walls.lo.x, walls.hi.x, walls.closedX, walls.closedX, velocity.x,
                   stepVelocity.x);
        StopAtWall(c.y, walls.lo.y, walls.hi.y, walls.closedY, walls.closedY, velocity.y,
                   stepVelocity.y);
        StopAtWall(c.z, walls.lo.z, walls.hi.z, walls.closedBottom, walls.closedTop, velocity.z,
                   stepVelocity.z);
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

// Nudges particles of cells with more than 8 a quarter cell toward the
// emptiest free neighbour (never downward), serially and in list order.
void SpreadCrowdedCells(ThreadPool& pool, const Walls& walls, std::vector<Particle>& particles) {
    const GridShape& grid = walls.grid;
    std::vector<int32_t> cellOfParticle;
    std::vector<uint16_t> counts;
    FindParticleCells(pool, grid, particles, true, cellOfParticle);
    CountParticleCells(grid, cellOfParticle, counts);
    static constexpr int32_t kDirections[5][3] = {
        {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}};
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
        int32_t best = counts[size_t(own)];
        int32_t chosen = -1;
        for (int32_t d = 0; d < 5; ++d) {
            const int32_t ni = i + kDirections[d][0];
            const int32_t nj = j + kDirections[d][1];
            const int32_t nk = k + kDirections[d][2];
            if (!walls.InsideCell(ni, nj, nk)) {
                continue;
            }
            const int64_t neighbour = grid.Cell(ni, nj, nk);
            if (walls.cellType[neighbour] == kSolidCell) {
                continue;
            }
            if (int32_t(counts[size_t(neighbour)]) + 1 < best) {
                best = counts[size_t(neighbour)];
                chosen = d;
            }
        }
        if (chosen < 0) {
            continue;
        }
        const float step = 0.25f * grid.dx;
        Vec3 q = particle.position + Vec3(float(kDirections[chosen][0]) * step,
                                          float(kDirections[chosen][1]) * step,
                                          float(kDirections[chosen][2]) * step);
        if (walls.closedX) {
            q.x = std::clamp(q.x, walls.lo.x, walls.hi.x);
        }
        if (walls.closedY) {
            q.y = std::clamp(q.y, walls.lo.y, walls.hi.y);
        }
        if (walls.closedBottom) {
            q.z = std::max(q.z, walls.lo.z);
        }
        if (walls.closedTop) {
            q.z = std::min(q.z, walls.hi.z);
        }
        if (walls.Outside(q) || walls.Blocked(q)) {
            continue;
        }
        particle.position = q;
        const int64_t target = grid.Cell(i + kDirections[chosen][0], j + kDirections[chosen][1],
                                         k + kDirections[chosen][2]);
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
