#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "gpu/GpuBackend.h"
#include "gpu/LaunchGeometry.h"
#include "gpu/Pressure.h"
#include "platform/cuda/EmulatedDevice.h"
#include "solver/CellTypes.h"
#include "solver/SolidFaces.h"
#include "solver/TuningTable.h"
#include "solver/WallFaces.h"
#include "tests/gpu/DeviceCopies.h"

namespace df {
namespace {

using cuda_emulation::RuntimeCall;
using cuda_emulation::ScopedDevice;
using testing::Download;
using testing::Upload;

// A 20 x 17 x 9 box (odd sizes: the last coarse cells hold one fine layer),
// liquid up to layer 5 under air, a solid post, swirling faces; no particle
// crowding, air at distance 0 (fluid fraction 1).
class Projection : public ::testing::Test {
protected:
    static constexpr int32_t kNx = 20, kNy = 17, kNz = 9;

    void SetUp() override {
        ASSERT_TRUE(CreateGpuBackend(&backend_, kNx, kNy, kNz, 1.0f, Vec3()));
        GpuBackend& b = *backend_;
        flags_.assign(b.cellCount, kAirCell);
        for (int32_t k = 0; k < kNz; ++k) {
            for (int32_t j = 0; j < kNy; ++j) {
                for (int32_t i = 0; i < kNx; ++i) {
                    const bool post = i >= 9 && i <= 10 && j >= 5 && j <= 7;
                    flags_[Cell(i, j, k)] = post ? kSolidCell : (k < 6 ? kFluidCell : kAirCell);
                }
            }
        }
        u0_.resize(b.uCount);
        v0_.resize(b.vCount);
        w0_.resize(b.wCount);
        for (size_t n = 0; n < u0_.size(); ++n) {
            u0_[n] = std::sin(0.37f * float(n));
        }
        for (size_t n = 0; n < v0_.size(); ++n) {
            v0_[n] = std::cos(0.23f * float(n));
        }
        for (size_t n = 0; n < w0_.size(); ++n) {
            w0_[n] = 0.5f * std::sin(0.11f * float(n));
        }
        Upload(b.cellType, flags_);
        ASSERT_EQ(cudaMemset(b.cellOcc, 0, sizeof(uint32_t) * b.cellCount), cudaSuccess);
        ASSERT_EQ(cudaMemset(b.airDist, 0, sizeof(float) * b.cellCount), cudaSuccess);
        ASSERT_EQ(cudaMemset(b.colliderVel, 0, sizeof(Vec3) * b.cellCount), cudaSuccess);
        for (float* prev : {b.uPrev}) {
            ASSERT_EQ(cudaMemset(prev, 0, sizeof(float) * b.uCount), cudaSuccess);
        }
        ASSERT_EQ(cudaMemset(b.vPrev, 0, sizeof(float) * b.vCount), cudaSuccess);
        ASSERT_EQ(cudaMemset(b.wPrev, 0, sizeof(float) * b.wCount), cudaSuccess);
    }
    void TearDown() override { DestroyGpuBackend(&backend_); }

    static size_t Cell(int32_t i, int32_t j, int32_t k) { return size_t(i + kNx * (j + kNy * k)); }

    // Runs one projection from the starting faces and a zero pressure.
    void Project(const PressureProjection& projection) {
        GpuBackend& b = *backend_;
        Upload(b.u, u0_);
        Upload(b.v, v0_);
        Upload(b.w, w0_);
        ASSERT_EQ(cudaMemset(b.pressure, 0, sizeof(float) * b.cellCount), cudaSuccess);
        ASSERT_TRUE(GpuProjectPressure(b, projection));
        ASSERT_EQ(cudaStreamSynchronize(b.stream), cudaSuccess);
    }

