#include <algorithm>
#include <cmath>

#include "solver/CellTypes.h"
#include "solver/FaceDiffusion.h"
#include "solver/GridRows.h"
#include "solver/LiquidSolver.h"
#include "solver/SolidCellVelocity.h"
#include "solver/SolidFaces.h"
#include "solver/ThreadPool.h"

namespace df {

namespace {

// A gravity increment for one face array, added only to faces that received
// particle weight; none when it is too small to matter.
struct FaceIncrement {
    float value = 0.0f;
    bool on = false;

    explicit FaceIncrement(float increment) : value(increment), on(std::fabs(increment) > 1e-8f) {}
    FaceIncrement() = default;
};

struct FaceIncrements {
    FaceIncrement u, v, w;
};

// Gravity on a run of faces (a row, or a stretch of the array) that received
// particle weight. The increment is copied out first: a store to a face may
// not be read as a change to it, so the loop needs no reload and can be
// vectorised.
void AddToRow(float* face, const float* weight, const FaceIncrement& increment, int32_t n) {
    if (!increment.on) {
        return;
    }
    const float value = increment.value;
    for (int32_t i = 0; i < n; ++i) {
        face[i] = weight[i] > 1e-6f ? face[i] + value : face[i];
    }
}

void AddToWeightedFaces(ThreadPool& pool, std::vector<float>& face,
                        const std::vector<float>& weight, const FaceIncrement& increment) {
    if (!increment.on) {
        return;
    }
    auto body = [&](int32_t begin, int32_t end) {
        AddToRow(face.data() + begin, weight.data() + begin, increment, end - begin);
    };
    pool.ParallelFor(int32_t(face.size()), body);
}

// to = from, the copy split over the pool; `to` keeps its storage from call
// to call, so a substep neither allocates nor copies on one thread.
void CopyOnPool(ThreadPool& pool, const std::vector<float>& from, std::vector<float>& to) {
    if (to.size() != from.size()) {
        to.resize(from.size());
    }
    auto body = [&](int32_t begin, int32_t end) {
        std::copy(from.begin() + begin, from.begin() + end, to.begin() + begin);
    };
    pool.ParallelFor(int32_t(from.size()), body);
}

// One smoothing pass over the interior faces of one face array of
// dimX x dimY x dimZ, reading only `old`. `axis` is the array's own axis,
// whose boundary faces stay as they are.
void SmoothFaces(ThreadPool& pool, std::vector<float>& face, const std::vector<float>& old,
                 int32_t dimX, int32_t dimY, int32_t dimZ, int axis, float alpha) {
    const int64_t row = dimX;
    const int64_t slice = row * dimY;
    ForEachRow(pool, dimY, dimZ, [&](int32_t j, int32_t k) {
        // A row of u faces runs along its own axis and keeps its two end
        // faces; a row of v or w faces lies on its axis' boundary whole.
        if (axis != 0 && OnOwnAxisBoundary(axis, 0, j, k, dimX, dimY, dimZ)) {
            return;
        }
        const int32_t iBegin = axis == 0 ? 1 : 0;
        const int32_t iEnd = axis == 0 ? dimX - 1 : dimX;
        for (int32_t i = iBegin; i < iEnd; ++i) {
            face[size_t(i + row * j + slice * k)] =
                DiffusedFace(old.data(), dimX, dimY, dimZ, i, j, k, alpha);
        }
    });
}

// The faces of one row between the cell rows `low` and `high`, both inside
// the grid: between two solids they stop, beside one solid they hold the
// liquid back from moving into it, relative to the solid's velocity along
// the row's axis, velocityOf(i, solid cell on the high side).
template <class SolidVelocity>
void HoldBetweenRows(float* face, const uint8_t* low, const uint8_t* high, int32_t n,
                     SolidVelocity velocityOf) {
    for (int32_t i = 0; i < n; ++i) {
        const bool lowSolid = low[i] == kSolidCell;
        const bool highSolid = high[i] == kSolidCell;
        const float held = HeldFace(face[i], velocityOf(i, highSolid), highSolid);
        face[i] = lowSolid && highSolid ? 0.0f : (lowSolid || highSolid ? held : face[i]);
    }
}

// The faces of one row beside solid cells on the row's axis: between two
// solids and toward a closed wall they stop, beside one solid they hold the
// liquid back from moving into it. A null neighbour row lies beyond the
// grid, closed or not as its wall flag says; beyond an open side no liquid
// meets the solid, and the face stops. `lowCell` and `highCell` are the
// first cells of the two rows, `axis` the faces' axis.
void HoldBesideSolids(float* face, const uint8_t* low, const uint8_t* high, bool lowWall,
                      bool highWall, int32_t n, const SolidCellVelocities& solids, int64_t lowCell,
                      int64_t highCell, int32_t axis) {
    if ((!low && lowWall) || (!high && highWall)) {
        std::fill(face, face + n, 0.0f);
        return;
    }
    if (low && high) {
        if (solids.triangle == nullptr) {
            HoldBetweenRows(face, low, high, n, [](int32_t, bool) { return 0.0f; });
        } else {
            HoldBetweenRows(face, low, high, n, [&](int32_t i, bool highSolid) {
                return solids.Along((highSolid ? highCell : lowCell) + i, axis);
            });
        }
        return;
    }
    const uint8_t* types = low ? low : high;
    for (int32_t i = 0; i < n; ++i) {
        face[i] = types[i] == kSolidCell ? 0.0f : face[i];
    }
}

void AddAndHoldFaces(ThreadPool& pool, LiquidSolver& s, const FaceIncrements& increments) {
    // One walk over rows (j, k) of the grid one larger on y and z: row (j, k)
    // owns the u, v and w faces of that row, so every face is written by one
    // row only and each cell row's types are read from cache by the faces
    // around them instead of once per face array.
    const int32_t nx = s.nx;
    const size_t cellRow = size_t(nx);
    const size_t cellSlice = cellRow * size_t(s.ny);
    const bool closedX = s.settings.closedX;
    const bool closedY = s.settings.closedY;
    const SolidCellVelocities solids = s.SolidVelocities();
    ForEachRow(pool, s.ny + 1, s.nz + 1, [&](int32_t j, int32_t k) {
        const bool inY = j < s.ny;
        const bool inZ = k < s.nz;
        // Types of this row's cells and of the rows below on y and on z,
        // null where the row lies beyond the grid.
        const uint8_t* here =
            inY && inZ ? s.cellType.data() + size_t(j) * cellRow + size_t(k) * cellSlice : nullptr;
        const uint8_t* belowY =
            j > 0 && inZ ? s.cellType.data() + size_t(j - 1) * cellRow + size_t(k) * cellSlice
                         : nullptr;
        const uint8_t* belowZ =
            inY && k > 0 ? s.cellType.data() + size_t(j) * cellRow + size_t(k - 1) * cellSlice
                         : nullptr;
        // The first cell of this row, where the rows below on y and z end.
        const int64_t first = int64_t(j) * int64_t(cellRow) + int64_t(k) * int64_t(cellSlice);
        if (here) {
            // Face i lies between cells i - 1 and i; the end faces are the x walls.
            float* face = s.u.data() + s.UIndex(0, j, k);
            AddToRow(face, s.uWeight.data() + s.UIndex(0, j, k), increments.u, nx + 1);
            HoldBesideSolids(face + 1, here, here + 1, false, false, nx - 1, solids, first,
                             first + 1, 0);
            if (closedX || here[0] == kSolidCell) {
                face[0] = 0.0f;
            }
            if (closedX || here[nx - 1] == kSolidCell) {
                face[nx] = 0.0f;
            }
        }
        if (inZ) {
            float* face = s.v.data() + s.VIndex(0, j, k);
            AddToRow(face, s.vWeight.data() + s.VIndex(0, j, k), increments.v, nx);
            HoldBesideSolids(face, belowY, here, closedY, closedY, nx, solids,
                             first - int64_t(cellRow), first, 1);
        }
        if (inY) {
            float* face = s.w.data() + s.WIndex(0, j, k);
            AddToRow(face, s.wWeight.data() + s.WIndex(0, j, k), increments.w, nx);
            HoldBesideSolids(face, belowZ, here, s.settings.closedBottom, s.settings.closedTop, nx,
                             solids, first - int64_t(cellSlice), first, 2);
        }
    });
}

}  // namespace

void LiquidSolver::AddGravity(float dt) {
    ThreadPool& pool = Workers();
    const float gravityScene = settings.gravity / std::max(settings.unitScale, 1e-5f);
    const Vec3& direction = settings.gravityDir;
    const FaceIncrements gravity{FaceIncrement(gravityScene * direction.x * dt),
                                 FaceIncrement(gravityScene * direction.y * dt),
                                 FaceIncrement(gravityScene * direction.z * dt)};
    // Without smoothing, gravity joins the holding pass below: a face's
    // increment comes before its hold either way.
    FaceIncrements fused = gravity;
    if (settings.viscosity > 1e-5f) {
        fused = FaceIncrements{};
        AddToWeightedFaces(pool, u, uWeight, gravity.u);
        AddToWeightedFaces(pool, v, vWeight, gravity.v);
        AddToWeightedFaces(pool, w, wWeight, gravity.w);
        const float alpha = std::clamp(settings.viscosity, 0.0f, 50.0f) * dt * 15.0f;
        for (int pass = 0; pass < 2; ++pass) {
            CopyOnPool(pool, u, smoothU);
            CopyOnPool(pool, v, smoothV);
            CopyOnPool(pool, w, smoothW);
            SmoothFaces(pool, u, smoothU, nx + 1, ny, nz, 0, alpha);
            SmoothFaces(pool, v, smoothV, nx, ny + 1, nz, 1, alpha);
            SmoothFaces(pool, w, smoothW, nx, ny, nz + 1, 2, alpha);
        }
    }

    // Hold the liquid back where a face touches a solid cell or closed wall:
    // the face at index f along its own axis lies between cells f - 1 and f,
    // and the grid's boundary faces follow the closed-wall flags. The closed
    // walls then take the liquid's tangential velocity, so liquid beside them
    // is not held back along them.
    AddAndHoldFaces(pool, *this, fused);
    CarryVelocityIntoWalls();
}

}  // namespace df
