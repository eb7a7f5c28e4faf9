// The GPU mesher next to collider triangles: nodes hidden behind a wall,
// vertices snapped and pulled onto it, and no effect from an empty list.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gpu/GpuBackend.h"
#include "platform/cuda/EmulatedDevice.h"
#include "tests/gpu/MesherScenes.h"
#include "tests/surface/MeshChecks.h"

namespace df {
namespace {

constexpr float kDx = 0.5f;
constexpr int32_t kCells = 16;

// A vertical wall across the domain at x = `cells` (cell units).
std::vector<ColliderTri> WallAt(const LiquidSolver& solver, float cells) {
    const float x = solver.origin.x + cells * kDx;
    const float lo = -1.0f, hi = float(kCells) * kDx + 1.0f;
    const Vec3 a(x, solver.origin.y + lo, solver.origin.z + lo);
    const Vec3 b(x, solver.origin.y + hi, solver.origin.z + lo);
    const Vec3 c(x, solver.origin.y + hi, solver.origin.z + hi);
    const Vec3 d(x, solver.origin.y + lo, solver.origin.z + hi);
    ColliderTri first, second;
    first.a = a;
    first.b = b;
    first.c = c;
    second.a = a;
    second.b = c;
    second.c = d;
    return {first, second};
}

FrameData CachedPool(LiquidSolver& solver, float toX) {
    solver.particles.clear();
    testing::FillBlock(solver, 2, 2, 1, int32_t(toX), 14, 7);
    FrameData frame;
    for (const Particle& particle : solver.particles) {
        frame.particlePositions.push_back(particle.position);
    }
    return frame;
}

// Ordinary liquid, and viscous liquid with its film along the wall, its
// band passes and its pass-through behind the wall.
class GpuMesherAgainstAWall : public ::testing::TestWithParam<float> {};

TEST_P(GpuMesherAgainstAWall, LiquidStopsAtTheWallAndStaysClosed) {
    cuda_emulation::ScopedDevice device;
    auto solver = testing::MakeMesherSolver(kCells, kDx, true);
    solver->settings.viscosity = GetParam();
    const float wall = 10.0f;
    FrameData frame = CachedPool(*solver, wall);
    solver->RemeshFrame(frame, WallAt(*solver, wall), frame, true);
    ASSERT_TRUE((**solver->GpuHolder()).collidersPresent);
    test::ExpectClosedAndConsistentlyOriented(frame);
    float largestX = -1e30f;
    for (const Vec3& vertex : frame.vertices) {
        largestX = std::max(largestX, vertex.x);
    }
    const float wallX = solver->origin.x + wall * kDx;
    // Pulled at most the overlap (0.05 dx) behind the wall, never through it.
    EXPECT_LE(largestX, wallX + 0.05f * kDx + 1e-4f);
    EXPECT_GT(largestX, wallX - 0.5f * kDx);  // the liquid reaches the wall
}

INSTANTIATE_TEST_SUITE_P(Viscosity, GpuMesherAgainstAWall, ::testing::Values(0.0f, 1.0f),
                         [](const ::testing::TestParamInfo<float>& info) {
                             return info.param > 0.5f ? std::string("Viscous")
                                                      : std::string("Ordinary");
                         });

TEST(GpuMesherColliders, EmptyTriangleListMeshesAsWithoutColliders) {
    cuda_emulation::ScopedDevice device;
    auto withWall = testing::MakeMesherSolver(kCells, kDx, true);
    auto plain = testing::MakeMesherSolver(kCells, kDx, true);
    FrameData first = CachedPool(*withWall, 10.0f);
    withWall->RemeshFrame(first, WallAt(*withWall, 12.0f), first, true);
    FrameData expected = CachedPool(*plain, 10.0f);
    plain->RemeshFrame(expected, {}, expected, true);
    FrameData frame = CachedPool(*withWall, 10.0f);
    withWall->RemeshFrame(frame, {}, frame, true);
    EXPECT_FALSE((**withWall->GpuHolder()).collidersPresent);
    EXPECT_EQ(testing::TriangleSet(frame), testing::TriangleSet(expected));
}

}  // namespace
}  // namespace df
