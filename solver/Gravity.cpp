#include <algorithm>
#include <cmath>

#include "solver/CellTypes.h"
#include "solver/GridRows.h"
#include "solver/LiquidSolver.h"
#include "solver/ThreadPool.h"

namespace df {

namespace {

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

// One smoothing pass over the interior faces of one face array of
// dimX x dimY x dimZ, reading only `old`. `axis` is the array's own axis,
// whose boundary faces stay as they are.
void SmoothFaces(ThreadPool& pool, std::vector<float>& face, const std::vector<float>& old,
                 int32_t dimX, int32_t dimY, int32_t dimZ, int axis, float alpha) {
    const int64_t row = dimX;
    const int64_t slice = row * dimY;
    ForEachRow(pool, dimY, dimZ, [&](int32_t j, int32_t k) {
        if ((axis == 2 && (k == 0 || k == dimZ - 1)) || (axis == 1 && (j == 0 || j == dimY - 1))) {
            return;
        }
        const int32_t iBegin = axis == 0 ? 1 : 0;
        const int32_t iEnd = axis == 0 ? dimX - 1 : dimX;
        for (int32_t i = iBegin; i < iEnd; ++i) {
            const int64_t at = i + row * j + slice * k;
            float sum = 0.0f;
            int32_t neighbours = 0;
            auto add = [&](bool exists, int64_t offset) {
                if (exists) {
                    sum += old[size_t(at + offset)];
                    ++neighbours;
                }
            };
            add(i > 0, -1);
            add(i + 1 < dimX, 1);
            add(j > 0, -row);
            add(j + 1 < dimY, row);
            add(k > 0, -slice);
            add(k + 1 < dimZ, slice);
            face[size_t(at)] = (old[size_t(at)] + alpha * sum) / (1.0f + alpha * float(neighbours));
        }
    });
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

    // Zero velocity where a face touches a solid cell or closed wall: the
    // face at index f along its own axis lies between cells f - 1 and f, and
    // the grid's boundary faces follow the closed-wall flags. Collider cells
    // keep these zeros; the closed walls then take the liquid's tangential
    // velocity, so liquid beside them is not held back.
    auto solid = [&](int32_t i, int32_t j, int32_t k) {
        return cellType[size_t(CellIndex(i, j, k))] == kSolidCell;
    };
    ForEachRow(pool, ny, nz, [&](int32_t j, int32_t k) {
        for (int32_t i = 0; i <= nx; ++i) {
            const bool low = i == 0 ? settings.closedX : solid(i - 1, j, k);
            const bool high = i == nx ? settings.closedX : solid(i, j, k);
            if (low || high) {
                u[size_t(UIndex(i, j, k))] = 0.0f;
            }
        }
    });
    ForEachRow(pool, ny + 1, nz, [&](int32_t j, int32_t k) {
        for (int32_t i = 0; i < nx; ++i) {
            const bool low = j == 0 ? settings.closedY : solid(i, j - 1, k);
            const bool high = j == ny ? settings.closedY : solid(i, j, k);
            if (low || high) {
                v[size_t(VIndex(i, j, k))] = 0.0f;
            }
        }
    });
    ForEachRow(pool, ny, nz + 1, [&](int32_t j, int32_t k) {
        for (int32_t i = 0; i < nx; ++i) {
            const bool low = k == 0 ? settings.closedBottom : solid(i, j, k - 1);
            const bool high = k == nz ? settings.closedTop : solid(i, j, k);
            if (low || high) {
                w[size_t(WIndex(i, j, k))] = 0.0f;
            }
        }
    });
    CarryVelocityIntoWalls();
}

}  // namespace df
