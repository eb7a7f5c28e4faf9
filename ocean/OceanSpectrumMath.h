#pragma once

// Per-cell arithmetic of the ocean spectrum, shared word for word by the CUDA
// kernels and their CPU twin so that both paths build the same ocean from the
// same seed. Everything here is single precision, like the device.

#include <math.h>

#include <cstdint>

#include "solver/HostDevice.h"

namespace df {

constexpr int32_t kOceanGridSize = 256;
constexpr int32_t kOceanCascadeCount = 3;
constexpr int32_t kOceanCellsPerCascade = kOceanGridSize * kOceanGridSize;
// Four packed spectra per cascade: (height, Dx), (Dy, vertical velocity),
// (vx, vy) and (dh/dx, dh/dy) share one complex transform each.
constexpr int32_t kOceanSpectraPerCascade = 4;

constexpr float kOceanGravity = 9.81f;
constexpr float kOceanPi = 3.14159265358979f;

// The smallest tile a cascade may have, in metres.
DF_HOST_DEVICE inline float OceanTileSize(float rawTileSize) {
    return rawTileSize > 0.5f ? rawTileSize : 0.5f;
}

// Height and horizontal gains of each cascade: the finer cascades are lifted a
// little so that short waves stay visible under the long ones.
DF_HOST_DEVICE inline float OceanCascadeHeightGain(int32_t cascade) {
    return cascade == 0 ? 1.0f : (cascade == 1 ? 1.35f : 1.75f);
}
DF_HOST_DEVICE inline float OceanCascadeChoppinessGain(int32_t cascade) {
    return cascade == 0 ? 1.0f : (cascade == 1 ? 1.2f : 1.3f);
}

// The wave-number band a cascade keeps, so that the three tiles do not count
// the same waves twice; 0 as kHigh means no upper limit.
DF_HOST_DEVICE inline void OceanCascadeBand(int32_t cascade, float rawTileSize1, float rawTileSize2,
                                            float& kLow, float& kHigh) {
    const float k1 = 2.5f * 2.0f * kOceanPi / (rawTileSize1 > 1.0f ? rawTileSize1 : 1.0f);
    const float k2 = 2.5f * 2.0f * kOceanPi / (rawTileSize2 > 0.5f ? rawTileSize2 : 0.5f);
    kLow = cascade == 0 ? 0.0f : (cascade == 1 ? k1 : k2);
    kHigh = cascade == 0 ? k1 : (cascade == 1 ? k2 : 0.0f);
}

DF_HOST_DEVICE inline float OceanSmoothStepUnit(float s) {
    s = s < 0.0f ? 0.0f : (s > 1.0f ? 1.0f : s);
    return s * s * (3.0f - 2.0f * s);
}

// Smooth fade-in above kLow and fade-out below kHigh, 30 % wide around each.
DF_HOST_DEVICE inline float OceanBandWeight(float k, float kLow, float kHigh) {
    float w = 1.0f;
    if (kLow > 0.0f) {
        w = OceanSmoothStepUnit((k - 0.85f * kLow) / (0.3f * kLow));
    }
    if (kHigh > 0.0f) {
        w *= OceanSmoothStepUnit((1.15f * kHigh - k) / (0.3f * kHigh));
    }
    return w;
}

// Wave number of grid index i (0..255); index 128 is the positive Nyquist number.
DF_HOST_DEVICE inline float OceanWaveNumber(int32_t i, float dk) {
    return dk * float(i <= kOceanGridSize / 2 ? i : i - kOceanGridSize);
}

// Spectral amplitude and angular frequency of one cell: a fetch-limited JONSWAP
// spectrum over the finite-depth dispersion relation, with a directional spread
// that leaves a small share of waves running against the wind.
DF_HOST_DEVICE inline void OceanSpectrumAmplitude(float kx, float ky, float dk, float kLow,
                                                  float kHigh, float windSpeed,
                                                  float windDirectionRadians, float spread,
                                                  float fetch, float depth, float& amplitude,
                                                  float& omega) {
    amplitude = 0.0f;
    omega = 0.0f;
    const float k = sqrtf(kx * kx + ky * ky);
    if (k < 1e-5f) {
        return;
    }
    const float w = OceanBandWeight(k, kLow, kHigh);
    if (w <= 1e-5f) {
        return;
    }
    const float g = kOceanGravity;
    const float kh = k * depth;
    const float tanhTerm = kh > 20.0f ? 1.0f : tanhf(kh);
    const float coshTerm = kh > 20.0f ? 1e9f : coshf(kh);
    omega = sqrtf(g * k * tanhTerm);

    const float u = windSpeed > 0.5f ? windSpeed : 0.5f;
    const float f = fetch > 1000.0f ? fetch : 1000.0f;
    const float alpha = 0.076f * powf(u * u / (f * g), 0.22f);
    const float omegaPeak = 22.0f * cbrtf(96.23611f / (u * f));

    const float sigma = omega <= omegaPeak ? 0.07f : 0.09f;
    const float peakOffset = (omega - omegaPeak) / (sigma * omegaPeak + 1e-6f);
    const float r = expf(-0.5f * peakOffset * peakOffset);
    const float peakRatio = omegaPeak / (omega + 1e-6f);
    const float peakRatio2 = peakRatio * peakRatio;
    const float omega2 = omega * omega;
    const float spectrum = alpha * g * g / (omega2 * omega2 * omega + 1e-12f) *
                           expf(-1.25f * peakRatio2 * peakRatio2) * powf(3.3f, r);

    const float groupTerm = 4.905f * (tanhTerm + kh / (coshTerm * coshTerm)) / (omega + 1e-6f);

    const float theta = atan2f(ky, kx) - windDirectionRadians;
    const float halfCos = cosf(0.5f * theta);
    const float halfCos2 = halfCos * halfCos;
    const float d0 = powf(halfCos2 > 0.0f ? halfCos2 : 0.0f, 8.0f * spread + 2.0f);
    const float direction =
        cosf(theta) >= 0.0f ? 0.35f + 0.65f * d0 : 0.12f * (1.0f - 0.7f * spread) * d0;

    const float power =
        2.0f * spectrum * groupTerm / k * direction * expf(-k * k * 0.01f * 0.01f) * w * dk * dk;
    amplitude = power > 0.0f ? sqrtf(power) : 0.0f;
}

// PCG RXS-M-XS output hash (32-bit, wrapping).
DF_HOST_DEVICE inline uint32_t OceanMixHash(uint32_t v) {
    v = v * 747796405u + 2891336453u;
    v = v ^ (v >> ((v >> 28) + 4u));
    v = v * 277803737u;
    return v ^ (v >> 22);
}

// The spectrum inputs every cell of the initial spectrum needs; wind direction
// in radians, tile sizes raw as the user gave them.
struct OceanInitialSpectrumInputs {
    float rawTileSize[3];
    float windSpeed;
    float windDirectionRadians;
    float spread;
    float fetch;
    float depth;
    uint32_t seed;
};

// Initial spectrum of cell (x, y) of a cascade: (Re h0, Im h0, omega, |k|), a
// complex Gaussian of the cell's spectral amplitude with a phase drawn from a
// hash of the cell, so the same seed always gives the same ocean.
DF_HOST_DEVICE inline void OceanInitialCell(const OceanInitialSpectrumInputs& in, int32_t cascade,
                                            int32_t x, int32_t y, float out[4]) {
    const float tile = OceanTileSize(in.rawTileSize[cascade]);
    const float dk = 2.0f * kOceanPi / tile;
    float kLow = 0.0f;
    float kHigh = 0.0f;
    OceanCascadeBand(cascade, in.rawTileSize[1], in.rawTileSize[2], kLow, kHigh);
    const float kx = OceanWaveNumber(x, dk);
    const float ky = OceanWaveNumber(y, dk);
    float amplitude = 0.0f;
    float omega = 0.0f;
    OceanSpectrumAmplitude(kx, ky, dk, kLow, kHigh, in.windSpeed, in.windDirectionRadians,
                           in.spread, in.fetch, in.depth, amplitude, omega);

    const uint32_t v =
        (uint32_t(cascade) * 1664525u + uint32_t(x) * 1013904223u + uint32_t(y) * 374761393u) ^
        in.seed;
    const uint32_t h1 = OceanMixHash(v);
    const uint32_t h2 = OceanMixHash(h1 ^ 2654435769u);
    const float unitScale = 1.0f / 16777216.0f;
    const float u1 = (float(h1 & 0xFFFFFFu) + 0.5f) * unitScale;
    const float u2 = (float(h2 & 0xFFFFFFu) + 0.5f) * unitScale;
    const float radius = sqrtf(-2.0f * logf(u1 > 1e-6f ? u1 : 1e-6f));
    const float angle = 2.0f * kOceanPi * u2;
    const float gain = amplitude * 0.70710678f;
    out[0] = radius * cosf(angle) * gain;
    out[1] = radius * sinf(angle) * gain;
    out[2] = omega;
    out[3] = sqrtf(kx * kx + ky * ky);
}

// The four packed spectra of one cell at phase time t, from its initial
// spectrum h0 and that of the mirrored cell h0m (the wave vector -k):
// out = (S0 re, S0 im, S1 re, S1 im, S2 re, S2 im, S3 re, S3 im) with
// S0 = h + i Dx, S1 = Dy + i dh/dt, S2 = dDx/dt + i dDy/dt, S3 = dh/dx + i dh/dy.
DF_HOST_DEVICE inline void OceanSpectraCell(const float h0[4], const float h0m[4], float kx,
                                            float ky, float t, float heightGain,
                                            float horizontalGain, float out[8]) {
    const float omega = h0[2];
    const float phase = omega * t;
    const float c = cosf(phase);
    const float s = sinf(phase);
    // h0 E and conj(h0m) conj(E) = conj(h0m E).
    const float forwardRe = h0[0] * c - h0[1] * s;
    const float forwardIm = h0[0] * s + h0[1] * c;
    const float backwardRe = h0m[0] * c - h0m[1] * s;
    const float backwardIm = -(h0m[0] * s + h0m[1] * c);

    const float hRe = heightGain * (forwardRe + backwardRe);
    const float hIm = heightGain * (forwardIm + backwardIm);
    // V = A i omega (h0 E - conj(h0m E)).
    const float diffRe = forwardRe - backwardRe;
    const float diffIm = forwardIm - backwardIm;
    const float vRe = -heightGain * omega * diffIm;
    const float vIm = heightGain * omega * diffRe;

    const float k = h0[3];
    const float nx = k > 1e-5f ? kx / k : 0.0f;
    const float ny = k > 1e-5f ? ky / k : 0.0f;
    // i a z = (-a Im z, a Re z) for real a.
    const float dxRe = -horizontalGain * nx * hIm;
    const float dxIm = horizontalGain * nx * hRe;
    const float dyRe = -horizontalGain * ny * hIm;
    const float dyIm = horizontalGain * ny * hRe;
    const float uxRe = -horizontalGain * nx * vIm;
    const float uxIm = horizontalGain * nx * vRe;
    const float uyRe = -horizontalGain * ny * vIm;
    const float uyIm = horizontalGain * ny * vRe;
    const float sxRe = -kx * hIm;
    const float sxIm = kx * hRe;
    const float syRe = -ky * hIm;
    const float syIm = ky * hRe;

    // A + i B for complex A, B: (Re A - Im B, Im A + Re B).
    out[0] = hRe - dxIm;
    out[1] = hIm + dxRe;
    out[2] = dyRe - vIm;
    out[3] = dyIm + vRe;
    out[4] = uxRe - uyIm;
    out[5] = uxIm + uyRe;
    out[6] = sxRe - syIm;
    out[7] = sxIm + syRe;
}

// Crest foam where the surface folds (Jacobian of the horizontal displacement
// below 0.58) or where a steep slope stands high; the finest cascade has none.
DF_HOST_DEVICE inline float OceanCrestFoam(int32_t cascade, float jacobian, float slopeX,
                                           float slopeY, float height) {
    if (cascade >= 2) {
        return 0.0f;
    }
    const float slope = sqrtf(slopeX * slopeX + slopeY * slopeY);
    const float folding = 0.58f - jacobian;
    const float fold = 1.35f * (folding > 0.0f ? folding : 0.0f);
    const float lifted = 1.4f * height;
    const float crestHeight = lifted < 0.0f ? 0.0f : (lifted > 1.0f ? 1.0f : lifted);
    const float steepness = slope - 0.18f;
    const float steep = 1.45f * (steepness > 0.0f ? steepness : 0.0f) * crestHeight;
    const float foam = fold > steep ? fold : steep;
    return foam < 1.0f ? foam : 1.0f;
}

// Jacobian of the horizontal map (x + Dx, y + Dy) from central differences;
// halfInverseCell = 0.5 / cell size.
DF_HOST_DEVICE inline float OceanJacobian(float halfInverseCell, float dxRight, float dxLeft,
                                          float dxUp, float dxDown, float dyRight, float dyLeft,
                                          float dyUp, float dyDown) {
    const float jxx = 1.0f + halfInverseCell * (dxRight - dxLeft);
    const float jyy = 1.0f + halfInverseCell * (dyUp - dyDown);
    const float jxy = halfInverseCell * (dxUp - dxDown);
    const float jyx = halfInverseCell * (dyRight - dyLeft);
    return jxx * jyy - jxy * jyx;
}

// The FFT's twiddle exp(+2 pi i m / 256), m = 0..127, rounded from double so
// that both paths use the same correctly rounded constants.
DF_HOST_DEVICE inline void OceanFftTwiddle(int32_t m, float& re, float& im) {
    const double angle = 2.0 * 3.14159265358979323846 * double(m) / double(kOceanGridSize);
    re = float(cos(angle));
    im = float(sin(angle));
}

DF_HOST_DEVICE inline uint32_t OceanBitReverse8(uint32_t v) {
    v = ((v & 0xF0u) >> 4) | ((v & 0x0Fu) << 4);
    v = ((v & 0xCCu) >> 2) | ((v & 0x33u) << 2);
    v = ((v & 0xAAu) >> 1) | ((v & 0x55u) << 1);
    return v;
}

}  // namespace df
