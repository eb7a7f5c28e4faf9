// The GPU surface mesher: empty and degenerate inputs, closed oriented
// meshes, the incremental particle upload, the one regrow of the mesh
// arrays, the pinned staging, and agreement with the CPU mesher.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gpu/GpuBackend.h"
#include "gpu/MeshBuffers.h"
#include "platform/cuda/EmulatedDevice.h"
#include "solver/OceanCoupling.h"
#include "surface/MeshParameters.h"
#include "tests/gpu/FlatOcean.h"
#include "tests/gpu/MesherScenes.h"
#include "tests/surface/MeshChecks.h"

namespace df {
namespace {

using cuda_emulation::CallCount;
using cuda_emulation::RuntimeCall;

// Runs the GPU surface mesher on small particle scenes and checks the mesh it returns along with
// the state it leaves in the backend. A test calls Use or creates solver_ itself, then passes
// particles to Mesh, which goes straight to the GPU mesher, so a failure shows up as false instead
// of being hidden by a CPU fallback. The backend lives on between calls: uploaded particles, mesh
// arrays, staging memory and the phi history carry over. Some tests rely on that, while others
// clear phiPrevValid so that two meshes can be compared.
class GpuMesher : public ::testing::Test {
protected:
    // Without still-pool levelling, which rounds small blobs away.
    void Use(int32_t cells) {
        // Replaces the solver and with it the backend, so capacities, particle count and history
        // start afresh.
        solver_ = testing::MakeMesherSolver(cells, kDx, true);
        solver_->settings.stillLeveling = 0.0f;
    }
    // Valid only once solver_ exists; both the holder and the backend it points to are
    // dereferenced.
    GpuBackend& Backend() { return **solver_->GpuHolder(); }

    // The GPU mesher alone, with the solver's settings.
    bool Mesh(const std::vector<Particle>& particles, FrameData& frame) {
        // The radii and smoothing rounds are derived from the current settings at each call, so a
        // test can change the settings between Use and Mesh.
        const MeshParameters p = ComputeMeshParameters(solver_->settings.viscosity,
                                                       solver_->settings.surfaceTension, kDx);
        const SolverSettings& s = solver_->settings;
        return GpuBuildSurfaceMesh(solver_->GpuHolder(), particles, p.kernelRadius,
                                   p.particleRadius, frame.vertices, frame.normals,
                                   frame.vertexVelocities, frame.indices, s.stillLeveling,
                                   s.filmThicknessBias, s.borderSmooth, p.smoothingRounds, nullptr);
    }

