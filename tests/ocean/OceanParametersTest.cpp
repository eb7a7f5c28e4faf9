/*
 * Checks how an ocean's plain values become spectrum and simulation parameters, without a scene or
 * a parameter block. Some tests pass null or edited OceanParameterValues and compare the outcome
 * with defaults and bounds. The migration table edits the values through a function in the row,
 * then checks the fetch by comparing peak frequencies and the amplitude through the rms height. It
 * covers both readings of the values, before and after the unit migration.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "ocean/OceanParameters.h"

namespace df {
namespace {

// The frequency of the spectral peak for a wind speed and fetch.
float PeakOmega(float windSpeed, float fetch) {
    // 96.23611 is 9.81 squared, gravity as in the function below. The defaults, 12 m/s over 40000
    // m, give about 1.29 rad/s; a longer fetch lowers the peak.
    return 22.0f * std::cbrt(96.23611f / (windSpeed * fetch));
}

// The deep-water frequency of a wave length in metres.
float DeepWaterOmega(float waveLength) {
    // In deep water omega^2 = 2 pi g / wave length, so 300 m gives sqrt(61.64 / 300), about 0.453
    // rad/s.
    return std::sqrt(2.0f * 3.14159265f * 9.81f / waveLength);
}

TEST(OceanParameters, NoValuesGiveTheDefaultSpectrum) {
    const OceanSpectrumParams p = GetOceanSpectrumParams(nullptr, 0.01f);
    EXPECT_EQ(p.windSpeed, 12.0f);
    EXPECT_EQ(p.windDirection, 0.0f);
    EXPECT_EQ(p.choppiness, 1.15f);
    EXPECT_EQ(p.amplitude, 1.0f);
    EXPECT_EQ(p.spread, 0.35f);
    EXPECT_EQ(p.fetch, 40000.0f);
    EXPECT_EQ(p.depth, 200.0f);
    EXPECT_EQ(p.tileSize[0], 170.0f);
    EXPECT_EQ(p.tileSize[1], 32.0f);
    EXPECT_EQ(p.tileSize[2], 6.0f);
    EXPECT_EQ(p.seed, 1337);
}

TEST(OceanParameters, ValuesAreBoundedToWhatTheSpectrumCanUse) {
    OceanParameterValues v;
    v.windSpeed = 0.0f;
    v.choppiness = -1.0f;
    v.swell = 1.5f;
    v.seed = 0;
    v.amplitudeLegacy = -2.0f;
    // The tiles have separate lower limits of 10, 2 and 0.5 m. The wind direction below has to
    // pass unchanged, even when negative.
    v.tileSize[0] = 1.0f;
    v.tileSize[1] = 1.0f;
    v.tileSize[2] = 0.1f;
    v.windDirection = -270.0f;
    OceanSpectrumParams p = GetOceanSpectrumParams(&v, 0.01f);
    EXPECT_EQ(p.windSpeed, 0.5f);
    EXPECT_EQ(p.choppiness, 0.0f);
    EXPECT_EQ(p.spread, 1.0f);
    EXPECT_EQ(p.seed, 1);
    EXPECT_EQ(p.amplitude, 0.0f);
    EXPECT_EQ(p.tileSize[0], 10.0f);
    EXPECT_EQ(p.tileSize[1], 2.0f);
    EXPECT_EQ(p.tileSize[2], 0.5f);
    EXPECT_EQ(p.windDirection, -270.0f);

    v.seed = 1;
    // NaN compares false with everything, so std::clamp would hand it back; here it must fall to
    // the lower bound and not spread through the spectrum.
    v.swell = NAN;
    v.windSpeed = NAN;
    p = GetOceanSpectrumParams(&v, 0.01f);
    EXPECT_EQ(p.seed, 1);
    EXPECT_EQ(p.spread, 0.0f);
    EXPECT_EQ(p.windSpeed, 0.5f);
}

// How the ocean's values turn into a spectrum before and after the unit
// migration: before it, wave length is metres and the amplitude a factor;
// after it, wave length and height are scene units.
struct MigrationCase {
    const char* name;
    std::function<void(OceanParameterValues&)> set;
    float metresPerUnit;
    float expectedTile0;
    float peakWaveLength;  // metres; 0: the default fetch stays
    // The amplitude expected, given the spectrum built before the amplitude.
    std::function<float(const OceanSpectrumParams&)> expectedAmplitude;
};

void PrintTo(const MigrationCase& c, std::ostream* os) {
    *os << c.name;
}

class OceanUnitMigrationTest : public ::testing::TestWithParam<MigrationCase> {};

TEST_P(OceanUnitMigrationTest, GivesTheSpectrumTheUserAskedFor) {
    const MigrationCase& c = GetParam();
    OceanParameterValues v;
    c.set(v);
    const OceanSpectrumParams p = GetOceanSpectrumParams(&v, c.metresPerUnit);
    EXPECT_FLOAT_EQ(p.tileSize[0], c.expectedTile0);
    // The fetch is what moves the peak to the wanted wave length: 90 m at 12 m/s needs a fetch of
    // roughly 150000 m. Comparing a ratio with 1 makes the tolerance relative.
    if (c.peakWaveLength > 0.0f) {
        EXPECT_NEAR(PeakOmega(p.windSpeed, p.fetch) / DeepWaterOmega(c.peakWaveLength), 1.0f,
                    1e-4f);
    } else {
        EXPECT_EQ(p.fetch, 40000.0f);
    }
    EXPECT_FLOAT_EQ(p.amplitude, c.expectedAmplitude(p));
}

// Takes the spectrum and ignores it, so that std::bind gives it the same call shape as
// ForSignificantHeight.
float Constant(float value, const OceanSpectrumParams&) {
    return value;
}

// Amplitude for a significant wave height in metres.
float ForSignificantHeight(float metres, const OceanSpectrumParams& p) {
    // Significant height is four times the rms height. If the rms were 0.5 m, a wanted 2 m would
    // give 2 / (4 * 0.5) = 1.
    return metres / (4.0f * GetCachedOceanRmsHeight(p));
}

using std::placeholders::_1;

INSTANTIATE_TEST_SUITE_P(
    Cases, OceanUnitMigrationTest,
    ::testing::Values(
        MigrationCase{"LegacyDefaults", [](OceanParameterValues&) {}, 0.01f, 170.0f, 0.0f,
                      std::bind(Constant, 0.2f, _1)},
        MigrationCase{"LegacyShortWaveLengthIsIgnored",
                      [](OceanParameterValues& v) { v.waveLengthMetresLegacy = 0.5f; }, 0.01f,
                      170.0f, 0.0f, std::bind(Constant, 0.2f, _1)},
        MigrationCase{"LegacyWaveLengthInMetres",
                      [](OceanParameterValues& v) { v.waveLengthMetresLegacy = 90.0f; }, 0.01f,
                      170.0f, 90.0f, std::bind(Constant, 0.2f, _1)},
        MigrationCase{"LegacyLongWaveWidensTheFirstTile",
                      [](OceanParameterValues& v) {
                          // The expected first tile is 1.6 wave lengths once that passes its own
                          // 170 m: 1.6 * 300 = 480, whereas 90 m gives 144 and leaves the tile
                          // alone.
                          v.waveLengthMetresLegacy = 300.0f;
                          v.waveLength = 5.0f;  // ignored before migration
                      },
                      0.01f, 480.0f, 300.0f, std::bind(Constant, 0.2f, _1)},
        MigrationCase{"MigratedWaveLengthInCentimetres",
                      [](OceanParameterValues& v) {
                          v.unitsMigrated = true;
                          // 30000 units of 0.01 m are the 300 m of the legacy row above and have
                          // to give the same tile and peak.
                          v.waveLength = 30000.0f;
                          v.waveLengthMetresLegacy = 50.0f;  // ignored after migration
                          v.waveHeight = 200.0f;
                      },
                      0.01f, 480.0f, 300.0f, std::bind(ForSignificantHeight, 2.0f, _1)},
        MigrationCase{"MigratedFlatOcean",
                      [](OceanParameterValues& v) {
                          v.unitsMigrated = true;
                          // Zero height must give zero amplitude and not fall back to the legacy
                          // factor of 0.2.
                          v.waveHeight = 0.0f;
                      },
                      0.01f, 170.0f, 0.0f, std::bind(Constant, 0.0f, _1)},
        MigrationCase{"MigratedNewOceanInCentimetres",
                      [](OceanParameterValues& v) {
                          v.unitsMigrated = true;
                          v.waveHeight = 85.77f;
                      },
                      0.01f, 170.0f, 0.0f, std::bind(ForSignificantHeight, 0.8577f, _1)},
        MigrationCase{"MigratedInMetres",
                      [](OceanParameterValues& v) {
                          v.unitsMigrated = true;
                          v.waveHeight = 3.0f;
                          v.waveLength = 40.0f;
                      },
                      1.0f, 170.0f, 40.0f, std::bind(ForSignificantHeight, 3.0f, _1)},
        MigrationCase{"MigratedWithoutAUsableScaleUsesCentimetres",
                      [](OceanParameterValues& v) {
                          v.unitsMigrated = true;
                          // A scale of 0 is replaced by 0.01, so 100 units count as 1 m.
                          v.waveHeight = 100.0f;
                      },
                      0.0f, 170.0f, 0.0f, std::bind(ForSignificantHeight, 1.0f, _1)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OceanParameters, FetchStaysWithinItsBounds) {
    OceanParameterValues v;
    v.windSpeed = 60.0f;
    // A 1 m wave at 60 m/s would need a fetch of about 35 m, below the lower limit of 1000. The
    // 600 m wave at 0.5 m/s further down would need about 6.2e7 m, above the upper limit of 2e7.
    v.waveLengthMetresLegacy = 1.0f;  // far shorter than this wind's peak
    EXPECT_EQ(GetOceanSpectrumParams(&v, 0.01f).fetch, 1000.0f);
    v.windSpeed = 0.5f;
    v.waveLengthMetresLegacy = 600.0f;  // far longer than this wind's peak
    EXPECT_EQ(GetOceanSpectrumParams(&v, 0.01f).fetch, 2e7f);
}

TEST(OceanParameters, SimulationParamsWriteDefaultsAndFailWithoutValues) {
    OceanSimulationParams out;
    // Preset to other values, so the checks show that a failed call writes defaults and does not
    // leave the outputs alone.
    out.phaseTime = 5.0f;
    out.oceanZ = 3.0f;
    out.metresPerUnit = 1.0f;
    out.spectrum.seed = 4;
    EXPECT_FALSE(GetOceanSimulationParams(nullptr, 4800, 1.0f, 10.0f, out));
    EXPECT_EQ(out.phaseTime, 0.0f);
    EXPECT_EQ(out.oceanZ, 0.0f);
    EXPECT_EQ(out.metresPerUnit, 0.01f);
    EXPECT_EQ(out.spectrum.seed, 1337);
    EXPECT_EQ(out.spectrum.choppiness, 1.15f);
}

TEST(OceanParameters, SimulationParamsScalePhaseTimeBySceneTime) {
    OceanParameterValues v;
    v.timeScale = 2.5f;
    v.seed = 42;
    OceanSimulationParams out;
    // 9600 ticks at 4800 a second are 2 s, and the time scale of 2.5 makes that 5.
    ASSERT_TRUE(GetOceanSimulationParams(&v, 9600, 0.0254f, -12.5f, out));
    EXPECT_FLOAT_EQ(out.phaseTime, 5.0f);
    EXPECT_EQ(out.oceanZ, -12.5f);
    EXPECT_EQ(out.metresPerUnit, 0.0254f);
    EXPECT_EQ(out.spectrum.seed, 42);
    // 1.5 is the default held by OceanParameterValues, not the 1.15 used when there are no values.
    EXPECT_EQ(out.spectrum.choppiness, 1.5f);

    // Time before zero keeps its sign: -480 / 4800 * 2.5 = -0.25. The negative scale is replaced
    // by 0.01.
    ASSERT_TRUE(GetOceanSimulationParams(&v, -480, -1.0f, 0.0f, out));
    EXPECT_FLOAT_EQ(out.phaseTime, -0.25f);
    EXPECT_EQ(out.metresPerUnit, 0.01f);
}

}  // namespace
}  // namespace df
