#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>

#include "solver/AdvectionDomain.h"
#include "solver/CpuParticleAdvection.h"
#include "solver/CrowdedCellSpreading.h"
#include "solver/LiquidSolver.h"
#include "solver/ParticleCellCounts.h"
#include "solver/PoolBlocks.h"
#include "solver/ScratchLists.h"
#include "solver/SolverStageRules.h"
#include "solver/StageLap.h"
#include "solver/ThreadPool.h"

namespace df {

namespace {

// The CPU's walls (solid cells, wall layers included, stop a sub-step) and
// the grid arrays the particles move through.
AdvectionGrids MakeAdvectionGrids(const LiquidSolver& solver) {
    const SolverSettings& s = solver.settings;
    AdvectionGrids grids;
    grids.domain =
        MakeAdvectionDomain(solver.Shape(), s.closedX, s.closedY, s.closedBottom, s.closedTop);
    grids.cellType = solver.cellType.data();
    grids.u = solver.u.data();
    grids.v = solver.v.data();
    grids.w = solver.w.data();
    grids.uWeight = solver.uWeight.data();
    grids.vWeight = solver.vWeight.data();
    grids.wWeight = solver.wWeight.data();
    return grids;
}

void Kill(Particle& particle) {
    particle.position.x = std::bit_cast<float>(kDeadParticleBits);
}

}  // namespace

void LiquidSolver::AdvectParticles(float dt) {
    const AdvectionGrids grids = MakeAdvectionGrids(*this);
    const bool countersInStep = sleepCounters.size() == particles.size();
    const int32_t sleepCap = SleepCap(settings.sleepSteps, settings.substeps);
    ThreadPool& pool = Workers();

    // The particles move: their cells are found again where they land.
    ParticleCells& cells = particleCells;
    cells.valid = false;
    ResizeForOverwrite(cells.codes, particles.size());
    std::atomic<int64_t> dead{0};
    // A particle's midpoint velocity gathers 32 samples from grids far larger
    // than the caches, and its move is a long chain of divisions and tests
    // behind them, so one particle at a time leaves the gathers waiting in
    // turn. The midpoint velocities of a batch are sampled first and the
    // moves follow, so the gathers of neighbouring particles overlap; each
    // particle's arithmetic stays as it was.
    constexpr int32_t kBatch = 32;
    auto body = [&](int32_t begin, int32_t end) {
        int64_t died = 0;
        Vec3 stepVelocities[kBatch];
        bool asleep[kBatch];
        for (int32_t first = begin; first < end; first += kBatch) {
            const int32_t count = std::min(kBatch, end - first);
            for (int32_t b = 0; b < count; ++b) {
                const int32_t index = first + b;
                const Particle& particle = particles[size_t(index)];
                asleep[b] =
                    countersInStep && sleepCap > 0 && sleepCounters[size_t(index)] >= sleepCap;
                stepVelocities[b] = MovesThisSubstep(particle, asleep[b])
                                        ? MidpointVelocity(grids, particle, dt)
                                        : Vec3();
            }
            for (int32_t b = 0; b < count; ++b) {
                const int32_t index = first + b;
                Particle& particle = particles[size_t(index)];
                const int32_t code =
                    MoveParticleOnCpu(grids, index, dt, asleep[b], stepVelocities[b], particle);
                if (code == kNoCell) {
                    Kill(particle);
                    ++died;
                }
                cells.codes[size_t(index)] = code;
            }
        }
        if (died > 0) {
            dead.fetch_add(died, std::memory_order_relaxed);
        }
    };
    pool.ParallelFor(int32_t(particles.size()), body);

    // Remove the dead, keeping the order of the living (and their counters
    // and cells): each block of the list learns from the counts of the
    // blocks before it where its survivors go.
    if (dead.load() > 0) {
        const int64_t count = int64_t(particles.size());
        const int64_t kept = count - dead.load();
        particleScratch.resize(size_t(kept));
        codeScratch.resize(size_t(kept));
        if (countersInStep) {
            sleepScratch.resize(size_t(kept));
        }
        CompactInOrder(
            pool, count,
            [&](int64_t index) { return std::isfinite(particles[size_t(index)].position.x); },
            [&](int64_t index, int64_t slot) {
                particleScratch[size_t(slot)] = particles[size_t(index)];
                codeScratch[size_t(slot)] = cells.codes[size_t(index)];
                if (countersInStep) {
                    sleepScratch[size_t(slot)] = sleepCounters[size_t(index)];
                }
            });
        particles.swap(particleScratch);
        cells.codes.swap(codeScratch);
        if (countersInStep) {
            sleepCounters.swap(sleepScratch);
        }
    }

    StageLap spreadLap;
    SpreadPartTimes parts;
    const SpreadTally tally = SpreadCrowdedCells(pool, grids.domain, grids.cellType, particles,
                                                 cells, spreadScratch, &parts);
    spreadLap.AddTo(cpuStageTimes.spreading);
    cpuStageTimes.spreadLooks += tally.looks;
    cpuStageTimes.spreadMoves += tally.moves;
    cpuStageTimes.spreadCounting += parts.counting;
    cpuStageTimes.spreadBlocks += parts.blocks;
    cpuStageTimes.spreadWalk += parts.walk;
}

}  // namespace df
