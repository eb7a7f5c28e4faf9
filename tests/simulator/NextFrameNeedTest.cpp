// What the check before each frame takes the next frame to need beyond what
// the run holds: judged from what the process measurably holds and how it
// grew, as well as from the frame's counts.

#include <gtest/gtest.h>

#include "simulator/RunMemoryCheck.h"

namespace {

constexpr uint64_t kMegabyte = 1000000;

df::SolverSettings Tank() {
    df::SolverSettings settings;
    settings.sizeX = 100.0f;
    settings.sizeY = 100.0f;
    settings.sizeZ = 50.0f;
    settings.cellSize = 1.0f;
    return settings;
}

df::FrameCounts Counts(uint64_t particles, uint64_t vertices) {
    df::FrameCounts counts;
    counts.particles = particles;
    counts.vertices = vertices;
    return counts;
}

// A run over frames whose process measured `measured` after each, the
// counts steady: the splash's sheet in memory the counts do not see.
RunHolding RunOf(const std::vector<uint64_t>& measured, uint64_t peakBefore = 0) {
    const df::FrameCounts steady = Counts(50000, 100000);
    RunHolding holding = FirstHolding(steady, {measured[0], measured[0]}, peakBefore);
    holding.drawnVertices = steady.vertices;
    for (size_t i = 1; i < measured.size(); ++i)
        holding = HoldingAfter(holding, steady, {measured[i], measured[i]});
    return holding;
}

TEST(NextFrameNeedTest, TheNeedFollowsTheSteepestRecentMeasuredGrowth) {
    const df::SolverSettings settings = Tank();
    const uint64_t steady = NextFrameNeed(settings, RunOf({100 * kMegabyte, 100 * kMegabyte}));
    // Grown by 10, then 30, then 5 MB over the last frames: the next frame
    // may grow twice the steepest of them.
    const uint64_t climbing = NextFrameNeed(
        settings, RunOf({100 * kMegabyte, 110 * kMegabyte, 140 * kMegabyte, 145 * kMegabyte}));
    EXPECT_GE(climbing, 60 * kMegabyte);
    EXPECT_GE(climbing, steady + 55 * kMegabyte);
    // Three frames on, the 30 MB frame no longer counts.
    const uint64_t settled =
        NextFrameNeed(settings, RunOf({100 * kMegabyte, 110 * kMegabyte, 140 * kMegabyte,
                                       141 * kMegabyte, 142 * kMegabyte, 143 * kMegabyte}));
    EXPECT_LT(settled, climbing - 50 * kMegabyte);
}

TEST(NextFrameNeedTest, WhatAFrameClimbsAboveTheHoldingCountsOnlyWhenTheRunSetThePeak) {
    const df::SolverSettings settings = Tank();
    const df::FrameCounts counts = Counts(50000, 100000);
    auto need = [&](uint64_t peak, uint64_t peakBefore) {
        return NextFrameNeed(settings, FirstHolding(counts, {100 * kMegabyte, peak}, peakBefore));
    };
    // The run climbed to 180 MB during its frame and holds 100 after it.
    EXPECT_GE(need(180 * kMegabyte, 50 * kMegabyte), 80 * kMegabyte);
    // A larger run before it set the process's peak: its own climb cannot
    // be told, and the frame's export is counted in its place.
    const uint64_t unknown = need(900 * kMegabyte, 900 * kMegabyte);
    EXPECT_LT(unknown, 80 * kMegabyte);
    EXPECT_GE(unknown, df::ExportBytes(settings, counts));
}

TEST(NextFrameNeedTest, TheViewportsMeshOfTheVerticesItHasNotDrawnCounts) {
    const df::SolverSettings settings = Tank();
    RunHolding holding = FirstHolding(Counts(50000, 400000), {100 * kMegabyte, 100 * kMegabyte}, 0);
    holding.drawnVertices = 400000;
    const uint64_t drawn = NextFrameNeed(settings, holding);
    holding.drawnVertices = 100000;
    EXPECT_EQ(NextFrameNeed(settings, holding) - drawn, DisplayBytes(300000));
    // Drawing it makes it the viewport's, measured in what the run holds.
    holding.AfterDraw({130 * kMegabyte, 130 * kMegabyte});
    EXPECT_EQ(holding.drawnVertices, 400000u);
    EXPECT_EQ(holding.measured, 130 * kMegabyte);
}

TEST(NextFrameNeedTest, AMachineThatCannotMeasureFallsBackOnTheCounts) {
    const df::SolverSettings settings = Tank();
    RunHolding holding = FirstHolding(Counts(50000, 100000), {}, 0);
    holding = HoldingAfter(holding, Counts(60000, 150000), {});
    EXPECT_EQ(holding.MostMeasuredGrowth(), 0u);
    EXPECT_GE(NextFrameNeed(settings, holding), df::ExportBytes(settings, Counts(70000, 200000)) +
                                                    df::ParticleBytes(settings, 10000, 0));
}

}  // namespace
