#include "ocean/OceanParameters.h"

#include <cmath>

namespace df {

OceanSpectrumParams GetOceanSpectrumParams(const OceanParameterValues* values,
                                           float metresPerUnit) {
    OceanSpectrumParams p;
    if (values == nullptr) {
        return p;
    }
    const OceanParameterValues& v = *values;
    const float s = ValidMetresPerUnit(metresPerUnit);
    // fmax/fmin also turn a value that is not a number into the bound.
    p.windSpeed = std::fmax(v.windSpeed, 0.5f);
    p.windDirection = v.windDirection;
    p.amplitude = std::fmax(v.amplitudeLegacy, 0.0f);
    p.choppiness = std::fmax(v.choppiness, 0.0f);
    p.spread = std::fmin(std::fmax(v.swell, 0.0f), 1.0f);
    p.seed = v.seed > 1 ? v.seed : 1;
    p.tileSize[0] = std::fmax(v.tileSize[0], 10.0f);
    p.tileSize[1] = std::fmax(v.tileSize[1], 2.0f);
    p.tileSize[2] = std::fmax(v.tileSize[2], 0.5f);

    // A requested wave length places the spectral peak there: the fetch whose
    // peak frequency is the deep-water frequency of that length.
    const float waveLength = v.unitsMigrated ? v.waveLength * s : v.waveLengthMetresLegacy;
    if (waveLength > 0.5f) {
        const float omega = std::sqrt(61.638054f / waveLength);
        const float ratio = omega / 22.0f;
        const float fetch = 96.23611f / (p.windSpeed * ratio * ratio * ratio);
        p.fetch = std::fmin(std::fmax(fetch, 1000.0f), 2e7f);
        p.tileSize[0] = std::fmax(1.6f * waveLength, p.tileSize[0]);
    }

    // After migration the user asks for a significant wave height (four times
    // the RMS height) in scene units.
    if (v.unitsMigrated) {
        p.amplitude = std::fmax(v.waveHeight, 0.0f) * s / (4.0f * GetCachedOceanRmsHeight(p));
    }
    return p;
}

bool GetOceanSimulationParams(const OceanParameterValues* values, int32_t ticks,
                              float metresPerUnit, float oceanZ, OceanSimulationParams& out) {
    out = OceanSimulationParams{};
    if (values == nullptr) {
        return false;
    }
    out.spectrum = GetOceanSpectrumParams(values, metresPerUnit);
    out.phaseTime = float(double(values->timeScale) * double(ticks) / double(kTicksPerSecond));
    out.oceanZ = oceanZ;
    out.metresPerUnit = ValidMetresPerUnit(metresPerUnit);
    return true;
}

}  // namespace df