    float MaxFluidDivergence() const {
        const GpuBackend& b = *backend_;
        const auto u = Download(b.u, b.uCount), v = Download(b.v, b.vCount);
        const auto w = Download(b.w, b.wCount);
        float worst = 0.0f;
        for (int32_t k = 0; k < kNz; ++k) {
            for (int32_t j = 0; j < kNy; ++j) {
                for (int32_t i = 0; i < kNx; ++i) {
                    if (flags_[Cell(i, j, k)] != kFluidCell) {
                        continue;
                    }
                    const float d = (u[size_t(i + 1 + (kNx + 1) * (j + kNy * k))] -
                                     u[size_t(i + (kNx + 1) * (j + kNy * k))]) +
                                    (v[size_t(i + kNx * (j + 1 + (kNy + 1) * k))] -
                                     v[size_t(i + kNx * (j + (kNy + 1) * k))]) +
                                    (w[size_t(i + kNx * (j + kNy * (k + 1)))] - w[Cell(i, j, k)]);
                    worst = std::max(worst, std::abs(d));
                }
            }
        }
        return worst;
    }

    ScopedDevice device_;
    GpuBackend* backend_ = nullptr;
    std::vector<uint8_t> flags_;
    std::vector<float> u0_, v0_, w0_;
};

// Sweeping the fluid tiles updates exactly the cells a whole-grid sweep
// updates, in the same parity order: the same bits as the CPU hand-off's
// solve of the same divergence.
TEST_F(Projection, FluidTileSweepsGiveTheWholeGridSweepsBitForBit) {
    GpuBackend& b = *backend_;
    // The divergence and released faces the solve starts from, before any
    // sweep's check holds a released face again.
    PressureProjection setUp;
    setUp.iterations = 0;
    Project(setUp);
    const auto divergence = Download(b.divergence, b.cellCount);
    const auto released = Download(b.releasedFaces, b.cellCount);
    PressureProjection projection;
    projection.iterations = 12;
    Project(projection);
    const auto u = Download(b.u, b.uCount), v = Download(b.v, b.vCount);
    const auto w = Download(b.w, b.wCount), pressure = Download(b.pressure, b.cellCount);

    // The same solve from the faces as the projection enforced them: the
    // solid post at rest holds back liquid moving into it (its faces inside
    // it stop) and releases liquid leaving it, as the projection decided;
    // the open walls free.
    ASSERT_EQ(cudaMemset(b.pressure, 0, sizeof(float) * b.cellCount), cudaSuccess);
    std::vector<float> u2 = u0_, v2 = v0_, w2 = w0_;
    // Faces from `first` to `last` across the post: the two outer ones
    // beside it, the inner ones within it.
    auto hold = [](float& face, int32_t at, int32_t first, int32_t last) {
        face = at == first ? HeldFace(face, 0.0f, true)
                           : (at == last ? HeldFace(face, 0.0f, false) : 0.0f);
    };
    for (int32_t k = 0; k < kNz; ++k) {
        for (int32_t j = 5; j <= 7; ++j) {
            for (int32_t i = 9; i <= 11; ++i) {
                hold(u2[size_t(i + (kNx + 1) * (j + kNy * k))], i, 9, 11);
            }
        }
    }
    for (int32_t k = 0; k < kNz; ++k) {
        for (int32_t j = 5; j <= 8; ++j) {
            for (int32_t i = 9; i <= 10; ++i) {
                hold(v2[size_t(i + kNx * (j + (kNy + 1) * k))], j, 5, 8);
            }
        }
        for (int32_t j = 5; j <= 7; ++j) {
            for (int32_t i = 9; i <= 10; ++i) {
                w2[size_t(i + kNx * (j + kNy * k))] = 0.0f;
                if (k == kNz - 1) {
                    w2[size_t(i + kNx * (j + kNy * (k + 1)))] = 0.0f;
                }
            }
        }
    }
    ASSERT_TRUE(GpuSolvePressure(&backend_, 12, u2, v2, w2, divergence, flags_, released, {}));
    EXPECT_EQ(Download(b.pressure, b.cellCount), pressure);
    EXPECT_EQ(u2, u);
    EXPECT_EQ(v2, v);
    EXPECT_EQ(w2, w);
}

TEST_F(Projection, TheTileListHoldsExactlyTheTilesWithFluid) {
    Project(PressureProjection{});
    const GpuBackend& b = *backend_;
    const int32_t count = Download(b.activeTileCounter, 1)[0];
    const auto list = Download(b.activeTileList, uint64_t(count));
    const std::set<uint32_t> listed(list.begin(), list.end());
    EXPECT_EQ(listed.size(), size_t(count));
    std::set<uint32_t> expected;
    for (int32_t k = 0; k < kNz; ++k) {
        for (int32_t j = 0; j < kNy; ++j) {
            for (int32_t i = 0; i < kNx; ++i) {
                if (flags_[Cell(i, j, k)] == kFluidCell) {
                    expected.insert(uint32_t(i / 8) | uint32_t(j / 8) << 10 |
                                    uint32_t(k / 4) << 20);
                }
            }
        }
    }
    EXPECT_EQ(listed, expected);
    EXPECT_LT(listed.size(), size_t(TileCount(kNx, kNy, kNz))) << "the top tiles hold only air";
}

// The two-level cycle: 4 fine pairs, restriction, 24 coarse pairs,
// prolongation, then max(12, N / 2) fine pairs; every block of fine pairs is
// followed by a check of the faces toward solids. The fluid is left nearly
// divergence-free.
TEST_F(Projection, TheTwoLevelCycleRunsItsPlanAndConverges) {
    Upload(backend_->u, u0_);
    Upload(backend_->v, v0_);
    Upload(backend_->w, w0_);
    const float before = MaxFluidDivergence();
    PressureProjection projection;
    projection.iterations = 40;
    projection.solverChoice = 1;
    cuda_emulation::ResetHooks();
    Project(projection);
    // faces, divergence, warm start, tiles, gradient, wall layers
    const int fixed = 3 + 1 + 1 + 1 + 1 + 3;
    // The 4 pairs and their check; the 20 final pairs in blocks of 8, 8 and
    // 4, each with its check, then the extra blocks of 8 pairs and their
    // checks, always queued.
    const int presmoothing = 2 * 4 + 1;
    const int finalSweeps = 2 * 20 + 3 + kReleaseExtraBlocks * (2 * kReleaseCheckPairs + 1);
    EXPECT_EQ(cuda_emulation::CallCount(RuntimeCall::kLaunch),
              fixed + presmoothing + 1 + 2 * 24 + 1 + finalSweeps - 2);
    const float twoLevel = MaxFluidDivergence();
    EXPECT_LT(twoLevel, 0.005f * before);
}

TEST_F(Projection, AFailedAllocationAnswersFalse) {
    for (RuntimeCall call : {RuntimeCall::kMalloc, RuntimeCall::kMemsetAsync}) {
        ReleaseGpuBackend(&backend_);
        ASSERT_TRUE(CreateGpuBackend(&backend_, kNx, kNy, kNz, 1.0f, Vec3()));
        cuda_emulation::ResetHooks();
        cuda_emulation::FailNthCall(call, 1);
        PressureProjection projection;
        projection.solverChoice = 1;
        EXPECT_FALSE(GpuProjectPressure(*backend_, projection)) << int(call);
    }
    for (int nth : {3, 4, 5}) {  // the half-resolution arrays
        ReleaseGpuBackend(&backend_);
        ASSERT_TRUE(CreateGpuBackend(&backend_, kNx, kNy, kNz, 1.0f, Vec3()));
        cuda_emulation::ResetHooks();
        cuda_emulation::FailNthCall(RuntimeCall::kMalloc, nth);
        PressureProjection projection;
        projection.solverChoice = 1;
        EXPECT_FALSE(GpuProjectPressure(*backend_, projection)) << nth;
        EXPECT_EQ(backend_->coarseCapacity, 0u);
        cuda_emulation::ResetHooks();
        EXPECT_TRUE(GpuProjectPressure(*backend_, projection)) << "the next call allocates again";
    }
}

// Crowded liquid flows out faster by the CPU divergence's rule: a block mean
// at the crowd reference (9) adds nothing, above it 0.06 dx/dt per reference
// of excess, at most four.
TEST_F(Projection, CrowdedBlocksFlowOutAsOnTheCpu) {
    struct Case {
        uint32_t perCell;
        float outflowInDxPerDt;
    };
    const Case cases[] = {{9, 0.0f}, {12, 0.06f * 3.0f / 9.0f}, {60, 0.06f * 4.0f}};
    GpuBackend& b = *backend_;
    for (const Case& c : cases) {
        Upload(b.cellOcc, std::vector<uint32_t>(b.cellCount, c.perCell));
        u0_.assign(b.uCount, 0.0f);
        v0_.assign(b.vCount, 0.0f);
        w0_.assign(b.wCount, 0.0f);
        PressureProjection projection;
        projection.iterations = 0;
        projection.dt = 0.01f;
        Project(projection);
        const float divergence = Download(b.divergence, b.cellCount)[Cell(3, 3, 2)];
        EXPECT_NEAR(divergence, -c.outflowInDxPerDt * b.dx / projection.dt, 1e-4f) << c.perCell;
    }
}

// Closed walls are free-slip after the projection: every face inside a wall
// layer carries its source face's value, by the CPU's one rule.
TEST_F(Projection, ClosedWallLayersCarryTheirSourceFaces) {
    PressureProjection projection;
    projection.closedX = true;
    projection.closedBottom = true;
    projection.iterations = 4;
    Project(projection);
    const GpuBackend& b = *backend_;
    const ClosedWalls walls{kNx, kNy, kNz, true, false, true, false};
    struct Array {
        std::vector<float> faces;
        int32_t axis, dimX, dimY, dimZ;
    };
    const Array arrays[] = {{Download(b.u, b.uCount), 0, kNx + 1, kNy, kNz},
                            {Download(b.v, b.vCount), 1, kNx, kNy + 1, kNz},
                            {Download(b.w, b.wCount), 2, kNx, kNy, kNz + 1}};
    for (const Array& a : arrays) {
        int32_t carried = 0;
        for (int32_t k = 0; k < a.dimZ; ++k) {
            for (int32_t j = 0; j < a.dimY; ++j) {
                for (int32_t i = 0; i < a.dimX; ++i) {
                    int32_t si = i, sj = j, sk = k;
                    if (!WallLayerSource(walls, a.axis, si, sj, sk)) {
                        continue;
                    }
                    ++carried;
                    const auto at = [&](int32_t x, int32_t y, int32_t z) {
                        return a.faces[size_t(x + a.dimX * (y + a.dimY * z))];
                    };
                    EXPECT_EQ(at(i, j, k), at(si, sj, sk)) << a.axis << " " << i << j << k;
                }
            }
        }
        EXPECT_GT(carried, 0) << a.axis;
    }
}

// A small grid at rest for one cell's projection: no particles counted,
// every air cell at `airDistance`, no collider motion, u, v and the FLIP
// base at zero; the caller sets the flags, the colliders' velocities and w.
void UploadStillGrid(GpuBackend& b, float airDistance) {
    Upload(b.airDist, std::vector<float>(b.cellCount, airDistance));
    Upload(b.cellOcc, std::vector<uint32_t>(b.cellCount, 0));
    Upload(b.colliderVel, std::vector<Vec3>(b.cellCount));
    Upload(b.u, std::vector<float>(b.uCount, 0.0f));
    Upload(b.v, std::vector<float>(b.vCount, 0.0f));
    Upload(b.uPrev, std::vector<float>(b.uCount, 0.0f));
    Upload(b.vPrev, std::vector<float>(b.vCount, 0.0f));
    Upload(b.wPrev, std::vector<float>(b.wCount, 0.0f));
}

// One projection of `iterations` sweep pairs from the pressure the backend
// holds, waited for.
void ProjectFromItsPressure(GpuBackend& b, int32_t iterations) {
    PressureProjection projection;
    projection.iterations = iterations;
    ASSERT_TRUE(GpuProjectPressure(b, projection));
    ASSERT_EQ(cudaStreamSynchronize(b.stream), cudaSuccess);
}

// One projection of `iterations` sweep pairs from a zero pressure, waited for.
void ProjectFromZeroPressure(GpuBackend& b, int32_t iterations) {
    ASSERT_EQ(cudaMemset(b.pressure, 0, sizeof(float) * b.cellCount), cudaSuccess);
    ProjectFromItsPressure(b, iterations);
}

// One fluid cell walled in by solids but for the air cell above it, whose
// air distance is still the initial 2 dx: its fluid fraction is theta_min
// (1.68 - 2 is below it), so the air counts 4 in the diagonal and the cell
// relaxes with omega 1. The surface comes down into the cell, pressing the
// liquid against its walls, which push back and stay held: one sweep then
// solves it exactly and the gradient step empties the face's divergence.
TEST(ProjectionGhostFluid, AFreshAirNeighbourWeighsFourAndRelaxesWithOmegaOne) {
    ScopedDevice device;
    GpuBackend* backend = nullptr;
    ASSERT_TRUE(CreateGpuBackend(&backend, 3, 3, 3, 0.5f, Vec3()));
    GpuBackend& b = *backend;
    TuningTable::UploadAll(b.stream);
    std::vector<uint8_t> flags(b.cellCount, kSolidCell);
    flags[13] = kFluidCell;  // (1, 1, 1)
    flags[22] = kAirCell;    // (1, 1, 2)
    Upload(b.cellType, flags);
    UploadStillGrid(b, 2.0f * b.dx);
    std::vector<float> w(b.wCount, 0.0f);
    const size_t top = 1 + 3 * (1 + 3 * 2);  // w face (1, 1, 2)
    w[top] = -1.0f;
    Upload(b.w, w);
    ASSERT_NO_FATAL_FAILURE(ProjectFromZeroPressure(b, 1));
    EXPECT_EQ(Download(b.pressure, b.cellCount)[13], 0.25f);
    EXPECT_EQ(Download(b.w, b.wCount)[top], 0.0f);
    DestroyGpuBackend(&backend);
}

// The centre column (1, 1, k) of a 3 x 3 x 4 grid of unit cells, solid
// everywhere else: one fluid cell at k = 1 between the cells at k = 0 and
// k = 2, which the test makes air or solid.
class ProjectionSolidFaces : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(CreateGpuBackend(&backend_, 3, 3, 4, 1.0f, Vec3()));
        TuningTable::UploadAll(backend_->stream);
    }
    void TearDown() override { DestroyGpuBackend(&backend_); }

