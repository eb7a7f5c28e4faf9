#include <algorithm>
#include <cmath>

#include "solver/FlipBlend.h"
#include "solver/LiquidSolver.h"
#include "solver/ParticleCellCounts.h"
#include "solver/SolverStageRules.h"
#include "solver/ThreadPool.h"

namespace df {

namespace {

// Per-call constants of the velocity update.
struct TransferRules {
    float flip = 0.0f;
    int32_t sleepCap = 0;
    float damping = 0.0f;      // rest damping per substep
    float settleSpeed = 0.0f;  // M0
    float settleThreshold = 0.0f;
    float dx = 1.0f;
    float originZ = 0.0f;
    Vec3 up;
};

TransferRules MakeTransferRules(const SolverSettings& settings, float dx, float originZ,
                                int32_t substeps) {
    TransferRules rules;
    const int32_t n = std::max(substeps, 1);
    rules.flip = std::clamp(settings.flipRatio, 0.0f, 1.0f);
    if (settings.viscosity > 1e-5f) {
        rules.flip /= 2.0f * settings.viscosity + 1.0f;
    }
    rules.sleepCap = SleepCap(settings.sleepSteps, substeps);
    float damping = std::clamp(settings.restDamping, 0.0f, 0.99f);
    if (n > 1 && damping > 0.0f) {
        damping = 1.0f - std::pow(1.0f - damping, 1.0f / float(n));
    }
    rules.damping = damping;
    rules.settleSpeed = 80.0f * dx * settings.settleThreshold;
    rules.settleThreshold = settings.settleThreshold;
    rules.dx = dx;
    rules.originZ = originZ;
    rules.up = -settings.gravityDir;
    return rules;
}

// Damps a slow blended velocity toward rest: across "up" by R, along it by D
// (not upward motion in a crowded cell), and to exactly 0 when very slow.
Vec3 Settle(const TransferRules& rules, const Vec3& blended, float settleSpeed, bool sparseCell) {
    const float speed = Length(blended);
    if (!(settleSpeed > 0.0f) || !(speed < settleSpeed)) {
        return blended;
    }
    const float q = 1.0f - speed / settleSpeed;
    const float s = (3.0f - 2.0f * q) * q * q;
    const float across = std::clamp(0.3f * rules.damping * s, 0.0f, 0.65f);
    const float along = std::clamp(rules.damping * s, 0.0f, 0.95f);
    const float upward = Dot(blended, rules.up);
    const float vertical = (sparseCell || upward < 0.0f) ? upward * (1.0f - along) : upward;
    Vec3 result = (1.0f - across) * (blended - upward * rules.up) + vertical * rules.up;
    if (sparseCell && speed < 0.025f * settleSpeed) {
        result = Vec3();
    }
    return result;
}

}  // namespace

void LiquidSolver::GridToParticles(float dt, int32_t substeps) {
    (void)dt;  // the update is a blend; the substep length enters through the grid
    const TransferRules rules = MakeTransferRules(settings, dx, origin.z, substeps);
    if (sleepCounters.size() != particles.size()) {
        sleepCounters.resize(particles.size(), 0);
    }
    const GridShape grid = Shape();
    ThreadPool& pool = Workers();
    std::vector<int32_t> cellOfParticle;
    std::vector<uint16_t> cellCounts;
    FindParticleCells(pool, grid, particles, true, cellOfParticle);
    CountParticleCells(grid, cellOfParticle, cellCounts);

    auto body = [&](int32_t begin, int32_t end) {
        for (int32_t index = begin; index < end; ++index) {
            Particle& particle = particles[size_t(index)];
            const Vec3& p = particle.position;
            const FaceStencils stencils(nx, ny, nz, grid.GridCoordinates(p));
            const Vec3 gridVelocity = stencils.Sample(u, v, w);
            const Vec3 previous = stencils.Sample(uPrev, vPrev, wPrev);
            const float gridSpeed = Length(gridVelocity);
            const float ratio = FlipShare(rules.flip, gridSpeed, dx);
            const Vec3 blended = FlipBlend(ratio, gridVelocity, previous, particle.velocity);

            const int32_t cell = cellOfParticle[size_t(index)];
            const bool sparseCell = cell < 0 || cellCounts[size_t(cell)] <= 10;
            float settleSpeed = rules.settleSpeed;
            if (p.z - origin.z < 2.2f * dx) {
                settleSpeed *= 1.8f;
            }
            Vec3 velocity = Settle(rules, blended, settleSpeed, sparseCell);

            uint8_t& counter = sleepCounters[size_t(index)];
            if (rules.sleepCap > 0 && rules.settleThreshold > 0.0f && sparseCell) {
                const float still = 0.3f * settleSpeed;
                const float speed = Length(velocity);
                if (speed < still && gridSpeed < still) {
                    if (counter < 255) {
                        ++counter;
                    }
                    if (counter >= rules.sleepCap) {
                        velocity = Vec3();
                    }
                } else if (speed >= 1.5f * still || gridSpeed >= 1.5f * still) {
                    counter = 0;
                }
            } else {
                counter = 0;
            }
            particle.velocity = velocity;
        }
    };
    pool.ParallelFor(int32_t(particles.size()), body);
}

}  // namespace df
