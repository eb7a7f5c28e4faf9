#pragma once

// From an ocean object's parameter values to the wake settings every boat
// starts from. The host reads the values from the ocean's parameter block at
// the frame's time (units_migrated at time 0); this side turns them into
// settings, so it runs and is tested without the host application. Each boat
// then sets its own strength, foam, spray, scale and propellers.

#include <cstdint>

#include "ocean/OceanWake.h"

namespace df {

// The ocean object's wake parameters; the defaults are those of a new block.
struct OceanWakeParameterValues {
    int32_t wakeRes = 1;                   // wake_res: 0, 1, 2 for 256, 512, 1024
    float wakeSize = 0.0f;                 // wake_size, scene units
    float wakeSizeMetresLegacy = 100.0f;   // wake_size_m_legacy (before migration)
    float wakeStrength = 2.0f;             // wake_strength
    float wakeViscosity = 0.0f;            // wake_viscosity
    float propWash = 1.2f;                 // prop_wash
    float foamStrength = 8.0f;             // foam_strength
    float foamLife = 4.0f;                 // foam_life, s
    float sprayRate = 25.0f;               // spray_rate
    float sprayHeight = 0.0f;              // spray_height, scene units
    float sprayHeightMetresLegacy = 1.5f;  // spray_height_m_legacy (before migration)
    float windSpeed = 12.0f;               // wind_speed, m/s
    float windDirection = 0.0f;            // wind_dir, degrees
    bool unitsMigrated = false;            // units_migrated
};

// The settings of the values, the defaults of OceanWakeSettings without
// values. metresPerUnit converts the scene-unit sizes after unit migration.
OceanWakeSettings GetOceanWakeSettings(const OceanWakeParameterValues* values, float metresPerUnit);

}  // namespace df