    static size_t Cell(int32_t k) { return size_t(1 + 3 * (1 + 3 * k)); }

    // Projects with 40 sweep pairs from a grid at rest but for the column's
    // w faces below and above its fluid cell, every air cell at
    // `airDistance`, the collider cell at k = 2 moving up at `colliderSpeed`
    // when solid, the fluid cell starting from `pressure`; `after` gets the
    // two faces.
    void ProjectColumn(uint8_t belowType, uint8_t aboveType, float airDistance, float colliderSpeed,
                       float below, float above, float after[2], float pressure = 0.0f) {
        GpuBackend& b = *backend_;
        std::vector<uint8_t> flags(b.cellCount, kSolidCell);
        flags[Cell(0)] = belowType;
        flags[Cell(1)] = kFluidCell;
        flags[Cell(2)] = aboveType;
        Upload(b.cellType, flags);
        UploadStillGrid(b, airDistance);
        std::vector<Vec3> colliderVelocity(b.cellCount);
        colliderVelocity[Cell(2)] = Vec3(0.0f, 0.0f, colliderSpeed);
        Upload(b.colliderVel, colliderVelocity);
        std::vector<float> w(b.wCount, 0.0f);
        w[Cell(1)] = below;
        w[Cell(2)] = above;
        Upload(b.w, w);
        std::vector<float> start(b.cellCount, 0.0f);
        start[Cell(1)] = pressure;
        Upload(b.pressure, start);
        ASSERT_NO_FATAL_FAILURE(ProjectFromItsPressure(b, 40));
        const std::vector<float> faces = Download(b.w, b.wCount);
        after[0] = faces[Cell(1)];
        after[1] = faces[Cell(2)];
    }

