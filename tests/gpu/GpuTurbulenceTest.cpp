/*
 * Checks the turbulence kernels, which measure each liquid cell's depth below the surface and add
 * the curl of a noise field to the faces within a band under it. The pool fixture keeps cell types
 * and parameters on the host; Apply uploads the types, zeroes the faces, runs the kernels, waits
 * for the stream and downloads faces and depths, so a test changes flags_ or params_ first and
 * reads the results afterwards. The expected values come from hand-worked depths, from the noise
 * functions shared with the CPU and from the CPU solver itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "gpu/DeviceArrays.h"
#include "gpu/GpuBackend.h"
#include "gpu/Turbulence.h"
#include "platform/cuda/EmulatedDevice.h"
#include "solver/CellTypes.h"
#include "solver/GradientNoise.h"
#include "solver/LiquidSolver.h"
#include "solver/TurbulenceBand.h"
#include "tests/gpu/DeviceCopies.h"
#include "tests/solver/GridCoreScenes.h"

namespace df {
namespace {

using cuda_emulation::ScopedDevice;
using testing::Download;

TEST(GpuTurbulence, DepthSweepsAreEvenAndAtMost24) {
    struct Case {
        float bandInCells;
        int32_t sweeps;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The ordinary entries fit rounding the band up to whole cells, adding one and going up to an
    // even number: 3.5 gives 4, 5, then 6, and 22.5 gives 24. Longer bands stop at 24. Negative
    // bands, NaN and 1e12, which no int32_t can hold, fall back to 2 sweeps.
    const Case cases[] = {{3.5f, 6}, {30.0f, 24}, {-3.0f, 2}, {0.0f, 2},  {1.0f, 2},
                          {2.0f, 4}, {22.5f, 24}, {nan, 2},   {1e12f, 2}, {-1.0f, 2}};
    for (const Case& c : cases) {
        // Band and cell size are both scaled by 0.5, a power of two, so their quotient is exactly
        // bandInCells and no case slips over a whole number by rounding.
        EXPECT_EQ(TurbulenceDepthSweeps(c.bandInCells * 0.5f, 0.5f), c.sweeps) << c.bandInCells;
    }
}

// A pool of 12 x 10 x 10 cells of 0.5, liquid in the lower six layers under
// air; the turbulence is added to zero faces.
class TurbulencePool : public ::testing::Test {
protected:
    static constexpr int32_t kNx = 12, kNy = 10, kNz = 10, kSurface = 6;
    static constexpr float kDx = 0.5f;

    void SetUp() override {
        ASSERT_TRUE(CreateGpuBackend(&backend_, kNx, kNy, kNz, kDx, Vec3(-1.0f, 2.0f, 0.25f)));
        // The kernels take the two depth arrays as plain pointers, so they must be allocated
        // before the first Apply.
        ASSERT_TRUE(EnsureDeviceArrayOnce(backend_->turbDepth, backend_->cellCount));
        ASSERT_TRUE(EnsureDeviceArrayOnce(backend_->turbDepthTmp, backend_->cellCount));
        flags_.assign(backend_->cellCount, kAirCell);
        for (int32_t k = 0; k < kSurface; ++k) {
            for (int32_t j = 0; j < kNy; ++j) {
                for (int32_t i = 0; i < kNx; ++i) {
                    flags_[Cell(i, j, k)] = kFluidCell;
                }
            }
        }
        params_.strength = 3.0f;
        params_.size = 1.5f;
        // The kernels multiply by inverseSize instead of dividing by size, so a test that changes
        // one must change the other.
        params_.inverseSize = 1.0f / params_.size;
        params_.time = 0.37f;
        params_.band = 3.0f * kDx;
        params_.octaves = 2;
    }
    void TearDown() override { DestroyGpuBackend(&backend_); }

    static size_t Cell(int32_t i, int32_t j, int32_t k) { return size_t(i + kNx * (j + kNy * k)); }
    static size_t UFace(int32_t i, int32_t j, int32_t k) {
        return size_t(i + (kNx + 1) * (j + kNy * k));
    }

    // Runs the turbulence on zero faces; the results land in u_, v_, w_, depth_.
    void Apply(bool recomputeDepth = true) {
        GpuBackend& b = *backend_;
        // Sent on each call, so a test may edit flags_ between two runs. A failed assertion in
        // here returns from Apply only and leaves the results of the run before in place.
        ASSERT_EQ(cudaMemcpy(b.cellType, flags_.data(), flags_.size(), cudaMemcpyHostToDevice),
                  cudaSuccess);
        // The kernels add to the faces, so without zeroing a second Apply would pile its field on
        // the first.
        ASSERT_EQ(cudaMemset(b.u, 0, sizeof(float) * b.uCount), cudaSuccess);
        ASSERT_EQ(cudaMemset(b.w, 0, sizeof(float) * b.wCount), cudaSuccess);
        ASSERT_EQ(cudaMemset(b.v, 0, sizeof(float) * b.vCount), cudaSuccess);
        GpuApplyTurbulence(b.stream, kNx, kNy, kNz, kDx, b.origin.x, b.origin.y, b.origin.z,
                           b.cellType, b.turbDepth, b.turbDepthTmp, recomputeDepth, &params_,
                           kScale, b.u, b.v, b.w);
        // The kernels are queued on the stream and GpuApplyTurbulence returns no status here, so
        // this wait both reports an error and makes sure the faces are finished before the
        // downloads.
        ASSERT_EQ(cudaStreamSynchronize(b.stream), cudaSuccess);
        u_ = Download(b.u, b.uCount);
        v_ = Download(b.v, b.vCount);
        w_ = Download(b.w, b.wCount);
        depth_ = Download(b.turbDepth, b.cellCount);
    }

    // The net flow out of a cell as a plain sum of face differences, not divided by the cell size,
    // so it can be compared directly with face values.
    float Divergence(int32_t i, int32_t j, int32_t k) const {
        auto vAt = [&](int32_t a, int32_t b, int32_t c) {
            return v_[size_t(a + kNx * (b + (kNy + 1) * c))];
        };
        auto wAt = [&](int32_t a, int32_t b, int32_t c) {
            return w_[size_t(a + kNx * (b + kNy * c))];
        };
        return (u_[UFace(i + 1, j, k)] - u_[UFace(i, j, k)]) + (vAt(i, j + 1, k) - vAt(i, j, k)) +
               (wAt(i, j, k + 1) - wAt(i, j, k));
    }

    static constexpr float kScale = 0.02f;
    ScopedDevice device_;
    GpuBackend* backend_ = nullptr;
    std::vector<uint8_t> flags_;
    std::vector<float> u_, v_, w_, depth_;
    turb::Params params_;
};

TEST_F(TurbulencePool, DepthGrowsDownFromTheSurfaceAsFarAsTheSweepsReach) {
    Apply();
    // Band 3 cells: 4 sweeps reach 4 layers below the surface layer.
    const float expected[kSurface] = {1e30f,      4.5f * kDx, 3.5f * kDx,
                                      2.5f * kDx, 1.5f * kDx, 0.5f * kDx};
    // Layer 5 starts half a cell deep, at 0.25, and each sweep carries the depth one layer further
    // down with one cell added: 0.75, 1.25, 1.75, then 2.25 in layer 1 after the fourth. Layer 0
    // is not reached and keeps the starting 1e30. Multiples of 0.25 are exact in floats, so
    // equality is fair.
    for (int32_t k = 0; k < kNz; ++k) {
        const float want = k < kSurface ? expected[k] : 0.0f;
        EXPECT_EQ(depth_[Cell(5, 4, k)], want) << k;
    }
}

TEST_F(TurbulencePool, TheAddedFieldHasNoDivergenceAndFadesWithDepth) {
    Apply();
    float largest = 0.0f;
    for (float value : u_) {
        largest = std::max(largest, std::abs(value));
    }
    // A field of zeros would pass the divergence check below, so the test first makes sure that
    // something was added.
    ASSERT_GT(largest, 1e-4f);
    for (int32_t k = 0; k < kSurface; ++k) {
        for (int32_t j = 0; j < kNy; ++j) {
            for (int32_t i = 0; i < kNx; ++i) {
                // In a curl each edge value enters a cell's sum twice with opposite signs, so only
                // rounding is left. The bound is therefore relative to the largest face.
                ASSERT_LE(std::abs(Divergence(i, j, k)), 1e-6f * largest)
                    << i << " " << j << " " << k;
            }
        }
    }
    for (int32_t j = 0; j < kNy; ++j) {
        for (int32_t i = 0; i <= kNx; ++i) {
            // The edges of this face touch layers 0 to 2, whose depths are 1e30, 2.25 and 1.75,
            // all beyond the band of 1.5.
            EXPECT_EQ(u_[UFace(i, j, 1)], 0.0f) << "every edge around it lies at depth >= band";
            EXPECT_EQ(u_[UFace(i, j, kSurface + 1)], 0.0f) << "both cells are air";
        }
    }
}

// The face increment is the curl of the shared noise: computed here from the
// same noise, seeds, band weight and position arithmetic, it matches bit for
// bit.
TEST_F(TurbulencePool, AFaceGetsTheCurlOfTheSharedNoiseBitForBit) {
    Apply();
    const GpuBackend& b = *backend_;
    // Points into flags_ and depth_ without copying them. The weights thus use the depths the
    // device has just computed, and another Apply would change what they read.
    const TurbulenceBand band{kNx, kNy, kNz, flags_.data(), depth_.data(), params_.band};
    auto sample = [&](float weightSum, float x, float y, float z, int32_t seed) {
        // An edge with no weight gives exactly zero without evaluating the noise. Written as a
        // negated test, it catches NaN as well.
        if (!(weightSum > 0.0f)) {
            return 0.0f;
        }
        const Vec3 p(x * params_.inverseSize, y * params_.inverseSize, z * params_.inverseSize);
        return 0.25f * weightSum * TurbulenceFractalNoise(p, params_.time, seed, params_.octaves);
    };
    // Is also asked about cells outside the grid: i - 1 is -1 at the first face and i is kNx at
    // the last.
    auto weight = [&](int32_t i, int32_t j, int32_t k) {
        return TurbulenceBandWeight(band, i, j, k);
    };
    auto node = [&](float origin, int32_t n) { return origin + float(n) * kDx; };
    // Adding the half cell as a separate last step rounds differently from (n + 0.5) * kDx. The
    // order must stay as it is for the bits to match.
    auto half = [&](float origin, int32_t n) { return origin + float(n) * kDx + 0.5f * kDx; };
    // The potential on an edge along y: the node position in x and z, the middle in y, and the
    // mean weight of the four cells that share the edge.
    auto psiY = [&](int32_t i, int32_t j, int32_t k) {
        const float sum =
            weight(i - 1, j, k - 1) + weight(i, j, k - 1) + weight(i - 1, j, k) + weight(i, j, k);
        return sample(sum, node(b.origin.x, i), half(b.origin.y, j), node(b.origin.z, k),
                      kTurbulenceSeedY);
    };
    auto psiZ = [&](int32_t i, int32_t j, int32_t k) {
        const float sum =
            weight(i - 1, j - 1, k) + weight(i, j - 1, k) + weight(i - 1, j, k) + weight(i, j, k);
        return sample(sum, node(b.origin.x, i), node(b.origin.y, j), half(b.origin.z, k),
                      kTurbulenceSeedZ);
    };
    // With this pool's values, 1.5 x 3 x 0.02 / 0.5 = 0.18. The division by the cell size turns
    // the edge differences below into derivatives.
    const float amplitude = params_.size * params_.strength * kScale / kDx;
    int32_t compared = 0;
    for (int32_t k = kSurface - 3; k <= kSurface; ++k) {
        for (int32_t i : {0, 5, kNx}) {
            const int32_t j = 3;
            // The x component of a curl is the change of psiZ along y minus the change of psiY
            // along z. The terms are summed strictly from left to right, since another grouping
            // could change the last bit.
            const float e1 = psiZ(i, j + 1, k), e2 = psiZ(i, j, k);
            const float e3 = psiY(i, j, k + 1), e4 = psiY(i, j, k);
            const float expected = k < kSurface ? amplitude * (e1 - e2 - e3 + e4) : 0.0f;
            EXPECT_EQ(u_[UFace(i, j, k)], expected) << i << " " << k;
            compared += expected != 0.0f;
        }
    }
    // Three liquid layers with three faces each give at most nine nonzero values. Requiring six
    // keeps the test from passing by comparing zeros.
    EXPECT_GE(compared, 6);
}

TEST_F(TurbulencePool, ZeroOctavesOrParallelBlocksChangeNothingTheyShouldNot) {
    Apply();
    // Copies, because the next Apply overwrites u_ and w_.
    const std::vector<float> serialU = u_, serialW = w_;
    cuda_emulation::SetParallelBlocks(true);
    Apply();
    EXPECT_EQ(u_, serialU);
    EXPECT_EQ(w_, serialW);
    cuda_emulation::SetParallelBlocks(false);
    params_.octaves = 0;
    // Skips the depth sweeps and reuses the depths of the run before, which still hold because the
    // cell types are unchanged. With no octaves the noise is zero whatever the band says.
    Apply(false);
    for (const std::vector<float>* faces : {&u_, &v_, &w_}) {
        for (float value : *faces) {
            ASSERT_EQ(value, 0.0f);
        }
    }
}

// The CPU turbulence evaluates the same noise on the same edges, dividing
// positions by the size where the kernels multiply by its inverse and
// grouping the curl's differences its own way: the two fields agree to
// rounding when the kernels get the CPU's band, strength and time.
TEST_F(TurbulencePool, MatchesTheCpuTurbulenceToRounding) {
    SolverSettings settings = testing::GridSettings(kNx, kNy, kNz, kDx);
    settings.turbulenceStrength = 2.0f;
    settings.turbulenceSize = 3.0f * kDx;  // the band: size x turb_band, 3 cells
    settings.unitScale = 1.0f;
    LiquidSolver cpu;
    ASSERT_TRUE(cpu.Init(settings));
    cpu.cellType = flags_;
    std::fill(cpu.u.begin(), cpu.u.end(), 0.0f);
    std::fill(cpu.v.begin(), cpu.v.end(), 0.0f);
    std::fill(cpu.w.begin(), cpu.w.end(), 0.0f);
    // The CPU's time step plays the part of the scale the kernels receive, so both must be the
    // same number.
    const float dt = kScale, time = 0.37f;
    cpu.ApplyTurbulence(dt, time);

    // The kernels expect a strength that is already scaled, while the CPU takes the plain setting
    // and scales it itself. This factor has to follow the solver's scaling.
    params_.strength = settings.turbulenceStrength * 0.47393367f;
    params_.size = settings.turbulenceSize;
    params_.inverseSize = 1.0f / params_.size;
    params_.band = settings.turbulenceSize;
    params_.time = time;
    params_.octaves = 2;
    // The noise is sampled at world positions, so with the fixture's own origin the two fields
    // would be different pieces of it.
    backend_->origin = cpu.origin;
    Apply();
    float largest = 0.0f;
    for (float value : cpu.u) {
        largest = std::max(largest, std::abs(value));
    }
    ASSERT_GT(largest, 1e-4f);
    // One bound, taken from the largest u face, serves all three components.
    const float bound = 1e-5f * largest;
    for (size_t n = 0; n < u_.size(); ++n) {
        ASSERT_NEAR(u_[n], cpu.u[n], bound) << n;
    }
    for (size_t n = 0; n < v_.size(); ++n) {
        ASSERT_NEAR(v_[n], cpu.v[n], bound) << n;
    }
    for (size_t n = 0; n < w_.size(); ++n) {
        ASSERT_NEAR(w_[n], cpu.w[n], bound) << n;
    }
}

}  // namespace
}  // namespace df
