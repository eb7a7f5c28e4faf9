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
#include "solver/ScratchLists.h"
#include "solver/ThreadPool.h"

namespace df {

namespace {

// The splat's buckets are slabs of this many z layers of the mixing grid: a
// particle adds to two consecutive layers, so most fall in one slab.
constexpr int32_t kSlabLayers = 2;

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

    // The mixing runs after the substeps, when the splat's and the pressure
    // solve's lists as long as the particles are free until the next substep
    // finds them afresh: it borrows them instead of keeping lists of its own
    // beside them.
    splatCoordinatesFromSolids = false;
    splatCoordinatesForTransferBack = false;
    std::vector<Vec3>& mixWeights = splatCoordinates;
    std::vector<int32_t>& mixCells = splatSpans;
    std::vector<int32_t>& mixLayerOf = pressureSurfaceParticles.picked;
    OrderedBuckets& mixSlabs = splatTiles;
    ResizeForOverwrite(mixCells, particles.size());
    ResizeForOverwrite(mixWeights, particles.size());
    ResizeForOverwrite(mixLayerOf, particles.size());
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
                int32_t(size_t(i) + strideY * size_t(j) + strideZ * size_t(k));
            mixLayerOf[size_t(index)] = k;
        }
    };
    pool.ParallelFor(count, locate);

    // Calls visit(cell, weight) for the cells around particle `index` in the
    // layers [firstDz, endDz) of its two (0 below, 1 above).
    auto forCorners = [&](size_t index, size_t firstDz, size_t endDz, auto&& visit) {
        const Vec3& t = mixWeights[index];
        const size_t base = size_t(mixCells[index]);
        for (size_t dz = firstDz; dz < endDz; ++dz) {
            const float wz = dz ? t.z : 1.0f - t.z;
            for (size_t dy = 0; dy < 2; ++dy) {
                const float wy = dy ? t.y : 1.0f - t.y;
                for (size_t dxi = 0; dxi < 2; ++dxi) {
                    const float wx = dxi ? t.x : 1.0f - t.x;
                    visit(cells[base + dxi + strideY * dy + strideZ * dz], wx * wy * wz);
                }
            }
        }
    };

    // Every sum adds its particles in list order, so the colours do not
    // depend on the threads: each slab of z layers of the grid is one bucket
    // whose particles, in list order, add to that slab only.
    const int32_t slabs = (hz + kSlabLayers - 1) / kSlabLayers;
    SortIntoBuckets(
        pool, count, slabs,
        [&](int64_t index, auto&& add) {
            const int32_t layer = mixLayerOf[size_t(index)];
            add(layer / kSlabLayers);
            if ((layer + 1) / kSlabLayers != layer / kSlabLayers) {
                add((layer + 1) / kSlabLayers);
            }
        },
        mixSlabs);
    ForEachBlock(pool, slabs, [&](int32_t slab) {
        const int32_t slabBegin = slab * kSlabLayers;
        for (int64_t m = mixSlabs.start[size_t(slab)]; m < mixSlabs.start[size_t(slab) + 1]; ++m) {
            const size_t index = size_t(mixSlabs.members[size_t(m)]);
            const Particle& particle = particles[index];
            const float r = float(particle.r) / 65535.0f;
            const float g = float(particle.g) / 65535.0f;
            const float b = float(particle.b) / 65535.0f;
            // The particle's two layers that lie in this slab.
            const int32_t layer = mixLayerOf[index];
            const size_t firstDz = size_t(std::max(slabBegin - layer, 0));
            const size_t endDz = size_t(std::min(slabBegin + kSlabLayers - layer, 2));
            forCorners(index, firstDz, endDz, [&](std::array<float, 4>& cell, float w) {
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
            forCorners(size_t(index), 0, 2, [&](const std::array<float, 4>& cell, float w) {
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
