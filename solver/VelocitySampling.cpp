/*
 * Interpolates the face velocities at p, converted to grid coordinates first.
 */
#include "solver/LiquidSolver.h"

namespace df {

Vec3 LiquidSolver::SampleVelocity(const Vec3& p) const {
    return FaceStencils(nx, ny, nz, Shape().GridCoordinates(p)).Sample(u, v, w);
}

}  // namespace df