    static constexpr float kDx = 0.5f;
    cuda_emulation::ScopedDevice device_;
    std::unique_ptr<LiquidSolver> solver_;
};

TEST_F(GpuMesher, NoParticlesGiveTrueAndAnEmptyMesh) {
    Use(8);
    FrameData frame;
    // Stale contents in all four outputs, so that empty results prove they were cleared. No
    // particles counts as success, not as a reason to fall back.
    frame.vertices.assign(3, Vec3(1, 2, 3));
    frame.normals = frame.vertexVelocities = frame.vertices;
    frame.indices = {0, 1, 2};
    ASSERT_TRUE(Mesh({}, frame));
    EXPECT_TRUE(frame.vertices.empty());
    EXPECT_TRUE(frame.normals.empty());
    EXPECT_TRUE(frame.vertexVelocities.empty());
    EXPECT_TRUE(frame.indices.empty());
}

TEST_F(GpuMesher, LevelSetThatIsNowhereNegativeGivesAnEmptyMesh) {
    Use(8);
    Particle particle;
    // The nearest nodes are the cell's corners, about 0.87 dx away. With a particle radius of 0.1
    // dx no node falls inside, so phi has no sign change to extract.
    particle.position = solver_->origin + Vec3(4.5f, 4.5f, 4.5f) * kDx;  // a cell centre
    FrameData frame;
    // Called directly because Mesh would derive a larger particle radius, one that may reach the
    // nodes.
    ASSERT_TRUE(GpuBuildSurfaceMesh(solver_->GpuHolder(), {particle}, 1.65f * kDx, 0.1f * kDx,
                                    frame.vertices, frame.normals, frame.vertexVelocities,
                                    frame.indices, 0.0f, 0.2f, 0.0f, 0, nullptr));
    EXPECT_TRUE(frame.vertices.empty());
    EXPECT_TRUE(frame.indices.empty());
}

TEST_F(GpuMesher, BallIsClosedOrientedAndASphere) {
    Use(16);
    const Vec3 centre(8.0f, 8.0f, 8.0f);
    const auto particles = testing::BallOfParticles(*solver_, centre, 3.3f);
    FrameData frame;
    ASSERT_TRUE(Mesh(particles, frame));
    ASSERT_FALSE(frame.indices.empty());
    test::ExpectClosedAndConsistentlyOriented(frame);
    // Vertices minus edges plus faces is 2 for a single closed surface without holes or handles.
    EXPECT_EQ(testing::EulerCharacteristic(frame), 2);
    // A mesh can be consistently oriented and still be inside out; the positive volume settles
    // that the triangles face outwards.
    EXPECT_GT(test::SignedVolumeTimesSix(frame), 0.0);
    test::ExpectUnitNormalsPointingAwayFrom(frame, solver_->origin + centre * kDx);
    ASSERT_EQ(frame.vertexVelocities.size(), frame.vertices.size());
}

// Blocks in parallel take slots in another order and add the splat in
// another order: the same triangles up to the rounding of those sums.
TEST_F(GpuMesher, BallMeshedOnParallelBlocksHasTheSameSurface) {
    Use(16);
    const auto particles = testing::BallOfParticles(*solver_, Vec3(8.0f, 7.5f, 8.5f), 3.0f);
    FrameData serial, parallel;
    ASSERT_TRUE(Mesh(particles, serial));
    // Drops the history of the serial run. Otherwise the second mesh would be blended with the
    // first, and the comparison would no longer isolate the block order.
    Backend().phiPrevValid = 0;
    cuda_emulation::SetParallelBlocks(true);
    ASSERT_TRUE(Mesh(particles, parallel));
    cuda_emulation::SetParallelBlocks(false);
    test::ExpectClosedAndConsistentlyOriented(parallel);
    // Equal counts are required although the sums round differently; only the vertex positions get
    // a tolerance, 0.0005 units here.
    EXPECT_EQ(parallel.indices.size(), serial.indices.size());
    EXPECT_EQ(parallel.vertices.size(), serial.vertices.size());
    EXPECT_LT(testing::VertexHausdorff(serial.vertices, parallel.vertices), 1e-3f * kDx);
}

TEST_F(GpuMesher, SecondCallOnTheSameParticlesUploadsNothing) {
    Use(16);
    const auto particles = testing::BallOfParticles(*solver_, Vec3(8.0f, 8.0f, 8.0f), 3.0f);
    FrameData first, second;
    const int before = CallCount(RuntimeCall::kMemcpyAsync);
    ASSERT_TRUE(Mesh(particles, first));
    const int firstCopies = CallCount(RuntimeCall::kMemcpyAsync) - before;
    // The backend remembers how many particles it holds, and the next call uploads only those
    // beyond that count.
    EXPECT_EQ(Backend().particleCount, particles.size());
    ASSERT_TRUE(Mesh(particles, second));
    const int secondCopies = CallCount(RuntimeCall::kMemcpyAsync) - before - firstCopies;
    // The other copies, such as the counter read-back and the mesh download, are still needed on
    // each call, so exactly one copy disappears.
    EXPECT_EQ(secondCopies, firstCopies - 1);  // everything but the particles
    EXPECT_EQ(second.indices.size(), first.indices.size());
}

TEST_F(GpuMesher, AppendedParticlesAreUploadedAloneAndMeshed) {
    Use(16);
    auto particles = testing::BallOfParticles(*solver_, Vec3(4.0f, 8.0f, 8.0f), 2.0f);
    FrameData frame;
    ASSERT_TRUE(Mesh(particles, frame));
    const auto more = testing::BallOfParticles(*solver_, Vec3(12.0f, 8.0f, 8.0f), 2.0f);
    particles.insert(particles.end(), more.begin(), more.end());
    // Guards the scene: the second ball must fit into the spare room of the first allocation, or
    // this would test growth instead of appending.
    ASSERT_LE(particles.size(), Backend().particleCapacity);  // no regrowth of the array
    ASSERT_TRUE(Mesh(particles, frame));
    test::ExpectClosedAndConsistentlyOriented(frame);
    // Each closed ball contributes 2. If the appended particles were missed, the result would be 2
    // instead of 4.
    EXPECT_EQ(testing::EulerCharacteristic(frame), 4);  // two separate balls
}

TEST_F(GpuMesher, MeshThatDoesNotFitRegrowsTheArraysOnce) {
    Use(8);
    const auto particles = testing::BallOfParticles(*solver_, Vec3(4.0f, 4.0f, 4.0f), 3.6f);
    // Read before meshing, as the index count that the scene has to exceed for the regrow to
    // happen.
    const int32_t target = int32_t(3 * Backend().cellCount);
    FrameData frame;
    ASSERT_TRUE(Mesh(particles, frame));
    ASSERT_GT(frame.indices.size(), size_t(target)) << "the scene must overflow the first arrays";
    // Half as much again as the first count asked for, so the mesh fits.
    EXPECT_GE(Backend().meshCapacity, int32_t(frame.indices.size()) * 5 / 4);
    test::ExpectClosedAndConsistentlyOriented(frame);
    EXPECT_EQ(testing::EulerCharacteristic(frame), 2);
}

TEST_F(GpuMesher, FailedRegrowFailsTheCallAndTheNextCallMeshes) {
    Use(8);
    FrameData frame;
    // A small ball first, so that the backend already has particle and mesh arrays and the big
    // ball has to enlarge both.
    ASSERT_TRUE(Mesh(testing::BallOfParticles(*solver_, Vec3(4.0f, 4.0f, 4.0f), 1.2f), frame));
    const auto big = testing::BallOfParticles(*solver_, Vec3(4.0f, 4.0f, 4.0f), 3.6f);
    // The particle array grows first (call 1); the regrow's arrays fail.
    const int before = CallCount(RuntimeCall::kMalloc);
    // The first allocation succeeds and the next thousand fail, so the particles get their room
    // but the mesh arrays do not.
    cuda_emulation::FailNthCall(RuntimeCall::kMalloc, 2, 1000);
    EXPECT_FALSE(Mesh(big, frame));
    EXPECT_GE(CallCount(RuntimeCall::kMalloc) - before, 2);
    // The frame still held the small ball's mesh before the call, so this also shows that a failed
    // call clears old output.
    EXPECT_TRUE(frame.vertices.empty() && frame.indices.empty() && frame.normals.empty() &&
                frame.vertexVelocities.empty());
    // Zero capacity marks the mesh arrays as gone, so the next call allocates them instead of
    // writing to released memory.
    EXPECT_EQ(Backend().meshCapacity, 0);
    // Most of the thousand injected failures are still pending and would hit the next call too.
    cuda_emulation::ResetHooks();
    ASSERT_TRUE(Mesh(big, frame));
    test::ExpectClosedAndConsistentlyOriented(frame);
}

TEST_F(GpuMesher, FailedStagingRecordsNoSizeAndDownloadsDirectly) {
    Use(16);
    FrameData small, expected, frame;
    ASSERT_TRUE(Mesh(testing::BallOfParticles(*solver_, Vec3(8.0f, 8.0f, 8.0f), 1.5f), small));
    // Makes sure that staging memory exists first, so the zero checked later is the result of the
    // failed enlargement.
    ASSERT_GT(Backend().meshStagingSize, 0u);
    const auto big = testing::BallOfParticles(*solver_, Vec3(8.0f, 8.0f, 8.0f), 3.5f);
    Backend().phiPrevValid = 0;
    cuda_emulation::FailNthCall(RuntimeCall::kMallocHost, 1, 1000);
    // Pinned staging is optional: without it the mesh is downloaded directly and the call still
    // succeeds.
    ASSERT_TRUE(Mesh(big, frame));
    // Size and pointer are reset together. A size left over without memory would make a later call
    // believe that its staging is ready.
    EXPECT_EQ(Backend().meshStagingSize, 0u);
    EXPECT_EQ(Backend().meshStaging, nullptr);
    cuda_emulation::ResetHooks();
    Backend().phiPrevValid = 0;
    ASSERT_TRUE(Mesh(big, expected));
    EXPECT_GT(Backend().meshStagingSize, 0u);
    // Compares the direct download with the staged one of the same particles; both runs start
    // without history.
    EXPECT_EQ(testing::TriangleSet(frame), testing::TriangleSet(expected));
}

TEST_F(GpuMesher, OceanRecordCountsOnlyWhenEnabledWithItsArrays) {
    Use(16);
    const auto particles = testing::BallOfParticles(*solver_, Vec3(8.0f, 8.0f, 8.0f), 3.0f);
    const MeshParameters p = ComputeMeshParameters(0.0f, 0.0f, kDx);
    const testing::FlatOcean sea(0.0f);
    // Each call drops the history, so the three meshes differ only by the ocean record. Levelling,
    // border and smoothing rounds are all zero.
    auto mesh = [&](const OceanCoupling& ocean, FrameData& frame) {
        Backend().phiPrevValid = 0;
        return GpuBuildSurfaceMesh(
            solver_->GpuHolder(), particles, p.kernelRadius, p.particleRadius, frame.vertices,
            frame.normals, frame.vertexVelocities, frame.indices, 0.0f, 0.2f, 0.0f, 0, &ocean);
    };
    FrameData disabled, partial, coupled;
    OceanCoupling ocean;
    ocean.view = sea.View(0.01f);
    // The still level is 1.5 units above the backend's origin.
    ocean.level = 3.0f * kDx;
    ocean.enabled = false;
    ASSERT_TRUE(mesh(ocean, disabled));
    ocean.enabled = true;
    // One missing array is enough: the record is then treated as if it were disabled, although
    // enabled is true.
    ocean.view.slopes = nullptr;
    ASSERT_TRUE(mesh(ocean, partial));
    EXPECT_EQ(testing::TriangleSet(disabled), testing::TriangleSet(partial));
    test::ExpectClosedAndConsistentlyOriented(partial);
    // Coupled, the sides join the flat ocean: the surface near every side
    // lies on the ocean's still level.
    ocean.view = sea.View(0.01f);
    ASSERT_TRUE(mesh(ocean, coupled));
    ASSERT_FALSE(coupled.indices.empty());
    // The strips within two cells of the x and y sides: below 1 and above 7 units in a domain 8
    // units wide.
    const float low = 2.0f * kDx, high = (16.0f - 2.0f) * kDx;
    int nearSides = 0;
    for (const Vec3& v : coupled.vertices) {
        // The ocean level is measured from the backend's origin, so vertices are moved into the
        // same frame before comparing.
        const Vec3 local = v - Backend().origin;
        if (local.x < low || local.x > high || local.y < low || local.y > high) {
            ++nearSides;
            EXPECT_NEAR(local.z, ocean.level, 1e-3f);
        }
    }
    // Without a vertex near the sides, the loop would check nothing and pass.
    EXPECT_GT(nearSides, 0);
}

TEST_F(GpuMesher, BallAgreesWithTheCpuMesherInVolumeAndShape) {
    Use(16);
    // This solver has no device, so BuildSurfaceMesh takes the CPU path. Its particle list is then
    // given to the GPU mesher, so both mesh identical input.
    auto cpu = testing::MakeMesherSolver(16, kDx, false);
    cpu->particles = testing::BallOfParticles(*cpu, Vec3(8.0f, 8.0f, 8.0f), 3.5f);
    FrameData cpuFrame, gpuFrame;
    cpu->BuildSurfaceMesh(cpuFrame);
    ASSERT_TRUE(Mesh(cpu->particles, gpuFrame));
    // The helper returns six times the volume, the plain sum of triple products over the
    // triangles.
    const double cpuVolume = test::SignedVolumeTimesSix(cpuFrame) / 6.0;
    const double gpuVolume = test::SignedVolumeTimesSix(gpuFrame) / 6.0;
    // The device mesher's particle radius is 0.08 dx larger and it is not
    // Taubin smoothed: a little more volume, at most 12 %.
    EXPECT_GT(gpuVolume, cpuVolume);
    // For scale, a ball of radius 3.5 cells grown by 0.08 has (3.58 / 3.5) cubed, or about 1.07
    // times, the volume, which is within the bound.
    EXPECT_LT(gpuVolume, 1.12 * cpuVolume);
    // Vertex to nearest vertex: within one cell.
    EXPECT_LT(testing::VertexHausdorff(cpuFrame.vertices, gpuFrame.vertices), 1.0f * kDx);
}

TEST_F(GpuMesher, LevelledPoolAgreesWithTheCpuMesherInVolumeAndShape) {
    // Use is avoided here because it sets stillLeveling to zero, and levelling is what this test
    // needs.
    solver_ = testing::MakeMesherSolver(16, kDx, true);  // default levelling and border
    auto cpu = testing::MakeMesherSolver(16, kDx, false);
    testing::FillBlock(*cpu, 2, 2, 1, 14, 14, 6);
    FrameData cpuFrame, gpuFrame;
    cpu->BuildSurfaceMesh(cpuFrame);
    ASSERT_TRUE(Mesh(cpu->particles, gpuFrame));
    test::ExpectClosedAndConsistentlyOriented(gpuFrame);
    const double cpuVolume = test::SignedVolumeTimesSix(cpuFrame) / 6.0;
    const double gpuVolume = test::SignedVolumeTimesSix(gpuFrame) / 6.0;
    // A still pool keeps its volume through the levelling within 12 %: its
    // box corners round off, and the device closes the floor at 0.05 dx
    // where the CPU closes it at 0.2 dx, so within two cells of each other.
    EXPECT_NEAR(gpuVolume, cpuVolume, 0.12 * cpuVolume);
    // Twice the distance allowed for the ball, because the corners and the floor differ between
    // the two meshers.
    EXPECT_LT(testing::VertexHausdorff(cpuFrame.vertices, gpuFrame.vertices), 2.0f * kDx);
}

}  // namespace
}  // namespace df
