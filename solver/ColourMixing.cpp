// Colour mixing between liquids: each particle's channels (colours, or
// liquid-mix weights) move toward the average of its neighbourhood, measured
// on a grid of half the solver's resolution.

#include <algorithm>
#include <array>
#include <cmath>

#include "solver/ColourMixRules.h"
#include "solver/LiquidSolver.h"
#include "solver/OrderedBuckets.h"
#include "solver/PoolBlocks.h"
#include "solver/ThreadPool.h"

namespace df {

namespace {

// The splat's buckets are blocks of the mixing grid's z layers and y rows: a
// particle adds to two consecutive layers and rows, so most fall in one
// block, and blocks of both axes give the pool many buckets of liquid even
// when the liquid fills few layers. Their count stays bounded, as the sort
// keeps a counter per bucket and block of particles.
struct MixBlocks {
    // Layers and rows per block as powers of two: a division per particle
    // would cost more than its share of the splat.
    int32_t layerShift = 2;
    int32_t rowShift = 2;
    int32_t slabs = 1;
    int32_t bands = 1;

    MixBlocks(int32_t hy, int32_t hz)
        : layerShift(ShiftFor(hz, 64)),
          rowShift(ShiftFor(hy, 16)),
          slabs(((hz - 1) >> layerShift) + 1),
          bands(((hy - 1) >> rowShift) + 1) {}

    // The least shift of at least 2 that cuts `cells` into at most `most` blocks.
    static int32_t ShiftFor(int32_t cells, int32_t most) {
        int32_t shift = 2;
        while (((cells - 1) >> shift) + 1 > most) {
            ++shift;
        }
        return shift;
    }

    int32_t Count() const { return slabs * bands; }