    ScopedDevice device_;
    GpuBackend* backend_ = nullptr;
};

// A fluid cell between air below and a collider cell above, walled in by
// solids at rest on its other sides: the collider holds the liquid back
// from moving into it, relative to the collider's own velocity, and never
// pulls it. Liquid falling from a still collider falls on, liquid rising
// slower than a collider moving up keeps its speed, and a collider moving
// down pushes the liquid down at its own speed.
TEST_F(ProjectionSolidFaces, AColliderPushesLiquidButNeverPullsIt) {
    struct Case {
        float colliderSpeed;  // upward
        float liquidSpeed;    // upward, before the projection
        float expected;       // the liquid's speed after it
    };
    for (const Case& c :
         {Case{0.0f, -1.0f, -1.0f}, Case{2.0f, 1.0f, 1.0f}, Case{-2.0f, 0.0f, -2.0f}}) {
        float after[2] = {};
        // Both faces, between the air and the liquid and between the liquid
        // and the collider, start at the liquid's speed.
        ASSERT_NO_FATAL_FAILURE(ProjectColumn(kAirCell, kSolidCell, 0.0f, c.colliderSpeed,
                                              c.liquidSpeed, c.liquidSpeed, after));
        EXPECT_NEAR(after[0], c.expected, 1e-4f) << c.colliderSpeed << " " << c.liquidSpeed;
        EXPECT_NEAR(after[1], c.expected, 1e-4f) << c.colliderSpeed << " " << c.liquidSpeed;
    }
}

