#include <algorithm>

#include "solver/LiquidSolver.h"
#include "solver/ThreadPool.h"

namespace df {

namespace {

// Face layers (z indices) per band of the parallel splat. A particle's
// stencils span at most three consecutive layers, so it falls in one band or
// two neighbouring ones.
constexpr int32_t kBandLayers = 4;

// Adds one particle's velocity component to those of the eight faces around
// it whose z layer lies in [layerBegin, layerEnd).
void SplatComponent(float* face, float* weight, int32_t dimX, int32_t dimY, int32_t dimZ, float fx,
                    float fy, float fz, float value, int32_t layerBegin, int32_t layerEnd) {
    const StencilAxis x = StencilFor(fx, dimX);
    const StencilAxis y = StencilFor(fy, dimY);
    const StencilAxis z = StencilFor(fz, dimZ);
    const int64_t row = dimX;
    const int64_t slice = row * dimY;
    const int32_t xs[2] = {x.index, x.upper};
    const int32_t ys[2] = {y.index, y.upper};
    const int32_t zs[2] = {z.index, z.upper};
    const float wx[2] = {1.0f - x.fraction, x.fraction};
    const float wy[2] = {1.0f - y.fraction, y.fraction};
    const float wz[2] = {1.0f - z.fraction, z.fraction};
    for (int c = 0; c < 2; ++c) {
        if (zs[c] < layerBegin || zs[c] >= layerEnd) {
            continue;
        }
        for (int b = 0; b < 2; ++b) {
            for (int a = 0; a < 2; ++a) {
                const float s = wx[a] * wy[b] * wz[c];
                const int64_t index = xs[a] + row * ys[b] + slice * zs[c];
                face[index] += s * value;
                weight[index] += s;
            }
        }
    }
}

// The lowest and highest face layer a particle's three stencils touch.
struct LayerSpan {
    int32_t lowest = -1;
    int32_t highest = -1;
};

LayerSpan SpanOf(const GridShape& grid, const Vec3& g) {
    const StencilAxis uv = StencilFor(g.z - 0.5f, grid.nz);
    const StencilAxis w = StencilFor(g.z, grid.nz + 1);
    return {std::min(uv.index, w.index), std::max(uv.upper, w.upper)};
}

void NormaliseFaces(ThreadPool& pool, std::vector<float>& face, const std::vector<float>& weight) {
    auto body = [&](int32_t begin, int32_t end) {
        for (int32_t i = begin; i < end; ++i) {
            face[size_t(i)] =
                weight[size_t(i)] > 1e-6f ? face[size_t(i)] / weight[size_t(i)] : 0.0f;
        }
    };
    pool.ParallelFor(int32_t(face.size()), body);
}

}  // namespace

void LiquidSolver::ParticlesToGrid() {
    for (auto* array : {&u, &v, &w, &uWeight, &vWeight, &wWeight}) {
        std::fill(array->begin(), array->end(), 0.0f);
    }
    ThreadPool& pool = Workers();
    const GridShape grid = Shape();
    const int32_t count = int32_t(particles.size());

    // Every face must sum its contributions in particle list order to give
    // the same bits on every run. Bands of face layers are independent, so
    // each band splats, in list order, the particles that reach it. A
    // position that is not finite belongs to a dying particle and splats
    // nothing; particles outside the grid land on its border faces.
    std::vector<LayerSpan> spans(particles.size());
    auto findSpans = [&](int32_t begin, int32_t end) {
        for (int32_t n = begin; n < end; ++n) {
            const Vec3& p = particles[size_t(n)].position;
            if (IsFinite(p)) {
                spans[size_t(n)] = SpanOf(grid, grid.GridCoordinates(p));
            }
        }
    };
    pool.ParallelFor(count, findSpans);

    const int32_t bands = (nz + 1 + kBandLayers - 1) / kBandLayers;
    std::vector<std::vector<int32_t>> bandParticles(static_cast<size_t>(bands));
    for (int32_t n = 0; n < count; ++n) {
        const LayerSpan span = spans[size_t(n)];
        if (span.lowest < 0) {
            continue;
        }
        const int32_t first = span.lowest / kBandLayers;
        const int32_t last = span.highest / kBandLayers;
        for (int32_t band = first; band <= last; ++band) {
            bandParticles[size_t(band)].push_back(n);
        }
    }

    // Each band counts as 64 loop items, so the pool's chunk rule hands out
    // single bands even when there are fewer than 64 of them.
    constexpr int32_t kItemsPerBand = 64;
    auto splatBands = [&](int32_t begin, int32_t end) {
        const int32_t firstBand = (begin + kItemsPerBand - 1) / kItemsPerBand;
        const int32_t endBand = (end + kItemsPerBand - 1) / kItemsPerBand;
        for (int32_t band = firstBand; band < endBand; ++band) {
            const int32_t layerBegin = band * kBandLayers;
            const int32_t layerEnd = layerBegin + kBandLayers;
            for (int32_t n : bandParticles[size_t(band)]) {
                const Particle& particle = particles[size_t(n)];
                const Vec3 g = grid.GridCoordinates(particle.position);
                const Vec3& velocity = particle.velocity;
                SplatComponent(u.data(), uWeight.data(), nx + 1, ny, nz, g.x, g.y - 0.5f,
                               g.z - 0.5f, velocity.x, layerBegin, layerEnd);
                SplatComponent(v.data(), vWeight.data(), nx, ny + 1, nz, g.x - 0.5f, g.y,
                               g.z - 0.5f, velocity.y, layerBegin, layerEnd);
                SplatComponent(w.data(), wWeight.data(), nx, ny, nz + 1, g.x - 0.5f, g.y - 0.5f,
                               g.z, velocity.z, layerBegin, layerEnd);
            }
        }
    };
    pool.ParallelFor(bands * kItemsPerBand, splatBands);

    NormaliseFaces(pool, u, uWeight);
    NormaliseFaces(pool, v, vWeight);
    NormaliseFaces(pool, w, wWeight);
    uPrev = u;
    vPrev = v;
    wPrev = w;
}

}  // namespace df
