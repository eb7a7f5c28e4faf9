/*
 * Runs the steps that change the device's particle list and checks the list that comes back:
 * appending emitted particles under a per-cell limit and a list cap, compacting away dead
 * particles, and mixing colours. A test builds a small backend, uploads particles and counters,
 * makes the call and downloads the result. Particles often carry a tag in their velocity, so that
 * a test can tell where a survivor came from. The filter reads cell types, cell counts, staged
 * candidates and the current particle count, so all of these must be set before it runs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gpu/ColourMixing.h"
#include "gpu/DeviceArrays.h"
#include "gpu/GpuBackend.h"
#include "gpu/ParticleEmission.h"
#include "platform/cuda/EmulatedDevice.h"
#include "solver/CellTypes.h"
#include "solver/LiquidSolver.h"
#include "tests/gpu/BackendOnDevice.h"
#include "tests/gpu/DeviceCopies.h"
#include "tests/solver/GridCoreScenes.h"

namespace df {
namespace {

using cuda_emulation::ScopedDevice;
using testing::BackendOnDevice;
using testing::Download;
using testing::ParticleAt;
using testing::Scatter;
using testing::Upload;
using testing::UploadParticles;

class GpuEmission : public ::testing::Test {
protected:
    // The check sits in the destructor because the backends are locals of the test bodies and are
    // gone by then, while device_ is destroyed only after this body has run.
    ~GpuEmission() override { EXPECT_EQ(cuda_emulation::LiveDeviceBytes(), 0u); }
    ScopedDevice device_;
};

// A 4 x 4 x 4 grid of unit cells, all air but one solid cell, with no
// particles counted yet and room for `capacity` particles.
void PrepareGrid(GpuBackend& b, uint64_t capacity) {
    std::vector<uint8_t> types(b.cellCount, kAirCell);
    // This is index 3 + 4 * (3 + 4 * 3) = 63, the last cell. The formula has 4 built in, so the
    // helper fits only grids of 4 x 4 x 4.
    types[size_t(3 + 4 * (3 + 4 * 3))] = kSolidCell;
    Upload(b.cellType, types);
    ASSERT_EQ(cudaMemset(b.cellOcc, 0, sizeof(uint32_t) * b.cellCount), cudaSuccess);
    ASSERT_TRUE(EnsureDeviceCapacity(b.particles, b.particleCapacity, capacity, Growth::kExact));
}

void StageCandidates(GpuBackend& b, const std::vector<Particle>& candidates) {
    // The backend is not told here how many candidates are staged; the test passes that number to
    // the filter itself.
    ASSERT_TRUE(EnsureDeviceCapacity(b.emitStaging, b.emitStagingCapacity, candidates.size(),
                                     Growth::kDouble));
    Upload(b.emitStaging, candidates);
}

std::vector<Particle> Candidates(Vec3 at, int count, float marker) {
    std::vector<Particle> list;
    for (int n = 0; n < count; ++n) {
        // All candidates share one place and so one cell. The marker in velocity.x names their
        // group, and velocity.y numbers them within it.
        list.push_back(ParticleAt(at, Vec3(marker, float(n), 0.0f)));
    }
    return list;
}

TEST_F(GpuEmission, TheFilterKeepsThePerCellLimitAndDropsSolidCells) {
    BackendOnDevice backend(4, 4, 4, 1.0f);
    GpuBackend& b = *backend;
    PrepareGrid(b, 64);
    const size_t fullCell = 1 + 4 * (1 + 4 * 1);
    std::vector<uint32_t> counts(b.cellCount, 0);
    // With a limit of 4 this cell has no room left, so its three candidates must all be rejected.
    counts[fullCell] = 4;
    Upload(b.cellOcc, counts);
    std::vector<Particle> candidates = Candidates(Vec3(1.5f, 1.5f, 1.5f), 3, 1.0f);  // full cell
    for (const Particle& p : Candidates(Vec3(0.5f, 0.5f, 0.5f), 6, 2.0f)) {          // empty cell
        candidates.push_back(p);
    }
    for (const Particle& p : Candidates(Vec3(3.5f, 3.5f, 3.5f), 2, 3.0f)) {  // solid cell
        candidates.push_back(p);
    }
    for (const Particle& p : Candidates(Vec3(-7.0f, 0.5f, 0.5f), 1, 4.0f)) {  // clamps to (0,0,0)
        candidates.push_back(p);
    }
    StageCandidates(b, candidates);
    // No live particles are uploaded; the count alone decides that appending starts at slot 5.
    b.particleCount = 5;
    int32_t appended = -1;
    ASSERT_TRUE(
        GpuFilterAndAppendParticles(b, candidates.size(), 4, kDeviceParticleLimit, appended));
    // Seven candidates fall into cell (0, 0, 0), six directly and one by clamping, and the limit
    // lets four of them in. The full cell and the solid cell add none.
    EXPECT_EQ(appended, 4);
    const std::vector<uint32_t> after = Download(b.cellOcc, b.cellCount);
    EXPECT_EQ(after[fullCell], 7u);  // rejected candidates still count
    EXPECT_EQ(after[0], 7u);
    // Candidates in a solid cell are dropped before they are counted, unlike those rejected by the
    // limit.
    EXPECT_EQ(after[size_t(3 + 4 * (3 + 4 * 3))], 0u);
    const std::vector<Particle> appendedParticles = Download(b.particles + 5, 4);
    // Which four of the seven get in is left open, so either marker of that cell is accepted.
    for (const Particle& p : appendedParticles) {
        EXPECT_TRUE(p.velocity.x == 2.0f || p.velocity.x == 4.0f);
    }
}

TEST_F(GpuEmission, CandidatesBeyondTheCapAreDroppedWhileTheCounterCounts) {
    BackendOnDevice backend(4, 4, 4, 1.0f);
    GpuBackend& b = *backend;
    PrepareGrid(b, 16);
    const std::vector<Particle> candidates = Candidates(Vec3(0.5f, 2.5f, 0.5f), 5, 9.0f);
    StageCandidates(b, candidates);
    const Particle untouched = ParticleAt(Vec3(-1, -1, -1));
    // Fills the whole array with a recognisable position, so that a write past the cap would show.
    Upload(b.particles, std::vector<Particle>(16, untouched));
    b.particleCount = 3;
    int32_t appended = 0;
    ASSERT_TRUE(GpuFilterAndAppendParticles(b, candidates.size(), 8, 5, appended));
    // The result counts the candidates that passed the filter, not those stored. With 3 live
    // particles and a cap of 5, only slots 3 and 4 are written although 5 is reported.
    EXPECT_EQ(appended, 5);
    const std::vector<Particle> list = Download(b.particles, 16);
    EXPECT_EQ(list[3].velocity.x, 9.0f);
    EXPECT_EQ(list[4].velocity.x, 9.0f);
    for (size_t n = 5; n < list.size(); ++n) {
        EXPECT_EQ(list[n].position, untouched.position) << n;
    }
}

TEST_F(GpuEmission, AppendingGrowsTheListKeepsSleepCountersAndZeroesTheNewOnes) {
    BackendOnDevice backend(4, 4, 4, 1.0f);
    GpuBackend& b = *backend;
    PrepareGrid(b, 0);
    const std::vector<Particle> live = Candidates(Vec3(2.5f, 2.5f, 2.5f), 3, 5.0f);
    UploadParticles(b, live);  // capacity 6
    // A non-zero value in each old counter shows whether growing the array copies them, and sets
    // them apart from the zeroes expected for new particles.
    Upload(b.sleepCounters, std::vector<uint8_t>(b.sleepCapacity, 9));
    std::vector<Particle> emitted;
    for (int n = 0; n < 10; ++n) {
        // The ten particles spread over four cells as 3, 3, 2 and 2, so the limit of 4 rejects
        // none.
        emitted.push_back(ParticleAt(Vec3(0.5f + float(n % 4), 0.5f, 1.5f), Vec3(6, 0, 0)));
    }
    ASSERT_TRUE(GpuAppendEmittedParticles(b, emitted, 4));
    EXPECT_EQ(b.particleCapacity, 23u);  // max(2 x 6, 3 + 2 x 10)
    EXPECT_EQ(b.particleCount, 13u);
    const std::vector<Particle> list = backend.Particles();
    EXPECT_EQ(list[2].velocity.x, 5.0f);
    EXPECT_EQ(list[12].velocity.x, 6.0f);
    const std::vector<uint8_t> sleep = Download(b.sleepCounters, 13);
    EXPECT_EQ(std::vector<uint8_t>(sleep.begin(), sleep.begin() + 3), std::vector<uint8_t>(3, 9));
    EXPECT_EQ(std::vector<uint8_t>(sleep.begin() + 3, sleep.end()), std::vector<uint8_t>(10, 0));
}

// The device list stops at its limit; what the limit left out is said, so
// that the solver can count the cut emission for the run.
TEST_F(GpuEmission, AppendingSaysWhenTheDeviceLimitLeftParticlesOut) {
    BackendOnDevice backend(4, 4, 4, 1.0f);
    GpuBackend& b = *backend;
    PrepareGrid(b, kDeviceParticleLimit + 8);
    ASSERT_TRUE(EnsureDeviceCapacity(b.sleepCounters, b.sleepCapacity, kDeviceParticleLimit + 8,
                                     Growth::kExact));
    std::vector<Particle> emitted;
    for (int n = 0; n < 5; ++n) {
        // Five particles go into five different cells, so the per-cell limit cannot be what drops
        // one.
        emitted.push_back(ParticleAt(Vec3(0.5f + float(n % 3), 0.5f + float(n / 3), 0.5f)));
    }
    struct Case {
        uint64_t live;
        uint64_t after;
        bool capped;
    };
    // Five particles exactly fill the list in the first case. In the second only two fit and three
    // are left out, which must be reported.
    for (const Case& c : {Case{kDeviceParticleLimit - 5, kDeviceParticleLimit, false},
                          Case{kDeviceParticleLimit - 2, kDeviceParticleLimit, true}}) {
        ASSERT_EQ(cudaMemset(b.cellOcc, 0, sizeof(uint32_t) * b.cellCount), cudaSuccess);
        // Only the count is set. The particles below it hold no prepared data, and the test does
        // not look at them.
        b.particleCount = c.live;
        // Starts as the opposite of the expected answer, so the call has to write the flag in both
        // cases.
        bool capped = !c.capped;
        ASSERT_TRUE(GpuAppendEmittedParticles(b, emitted, 4, &capped));
        EXPECT_EQ(b.particleCount, c.after) << c.live;
        EXPECT_EQ(capped, c.capped) << c.live;
    }
}

// ---- Compaction ----

TEST_F(GpuEmission, CompactionKeepsTheAliveMultisetAndTheBlockOrder) {
    BackendOnDevice backend(4, 4, 4, 1.0f);
    GpuBackend& b = *backend;
    constexpr size_t kCount = 1000;  // four blocks, the last one partial
    std::vector<Particle> particles;
    std::vector<uint8_t> sleep;
    for (size_t i = 0; i < kCount; ++i) {
        // The index is stored in velocity.x, where a float holds it exactly, so each survivor can
        // be traced to its source.
        Particle p = ParticleAt(Vec3(float(i % 7), 1.0f, 2.0f), Vec3(float(i), 0.0f, 0.0f));
        // 7919 leaves 4 when divided by 5, so the particles with i % 5 equal to 0 or 4 die: 400 of
        // the 1000, spread over all blocks. A NaN in position.x marks them as dead.
        if ((i * 7919u) % 5u < 2u) {
            p.position.x = std::nanf("");
        }
        particles.push_back(p);
        // The period of 251 differs from the block size of 256, so a counter taken from the same
        // slot of another block would have a different value.
        sleep.push_back(uint8_t(i % 251));
    }
    UploadParticles(b, particles);
    Upload(b.sleepCounters, sleep);
    ASSERT_TRUE(RunParticleCompaction(b));

    std::vector<size_t> expected;
    for (size_t i = 0; i < kCount; ++i) {
        if (std::isfinite(particles[i].position.x)) {
            expected.push_back(i);
        }
    }
    ASSERT_EQ(b.particleCount, expected.size());
    const std::vector<Particle> after = backend.Particles();
    const std::vector<uint8_t> afterSleep = Download(b.sleepCounters, b.particleCount);
    std::vector<size_t> sources;
    for (size_t n = 0; n < after.size(); ++n) {
        const size_t source = size_t(after[n].velocity.x);
        sources.push_back(source);
        EXPECT_EQ(std::memcmp(&after[n], &particles[source], sizeof(Particle)), 0);
        EXPECT_EQ(afterSleep[n], sleep[source]) << "sleep counter follows its particle";
        if (n > 0) {
            // Only the block number may not fall from one survivor to the next; the order inside a
            // block is free.
            EXPECT_LE(sources[n - 1] / 256, source / 256) << "blocks keep their order";
        }
    }
    // Sorting removes that freedom, and comparing with the ascending list of survivors then
    // catches a lost or doubled particle.
    std::sort(sources.begin(), sources.end());
    EXPECT_EQ(sources, expected);
}

TEST_F(GpuEmission, CompactionOfOnlyDeadParticlesLeavesNone) {
    BackendOnDevice backend(4, 4, 4, 1.0f);
    Particle dead = ParticleAt(Vec3());
    dead.position.x = std::nanf("");
    // 300 particles make one full block and one partial block, both of which end up with no
    // survivors.
    UploadParticles(*backend, std::vector<Particle>(300, dead));
    ASSERT_TRUE(RunParticleCompaction(*backend));
    EXPECT_EQ(backend->particleCount, 0u);
}

TEST(BlockOffsets, AreExclusivePrefixSums) {
    std::vector<uint32_t> counts = {3, 0, 256, 1};
    // The counts are replaced in place by the start of each block's output, and the sum is
    // returned. The empty second block shares its offset 3 with the block after it.
    EXPECT_EQ(ExclusiveBlockOffsets(counts), 260u);
    EXPECT_EQ(counts, (std::vector<uint32_t>{0, 3, 3, 259}));
}

// ---- Colour mixing ----

uint16_t Channel(Scatter& scatter) {
    // Multiplying by 257 spreads an 8-bit level over 16 bits: 255 becomes 65535 and 128 becomes
    // 32896. The minimum keeps draws above 255 at the top level.
    return uint16_t(std::min(255.0f, scatter.Next(0.0f, 256.0f))) * 257u;
}

std::vector<Particle> ColouredParticles(const LiquidSolver& solver, size_t count) {
    // The seed is fixed, so each run gets the same particles and a mismatch can be repeated.
    Scatter scatter(99u);
    std::vector<Particle> particles;
    const Vec3 size(float(solver.nx) * solver.dx, float(solver.ny) * solver.dx,
                    float(solver.nz) * solver.dx);
    for (size_t n = 0; n < count; ++n) {
        // A few lie beyond the grid, where the mixing grid clamps them.
        Particle p = ParticleAt(solver.origin + Vec3(scatter.Next(-0.5f, size.x + 0.5f),
                                                     scatter.Next(-0.5f, size.y + 0.5f),
                                                     scatter.Next(0.0f, size.z)));
        p.r = Channel(scatter);
        p.g = Channel(scatter);
        p.b = Channel(scatter);
        p.liquidId = uint16_t(n % 4);
        particles.push_back(p);
    }
    return particles;
}

TEST_F(GpuEmission, ColourMixingMatchesTheCpuWithinOneStepOfTheLastBit) {
    LiquidSolver solver;
    ASSERT_TRUE(solver.Init(testing::GridSettings(9, 7, 6, 0.5f)));
    solver.particles = ColouredParticles(solver, 3000);
    const std::vector<Particle> before = solver.particles;
    // The backend takes the solver's origin and cell size so that both sides sort the particles
    // into the same mixing cells.
    BackendOnDevice backend(9, 7, 6, 0.5f, solver.origin);
    UploadParticles(*backend, before);
    ASSERT_TRUE(GpuMixColours(*backend, 0.4f));
    solver.MixParticleColours(0.4f);
    const std::vector<Particle> device = backend.Particles();
    size_t changed = 0;
    for (size_t n = 0; n < device.size(); ++n) {
        const Particle& d = device[n];
        const Particle& c = solver.particles[n];
        // The channels have 16 bits, so a difference of 1 is the last bit and allows for rounding
        // that differs between the two paths.
        EXPECT_LE(std::abs(int(d.r) - int(c.r)), 1) << n;
        EXPECT_LE(std::abs(int(d.g) - int(c.g)), 1) << n;
        EXPECT_LE(std::abs(int(d.b) - int(c.b)), 1) << n;
        EXPECT_EQ(d.liquidId, before[n].liquidId);
        EXPECT_EQ(d.position, before[n].position);
        changed += d.r != before[n].r ? 1 : 0;
    }
    // More than half of the red values must have moved, or two paths that both did nothing would
    // agree as well.
    EXPECT_GT(changed, device.size() / 2);
}

TEST_F(GpuEmission, ASingleCellAxisMixesNothing) {
    // The grid is one cell wide in x. The call must still succeed, but even at full strength two
    // close particles keep their own colours.
    BackendOnDevice backend(1, 6, 6, 1.0f);
    Particle red = ParticleAt(Vec3(0.5f, 2.0f, 2.0f));
    red.g = red.b = 0;
    const std::vector<Particle> particles = {red, ParticleAt(Vec3(0.5f, 2.2f, 2.0f))};
    UploadParticles(*backend, particles);
    ASSERT_TRUE(GpuMixColours(*backend, 1.0f));
    const std::vector<Particle> after = backend.Particles();
    EXPECT_EQ(after[0].g, 0);
    EXPECT_EQ(after[1].g, 0xFFFF);
}

}  // namespace
}  // namespace df
