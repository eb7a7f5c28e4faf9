#pragma once

// The space whitewater lives in: the domain's walls as whitewater sees them
// (kept a quarter cell inside the domain box and 1.25 cells inside the grid
// at closed sides), the open sides it leaves through, the cells that block
// it, and the speeds and gravity its rules are written in. Emission and
// advection share it.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "solver/CellTypes.h"
#include "solver/GridLookup.h"
#include "solver/LiquidSolver.h"
#include "solver/XorShift.h"

namespace df {

class WhitewaterSpace {
public:
    explicit WhitewaterSpace(const LiquidSolver& solver)
        : grid_(solver.Shape()),
          cellType_(solver.cellType),
          trianglesBinned_(!solver.colliderTris.empty()) {
        const SolverSettings& s = solver.settings;
        closedX_ = s.closedX;
        closedY_ = s.closedY;
        closedBottom_ = s.closedBottom;
        closedTop_ = s.closedTop;
        const float q = 0.25f * grid_.dx;
        const float m = 1.25f * grid_.dx;
        gridTop_ =
            grid_.origin + Vec3(float(grid_.nx), float(grid_.ny), float(grid_.nz)) * grid_.dx;
        lo_.x = std::max((closedX_ ? q : 0.0f) - 0.5f * s.sizeX,
                         grid_.origin.x + (closedX_ ? m : 0.0f));
        hi_.x =
            std::min(0.5f * s.sizeX - (closedX_ ? q : 0.0f), gridTop_.x - (closedX_ ? m : 0.0f));
        lo_.y = std::max((closedY_ ? q : 0.0f) - 0.5f * s.sizeY,
                         grid_.origin.y + (closedY_ ? m : 0.0f));
        hi_.y =
            std::min(0.5f * s.sizeY - (closedY_ ? q : 0.0f), gridTop_.y - (closedY_ ? m : 0.0f));
        lo_.z = std::max(closedBottom_ ? q : 0.0f, grid_.origin.z + (closedBottom_ ? m : 0.0f));
        hi_.z = std::min(s.sizeZ - (closedTop_ ? q : 0.0f), gridTop_.z - (closedTop_ ? m : 0.0f));

        const float scale = 1.0f / std::max(s.unitScale, 1e-5f);
        impactSpeed = 0.75f * scale;
        shearSpeed = 0.85f * scale;
        fastSpeed = 1.2f * scale;
        gravity = s.gravity * scale;
        up = -s.gravityDir;
        gravityVector = s.gravityDir * gravity;
    }

    const GridShape& Grid() const { return grid_; }
    const Vec3& Lo() const { return lo_; }
    const Vec3& Hi() const { return hi_; }
    bool ClosedX() const { return closedX_; }
    bool ClosedY() const { return closedY_; }
    bool ClosedBottom() const { return closedBottom_; }
    bool ClosedTop() const { return closedTop_; }

    // Clamps to the bounds on closed sides only.
    Vec3 Clamp(Vec3 p) const {
        if (closedX_) {
            p.x = ClampAxis(p.x, lo_.x, hi_.x);
        }
        if (closedY_) {
            p.y = ClampAxis(p.y, lo_.y, hi_.y);
        }
        if (closedBottom_ && p.z < lo_.z) {
            p.z = lo_.z;
        }
        if (closedTop_ && p.z > hi_.z) {
            p.z = hi_.z;
        }
        return p;
    }

    // Beyond an open side of the grid. A point that is not finite has left
    // the domain too: nothing downstream may turn it into a cell index.
    bool Outside(const Vec3& p) const {
        if (!IsFinite(p)) {
            return true;
        }
        return (!closedX_ && (p.x < grid_.origin.x || p.x >= gridTop_.x)) ||
               (!closedY_ && (p.y < grid_.origin.y || p.y >= gridTop_.y)) ||
               (!closedBottom_ && p.z < grid_.origin.z) || (!closedTop_ && p.z >= gridTop_.z);
    }

    // Whitewater may not enter the point: beyond a closed side of the grid,
    // in a closed side's boundary cell, or in a solid cell when no collider
    // triangles are binned (with triangles, those resolve the contact).
    // Expects a finite point.
    bool Blocked(const Vec3& p) const {
        const Vec3 g = grid_.GridCoordinates(p);
        const int32_t i = FloorCellOnAxis(g.x, grid_.nx);
        const int32_t j = FloorCellOnAxis(g.y, grid_.ny);
        const int32_t k = FloorCellOnAxis(g.z, grid_.nz);
        const bool outsideX = i < 0 || i >= grid_.nx;
        const bool outsideY = j < 0 || j >= grid_.ny;
        if ((closedX_ && outsideX) || (closedY_ && outsideY) || (closedBottom_ && k < 0) ||
            (closedTop_ && k >= grid_.nz)) {
            return true;
        }
        if (outsideX || outsideY || k < 0 || k >= grid_.nz) {
            return false;
        }
        if ((closedX_ && (i == 0 || i == grid_.nx - 1)) ||
            (closedY_ && (j == 0 || j == grid_.ny - 1)) || (closedBottom_ && k == 0) ||
            (closedTop_ && k == grid_.nz - 1)) {
            return true;
        }
        return !trianglesBinned_ && cellType_[size_t(grid_.Cell(i, j, k))] == kSolidCell;
    }

    // Cell type at a point; air outside the grid.
    uint8_t CellTypeAt(const Vec3& p) const {
        const int64_t cell = CellIndexInside(grid_, p);
        return cell < 0 ? kAirCell : cellType_[size_t(cell)];
    }

    // Speeds in scene units per second and gravity in scene units per s^2.
    float impactSpeed = 0.0f;
    float shearSpeed = 0.0f;
    float fastSpeed = 0.0f;
    float gravity = 0.0f;
    Vec3 up;
    Vec3 gravityVector;

private:
    static float ClampAxis(float v, float lo, float hi) { return v < lo ? lo : std::min(v, hi); }

    GridShape grid_;
    const std::vector<uint8_t>& cellType_;
    bool trianglesBinned_;
    bool closedX_ = false, closedY_ = false, closedBottom_ = false, closedTop_ = false;
    Vec3 gridTop_;
    Vec3 lo_, hi_;
};

}  // namespace df
