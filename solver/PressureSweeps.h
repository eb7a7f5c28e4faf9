#pragma once

// The red-black Gauss-Seidel iterations of the CPU pressure solve, on the
// sweeps' colour-split copy of the grid (ColourSplitGrid).

#include <cstdint>
#include <vector>

#include "solver/ColourSplitGrid.h"
#include "solver/CpuStageTimes.h"
#include "solver/FluidSpan.h"
#include "solver/ThreadPool.h"

namespace df {

// What the sweeps need, fixed for one solve, one array per colour (0 red,
// 1 black) in the layout of `grid`, whose box holds every span's row.
struct ColourSplitSystem {
    ColourSplitGrid grid;
    int32_t ny = 1;
    // Cells outside the grid and cells that are not fluid hold pressure +0,
    // so adding every stored neighbour equals adding the fluid ones.
    float* pressure[2] = {nullptr, nullptr};
    const float* divergence[2] = {nullptr, nullptr};
    // The diagonal of a fluid cell, negated when an air neighbour has a low
    // surface fraction (relaxation 1 instead of 1.7); 0 for cells that are
    // not solved (not fluid, or no neighbour but solid and outside).
    const float* signedDiagonal[2] = {nullptr, nullptr};
};

// The cells of one colour in one span, found once per solve: `count` cells
// from position `at` of the colour's arrays, the first cell's -x neighbour
// at `at + xShift` of the other colour's.
struct ColourRun {
    int64_t at = 0;
    int32_t count = 0;
    int32_t xShift = 0;
};

// How a solve's half-sweeps go over the spans: the spans split into the
// pool's chunks of equal shares of cells, and each span's run of either
// colour. Found once for all the sweeps of a solve.
struct ColourSweepPlan {
    int64_t cells = 0;
    int32_t chunks = 0;
    // Chunk c holds spans [chunkStart[c], chunkStart[c + 1]).
    std::vector<size_t> chunkStart;
    // Span s's red run at 2 s, its black run at 2 s + 1.
    std::vector<ColourRun> runs;
};

ColourSweepPlan PlanColourSweeps(ThreadPool& pool, const ColourSplitSystem& system,
                                 const std::vector<FluidSpan>& spans);

// `iterations` red then black half-sweeps over the planned spans' cells, in
// one pool job; adds the sweeps' time and streamed bytes to `times`.
void RunColourSweeps(ThreadPool& pool, const ColourSplitSystem& system, const ColourSweepPlan& plan,
                     int32_t iterations, CpuStageTimes& times);

}  // namespace df
