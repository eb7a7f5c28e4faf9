/*
 * Turns an ocean's parameter values into the settings a wake simulation starts from, raising
 * negative or not-a-number strengths, sizes and rates to a floor. The result depends on the two
 * arguments alone, so calls share no state.
 */
#include "ocean/OceanWakeSettings.h"

#include <algorithm>
#include <cmath>

#include "ocean/OceanFFT.h"

namespace df {

namespace {

// A value that is not a number takes the floor, like a value below it.
float AtLeast(float value, float floor) {
    // The order of the comparison matters: it is false for a NaN, so the floor is returned, while
    // std::max(value, floor) would hand the NaN on.
    return value >= floor ? value : floor;
}

}  // namespace

OceanWakeSettings GetOceanWakeSettings(const OceanWakeParameterValues* values,
                                       float metresPerUnit) {
    OceanWakeSettings s;
    if (values == nullptr) {
        return s;
    }
    const OceanWakeParameterValues& v = *values;
    const float metres = ValidMetresPerUnit(metresPerUnit);
    s.resolution = v.wakeRes <= 0 ? 256 : (v.wakeRes == 1 ? 512 : 1024);
    // With metres at 0.01, a migrated size of 5000 gives 50 m and 1000 gives 10 m, raised to 20;
    // the legacy value is in metres already.
    s.domainSize = AtLeast(v.unitsMigrated ? v.wakeSize * metres : v.wakeSizeMetresLegacy, 20.0f);
    s.waveStrength = AtLeast(v.wakeStrength, 0.0f);
    s.sourceTerm = 0.05f;
    s.viscosity = std::min(AtLeast(v.wakeViscosity, 0.0f), 0.3f);
    s.dampingTerm = 0.1f;
    s.propellerWash = AtLeast(v.propWash, 0.0f);
    s.foamStrength = AtLeast(v.foamStrength, 0.0f);
    s.foamLife = AtLeast(v.foamLife, 0.5f);
    s.foamTerm = 0.0f;
    s.sprayRate = AtLeast(v.sprayRate, 0.0f);
    s.sprayHeight = std::min(
        AtLeast(v.unitsMigrated ? v.sprayHeight * metres : v.sprayHeightMetresLegacy, 0.1f), 8.0f);
    s.foamGainA = s.foamStrength;
    s.foamGainB = s.foamStrength;
    s.foamGainC = s.foamStrength * 0.5f;
    s.iterations = s.resolution == 1024 ? 6 : 4;
    s.windSpeed = AtLeast(v.windSpeed, 0.5f);
    s.windDirection = std::isfinite(v.windDirection) ? v.windDirection : 0.0f;
    return s;
}

}  // namespace df
