#include <algorithm>
#include <cmath>

#include "solver/FlipBlend.h"
#include "solver/LiquidSolver.h"
#include "solver/ParticleCellCounts.h"
#include "solver/SettleRules.h"
#include "solver/SolverStageRules.h"
#include "solver/StageLap.h"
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
    rules.settleSpeed = SettleSpeed(dx, settings.settleThreshold);
    rules.settleThreshold = settings.settleThreshold;
    rules.dx = dx;
    rules.originZ = originZ;
    rules.up = -settings.gravityDir;
    return rules;
}

}  // namespace

void LiquidSolver::GridToParticles(float dt, int32_t substeps) {
    (void)dt;  // the update is a blend; the substep length enters through the grid
    StageLap lap;
    const TransferRules rules = MakeTransferRules(settings, dx, origin.z, substeps);
    if (sleepCounters.size() != particles.size()) {
        sleepCounters.resize(particles.size(), 0);
    }
    const GridShape grid = Shape();
    ThreadPool& pool = Workers();
    const ParticleCells& cells = CurrentParticleCells();
    const SettleSupport support =
        MakeSettleSupport(cellType.data(), nx, ny, nz, settings.gravityDir, settings.closedX,
                          settings.closedY, settings.closedBottom, settings.closedTop);
    const uint32_t* cellCounts = cells.clampedCounts.data();
    // The splat's grid coordinates hold while the positions have not moved.
    const Vec3* known =
        splatCoordinatesForTransferBack && splatCoordinates.size() == particles.size()
            ? splatCoordinates.data()
            : nullptr;
    splatCoordinatesForTransferBack = false;

    // A particle's update is one long chain of dependent divisions, square
    // roots and loads, longer than the processor looks ahead, so one
    // particle at a time leaves it waiting. The samples of a batch are taken
    // first and the blends follow, so the chains of neighbouring particles
    // overlap; each particle's arithmetic stays as it was.
    constexpr int32_t kBatch = 16;
    auto body = [&](int32_t begin, int32_t end) {
        Vec3 gridVelocities[kBatch];
        Vec3 previousVelocities[kBatch];
        for (int32_t first = begin; first < end; first += kBatch) {
            const int32_t count = std::min(kBatch, end - first);
            for (int32_t b = 0; b < count; ++b) {
                const int32_t index = first + b;
                const Vec3 g = known != nullptr
                                   ? known[index]
                                   : grid.GridCoordinates(particles[size_t(index)].position);
                const FaceStencils stencils =
                    FaceStencils::SharingAxes(grid.nx, grid.ny, grid.nz, g);
                gridVelocities[b] = stencils.Sample(u, v, w);
                previousVelocities[b] = stencils.Sample(uPrev, vPrev, wPrev);
            }
            for (int32_t b = 0; b < count; ++b) {
                const int32_t index = first + b;
                Particle& particle = particles[size_t(index)];
                const Vec3& p = particle.position;
                const Vec3& gridVelocity = gridVelocities[b];
                const float gridSpeed = Length(gridVelocity);
                const float ratio = FlipShare(rules.flip, gridSpeed, dx);
                const Vec3 blended =
                    FlipBlend(ratio, gridVelocity, previousVelocities[b], particle.velocity);

                const int32_t cell = ClampedCellOf(cells.codes[size_t(index)]);
                const bool sparseCell = cell < 0 || SparseSettleCell(cellCounts[cell]);
                // No collider distance on the CPU: its colliders act through solid cells.
                const float settleSpeed =
                    SettleSpeedAt(rules.settleSpeed, p.z - origin.z, 1e30f, dx);
                const bool held = cell >= 0 && HeldFromBelow(support, cell);
                Vec3 velocity = held ? SettleVelocity(blended, rules.up, settleSpeed, rules.damping,
                                                      sparseCell, true)
                                     : blended;
                const bool counting =
                    held && rules.sleepCap > 0 && rules.settleThreshold > 0.0f && sparseCell;
                if (AdvanceSleepCounter(sleepCounters[size_t(index)], counting, Length(velocity),
                                        gridSpeed, settleSpeed, rules.sleepCap)) {
                    velocity = Vec3();
                }
                particle.velocity = velocity;
            }
        }
    };
    pool.ParallelFor(int32_t(particles.size()), body);
    lap.AddTo(cpuStageTimes.transferBack);
}

}  // namespace df
