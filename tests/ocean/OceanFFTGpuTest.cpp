/*
 * Evaluates ocean spectra on the emulated CUDA device and compares the host copies, and the arrays
 * the view points at, with a second spectrum computed on the CPU. Fields from the full GPU path
 * may differ by a relative 1e-5, while the transform kernel alone and the fallback after a failed
 * runtime call must match exactly. Counters of launches, evaluations, live bytes and live streams
 * show when work is reused and when memory is given back. Where a test opens a ScopedDevice, it
 * does so before constructing a spectrum, so the spectrum is destroyed while the device is still
 * in place.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ocean/OceanFFT.h"
#include "ocean/OceanFFTKernels.h"
#include "ocean/OceanSpectrumMath.h"
#include "platform/cuda/EmulatedDevice.h"

// The GPU path of the ocean spectrum, run on the emulated device and held
// against its CPU twin.

namespace df {
namespace {

using cuda_emulation::RuntimeCall;
using cuda_emulation::ScopedDevice;

// Fields not set here keep their defaults, which is why the view of this ocean reports a first
// tile of 170.
OceanSpectrumParams Breezy() {
    OceanSpectrumParams p;
    p.windSpeed = 9.0f;
    p.windDirection = 30.0f;
    p.choppiness = 1.8f;
    p.seed = 4242;
    return p;
}

// The largest difference between two arrays, relative to the largest value.
double RelativeDifference(const std::vector<float>& a, const float* b) {
    // The scale and the loop length both come from a, so a is the reference and b must hold at
    // least as many values.
    double largest = 0.0;
    double difference = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
        largest = std::max(largest, double(std::fabs(a[i])));
        difference = std::max(difference, double(std::fabs(a[i] - b[i])));
    }
    // With a peak of 2 in a and a worst gap of 0.00001 this gives 0.000005, inside the 1e-5 bound.
    // An all-zero reference has no scale, so the absolute difference is returned instead of
    // dividing by zero.
    return largest > 0.0 ? difference / largest : difference;
}

void ExpectSameOcean(const OceanSpectrum& gpu, const OceanSpectrum& cpu) {
    // Checked first because RelativeDifference indexes the GPU data by the CPU array's length. A
    // failed ASSERT leaves only this helper, and the calling test goes on.
    ASSERT_EQ(gpu.HostDisplacementFoam().size(), cpu.HostDisplacementFoam().size());
    EXPECT_LT(RelativeDifference(cpu.HostDisplacementFoam(), gpu.HostDisplacementFoam().data()),
              1e-5);
    EXPECT_LT(RelativeDifference(cpu.HostVelocity(), gpu.HostVelocity().data()), 1e-5);
    EXPECT_LT(RelativeDifference(cpu.HostSlopes(), gpu.HostSlopes().data()), 1e-5);
}

// Every full evaluation on the emulated device runs 6,144 blocks of 256
// threads, so these tests evaluate as rarely as the behaviour allows.

TEST(OceanSpectrumGpu, EqualsTheCpuTwinAndReleasesEverything) {
    ScopedDevice device;
    OceanSpectrum gpu;
    // The last argument asks for a host copy, which HasHost and the Host arrays below depend on.
    ASSERT_TRUE(gpu.Evaluate(Breezy(), 6.5f, true));
    EXPECT_TRUE(gpu.GpuValid());
    EXPECT_TRUE(gpu.HasHost());
    EXPECT_EQ(gpu.Counters().gpuEvaluations, 1u);
    OceanSpectrum cpu;
    ASSERT_TRUE(cpu.EvaluateCpu(Breezy(), 6.5f));
    ExpectSameOcean(gpu, cpu);

    // The view hands kernels the very arrays that were copied to the host.
    const OceanGPUView view = gpu.GetGPUView(0.01f);
    ASSERT_TRUE(view.HasArrays());
    // Emulated device memory can be read by ordinary host code, so the view's pointers go straight
    // into the comparison. A plain copy must give exactly zero, not merely a small difference.
    EXPECT_EQ(RelativeDifference(gpu.HostDisplacementFoam(), view.displacementFoam), 0.0);
    EXPECT_EQ(RelativeDifference(gpu.HostVelocity(), view.velocity), 0.0);
    EXPECT_EQ(RelativeDifference(gpu.HostSlopes(), view.slopes), 0.0);
    EXPECT_EQ(view.tileSize[0], 170.0f);
    EXPECT_EQ(view.scale, 0.01f);
    EXPECT_EQ(view.inverseScale, 100.0f);

    // The bound is 16 MiB. Without proof that memory was held here, the zero after ReleaseGpu
    // would show nothing.
    EXPECT_GT(cuda_emulation::LiveDeviceBytes(), size_t(16) << 20);
    EXPECT_EQ(cuda_emulation::LiveStreams(), 1);
    gpu.ReleaseGpu();
    EXPECT_EQ(cuda_emulation::LiveDeviceBytes(), 0u);
    EXPECT_EQ(cuda_emulation::LiveStreams(), 0);
    EXPECT_FALSE(gpu.GpuValid());
    // Releasing also invalidates the host results, so a caller has to evaluate again before
    // sampling anything but flat water.
    EXPECT_FALSE(gpu.HasHost());
    EXPECT_FALSE(gpu.GetGPUView(0.01f).HasArrays());
}

// Takes one spectrum through device, CPU and device again, changing the parameters at the CPU
// step. The device still holds the initial spectrum of the first parameters at that point, so the
// last evaluation has to build a second one, which brings the build counter to 2.
TEST(OceanSpectrumGpu, ACpuEvaluationDoesNotHideAStaleDeviceSpectrum) {
    ScopedDevice device;
    OceanSpectrum spectrum;
    OceanSpectrumParams first;
    first.tileSize[2] = 0.2f;  // below the smallest tile
    ASSERT_TRUE(spectrum.Evaluate(first, 2.0f, false));
    // Without a host copy the view holds the ocean and samples are flat.
    EXPECT_FALSE(spectrum.HasHost());
    EXPECT_EQ(spectrum.Sample(12.0f, 3.0f, 0.01f).displacementZ, 0.0f);
    // A scale of zero has no inverse, so the view is expected to use 0.01 instead.
    const OceanGPUView view = spectrum.GetGPUView(0.0f);
    ASSERT_TRUE(view.HasArrays());
    // The requested 0.2 is raised to 0.5, and the inverse follows the raised value: 1 / 0.5 = 2,
    // not 5.
    EXPECT_EQ(view.tileSize[2], 0.5f);
    EXPECT_EQ(view.inverseTileSize[2], 2.0f);
    EXPECT_EQ(view.scale, 0.01f);
    OceanSpectrum twin;
    ASSERT_TRUE(twin.EvaluateCpu(first, 2.0f));
    EXPECT_LT(RelativeDifference(twin.HostDisplacementFoam(), view.displacementFoam), 1e-5);

    ASSERT_TRUE(spectrum.EvaluateCpu(Breezy(), 2.0f));
    EXPECT_FALSE(spectrum.GpuValid());
    EXPECT_FALSE(spectrum.GetGPUView(0.01f).HasArrays());
    ASSERT_TRUE(spectrum.Evaluate(Breezy(), 3.0f, true));
    EXPECT_TRUE(spectrum.GpuValid());
    EXPECT_EQ(spectrum.Counters().deviceInitialSpectrumBuilds, 2u);
    ASSERT_TRUE(twin.EvaluateCpu(Breezy(), 3.0f));
    ExpectSameOcean(spectrum, twin);
}

TEST(OceanSpectrumGpu, AmplitudeReusesTheDeviceSpectrumAndRepeatsLaunchNothing) {
    ScopedDevice device;
    OceanSpectrum spectrum;
    OceanSpectrumParams p = Breezy();
    ASSERT_TRUE(spectrum.Evaluate(p, 2.0f, false));
    // Read after the first evaluation, so the launches that built the initial spectrum are already
    // in the baseline.
    const int launches = cuda_emulation::CallCount(RuntimeCall::kLaunch);
    // Neither field shapes the initial spectrum, but both change the result, so the device must
    // run again although the time stays at 2.0.
    p.amplitude = 0.3f;
    p.choppiness = 0.4f;
    ASSERT_TRUE(spectrum.Evaluate(p, 2.0f, false));
    // The time stage, two transform passes and the packing; no initial spectrum.
    EXPECT_EQ(cuda_emulation::CallCount(RuntimeCall::kLaunch), launches + 4);
    EXPECT_EQ(spectrum.Counters().deviceInitialSpectrumBuilds, 1u);
    EXPECT_EQ(spectrum.Counters().gpuEvaluations, 2u);

    ASSERT_TRUE(spectrum.Evaluate(p, 2.0f, false));
    EXPECT_EQ(cuda_emulation::CallCount(RuntimeCall::kLaunch), launches + 4);
    EXPECT_EQ(spectrum.Counters().gpuEvaluations, 2u);
}

// The transform kernel alone, rows then columns of one random spectrum,
// against the CPU transform: the same butterflies, so the same bits. A block
// that read its line before every thread had loaded it would differ here.
TEST(OceanSpectrumGpu, TheTransformKernelEqualsTheCpuTransform) {
    ScopedDevice device;
    // One spectrum is enough: the grid's y index only selects the spectrum.
    const size_t values = size_t(kOceanCellsPerCascade);
    std::vector<float2> host(values);
    std::mt19937 random(5);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    for (float2& value : host) {
        value = make_float2(uniform(random), uniform(random));
    }
    float2* spectra = nullptr;
    ASSERT_EQ(cudaMalloc(&spectra, values * sizeof(float2)), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(spectra, host.data(), values * sizeof(float2), cudaMemcpyHostToDevice),
              cudaSuccess);
    // Each launch covers the 256 lines of the grid, and the last argument is 0 for rows and 1 for
    // columns. The second launch works in place on the output of the first. The CPU side must keep
    // the same order, since swapping the passes could round differently.
    DF_LAUNCH(kIFFT256Pass, dim3(256, 1, 1), OceanFftBlock(), 0, nullptr)(spectra, 0);
    DF_LAUNCH(kIFFT256Pass, dim3(256, 1, 1), OceanFftBlock(), 0, nullptr)(spectra, 1);
    std::vector<float2> result(values);
    ASSERT_EQ(cudaMemcpy(result.data(), spectra, values * sizeof(float2), cudaMemcpyDeviceToHost),
              cudaSuccess);
    // Freed before the comparison, because a mismatch there returns from the test at once.
    ASSERT_EQ(cudaFree(spectra), cudaSuccess);

    // The CPU transform takes separate real and imaginary planes and overwrites them, so they are
    // filled from the host input, which the device did not touch.
    std::vector<float> re(values);
    std::vector<float> im(values);
    for (size_t i = 0; i < values; ++i) {
        re[i] = host[i].x;
        im[i] = host[i].y;
    }
    for (size_t row = 0; row < 256; ++row) {
        Fft256Pass(re.data(), im.data(), row * 256, 1);
    }
    for (size_t column = 0; column < 256; ++column) {
        // Column 3 starts at element 3 and steps by 256, through 259, 515 and so on; a row steps
        // by 1 instead.
        Fft256Pass(re.data(), im.data(), column, 256);
    }
    for (size_t i = 0; i < values; ++i) {
        ASSERT_EQ(result[i].x, re[i]) << i;
        ASSERT_EQ(result[i].y, im[i]) << i;
    }
}

TEST(OceanSpectrumGpu, NoDeviceMeansTheCpuPath) {
    cuda_emulation::ResetHooks();
    cuda_emulation::SetDeviceCount(0);
    OceanSpectrum spectrum;
    // No host copy is requested, yet HasHost is true afterwards because the CPU path writes its
    // results to host memory.
    ASSERT_TRUE(spectrum.Evaluate(Breezy(), 1.0f, false));
    EXPECT_FALSE(spectrum.GpuValid());
    EXPECT_TRUE(spectrum.HasHost());
    EXPECT_FALSE(spectrum.GetGPUView(0.01f).HasArrays());
    EXPECT_EQ(spectrum.Counters().gpuEvaluations, 0u);
}

struct GpuFailure {
    const char* name;
    RuntimeCall call;
    // Counts from 1, so 5 lets four allocations succeed before one fails.
    int nth;
    // Whether device memory is still held after the fallback. The copy and synchronise failures
    // strike once the buffers exist, and those buffers are kept.
    bool keepsDeviceState;
    bool retry;  // also evaluate once more, on the device
};

// GoogleTest finds this overload through the parameter's namespace and prints the name instead of
// raw bytes.
void PrintTo(const GpuFailure& failure, std::ostream* os) {
    *os << failure.name;
}

class OceanSpectrumGpuFailureTest : public ::testing::TestWithParam<GpuFailure> {};

TEST_P(OceanSpectrumGpuFailureTest, FallsBackToTheCpu) {
    const GpuFailure& failure = GetParam();
    ScopedDevice device;
    {
        // The inner scope destroys the spectrum before the live counts are read, while the device
        // is still open.
        OceanSpectrum spectrum;
        cuda_emulation::FailNthCall(failure.call, failure.nth);
        ASSERT_TRUE(spectrum.Evaluate(Breezy(), 2.0f, true));
        EXPECT_FALSE(spectrum.GpuValid());
        EXPECT_TRUE(spectrum.HasHost());
        EXPECT_FALSE(spectrum.GetGPUView(0.01f).HasArrays());
        EXPECT_EQ(cuda_emulation::LiveDeviceBytes() > 0, failure.keepsDeviceState);
        OceanSpectrum cpu;
        ASSERT_TRUE(cpu.EvaluateCpu(Breezy(), 2.0f));
        // Exact equality, so nothing the device had already delivered may remain. In the HostCopy
        // case one asynchronous copy precedes the failing one.
        EXPECT_EQ(spectrum.HostDisplacementFoam(), cpu.HostDisplacementFoam());

        // The retry uses time 2.5, not 2.0, so it cannot be answered as a repeat. The counter then
        // reads 1 because the failed attempt is not counted.
        if (failure.retry) {
            // The next evaluation tries the device again.
            ASSERT_TRUE(spectrum.Evaluate(Breezy(), 2.5f, true));
            EXPECT_TRUE(spectrum.GpuValid());
            EXPECT_EQ(spectrum.Counters().gpuEvaluations, 1u);
        }
    }
    // Destruction gives every buffer and the stream back.
    EXPECT_EQ(cuda_emulation::LiveDeviceBytes(), 0u);
    EXPECT_EQ(cuda_emulation::LiveStreams(), 0);
}

// The names become part of the test names, so they must be unique and consist of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Calls, OceanSpectrumGpuFailureTest,
    ::testing::Values(GpuFailure{"DeviceCount", RuntimeCall::kGetDeviceCount, 1, false, false},
                      GpuFailure{"StreamCreate", RuntimeCall::kStreamCreate, 1, false, false},
                      GpuFailure{"FirstBuffer", RuntimeCall::kMalloc, 1, false, false},
                      GpuFailure{"LastBuffer", RuntimeCall::kMalloc, 5, false, true},
                      GpuFailure{"HostCopy", RuntimeCall::kMemcpyAsync, 2, true, false},
                      GpuFailure{"Synchronise", RuntimeCall::kStreamSynchronize, 1, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace df
