#include <algorithm>
#include <cmath>

#include "solver/LiquidSolver.h"
#include "solver/ThreadPool.h"

namespace df {

namespace {

constexpr uint8_t kSolid = 2;

void AddToWeightedFaces(ThreadPool& pool, std::vector<float>& face,
                        const std::vector<float>& weight, float increment) {
    if (!(std::fabs(increment) > 1e-8f)) {
        return;
    }
    auto body = [&](int32_t begin, int32_t end) {
        for (int32_t i = begin; i < end; ++i) {
            if (weight[size_t(i)] > 1e-6f) {
                face[size_t(i)] += increment;
            }
        }
    };
    pool.ParallelFor(int32_t(face.size()), body);
}

// One implicit-looking smoothing pass over the interior faces of one face
// array of dimX x dimY x dimZ, reading only `old`. `axis` is the array's own
// axis, whose boundary faces stay as they are.
void SmoothFaces(ThreadPool& pool, std::vector<float>& face, const std::vector<float>& old,
                 int32_t dimX, int32_t dimY, int32_t dimZ, int axis, float alpha) {
    const int64_t row = dimX;
    const int64_t slice = row * dimY;
    auto body = [&](int32_t kBegin, int32_t kEnd) {
        for (int32_t k = kBegin; k < kEnd; ++k) {
            if (axis == 2 && (k == 0 || k == dimZ - 1)) {
                continue;
            }
            for (int32_t j = 0; j < dimY; ++j) {
                if (axis == 1 && (j == 0 || j == dimY - 1)) {
                    continue;
                }
                const int32_t iBegin = axis == 0 ? 1 : 0;
                const int32_t iEnd = axis == 0 ? dimX - 1 : dimX;
                for (int32_t i = iBegin; i < iEnd; ++i) {
                    const int64_t at = i + row * j + slice * k;
                    float sum = 0.0f;
                    int32_t neighbours = 0;
                    if (i > 0) {
                        sum += old[size_t(at - 1)];
                        ++neighbours;
                    }
                    if (i + 1 < dimX) {
                        sum += old[size_t(at + 1)];
                        ++neighbours;
                    }
                    if (j > 0) {
                        sum += old[size_t(at - row)];
                        ++neighbours;
                    }
                    if (j + 1 < dimY) {
                        sum += old[size_t(at + row)];
                        ++neighbours;
                    }
                    if (k > 0) {
                        sum += old[size_t(at - slice)];
                        ++neighbours;
                    }
                    if (k + 1 < dimZ) {
                        sum += old[size_t(at + slice)];
                        ++neighbours;
                    }
                    face[size_t(at)] =
                        (old[size_t(at)] + alpha * sum) / (1.0f + alpha * float(neighbours));
                }
            }
        }
    };
    pool.ParallelFor(dimZ, body);
}

}  // namespace

void LiquidSolver::AddGravity(float dt) {
    ThreadPool& pool = Workers();
    const float gravityScene = settings.gravity / std::max(settings.unitScale, 1e-5f);
    const Vec3& direction = settings.gravityDir;
    AddToWeightedFaces(pool, u, uWeight, gravityScene * direction.x * dt);
    AddToWeightedFaces(pool, v, vWeight, gravityScene * direction.y * dt);
    AddToWeightedFaces(pool, w, wWeight, gravityScene * direction.z * dt);

    if (settings.viscosity > 1e-5f) {
        const float alpha = std::clamp(settings.viscosity, 0.0f, 50.0f) * dt * 15.0f;
        std::vector<float> oldU, oldV, oldW;
        for (int pass = 0; pass < 2; ++pass) {
            oldU = u;
            oldV = v;
            oldW = w;
            SmoothFaces(pool, u, oldU, nx + 1, ny, nz, 0, alpha);
            SmoothFaces(pool, v, oldV, nx, ny + 1, nz, 1, alpha);
            SmoothFaces(pool, w, oldW, nx, ny, nz + 1, 2, alpha);
        }
    }

    // Zero normal velocity where a face touches a solid cell or closed wall.
    auto solid = [&](int32_t i, int32_t j, int32_t k) {
        return cellType[size_t(CellIndex(i, j, k))] == kSolid;
    };
    const bool closedX = settings.closedX;
    const bool closedY = settings.closedY;
    auto body = [&](int32_t kBegin, int32_t kEnd) {
        for (int32_t k = kBegin; k < kEnd; ++k) {
            for (int32_t j = 0; j < ny; ++j) {
                for (int32_t i = 0; i <= nx; ++i) {
                    const bool leftBlocked = i == 0 ? closedX : solid(i - 1, j, k);
                    const bool rightBlocked = i == nx ? closedX : solid(i, j, k);
                    if (leftBlocked || rightBlocked) {
                        u[size_t(UIndex(i, j, k))] = 0.0f;
                    }
                }
            }
            for (int32_t j = 0; j <= ny; ++j) {
                for (int32_t i = 0; i < nx; ++i) {
                    const bool lowBlocked = j == 0 ? closedY : solid(i, j - 1, k);
                    const bool highBlocked = j == ny ? closedY : solid(i, j, k);
                    if (lowBlocked || highBlocked) {
                        v[size_t(VIndex(i, j, k))] = 0.0f;
                    }
                }
            }
            // Slice k owns the w faces below it; the last slice also the top layer.
            const int32_t layers = k == nz - 1 ? 2 : 1;
            for (int32_t layer = 0; layer < layers; ++layer) {
                const int32_t kf = k + layer;
                for (int32_t j = 0; j < ny; ++j) {
                    for (int32_t i = 0; i < nx; ++i) {
                        const bool lowBlocked =
                            kf == 0 ? settings.closedBottom : solid(i, j, kf - 1);
                        const bool highBlocked = kf == nz ? settings.closedTop : solid(i, j, kf);
                        if (lowBlocked || highBlocked) {
                            w[size_t(WIndex(i, j, kf))] = 0.0f;
                        }
                    }
                }
            }
        }
    };
    pool.ParallelFor(nz, body);
}

}  // namespace df