// A layer of liquid one cell thick lifts off the floor, stretched: 0.5 at
// its floor face, 2.5 at its top. Its free surface above lies half a cell
// from its centre (air distance 1.18 dx), and the floor face is released, so
// the gap below is a free surface on the face, half a cell from the centre
// too. The suction that closes the stretch pulls both faces in alike: the
// layer moves on at the mean of the two, 1.5, and the floor does not draw it
// back. The four solids around the column do not hold on either: released
// within the solve as the suction turns on them, they take their share of
// the pull, 1/3 on each of the six faces.
TEST_F(ProjectionSolidFaces, LiquidLeavingAFloorKeepsItsMomentum) {
    float after[2] = {};
    ASSERT_NO_FATAL_FAILURE(ProjectColumn(kSolidCell, kAirCell, 1.18f, 0.0f, 0.5f, 2.5f, after));
    EXPECT_NEAR(after[0], 0.5f + 1.0f / 3.0f, 1e-4f);
    EXPECT_NEAR(after[1], 2.5f - 1.0f / 3.0f, 1e-4f);
}

// A fluid cell beside a floor or a ceiling (the other side air, solids at
// rest around the column) was pressed against that wall in the last substep:
// the solve starts from that pressure (1), under which the wall pushes back.
// Now the liquid moves at 1 away from the wall or into it. Leaving, the
// pressure turns to suction within the solve: the wall lets go in that same
// solve and the liquid leaves at its own speed. Pressing, the wall holds it.
TEST_F(ProjectionSolidFaces, AWallLetsGoInTheSolveInWhichItsPressureTurnsToSuction) {
    struct Case {
        const char* name;
        uint8_t below, above;
        float velocity;  // upward, before the projection, on both faces
        float expected;  // the liquid's upward speed after it
    };
    for (const Case& c : {Case{"leaving the floor", kSolidCell, kAirCell, 1.0f, 1.0f},
                          Case{"leaving the ceiling", kAirCell, kSolidCell, -1.0f, -1.0f},
                          Case{"pressing on the floor", kSolidCell, kAirCell, -1.0f, 0.0f},
                          Case{"pressing on the ceiling", kAirCell, kSolidCell, 1.0f, 0.0f}}) {
        float after[2] = {};
        ASSERT_NO_FATAL_FAILURE(
            ProjectColumn(c.below, c.above, 1.18f, 0.0f, c.velocity, c.velocity, after, 1.0f));
        EXPECT_NEAR(after[0], c.expected, 1e-4f) << c.name;
        EXPECT_NEAR(after[1], c.expected, 1e-4f) << c.name;
    }
}

}  // namespace
}  // namespace df
