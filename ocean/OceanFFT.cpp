/*
 * Evaluates an ocean surface made of three cascades and samples it at points. Evaluate returns
 * early when nothing has changed, else tries the GPU and then the CPU, which builds the initial
 * spectrum, moves it to time t, transforms it and packs the result into host arrays. The samplers
 * read those arrays, so they need an evaluation with host data first and return a default sample
 * without one. StoreEvaluation records what the results belong to, and the early return, the GPU
 * view and the samplers rely on that record. The RMS height is computed from the spectrum alone.
 */
#include "ocean/OceanFFT.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "ocean/OceanFFTStages.h"
#include "ocean/OceanSpectrumMath.h"

namespace df {
namespace {

// Lies far below a usable time, so SameTime fails and the next Evaluate does its work.
constexpr float kNeverEvaluated = -1e30f;

bool SameTime(float a, float b) {
    // From 16 seconds on, neighbouring floats lie further apart than this tolerance, and the test
    // amounts to exact equality.
    return std::fabs(a - b) < 1e-6f;
}

// FNV-1a step over the four little-endian bytes of a 32-bit word.
uint64_t HashWord(uint64_t hash, uint32_t word) {
    // Bytes are taken by shifting, not from memory, so the hash does not depend on the machine's
    // byte order.
    for (int32_t byte = 0; byte < 4; ++byte) {
        hash ^= (word >> (8 * byte)) & 0xFFu;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

uint64_t HashFloat(uint64_t hash, float value) {
    // The bit pattern is hashed, so 0 and -0 count as different; the cost is no more than a
    // needless rebuild.
    return HashWord(hash, std::bit_cast<uint32_t>(value));
}

// Runs body(c) for the three cascades, the last two on threads of their own;
// when a thread cannot be started its cascade runs here instead.
template <typename Body>
void RunCascadesSideBySide(const Body& body) {
    std::thread helpers[kOceanCascadeCount - 1];
    bool started[kOceanCascadeCount - 1] = {};
    for (int32_t c = 1; c < kOceanCascadeCount; ++c) {
        try {
            // The thread gets its own copy of body, but a lambda that captures by reference still
            // works on the caller's data, so the joins below must come before this function
            // returns.
            helpers[c - 1] = std::thread(body, c);
            started[c - 1] = true;
        } catch (const std::system_error&) {
            started[c - 1] = false;
        }
    }
    body(0);
    for (int32_t c = 1; c < kOceanCascadeCount; ++c) {
        if (started[c - 1]) {
            helpers[c - 1].join();
        } else {
            body(c);
        }
    }
}

}  // namespace

float ValidMetresPerUnit(float metresPerUnit) {
    // Written so that NaN fails the comparison as well: it falls back to 0.01 like zero and
    // negative values.
    return metresPerUnit > 1e-6f ? metresPerUnit : 0.01f;
}

uint64_t HashOceanSpectrumParams(const OceanSpectrumParams& p) {
    // Amplitude and choppiness are left out on purpose of this key: Evaluate compares them
    // separately, and a change in them alone lets the CPU path keep its initial spectrum.
    uint64_t hash = 0xcbf29ce484222325ull;
    hash = HashFloat(hash, p.windSpeed);
    hash = HashFloat(hash, p.windDirection);
    hash = HashFloat(hash, p.spread);
    hash = HashFloat(hash, p.fetch);
    hash = HashFloat(hash, p.depth);
    for (float tile : p.tileSize) {
        hash = HashFloat(hash, tile);
    }
    return HashWord(hash, uint32_t(p.seed));
}

OceanSpectrum::OceanSpectrum() = default;

OceanSpectrum::~OceanSpectrum() {
    ReleaseGpu();
}

void OceanSpectrum::ReleaseGpu() {
    DestroyOceanSpectrumDevice(device_);
    device_ = nullptr;
    // With this cleared the samplers return default samples until the next evaluation. The CPU's
    // initial spectrum and its hash are kept, so that evaluation can reuse them.
    hasHost_ = false;
    gpuValid_ = false;
    hash_ = 0;
    lastTime_ = kNeverEvaluated;
}

bool OceanSpectrum::Evaluate(const OceanSpectrumParams& p, float t, bool wantHost) {
    const uint64_t hash = HashOceanSpectrumParams(p);
    // A stored result without host data does not satisfy a call that wants it, so the same
    // parameters and time are then evaluated again.
    const bool unchanged = hash == hash_ && std::fabs(p.amplitude - params_.amplitude) < 1e-6f &&
                           std::fabs(p.choppiness - params_.choppiness) < 1e-6f &&
                           SameTime(t, lastTime_) && (!wantHost || hasHost_);
    if (unchanged) {
        return true;
    }
    if (EvaluateGpu(p, hash, t, wantHost)) {
        return true;
    }
    // wantHost is not passed on because the CPU path fills the host arrays in any case.
    return EvaluateCpu(p, t);
}

void OceanSpectrum::SizeHostArrays() {
    hostDisplacementFoam_.resize(kOceanDisplacementFoamValues, 0.0f);
    hostVelocity_.resize(kOceanVelocityValues, 0.0f);
    hostSlopes_.resize(kOceanSlopeValues, 0.0f);
}

bool OceanSpectrum::EvaluateCpu(const OceanSpectrumParams& p, float t) {
    // All arrays get their size before the cascades start, since a resize during the parallel part
    // could move memory another thread is writing.
    SizeHostArrays();
    const uint64_t hash = HashOceanSpectrumParams(p);
    // The initial spectrum does not depend on time, so the frames of an animation share one build
    // until the hash changes.
    const bool rebuildInitial = hostInitialSpectrum_.empty() || hash != hostInitialSpectrumHash_;
    const size_t initialValues = size_t(kOceanCellsPerCascade) * 4;
    const size_t planeValues = size_t(kOceanSpectraPerCascade) * kOceanCellsPerCascade;
    hostInitialSpectrum_.resize(initialValues * kOceanCascadeCount);
    spectrumReal_.resize(planeValues * kOceanCascadeCount);
    spectrumImaginary_.resize(planeValues * kOceanCascadeCount);

    // The cascades share nothing but the output arrays, where each writes its
    // own third, so they run side by side.
    auto evaluateCascade = [&](int32_t c) {
        // Each cascade works in its own slice: cascade 1 starts initialValues floats into the
        // initial spectrum and planeValues floats into each of the two planes.
        float* initial = hostInitialSpectrum_.data() + c * initialValues;
        float* re = spectrumReal_.data() + c * planeValues;
        float* im = spectrumImaginary_.data() + c * planeValues;
        if (rebuildInitial) {
            BuildOceanInitialSpectrum(p, c, initial);
        }
        BuildOceanSpectraAtTime(p, c, t, initial, re, im);
        TransformOceanSpectra(re, im);
        PackOceanOutputs(re, im, c, p.tileSize[c], hostDisplacementFoam_.data(),
                         hostVelocity_.data(), hostSlopes_.data());
    };
    RunCascadesSideBySide(evaluateCascade);

    // The hash is stored after all cascades are done; setting it earlier would mark a partly built
    // spectrum as current.
    if (rebuildInitial) {
        hostInitialSpectrumHash_ = hash;
        ++counters_.hostInitialSpectrumBuilds;
    }
    // Marking the GPU data invalid makes GetGPUView return an empty view instead of arrays from an
    // earlier evaluation.
    StoreEvaluation(p, hash, t, true, false);
    return true;
}

void OceanSpectrum::StoreEvaluation(const OceanSpectrumParams& p, uint64_t hash, float t,
                                    bool hasHost, bool gpuValid) {
    params_ = p;
    hash_ = hash;
    lastTime_ = t;
    hasHost_ = hasHost;
    gpuValid_ = gpuValid;
    ++counters_.evaluations;
    counters_.gpuEvaluations += gpuValid ? 1 : 0;
}

OceanGPUView OceanSpectrum::GetGPUView(float scale) const {
    OceanGPUView view;
    if (device_ == nullptr || !gpuValid_) {
        return view;
    }
    FillOceanGPUViewArrays(device_, view);
    for (int32_t c = 0; c < kOceanCascadeCount; ++c) {
        // Tile sizes come from the stored parameters, so they match the evaluation that filled the
        // arrays.
        view.tileSize[c] = OceanTileSize(params_.tileSize[c]);
        view.inverseTileSize[c] = 1.0f / view.tileSize[c];
    }
    view.scale = ValidMetresPerUnit(scale);
    view.inverseScale = 1.0f / view.scale;
    return view;
}

OceanSurfacePoint OceanSpectrum::SampleSurface(float x, float y, float scale) const {
    const OceanSample sample = Sample(x, y, scale);
    return {sample.displacementZ, Vec3(sample.velocityX, sample.velocityY, sample.velocityZ)};
}

// With the flag false the velocity array is not read in the loop and the sample's velocity stays
// zero, which saves work for callers that need shape and foam alone.
template <bool kWithVelocity>
OceanSample OceanSpectrum::SampleFields(float x, float y, float scale) const {
    OceanSample sample;
    // A position that is not a number has no place on the ocean.
    if (!hasHost_ || hostDisplacementFoam_.empty() || hostVelocity_.empty() ||
        hostSlopes_.empty() || !std::isfinite(x) || !std::isfinite(y)) {
        return sample;
    }
    scale = ValidMetresPerUnit(scale);
    float displacement[3] = {0.0f, 0.0f, 0.0f};
    float velocity[3] = {0.0f, 0.0f, 0.0f};
    float slope[2] = {0.0f, 0.0f};
    float foam = 0.0f;
    constexpr int32_t kMask = kOceanGridSize - 1;
    for (int32_t c = 0; c < kOceanCascadeCount; ++c) {
        const float tile = OceanTileSize(params_.tileSize[c]);
        const float u = scale * x / tile;
        const float v = scale * y / tile;
        // A finite position can still overflow once scaled; the fresh sample returned here
        // discards what earlier cascades have added.
        if (!std::isfinite(u) || !std::isfinite(v)) {
            return OceanSample{};
        }
        // px and py lie in [0, 256], where truncation is the floor.
        const float px = (u - std::floor(u)) * float(kOceanGridSize);
        const float py = (v - std::floor(v)) * float(kOceanGridSize);
        const int32_t cellX = int32_t(px);
        const int32_t cellY = int32_t(py);
        // Rounding can bring px to exactly 256, as for u = -1e-9, and the mask turns that cell
        // into 0. It works as a modulo because the grid size is a power of two.
        const int32_t x0 = cellX & kMask;
        const int32_t y0 = cellY & kMask;
        // The neighbour of column 255 is column 0, which makes the tile repeat without a seam.
        const int32_t x1 = (x0 + 1) & kMask;
        const int32_t y1 = (y0 + 1) & kMask;
        // The fraction uses the unmasked cell: for px = 256 it is 0, where the masked cell would
        // give 256.
        const float fx = px - float(cellX);
        const float fy = py - float(cellY);
        const size_t base = size_t(c) * kOceanCellsPerCascade;
        const size_t cells[4] = {
            base + size_t(y0) * kOceanGridSize + x0, base + size_t(y0) * kOceanGridSize + x1,
            base + size_t(y1) * kOceanGridSize + x0, base + size_t(y1) * kOceanGridSize + x1};
        // Bilinear weights in the order of cells, with a sum of 1: fx = 0.25 and fy = 0.5 give
        // 0.375, 0.125, 0.375 and 0.125.
        const float weights[4] = {(1.0f - fx) * (1.0f - fy), fx * (1.0f - fy), (1.0f - fx) * fy,
                                  fx * fy};
        float cascadeFoam = 0.0f;
        for (int32_t i = 0; i < 4; ++i) {
            const float* d = hostDisplacementFoam_.data() + cells[i] * 4;
            const float* s = hostSlopes_.data() + cells[i] * 2;
            const float w = weights[i];
            displacement[0] += w * d[0];
            displacement[1] += w * d[1];
            displacement[2] += w * d[2];
            cascadeFoam += w * d[3];
            if constexpr (kWithVelocity) {
                const float* vel = hostVelocity_.data() + cells[i] * 4;
                velocity[0] += w * vel[0];
                velocity[1] += w * vel[1];
                velocity[2] += w * vel[2];
            }
            slope[0] += w * s[0];
            slope[1] += w * s[1];
        }
        // Displacement, velocity and slope add up over the cascades, but foam takes the strongest
        // one, so overlapping foam does not pile up.
        foam = std::fmax(foam, cascadeFoam);
    }
    // Displacement and velocity go from metres to scene units: 2 m at 0.01 m per unit becomes 200.
    // Slopes and foam have no length unit and stay as they are.
    const float inverseScale = 1.0f / scale;
    sample.displacementX = displacement[0] * inverseScale;
    sample.displacementY = displacement[1] * inverseScale;
    sample.displacementZ = displacement[2] * inverseScale;
    sample.velocityX = velocity[0] * inverseScale;
    sample.velocityY = velocity[1] * inverseScale;
    sample.velocityZ = velocity[2] * inverseScale;
    // The normal is (-slope x, -slope y, 1) brought to unit length, so it points upwards: slopes
    // 0.75 and 0 give length 1.25 and normal (-0.6, 0, 0.8).
    const float normalLength = std::sqrt(slope[0] * slope[0] + slope[1] * slope[1] + 1.0f);
    sample.normalX = -slope[0] / normalLength;
    sample.normalY = -slope[1] / normalLength;
    sample.normalZ = 1.0f / normalLength;
    sample.foam = foam;
    return sample;
}

OceanSample OceanSpectrum::Sample(float x, float y, float scale) const {
    return SampleFields<true>(x, y, scale);
}

OceanSample OceanSpectrum::SampleShape(float x, float y, float scale) const {
    return SampleFields<false>(x, y, scale);
}

float OceanSpectrum::EstimateRmsHeight(const OceanSpectrumParams& p) {
    const OceanInitialSpectrumInputs in = MakeOceanInitialSpectrumInputs(p);
    double total = 0.0;
    for (int32_t c = 0; c < kOceanCascadeCount; ++c) {
        const float dk = 2.0f * kOceanPi / OceanTileSize(p.tileSize[c]);
        float kLow = 0.0f;
        float kHigh = 0.0f;
        OceanCascadeBand(c, p.tileSize[1], p.tileSize[2], kLow, kHigh);
        double sum = 0.0;
        for (int32_t y = 0; y < kOceanGridSize; ++y) {
            const float ky = OceanWaveNumber(y, dk);
            for (int32_t x = 0; x < kOceanGridSize; ++x) {
                float amplitude = 0.0f;
                float omega = 0.0f;
                OceanSpectrumAmplitude(OceanWaveNumber(x, dk), ky, dk, kLow, kHigh, in.windSpeed,
                                       in.windDirectionRadians, in.spread, in.fetch, in.depth,
                                       amplitude, omega);
                // Summed in double because tens of thousands of small squares would lose precision
                // in a float.
                sum += double(amplitude) * double(amplitude);
            }
        }
        // The gain applies to heights, so it enters the sum of squares squared.
        const double gain = OceanCascadeHeightGain(c);
        total += 2.0 * sum * gain * gain;
    }
    return float(std::sqrt(total));
}

float GetCachedOceanRmsHeight(const OceanSpectrumParams& p) {
    // The key is every field the estimate depends on, compared bytewise.
    struct Key {
        float values[8];
    };
    // Amplitude, choppiness and seed are not in the key, so changing them returns the cached
    // value. Eight floats leave no padding, which the bytewise comparison needs.
    const Key key{{p.windSpeed, p.windDirection, p.spread, p.fetch, p.depth, p.tileSize[0],
                   p.tileSize[1], p.tileSize[2]}};
    static std::mutex mutex;
    static bool valid = false;
    static Key cachedKey{};
    static float cachedValue = 0.0f;
    // The lock is held during the estimate, so a second thread with the same parameters waits and
    // then reuses the result. There is one entry: alternating between two parameter sets
    // recomputes each time.
    std::lock_guard<std::mutex> lock(mutex);
    if (!valid || std::memcmp(&key, &cachedKey, sizeof key) != 0) {
        // The floor keeps the result above zero, and fmax also returns it when the estimate is
        // NaN.
        cachedValue = std::fmax(OceanSpectrum::EstimateRmsHeight(p), 1e-5f);
        cachedKey = key;
        valid = true;
    }
    return cachedValue;
}

}  // namespace df
