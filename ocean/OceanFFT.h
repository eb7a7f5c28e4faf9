#pragma once

// One FFT ocean: three periodic 256 x 256 wave cascades built from a
// fetch-limited JONSWAP spectrum with random phases, evaluated for a phase time
// on the GPU or, when no device can be used, by an equivalent CPU path. The
// results are packed per cell: (Dx, Dy, height, foam), (vx, vy, vz, 0) and
// (dh/dx, dh/dy); cell (x, y) of cascade c is element c * 65536 + y * 256 + x.
// Lengths are metres and time is seconds inside the spectrum; callers convert
// their own length unit with a metres-per-unit scale.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ocean/OceanGPUView.h"
#include "solver/OceanSurfaceSampler.h"

namespace df {

// Copied whole and hashed bytewise, so its layout is fixed.
struct OceanSpectrumParams {
    float windSpeed = 12.0f;                    // m/s
    float windDirection = 0.0f;                 // degrees
    float choppiness = 1.15f;                   // horizontal displacement factor
    float amplitude = 1.0f;                     // height factor
    float spread = 0.35f;                       // directional spread, 0..1
    float fetch = 40000.0f;                     // m
    float depth = 200.0f;                       // m
    float tileSize[3] = {170.0f, 32.0f, 6.0f};  // m, one per cascade
    int32_t seed = 1337;
};
static_assert(sizeof(OceanSpectrumParams) == 44);
static_assert(offsetof(OceanSpectrumParams, tileSize) == 28);
static_assert(offsetof(OceanSpectrumParams, seed) == 40);

// The ocean at one horizontal position, in the caller's length unit.
struct OceanSample {
    float displacementX = 0.0f;
    float displacementY = 0.0f;
    float displacementZ = 0.0f;
    float velocityX = 0.0f;
    float velocityY = 0.0f;
    float velocityZ = 0.0f;
    float normalX = 0.0f;
    float normalY = 0.0f;
    float normalZ = 1.0f;
    float foam = 0.0f;
};
static_assert(sizeof(OceanSample) == 40);

// How often the costly parts ran; lets callers and tests see what was reused.
struct OceanSpectrumCounters {
    uint64_t evaluations = 0;  // evaluations that computed anything
    uint64_t hostInitialSpectrumBuilds = 0;
    uint64_t deviceInitialSpectrumBuilds = 0;
    uint64_t gpuEvaluations = 0;
};

struct OceanSpectrumDevice;

constexpr size_t kOceanDisplacementFoamValues = 3 * 65536 * 4;
constexpr size_t kOceanVelocityValues = 3 * 65536 * 4;
constexpr size_t kOceanSlopeValues = 3 * 65536 * 2;

class OceanSpectrum : public OceanSurfaceSampler {
public:
    OceanSpectrum();
    ~OceanSpectrum() override;
    OceanSpectrum(const OceanSpectrum&) = delete;
    OceanSpectrum& operator=(const OceanSpectrum&) = delete;

    // Evaluates the ocean for p at phase time t (seconds), on the GPU when a
    // device can be used, else on the CPU; with wantHost the host arrays are
    // filled as well. Repeating a call with equal parameters and time computes
    // nothing. Always true: every GPU failure falls back to the CPU. The device
    // arrays are complete when it returns, so kernels on any stream may read
    // the view at once.
    bool Evaluate(const OceanSpectrumParams& p, float t, bool wantHost);

    // The CPU twin of the GPU path; always fills the host arrays.
    bool EvaluateCpu(const OceanSpectrumParams& p, float t);

    // Frees the device state; the host arrays stay allocated but no longer
    // count as the last evaluation's results.
    void ReleaseGpu();

    // The device arrays as kernels read them; null arrays and the default
    // tiles until a GPU evaluation holds results. scale: metres per caller
    // unit (0.01 when not above 1e-6).
    OceanGPUView GetGPUView(float scale) const;

    // The ocean at caller position (x, y), bilinear with wrap-around in every
    // cascade; flat water without host results of the last evaluation.
    OceanSample Sample(float x, float y, float scale) const;
    // Sample without the velocities (left zero), which the surface's shape
    // and foam do not need: a third less memory read per call.
    OceanSample SampleShape(float x, float y, float scale) const;

    // The solver's view of the same: evaluated when it has host results or
    // valid device arrays; the height and velocity of Sample.
    bool CanSampleSurface() const override { return hasHost_ || gpuValid_; }
    OceanSurfacePoint SampleSurface(float x, float y, float scale) const override;

    // RMS surface height in metres for p at amplitude 1.
    static float EstimateRmsHeight(const OceanSpectrumParams& p);

    bool HasHost() const { return hasHost_; }
    bool GpuValid() const { return gpuValid_; }
    const OceanSpectrumParams& Params() const { return params_; }
    float LastTime() const { return lastTime_; }
    const OceanSpectrumCounters& Counters() const { return counters_; }
    const std::vector<float>& HostDisplacementFoam() const { return hostDisplacementFoam_; }
    const std::vector<float>& HostVelocity() const { return hostVelocity_; }
    const std::vector<float>& HostSlopes() const { return hostSlopes_; }

private:
    template <bool kWithVelocity>
    OceanSample SampleFields(float x, float y, float scale) const;
    // The device half of Evaluate; false when the caller must take the CPU path.
    bool EvaluateGpu(const OceanSpectrumParams& p, uint64_t hash, float t, bool wantHost);
    void SizeHostArrays();
    // Records what the last evaluation was and where its results are.
    void StoreEvaluation(const OceanSpectrumParams& p, uint64_t hash, float t, bool hasHost,
                         bool gpuValid);

    OceanSpectrumDevice* device_ = nullptr;  // owned; null until the first GPU evaluation
    OceanSpectrumParams params_;
    uint64_t hash_ = 0;  // of the last evaluation; 0 means none
    float lastTime_ = -1e30f;
    bool hasHost_ = false;
    bool gpuValid_ = false;
    std::vector<float> hostDisplacementFoam_;
    std::vector<float> hostVelocity_;
    std::vector<float> hostSlopes_;

    // The CPU path's initial spectrum, kept with its own change key so that a
    // repeat with new amplitude, choppiness or time only reruns the time stage.
    std::vector<float> hostInitialSpectrum_;
    uint64_t hostInitialSpectrumHash_ = 0;
    // Working planes of each cascade's four spectra (real and imaginary apart).
    std::vector<float> spectrumReal_;
    std::vector<float> spectrumImaginary_;
    OceanSpectrumCounters counters_;
};

// Metres per caller unit, 0.01 (centimetres) when the given scale is not
// above 1e-6.
float ValidMetresPerUnit(float metresPerUnit);

// RMS height through a process-wide one-entry cache (thread-safe), at least 1e-5.
float GetCachedOceanRmsHeight(const OceanSpectrumParams& p);

// 64-bit FNV-1a over the fields that define the initial spectrum (wind speed
// and direction, spread, fetch, depth, tile sizes, seed), little-endian.
uint64_t HashOceanSpectrumParams(const OceanSpectrumParams& p);

// In-place unnormalised 256-point inverse FFT (exponent +2 pi i jk / 256) of
// the sequence re/im[start + i * stride], i = 0..255.
void Fft256Pass(float* re, float* im, size_t start, size_t stride);

}  // namespace df
