#include <gtest/gtest.h>

#include <ostream>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "ocean/OceanFFT.h"
#include "ocean/OceanWake.h"
#include "ocean/OceanWakeMath.h"
#include "ocean/OceanWakeSettings.h"
#include "tests/ocean/WakeTestFiles.h"

// The host side of the wake simulator and the arithmetic its kernels share;
// no device here, so every frame is flat.

namespace df {
namespace {

TEST(WakeMath, OrderedFloatEncodingKeepsTheOrderOfTheFloats) {
    const float values[] = {-1e30f, -1.0f, -0.0f, 0.0f, 1e-38f, 1e30f};
    for (size_t i = 0; i < std::size(values); ++i) {
        const int32_t encoded = EncodeOrderedFloat(values[i]);
        EXPECT_EQ(std::bit_cast<uint32_t>(DecodeOrderedFloat(encoded)),
                  std::bit_cast<uint32_t>(values[i]));
        if (i > 0) {
            EXPECT_LT(EncodeOrderedFloat(values[i - 1]), encoded)
                << values[i - 1] << " before " << values[i];
        }
    }
}

TEST(WakeMath, NoiseAndRandomStreamStayInTheUnitInterval) {
    WakeRandom random(12345u);
    float lowest = 1.0f;
    float highest = 0.0f;
    for (int32_t i = 0; i < 10000; ++i) {
        const float u = random.Next();
        lowest = std::fmin(lowest, u);
        highest = std::fmax(highest, u);
        const float noise = WakeValueNoise(0.37f * float(i) - 900.0f, 0.11f * float(i) + 3.0f);
        ASSERT_GE(noise, 0.0f);
        ASSERT_LE(noise, 1.0f);
    }
    EXPECT_GE(lowest, 0.0f);
    EXPECT_LT(highest, 1.0f);
    EXPECT_LT(lowest, 0.01f);
    EXPECT_GT(highest, 0.99f);
    // Value noise meets its lattice values at the lattice points.
    EXPECT_FLOAT_EQ(WakeValueNoise(3.0f, -2.0f),
                    WakeHash(uint32_t(3) * 374761393u, uint32_t(-2) * 668265263u));
}

// Points beyond the int range (a boat keyed far out) wrap around the 2^32
// lattice like the hash's arithmetic, and stay in the unit interval.
TEST(WakeMath, NoiseOfFarPointsWrapsAroundTheLattice) {
    EXPECT_EQ(WakeValueNoise(4294967296.0f + 512.0f, 7.25f), WakeValueNoise(512.0f, 7.25f));
    EXPECT_EQ(WakeValueNoise(3.5f, 2147483648.0f), WakeValueNoise(3.5f, -2147483648.0f));
    for (const float far : {4e32f, -4e32f, 3.4e38f}) {
        const float noise = WakeValueNoise(far, -far);
        EXPECT_GE(noise, 0.0f) << far;
        EXPECT_LE(noise, 1.0f) << far;
    }
}

TEST(WakeMath, OceanViewSamplingMatchesTheSpectrumSampler) {
    OceanSpectrum spectrum;
    ASSERT_TRUE(spectrum.EvaluateCpu(OceanSpectrumParams{}, 4.0f));
    // The kernels read the packed arrays through a view; here the host copy.
    OceanGPUView view;
    view.displacementFoam = spectrum.HostDisplacementFoam().data();
    view.velocity = spectrum.HostVelocity().data();
    view.slopes = spectrum.HostSlopes().data();
    view.heightGain = 0.5f;
    view.velocityGain = 2.0f;
    const float points[][2] = {{3.0f, -7.5f}, {-250.25f, 91.0f}, {1000.5f, 0.125f}};
    for (const float* p : points) {
        const OceanSample sample = spectrum.Sample(p[0], p[1], 1.0f);
        // The view multiplies by the tile's reciprocal where the sampler
        // divides by the tile: a rounding apart far from the origin.
        EXPECT_NEAR(OceanViewHeight(view, p[0], p[1]), 0.5f * sample.displacementZ, 2e-3f);
        const OceanVelocity v = OceanViewVelocity(view, p[0], p[1]);
        EXPECT_NEAR(v.x, 2.0f * sample.velocityX, 2e-3f);
        EXPECT_NEAR(v.y, 2.0f * sample.velocityY, 2e-3f);
        EXPECT_NEAR(v.z, 2.0f * sample.velocityZ, 2e-3f);
    }
    // Without arrays the sea is flat and still.
    EXPECT_EQ(OceanViewHeight(OceanGPUView{}, 3.0f, 4.0f), 0.0f);
}

struct SubstepCase {
    const char* name;
    int32_t iterations;
    float boatScale;
    int32_t substeps;
};

void PrintTo(const SubstepCase& c, std::ostream* os) {
    *os << c.name;
}

class WakeSubsteps : public ::testing::TestWithParam<SubstepCase> {};

TEST_P(WakeSubsteps, FollowTheBoatScale) {
    EXPECT_EQ(WakeSubstepCount(GetParam().iterations, GetParam().boatScale), GetParam().substeps);
}

INSTANTIATE_TEST_SUITE_P(Table, WakeSubsteps,
                         ::testing::Values(SubstepCase{"BaseAtScaleOne", 4, 1.0f, 4},
                                           SubstepCase{"BaseAtLargeScale", 4, 3.0f, 4},
                                           SubstepCase{"FinestResolution", 6, 1.0f, 6},
                                           SubstepCase{"QuarterScaleDoubles", 4, 0.25f, 8},
                                           SubstepCase{"IterationsCapAtTwelve", 20, 1.0f, 12},
                                           SubstepCase{"NeverAboveFortyEight", 12, 0.03f, 48},
                                           SubstepCase{"ScaleBelowTheClamp", 4, 0.001f, 24},
                                           SubstepCase{"NeverBelowTwo", 1, 1.0f, 2},
                                           SubstepCase{"NoIterations", 0, 1.0f, 2}),
                         [](const ::testing::TestParamInfo<SubstepCase>& info) {
                             return info.param.name;
                         });

TEST(OceanWakeSettings, FromAnOceansValues) {
    const OceanWakeSettings none = GetOceanWakeSettings(nullptr, 0.01f);
    EXPECT_EQ(none.resolution, 512);
    EXPECT_EQ(none.domainSize, 180.0f);
    EXPECT_EQ(none.sourceTerm, 0.25f);

    // A new ocean in centimetres after unit migration.
    OceanWakeParameterValues v;
    v.unitsMigrated = true;
    v.wakeSize = 10000.0f;
    v.sprayHeight = 150.0f;
    OceanWakeSettings s = GetOceanWakeSettings(&v, 0.01f);
    EXPECT_EQ(s.resolution, 512);
    EXPECT_EQ(s.iterations, 4);
    EXPECT_FLOAT_EQ(s.domainSize, 100.0f);
    EXPECT_FLOAT_EQ(s.sprayHeight, 1.5f);
    EXPECT_EQ(s.waveStrength, 2.0f);
    EXPECT_EQ(s.sourceTerm, 0.05f);
    EXPECT_EQ(s.dampingTerm, 0.1f);
    EXPECT_EQ(s.foamTerm, 0.0f);
    EXPECT_EQ(s.foamGainA, 8.0f);
    EXPECT_EQ(s.foamGainB, 8.0f);
    EXPECT_EQ(s.foamGainC, 4.0f);
    EXPECT_EQ(s.sprayRate, 25.0f);
    EXPECT_EQ(s.foamLife, 4.0f);
    EXPECT_EQ(s.boatScale, 1.0f);

    // Before migration the metre values count; everything is bounded.
    v.unitsMigrated = false;
    v.wakeSizeMetresLegacy = 5.0f;
    v.sprayHeightMetresLegacy = 30.0f;
    v.wakeRes = 2;
    v.wakeStrength = NAN;
    v.wakeViscosity = 1.0f;
    v.foamLife = 0.0f;
    v.windSpeed = 0.0f;
    s = GetOceanWakeSettings(&v, 0.01f);
    EXPECT_EQ(s.resolution, 1024);
    EXPECT_EQ(s.iterations, 6);
    EXPECT_EQ(s.domainSize, 20.0f);
    EXPECT_EQ(s.sprayHeight, 8.0f);
    EXPECT_EQ(s.waveStrength, 0.0f);
    EXPECT_FLOAT_EQ(s.viscosity, 0.3f);
    EXPECT_EQ(s.foamLife, 0.5f);
    EXPECT_EQ(s.windSpeed, 0.5f);
    v.wakeRes = 0;
    EXPECT_EQ(GetOceanWakeSettings(&v, 0.01f).resolution, 256);
}

TEST(OceanWakeSim, ResolutionPicksTheGridSize) {
    const int32_t cases[][2] = {{0, 256},   {256, 256},  {300, 512},
                                {512, 512}, {600, 1024}, {5000, 1024}};
    for (const auto& c : cases) {
        EXPECT_EQ(WakeGridSize(c[0]), c[1]) << c[0];
    }
}

TEST(WakeHullShape, HeadingSpeedAndExtent) {
    // No hull: the default extent and heading +X.
    const WakeHullShape none = MakeWakeHullShape({}, 0.0f, 0.0f);
    EXPECT_EQ(none.cos, 1.0f);
    EXPECT_EQ(none.stern, -6.0f);
    EXPECT_EQ(none.length, 12.0f);
    EXPECT_EQ(none.halfWidth, 2.5f);

    // At rest: heading +X, extent of the corners near the water.
    const WakeHullShape still = MakeWakeHullShape(BoxHull(0, 0, 5, 1, -1, 2, 0, 0), 0, 0);
    EXPECT_EQ(still.speed, 0.0f);
    EXPECT_EQ(still.cos, 1.0f);
    EXPECT_EQ(still.sin, 0.0f);
    EXPECT_FLOAT_EQ(still.stern, -5.0f);
    EXPECT_FLOAT_EQ(still.length, 10.0f);
    EXPECT_FLOAT_EQ(still.halfWidth, 1.2f);  // a narrow hull counts as 2.4 wide

    // Moving along +Y at 3: heading +Y, the hull runs along it.
    const WakeHullShape moving = MakeWakeHullShape(BoxHull(0, 0, 2, 6, -1, 1, 0, 3), 0, 0);
    EXPECT_FLOAT_EQ(moving.speed, 3.0f);
    EXPECT_NEAR(moving.cos, 0.0f, 1e-6f);
    EXPECT_FLOAT_EQ(moving.sin, 1.0f);
    EXPECT_FLOAT_EQ(moving.stern, -6.0f);
    EXPECT_FLOAT_EQ(moving.length, 12.0f);
    EXPECT_FLOAT_EQ(moving.halfWidth, 2.0f);

    // Slower than 0.2 per second counts as not moving.
    EXPECT_EQ(MakeWakeHullShape(BoxHull(0, 0, 2, 6, -1, 1, 0.1f, 0.1f), 0, 0).speed, 0.0f);

    // High above the water: the extent of all corners, centred across.
    const WakeHullShape high = MakeWakeHullShape(BoxHull(1, 3, 4, 2, 5, 6, 0, 0), 0, 0);
    EXPECT_FLOAT_EQ(high.stern, -3.0f);
    EXPECT_FLOAT_EQ(high.length, 8.0f);
    EXPECT_FLOAT_EQ(high.centreOffset, 3.0f);
    EXPECT_FLOAT_EQ(high.halfWidth, 2.0f);
}

TEST(WakeStepPlan, ScalesLengthsAndTimesByTheBoat) {
    OceanWakeSettings settings;
    settings.boatScale = 4.0f;
    settings.propellers.count = 7;
    settings.propellers.x[0] = 200.0f;
    settings.propellers.z[0] = 40.0f;
    settings.propellers.radius[0] = 50.0f;
    // Centimetres: E = 0.01 / 4 simulation units per scene unit.
    const WakeStepPlan plan =
        MakeWakeStepPlan(settings, 100.0f, 0.01f, 1.0f / 25.0f, 400.0f, 0.0f,
                         BoxHull(400.0f, 0.0f, 600.0f, 150.0f, 0.0f, 200.0f, 800.0f, 0.0f));
    EXPECT_FLOAT_EQ(plan.unitsPerSceneUnit, 0.0025f);
    EXPECT_FLOAT_EQ(plan.oceanLevel, 0.25f);
    EXPECT_FLOAT_EQ(plan.boatX, 1.0f);
    EXPECT_FLOAT_EQ(plan.hull.speed, 800.0f * 2.0f * 0.0025f);  // sqrt(s) E
    EXPECT_FLOAT_EQ(plan.triangles[0].a.z, -0.25f);
    EXPECT_EQ(plan.propellers.count, 4);
    EXPECT_FLOAT_EQ(plan.propellers.x[0], 0.5f);
    EXPECT_FLOAT_EQ(plan.propellers.z[0], 0.1f - 0.25f);
    EXPECT_FLOAT_EQ(plan.propellers.radius[0], 0.125f);
    EXPECT_FLOAT_EQ(plan.frameStep, 0.02f);
    EXPECT_EQ(plan.substeps, 4);
    EXPECT_FLOAT_EQ(plan.substepDt, 0.005f);
}

TEST(OceanWakeSim, WithoutADeviceEveryFrameIsFlatAndWhole) {
    WakeFolder folder;
    OceanWakeSettings settings;
    settings.resolution = 256;
    OceanSpectrum spectrum;
    OceanWakeSim sim;
    const std::vector<ColliderTri> hull = BoxHull(0, 0, 6, 2, -1, 1.5f, 5, 0);
    WakeFrame frame;
    ASSERT_TRUE(
        sim.Step(settings, spectrum, 0.0f, 1.0f, 1.0f / 30.0f, 0.0f, 0.0f, hull, 1337, frame));
    EXPECT_TRUE(sim.Initialised());
    EXPECT_FALSE(sim.GpuActive());
    ASSERT_TRUE(frame.IsValid());
    EXPECT_EQ(frame.n, 256);
    EXPECT_FLOAT_EQ(frame.size, 180.0f);
    EXPECT_EQ(frame.heightScale, 1.0f);
    EXPECT_EQ(frame.depthScale, 100.0f);
    EXPECT_TRUE(frame.HasHullLayers());
    EXPECT_TRUE(frame.particles.empty());
    for (size_t c = 0; c < frame.heights.size(); ++c) {
        ASSERT_EQ(frame.heights[c], 0);
        ASSERT_EQ(frame.foam[c], 0);
        ASSERT_EQ(frame.hullMask[c], 0);
    }
    EXPECT_TRUE(WriteWakeFrame(folder.Path("flat.qkwake"), frame));
}

TEST(OceanWakeSim, TheGridFollowsTheBoatByWholeCells) {
    OceanWakeSettings settings;
    settings.resolution = 256;
    OceanSpectrum spectrum;
    OceanWakeSim sim;
    // Scene units of 2 m and a boat scale of 2: one simulation unit per scene unit.
    settings.boatScale = 2.0f;
    ASSERT_TRUE(sim.Init(settings, 2.0f, 10.0f, 0.0f));
    const float h = sim.CellSize();
    EXPECT_FLOAT_EQ(sim.OriginX(), 10.0f - 90.0f);
    WakeFrame frame;
    // Without moving triangles there is no look-back offset.
    ASSERT_TRUE(
        sim.Step(settings, spectrum, 0.0f, 2.0f, 0.04f, 10.0f + 2.4f * h, -2.6f * h, {}, 7, frame));
    EXPECT_EQ(sim.OffsetX(), 0.0f);
    EXPECT_FLOAT_EQ(sim.OriginX(), 10.0f - 90.0f + 2.0f * h);
    EXPECT_FLOAT_EQ(sim.OriginY(), -90.0f - 3.0f * h);
    EXPECT_FLOAT_EQ(frame.originX, sim.OriginX());
}

TEST(OceanWakeSim, AMovingBoatLooksBackAlongItsWake) {
    OceanWakeSettings settings;
    settings.resolution = 256;
    OceanSpectrum spectrum;
    OceanWakeSim sim;
    WakeFrame frame;
    // 10 m/s along +X: the grid centre moves 0.24 of the grid behind the boat.
    ASSERT_TRUE(sim.Step(settings, spectrum, 0.0f, 1.0f, 1.0f / 30.0f, 0.0f, 0.0f,
                         BoxHull(0, 0, 6, 2, -1, 1, 10, 0), 1, frame));
    EXPECT_FLOAT_EQ(sim.OffsetX(), -0.24f * 180.0f);
    EXPECT_NEAR(sim.OriginX() + 90.0f, sim.OffsetX(), sim.CellSize());
}

}  // namespace
}  // namespace df
