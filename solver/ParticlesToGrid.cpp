#include <algorithm>

#include "solver/LiquidSolver.h"
#include "solver/ThreadPool.h"

namespace df {

namespace {

// Adds one particle's velocity component to the eight faces around it.
void SplatComponent(float* face, float* weight, int32_t dimX, int32_t dimY, int32_t dimZ, float fx,
                    float fy, float fz, float value) {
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
    const GridShape grid = Shape();
    // Serial and in list order: the sums are then the same on every run.
    // Particles outside the grid land on its border faces; a position that
    // is not finite belongs to a dying particle and splats nothing.
    for (const Particle& particle : particles) {
        if (!IsFinite(particle.position)) {
            continue;
        }
        const Vec3 g = grid.GridCoordinates(particle.position);
        const Vec3& velocity = particle.velocity;
        SplatComponent(u.data(), uWeight.data(), nx + 1, ny, nz, g.x, g.y - 0.5f, g.z - 0.5f,
                       velocity.x);
        SplatComponent(v.data(), vWeight.data(), nx, ny + 1, nz, g.x - 0.5f, g.y, g.z - 0.5f,
                       velocity.y);
        SplatComponent(w.data(), wWeight.data(), nx, ny, nz + 1, g.x - 0.5f, g.y - 0.5f, g.z,
                       velocity.z);
    }
    ThreadPool& pool = Workers();
    NormaliseFaces(pool, u, uWeight);
    NormaliseFaces(pool, v, vWeight);
    NormaliseFaces(pool, w, wWeight);
    uPrev = u;
    vPrev = v;
    wPrev = w;
}

}  // namespace df
