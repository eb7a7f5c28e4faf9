#pragma once
// Unit handling of the ocean object: legacy metre parameters, the wave
// height a new ocean starts with, and the metres-per-unit scale.

// A new ocean's significant wave height.
inline constexpr float kNewOceanWaveHeightMetres = 0.8577f;

// The system unit scale in metres, at least 1e-6.
float MetresPerUnitAtLeast();
