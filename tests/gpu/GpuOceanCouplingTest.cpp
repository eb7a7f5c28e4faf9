/*
 * Runs the ocean coupling kernels on an emulated CUDA device and checks the results read back from
 * it. The fixture builds a small grid and a flat ocean. A grid test then uploads known arrays,
 * launches one kernel against the shared placement, downloads the arrays and compares them with
 * values worked out on the host. The collider test needs no device, because it calls the inside
 * test directly on host triangles. Kernels that work on a stream are followed by a synchronize
 * before their output is judged.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gpu/DeviceArrays.h"
#include "gpu/GpuBackend.h"
#include "gpu/OceanCoupling.h"
#include "platform/cuda/EmulatedDevice.h"
#include "solver/CellTypes.h"
#include "tests/gpu/DeviceCopies.h"
#include "tests/gpu/FlatOcean.h"

namespace df {
namespace {

using cuda_emulation::ScopedDevice;
using testing::Download;
using testing::FlatOcean;
using testing::Upload;

// No two sizes are equal, so a swapped stride in an index formula addresses a different cell
// instead of passing unnoticed.
constexpr int32_t kNx = 12;
constexpr int32_t kNy = 10;
constexpr int32_t kNz = 8;

// A 12 x 10 x 8 grid of unit cells from the origin, under a flat ocean at
// z = 5 flowing at 0.5 m/s along x (50 scene units/s at 1 cm per unit).
class GpuOceanCoupling : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(CreateGpuBackend(&backend_, kNx, kNy, kNz, 1.0f, Vec3()));
        placement_.view = ocean_.View(0.01f);
        placement_.level = 5.0f;
        // With the level at 5, a depth of 2 cells puts the sponge's floor at 5 - 2.5 = 2.5 and
        // lets the deep fluid reach cell centres up to z = 4. Several expected values below rest
        // on these settings.
        placement_.depthCells = 2;
        placement_.bandCells = 3;
    }
    void TearDown() override {
        // Queued kernels may still use the backend's arrays, so the device has to finish before
        // they are destroyed.
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        DestroyGpuBackend(&backend_);
    }

    // Declared first, so the device exists before SetUp creates the backend and outlives the
    // backend that TearDown destroys.
    ScopedDevice device_;
    GpuBackend* backend_ = nullptr;
    FlatOcean ocean_{0.5f};
    OceanPlacement placement_;
};

// The twelve triangles of the box [lo, hi].
std::vector<ColliderTri> Box(Vec3 lo, Vec3 hi) {
    // Bit 0 of a corner's index picks hi.x over lo.x, bit 1 does the same for y and bit 2 for z.
    // Corner 5 is therefore (hi.x, lo.y, hi.z).
    const Vec3 c[8] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {lo.x, hi.y, lo.z},
                       {hi.x, hi.y, lo.z}, {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z},
                       {lo.x, hi.y, hi.z}, {hi.x, hi.y, hi.z}};
    // Each side is two triangles that share a diagonal. The winding is not outward throughout: the
    // bottom {0, 1, 3} and the top {4, 5, 7} both face +z, so a test fed with this box must not
    // depend on orientation.
    const int faces[12][3] = {{0, 1, 3}, {0, 3, 2}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                              {2, 3, 7}, {2, 7, 6}, {0, 2, 6}, {0, 6, 4}, {1, 3, 7}, {1, 7, 5}};
    std::vector<ColliderTri> triangles;
    for (const auto& f : faces) {
        triangles.push_back(ColliderTri{c[f[0]], c[f[1]], c[f[2]], Vec3()});
    }
    return triangles;
}

TEST(OceanColliderTest, APointInsideAClosedHullIsInsideUpTo8192Triangles) {
    std::vector<ColliderTri> hull = Box(Vec3(2, 2, 2), Vec3(6, 6, 6));
    OceanColliders colliders;
    colliders.triangleCount = int32_t(hull.size());
    colliders.triangles = hull.data();
    // The bounds stand 0.25 off the hull on each side. That leaves room for a point such as z =
    // 6.1, which is inside the bounds but above the lid at 6, so only the triangles can reject it.
    colliders.boxMin = Vec3(1.75f, 1.75f, 1.75f);
    colliders.boxMax = Vec3(6.25f, 6.25f, 6.25f);
    EXPECT_TRUE(InsideOceanColliders(colliders, Vec3(4, 4, 4), 1.0f));
    EXPECT_FALSE(InsideOceanColliders(colliders, Vec3(4, 4, 6.1f), 1.0f)) << "above the lid";
    EXPECT_FALSE(InsideOceanColliders(colliders, Vec3(7, 4, 4), 1.0f)) << "outside the box";

    // Far-away triangles change no count, only the size of the list.
    hull.resize(kOceanColliderTriangleLimit,
                ColliderTri{{50, 50, 0}, {51, 50, 0}, {50, 51, 0}, {}});
    // Growing the vector may move its storage, so the pointer is taken again along with the count.
    colliders.triangles = hull.data();
    colliders.triangleCount = int32_t(hull.size());
    EXPECT_TRUE(InsideOceanColliders(colliders, Vec3(4, 4, 4), 1.0f));
    // One triangle past the limit turns the answer to false even for a point that was inside a
    // moment ago: an oversized list counts as holding nothing.
    hull.push_back(hull.back());
    colliders.triangles = hull.data();
    colliders.triangleCount = int32_t(hull.size());
    EXPECT_FALSE(InsideOceanColliders(colliders, Vec3(4, 4, 4), 1.0f)) << "too many to test";
}

TEST_F(GpuOceanCoupling, ABoundaryLeavesTheTwoOutermostFacePlanesOfEachSide) {
    GpuBackend& b = *backend_;
    // Starting from 1 everywhere makes an untouched face easy to tell from a driven one, which
    // ends near 15.7.
    Upload(b.u, std::vector<float>(b.uCount, 1.0f));
    Upload(b.v, std::vector<float>(b.vCount, 1.0f));
    Upload(b.w, std::vector<float>(b.wCount, 1.0f));
    ASSERT_TRUE(LaunchApplyOceanBoundaries(b, placement_));
    const std::vector<float> u = Download(b.u, b.uCount);
    const std::vector<float> v = Download(b.v, b.vCount);
    const std::vector<float> w = Download(b.w, b.wCount);
    for (int32_t k = 0; k < kNz; ++k) {
        for (int32_t j = 0; j < kNy; ++j) {
            for (int32_t i = 0; i <= kNx; ++i) {
                const float z = float(k) + 0.5f;
                // On the x sides the driven planes are i = 2 and i = 10; planes 0, 1, 11 and 12
                // keep their value. In height, k = 2 to 5 qualify, since the centre of k = 5 lies
                // at 5.5, just on the limit of half a cell above the level.
                const bool driven = (i == 2 || i == kNx - 2) && j >= 1 && j <= kNy - 2 && k >= 2 &&
                                    k <= kNz - 2 && z <= 5.5f;
                // The flow fades with depth measured in metres, hence the factor 0.01. At k = 2
                // the centre is 2.5 below the level, giving 50 x exp(-0.00375) = 49.81 and an
                // expected face value of about 15.64.
                const float ocean = 50.0f * std::exp(-0.15f * std::max(0.0f, 5.0f - z) * 0.01f);
                const float expected = driven ? 0.7f + 0.3f * ocean : 1.0f;
                // A row of u holds kNx + 1 faces, one more than it has cells.
                EXPECT_NEAR(u[size_t((k * kNy + j) * (kNx + 1) + i)], expected, 1e-3f)
                    << i << " " << j << " " << k;
            }
        }
    }
    for (const float value : w) {
        ASSERT_EQ(value, 1.0f) << "w is not driven";
    }
    // The ocean has no y flow: driven v faces keep 70 %.
    EXPECT_FLOAT_EQ(v[size_t((3 * (kNy + 1) + 2) * kNx + 5)], 0.7f);
    // Same column and height (i = 5, k = 3) but on plane j = 1, one step outside the driven plane
    // j = 2.
    EXPECT_FLOAT_EQ(v[size_t((3 * (kNy + 1) + 1) * kNx + 5)], 1.0f);
}

TEST_F(GpuOceanCoupling, DeepFluidSkipsClosedWallsAndSolidCells) {
    GpuBackend& b = *backend_;
    std::vector<uint8_t> types(b.cellCount, kAirCell);
    // Cell (4, 4, 1) is deep enough to be filled, so it stays solid only if the kernel respects
    // the existing type.
    const size_t solid = size_t((1 * kNy + 4) * kNx + 4);
    types[solid] = kSolidCell;
    Upload(b.cellType, types);
    Upload(b.cellOcc, std::vector<uint32_t>(b.cellCount, 0));
    ASSERT_TRUE(
        LaunchMarkOceanDeepFluid(b, true, false, true, false, placement_, OceanColliders{}));
    const std::vector<uint8_t> marked = Download(b.cellType, b.cellCount);
    const std::vector<uint32_t> occupancy = Download(b.cellOcc, b.cellCount);
    for (int32_t k = 0; k < kNz; ++k) {
        for (int32_t j = 0; j < kNy; ++j) {
            for (int32_t i = 0; i < kNx; ++i) {
                const size_t cell = size_t((k * kNy + j) * kNx + i);
                // Deep: the centre at most (depth cells - 1) cells under the surface.
                const bool deep = float(k) + 0.5f <= 5.0f - 1.0f;
                // The x sides and the floor count as closed here, while the y sides are open.
                // Cells at j = 0 and j = 9 are therefore filled, and the fluid spans k = 1 to 3.
                const bool wall = i == 0 || i == kNx - 1 || k == 0;
                const uint8_t expected =
                    cell == solid ? kSolidCell : (deep && !wall ? kFluidCell : kAirCell);
                EXPECT_EQ(marked[cell], expected) << i << " " << j << " " << k;
                // A cell turned to fluid also gets an occupancy of 8; the solid cell and the air
                // cells stay at 0.
                EXPECT_EQ(occupancy[cell], expected == kFluidCell ? 8u : 0u);
            }
        }
    }
}

TEST_F(GpuOceanCoupling, AParticleExactlyOnAShiftLimitStaysAlive) {
    GpuBackend& b = *backend_;
    std::vector<Particle> particles(3);
    particles[0].position = Vec3(2.0f, 5.0f, 3.0f);   // lands on x min
    particles[1].position = Vec3(1.5f, 5.0f, 3.0f);   // lands before it
    particles[2].position = Vec3(11.0f, 5.0f, 3.0f);  // lands inside
    testing::UploadParticles(b, particles);
    int32_t* counter = nullptr;
    ASSERT_TRUE(AllocateDeviceArray(counter, 1));
    Upload(counter, std::vector<int32_t>{0});
    // The shift of 1 is subtracted from x, so the three particles land on 1, 0.5 and 10. Only 0.5
    // falls below the minimum of 1; landing exactly on it is allowed.
    const ScrollLimits limits{1.0f, 11.0f, 1.0f, 9.0f};
    ASSERT_TRUE(LaunchShiftOceanParticles(b.stream, 3, b.particles, 1.0f, 0.0f, limits, counter));
    ASSERT_EQ(cudaStreamSynchronize(b.stream), cudaSuccess);
    const std::vector<Particle> moved = Download(b.particles, 3);
    EXPECT_EQ(moved[0].position.x, 1.0f);
    EXPECT_TRUE(std::isnan(moved[1].position.x));
    EXPECT_EQ(moved[2].position.x, 10.0f);
    // Removal is marked by a NaN x position rather than by compacting the array, so the counter is
    // what reports how many particles died.
    EXPECT_EQ(Download(counter, 1)[0], 1);
    FreeDeviceArray(counter);
}

TEST_F(GpuOceanCoupling, TheSpongeRemovesParticlesInsideAHullAndLiftsThoseUnderTheFloor) {
    GpuBackend& b = *backend_;
    const std::vector<ColliderTri> hull = Box(Vec3(5, 4, 3), Vec3(7, 6, 6));
    ColliderTri* triangles = nullptr;
    ASSERT_TRUE(AllocateDeviceArray(triangles, hull.size()));
    Upload(triangles, hull);
    OceanColliders colliders;
    colliders.triangleCount = int32_t(hull.size());
    colliders.triangles = triangles;
    // The bounds again leave 0.25 around the hull, and the second particle at z = 1 lies outside
    // them.
    colliders.boxMin = Vec3(4.75f, 3.75f, 2.75f);
    colliders.boxMax = Vec3(7.25f, 6.25f, 6.25f);
    std::vector<Particle> particles(2);
    particles[0].position = Vec3(6.0f, 5.0f, 4.0f);  // in the hull
    particles[1].position = Vec3(6.0f, 1.5f, 1.0f);  // under the floor, in the side band
    testing::UploadParticles(b, particles);
    int32_t* counter = nullptr;
    ASSERT_TRUE(AllocateDeviceArray(counter, 1));
    Upload(counter, std::vector<int32_t>{0});
    ASSERT_TRUE(LaunchApplyOceanSponge(b, 0.01f, placement_, colliders, counter));
    ASSERT_EQ(cudaStreamSynchronize(b.stream), cudaSuccess);
    const std::vector<Particle> after = Download(b.particles, 2);
    EXPECT_TRUE(std::isnan(after[0].position.x));
    // Only the particle in the hull is counted; the lifted one stays alive.
    EXPECT_EQ(Download(counter, 1)[0], 1);
    EXPECT_FLOAT_EQ(after[1].position.z, 5.0f - 2.5f) << "the floor (depth + 0.5) cells down";
    EXPECT_GT(after[1].velocity.x, 0.0f) << "pulled toward the ocean's flow";
    FreeDeviceArray(counter);
    FreeDeviceArray(triangles);
}

TEST_F(GpuOceanCoupling, TheSkirtPutsVerticesNearASideOntoTheSurface) {
    GpuBackend& b = *backend_;
    const std::vector<Vec3> vertices = {{1.5f, 5.0f, 2.0f},   // within 2 cells of x = 0
                                        {6.0f, 8.5f, 7.0f},   // within 2 cells of y = 10
                                        {6.0f, 5.0f, 2.0f}};  // 5 cells in: partly
    Vec3* positions = nullptr;
    ASSERT_TRUE(AllocateDeviceArray(positions, vertices.size()));
    Upload(positions, vertices);
    // The third vertex is 5 cells from the nearest side, so t = 0.25 and the weight is 0.0625 x
    // 2.5 = 0.15625. It rises from 2 toward the level at 5 by 0.46875. The second vertex starts
    // above the level, which shows that the blend also pulls downward.
    ASSERT_TRUE(LaunchBlendOceanSkirt(b.stream, 3, kNx, kNy, 1.0f, Vec3(), placement_, 4, positions,
                                      nullptr, nullptr));
    ASSERT_EQ(cudaStreamSynchronize(b.stream), cudaSuccess);
    const std::vector<Vec3> blended = Download(positions, 3);
    EXPECT_FLOAT_EQ(blended[0].z, 5.0f);
    EXPECT_FLOAT_EQ(blended[1].z, 5.0f);
    // The skirt is 4 cells wide here: t = 1 - (5 - 2) / 4, weight t^2 (3 - 2t).
    EXPECT_FLOAT_EQ(blended[2].z, 2.0f + 0.15625f * 3.0f);
    FreeDeviceArray(positions);
}

}  // namespace
}  // namespace df