    // A particle's lower corner's block with a bit each for whether its upper
    // layer (2) and upper row (1) lie in the next block.
    int32_t Code(int32_t j, int32_t k) const {
        const int32_t block = (k >> layerShift) * bands + (j >> rowShift);
        const bool crossZ = ((k + 1) >> layerShift) != (k >> layerShift);
        const bool crossY = ((j + 1) >> rowShift) != (j >> rowShift);
        return block * 4 + (crossZ ? 2 : 0) + (crossY ? 1 : 0);
    }
};

}  // namespace

float LiquidSolver::ColourMixStrength(float frameDt) const {
    float mix = settings.colourMix;
    if (!(mix > 0.0f)) {
        return 0.0f;
    }
    mix = std::min(mix, 1.0f);
    return 1.0f - std::exp(-6.0f * mix * std::max(frameDt, 0.0f));
}

void LiquidSolver::MixParticleColours(float strength) {
    if (!(strength > 0.0f) || particles.empty()) {
        return;
    }
    ThreadPool& pool = Workers();
    const int32_t hx = std::max(2, (nx + 1) / 2);
    const int32_t hy = std::max(2, (ny + 1) / 2);
    const int32_t hz = std::max(2, (nz + 1) / 2);
    const float scale = 0.5f / dx;
    const size_t strideY = size_t(hx);
    const size_t strideZ = size_t(hx) * size_t(hy);
    const int32_t count = int32_t(particles.size());
    // Red, green, blue sums and the weight sum of every cell.
    std::vector<std::array<float, 4>>& cells = mixSums;
    cells.resize(strideZ * size_t(hz));
    auto clear = [&](int32_t begin, int32_t end) {
        std::fill(cells.begin() + begin, cells.begin() + end, std::array<float, 4>{0, 0, 0, 0});
    };
    pool.ParallelFor(int32_t(cells.size()), clear);

    mixCells.resize(particles.size());
    mixWeights.resize(particles.size());
    mixLayerOf.resize(particles.size());
    const MixBlocks blocks(hy, hz);
    auto locate = [&](int32_t begin, int32_t end) {
        for (int32_t index = begin; index < end; ++index) {
            const Vec3& p = particles[size_t(index)].position;
            int32_t i = 0;
            int32_t j = 0;
            int32_t k = 0;
            mixWeights[size_t(index)] =
                Vec3(MixAxis(p.x, origin.x, scale, hx, i), MixAxis(p.y, origin.y, scale, hy, j),
                     MixAxis(p.z, origin.z, scale, hz, k));
            mixCells[size_t(index)] =
                uint32_t(size_t(i) + strideY * size_t(j) + strideZ * size_t(k));
            mixLayerOf[size_t(index)] = blocks.Code(j, k);
        }
    };
    pool.ParallelFor(count, locate);

    // Calls visit(cell, weight) for the cells around particle `index` in the
    // layers [firstDz, endDz) and rows [firstDy, endDy) of its two (0 below,
    // 1 above).
    auto forCorners = [&](size_t index, size_t firstDz, size_t endDz, size_t firstDy, size_t endDy,
                          auto&& visit) {
        const Vec3& t = mixWeights[index];
        const size_t base = mixCells[index];
        for (size_t dz = firstDz; dz < endDz; ++dz) {
            const float wz = dz ? t.z : 1.0f - t.z;
            for (size_t dy = firstDy; dy < endDy; ++dy) {
                const float wy = dy ? t.y : 1.0f - t.y;
                for (size_t dxi = 0; dxi < 2; ++dxi) {
                    const float wx = dxi ? t.x : 1.0f - t.x;
                    visit(cells[base + dxi + strideY * dy + strideZ * dz], wx * wy * wz);
                }
            }
        }
    };

    // Every sum adds its particles in list order, so the colours do not
    // depend on the threads: each block of the grid is one bucket whose
    // particles, in list order, add to that block only.
    const int32_t bands = blocks.bands;
    SortIntoBuckets(
        pool, count, blocks.Count(),
        [&](int64_t index, auto&& add) {
            const int32_t code = mixLayerOf[size_t(index)];
            const int32_t block = code / 4;
            add(block);
            if (code & 1) {
                add(block + 1);
            }
            if (code & 2) {
                add(block + bands);
                if (code & 1) {
                    add(block + bands + 1);
                }
            }
        },
        mixSlabs);
    ForEachBlock(pool, blocks.Count(), [&](int32_t block) {
        for (int64_t m = mixSlabs.start[size_t(block)]; m < mixSlabs.start[size_t(block) + 1];
             ++m) {
            const size_t index = size_t(mixSlabs.members[size_t(m)]);
            const Particle& particle = particles[index];
            const float r = float(particle.r) / 65535.0f;
            const float g = float(particle.g) / 65535.0f;
            const float b = float(particle.b) / 65535.0f;
            // The particle's layers and rows that lie in this block: the
            // upper one only when the block is the next one on that axis,
            // the lower one only when it is the particle's own.
            const int32_t code = mixLayerOf[index];
            // The block is the particle's own, or the next on y (1 on), z
            // (bands on) or both; with one band a step of 1 is one on z.
            const int32_t step = block - code / 4;
            const bool upperZ = step >= bands;
            const bool upperY = step - (upperZ ? bands : 0) == 1;
            const size_t firstDz = upperZ ? 1 : 0;
            const size_t endDz = upperZ || (code & 2) == 0 ? 2 : 1;
            const size_t firstDy = upperY ? 1 : 0;
            const size_t endDy = upperY || (code & 1) == 0 ? 2 : 1;
            forCorners(index, firstDz, endDz, firstDy, endDy,
                       [&](std::array<float, 4>& cell, float w) {
                           cell[0] += w * r;
                           cell[1] += w * g;
                           cell[2] += w * b;
                           cell[3] += w;
                       });
        }
    });

    auto apply = [&](int32_t begin, int32_t end) {
        for (int32_t index = begin; index < end; ++index) {
            float sums[4] = {0, 0, 0, 0};
            forCorners(size_t(index), 0, 2, 0, 2, [&](const std::array<float, 4>& cell, float w) {
                for (int c = 0; c < 4; ++c) {
                    sums[c] += w * cell[size_t(c)];
                }
            });
            if (!(sums[3] > 1e-6f)) {
                continue;
            }
            Particle& particle = particles[size_t(index)];
            uint16_t* channels[3] = {&particle.r, &particle.g, &particle.b};
            // All four quotients at once: the processor divides them side by side.
            float averages[4];
            for (int c = 0; c < 4; ++c) {
                averages[c] = sums[c] / sums[3];
            }
            for (int c = 0; c < 3; ++c) {
                *channels[c] = MixedChannel(*channels[c], averages[c], strength);
            }
        }
    };
    pool.ParallelFor(count, apply);
}

}  // namespace df
