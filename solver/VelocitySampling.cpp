#include "solver/LiquidSolver.h"

namespace df {

Vec3 LiquidSolver::SampleVelocity(const Vec3& p) const {
    const Vec3 g = Shape().GridCoordinates(p);
    return {SampleStaggered(u, nx + 1, ny, nz, g.x, g.y - 0.5f, g.z - 0.5f),
            SampleStaggered(v, nx, ny + 1, nz, g.x - 0.5f, g.y, g.z - 0.5f),
            SampleStaggered(w, nx, ny, nz + 1, g.x - 0.5f, g.y - 0.5f, g.z)};
}

}  // namespace df
