#include "solver/PressureSweeps.h"

#include <algorithm>
#include <chrono>

#include "solver/StepSequence.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define DF_SWEEP_SSE2 1
#else
#define DF_SWEEP_SSE2 0
#endif

namespace df {

namespace {

// One cell of a half-sweep: sum the neighbours from +0 in the order -x, +x,
// -y, +y, -z, +z, then relax; a cell that is not solved keeps its value.
inline float SweptCell(float p, float xLow, float xHigh, float yLow, float yHigh, float zLow,
                       float zHigh, float divergence, float signedDiag) {
    if (signedDiag == 0.0f) {
        return p;
    }
    float sum = 0.0f;
    sum += xLow;
    sum += xHigh;
    sum += yLow;
    sum += yHigh;
    sum += zLow;
    sum += zHigh;
    const float diag = signedDiag > 0.0f ? signedDiag : -signedDiag;
    const float omega = signedDiag > 0.0f ? 1.7f : 1.0f;
    return p + ((sum - divergence) / diag - p) * omega;
}

#if DF_SWEEP_SSE2
// a where mask is set, b elsewhere.
inline __m128 Select(__m128 mask, __m128 a, __m128 b) {
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}
#endif

// One half-sweep over `count` consecutive cells of one colour in one row.
// The neighbours come from the other colour's array: xLow[m] and xLow[m + 1]
// are the -x and +x neighbours of cell m, the others lie in the rows below
// and above. Four cells at a time take SweptCell's operations in its order
// on vector lanes (IEEE single precision, so the same bits), its choices
// made by lane blends; an unsolved lane divides by 1, not by 0.
void SweepRun(float* __restrict pressure, const float* __restrict xLow,
              const float* __restrict yLow, const float* __restrict yHigh,
              const float* __restrict zLow, const float* __restrict zHigh,
              const float* __restrict divergence, const float* __restrict signedDiagonal,
              int32_t count) {
    int32_t m = 0;
#if DF_SWEEP_SSE2
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 overRelaxation = _mm_set1_ps(1.7f);
    const __m128 signBit = _mm_set1_ps(-0.0f);
    for (; m + 4 <= count; m += 4) {
        __m128 sum = zero;
        sum = _mm_add_ps(sum, _mm_loadu_ps(xLow + m));
        sum = _mm_add_ps(sum, _mm_loadu_ps(xLow + m + 1));
        sum = _mm_add_ps(sum, _mm_loadu_ps(yLow + m));
        sum = _mm_add_ps(sum, _mm_loadu_ps(yHigh + m));
        sum = _mm_add_ps(sum, _mm_loadu_ps(zLow + m));
        sum = _mm_add_ps(sum, _mm_loadu_ps(zHigh + m));
        const __m128 signedDiag = _mm_loadu_ps(signedDiagonal + m);
        const __m128 relaxed = _mm_cmpgt_ps(signedDiag, zero);
        const __m128 solved = _mm_or_ps(relaxed, _mm_cmplt_ps(signedDiag, zero));
        const __m128 magnitude = Select(relaxed, signedDiag, _mm_xor_ps(signedDiag, signBit));
        const __m128 diag = Select(solved, magnitude, one);
        const __m128 omega = Select(relaxed, overRelaxation, one);
        const __m128 p = _mm_loadu_ps(pressure + m);
        const __m128 step =
            _mm_sub_ps(_mm_div_ps(_mm_sub_ps(sum, _mm_loadu_ps(divergence + m)), diag), p);
        const __m128 updated = _mm_add_ps(p, _mm_mul_ps(step, omega));
        _mm_storeu_ps(pressure + m, Select(solved, updated, p));
    }
#endif
    for (; m < count; ++m) {
        pressure[m] = SweptCell(pressure[m], xLow[m], xLow[m + 1], yLow[m], yHigh[m], zLow[m],
                                zHigh[m], divergence[m], signedDiagonal[m]);
    }
}

ColourRun RunOf(const ColourSplitSystem& system, int32_t colour, const FluidSpan& span) {
    const int32_t j = span.row % system.ny;
    const int32_t k = span.row / system.ny;
    const int32_t first = span.iBegin + ((colour + j + k + span.iBegin) & 1);
    ColourRun run;
    if (first >= span.iEnd) {
        return run;
    }
    run.at = system.grid.Slot(first, j, k);
    run.count = (span.iEnd - first + 1) / 2;
    // Cells of even i have their -x neighbour one position before their own.
    run.xShift = (first & 1) - 1;
#if DF_SWEEP_SSE2
    // Whole vectors: the lanes past the span hold cells that are not solved
    // (or the row's slack), which keep their values, and no other member
    // writes this colour of this row.
    run.count = (run.count + 3) / 4 * 4;
#endif
    return run;
}

void SweepColourRun(const ColourSplitSystem& system, int32_t colour, const ColourRun& run) {
    const int64_t row = system.grid.rowLength;
    const int64_t slice = row * system.grid.rows;
    const int64_t at = run.at;
    const float* other = system.pressure[1 - colour];
    SweepRun(system.pressure[colour] + at, other + at + run.xShift, other + at - row,
             other + at + row, other + at - slice, other + at + slice,
             system.divergence[colour] + at, system.signedDiagonal[colour] + at, run.count);
}

}  // namespace

ColourSweepPlan PlanColourSweeps(ThreadPool& pool, const ColourSplitSystem& system,
                                 const std::vector<FluidSpan>& spans) {
    ColourSweepPlan plan;
    if (spans.empty()) {
        return plan;
    }
    std::vector<int64_t> cellsBefore(spans.size() + 1, 0);
    for (size_t s = 0; s < spans.size(); ++s) {
        cellsBefore[s + 1] = cellsBefore[s] + (spans[s].iEnd - spans[s].iBegin);
    }
    const int64_t total = cellsBefore.back();
    // A chunk must outweigh the hand-over between half-sweeps; a few chunks
    // per member even out members that run slower. Each member owns as many
    // chunks as every other.
    constexpr int64_t kCellsPerChunk = 4096;
    const int64_t members = std::clamp<int64_t>(total / kCellsPerChunk, 1, pool.TeamMembers());
    const int64_t perMember = std::clamp<int64_t>(total / (kCellsPerChunk * members), 1, 4);
    const int32_t chunks = int32_t(std::min<int64_t>(perMember * members, int64_t(spans.size())));
    plan.cells = total;
    plan.chunks = chunks;
    plan.chunkStart.resize(size_t(chunks) + 1);
    for (int32_t c = 0; c <= chunks; ++c) {
        const int64_t target = total * c / chunks;
        plan.chunkStart[size_t(c)] = size_t(
            std::lower_bound(cellsBefore.begin(), cellsBefore.end(), target) - cellsBefore.begin());
    }
    plan.chunkStart[size_t(chunks)] = spans.size();
    plan.runs.resize(2 * spans.size());
    for (size_t s = 0; s < spans.size(); ++s) {
        plan.runs[2 * s] = RunOf(system, 0, spans[s]);
        plan.runs[2 * s + 1] = RunOf(system, 1, spans[s]);
    }
    return plan;
}

// Every iteration's red and black half-sweeps over the fluid spans in one
// pool job: each half-sweep is a step of chunks of spans (equal shares of
// cells), and a half-sweep's chunks start only when the one before has
// finished. Within a half-sweep a cell reads only cells of the other colour,
// so any split gives the same bits.
void RunColourSweeps(ThreadPool& pool, const ColourSplitSystem& system, const ColourSweepPlan& plan,
                     int32_t iterations, CpuStageTimes& times) {
    if (iterations <= 0 || plan.chunks == 0) {
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    StepSequence sequence(2 * iterations, plan.chunks);
    auto member = [&](int32_t index, int32_t teamMembers) {
        int32_t step = 0;
        int32_t chunk = 0;
        while (sequence.Claim(step, chunk, index, teamMembers)) {
            const int32_t colour = step & 1;
            for (size_t s = plan.chunkStart[size_t(chunk)]; s < plan.chunkStart[size_t(chunk) + 1];
                 ++s) {
                SweepColourRun(system, colour, plan.runs[2 * s + size_t(colour)]);
            }
            sequence.Finish();
        }
    };
    pool.RunTeam(member, plan.chunks);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    times.pressureSweeps += std::chrono::duration<double, std::milli>(elapsed).count();
    times.sweepBytes += 2.0 * 16.0 * double(iterations) * double(plan.cells);
}

}  // namespace df
