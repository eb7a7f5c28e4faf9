#pragma once

// From an ocean object's parameter values to the spectrum the ocean shows. The
// host reads the values from the object's parameter block at a time; this side
// turns them into spectrum parameters, so it runs and is tested without the
// host application.

#include <cstdint>

#include "ocean/OceanFFT.h"

namespace df {

// The ocean object's parameters that shape its spectrum and phase, read at one
// time; the defaults are those of a new parameter block.
struct OceanParameterValues {
    float windSpeed = 12.0f;                    // wind_speed, m/s
    float windDirection = 0.0f;                 // wind_dir, degrees
    float amplitudeLegacy = 0.2f;               // amplitude_legacy, factor (before unit migration)
    float choppiness = 1.5f;                    // choppiness
    float swell = 0.6f;                         // swell: directional spread
    float timeScale = 1.0f;                     // time_scale
    int32_t seed = 1337;                        // seed
    float tileSize[3] = {170.0f, 32.0f, 6.0f};  // patch_l0, patch_l1, patch_l2, metres
    float waveLengthMetresLegacy = 0.0f;        // wave_length_m_legacy, metres (before migration)
    float waveHeight = 0.0f;                    // wave_height, scene units
    float waveLength = 0.0f;                    // wave_length, scene units
    bool unitsMigrated = false;                 // units_migrated
};

// What a liquid simulation linked to an ocean needs of it for one time.
struct OceanSimulationParams {
    OceanSpectrumParams spectrum;
    float phaseTime = 0.0f;  // seconds
    float oceanZ = 0.0f;     // the ocean's level, scene units
    float metresPerUnit = 0.01f;
};

// 3ds Max ticks per second: phase time is seconds of scene time.
constexpr int32_t kTicksPerSecond = 4800;

// Spectrum parameters from an ocean's values; the defaults without values.
// metresPerUnit converts the scene-unit wave height and length after unit
// migration; before it, the legacy metre and factor values are read.
OceanSpectrumParams GetOceanSpectrumParams(const OceanParameterValues* values, float metresPerUnit);

// Writes the defaults first; false without values. Otherwise the spectrum at
// time `ticks`, phase time = time scale x ticks / 4800, the ocean's level and
// the valid metres-per-unit scale.
bool GetOceanSimulationParams(const OceanParameterValues* values, int32_t ticks,
                              float metresPerUnit, float oceanZ, OceanSimulationParams& out);

}  // namespace df
