/*
 * Tests the ocean spectrum from a single 256 point transform up to complete evaluations. The
 * transform is held against a naive double precision DFT, and the stage functions are then run one
 * cascade at a time so that their spectra can be compared with the packed host arrays or with a
 * wave worked out by hand. Between the stages, spectra travel as split real and imaginary planes,
 * and each packed pair of fields is the real and imaginary part of one spectrum. The remaining
 * tests cover reuse through the parameter hash and the time, sampling in caller units, foam
 * limits, the height estimate and the hash itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ocean/OceanFFT.h"
#include "ocean/OceanFFTStages.h"
#include "ocean/OceanSpectrumMath.h"

namespace df {
namespace {

constexpr int32_t kN = kOceanGridSize;
// Being size_t, it widens products such as c * kCells + i even where c is an int32_t.
constexpr size_t kCells = kOceanCellsPerCascade;

// The unnormalised inverse DFT with exponent +2 pi i jk / 256, in double.
std::vector<std::complex<double>> NaiveInverseDft(const std::vector<std::complex<double>>& in) {
    // Sums every input for every output, 65,536 terms for a line of 256. Nothing is divided by the
    // length, so 256 ones give 256 at j = 0.
    std::vector<std::complex<double>> out(in.size());
    const double pi = 3.14159265358979323846;
    for (size_t j = 0; j < in.size(); ++j) {
        std::complex<double> sum = 0.0;
        for (size_t k = 0; k < in.size(); ++k) {
            // Reducing j k modulo the length keeps the angle below one turn, where cos and sin are
            // most accurate. For j = 200 and k = 3 in a line of 256, the product 600 becomes 88.
            const double angle = 2.0 * pi * double((j * k) % in.size()) / double(in.size());
            sum += in[k] * std::complex<double>(std::cos(angle), std::sin(angle));
        }
        out[j] = sum;
    }
    return out;
}

struct FftCase {
    const char* name;
    // True puts 1 at k = 1 and 0 elsewhere, which transforms into one turn of the unit circle;
    // false fills the line with random values.
    bool impulseAtOne;
    size_t start;
    // Element k of the line lies at start + k * stride.
    size_t stride;
};

void PrintTo(const FftCase& c, std::ostream* os) {
    *os << c.name;
}

class Fft256PassTest : public ::testing::TestWithParam<FftCase> {};

TEST_P(Fft256PassTest, MatchesTheNaiveDoubleDft) {
    const FftCase& c = GetParam();
    std::vector<std::complex<double>> input(kN);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    for (int32_t k = 0; k < kN; ++k) {
        // The random values are drawn as float, so narrowing them again below loses nothing and
        // both transforms see the same input.
        input[k] = c.impulseAtOne ? std::complex<double>(k == 1 ? 1.0 : 0.0, 0.0)
                                  : std::complex<double>(uniform(random), uniform(random));
    }
    // The fill values mark elements the transform has no business with. RandomColumn allocates 7 +
    // 256 * 256 = 65,543 elements, and its last used one is 7 + 255 * 256 = 65,287.
    std::vector<float> re(c.start + c.stride * kN, 99.0f);
    std::vector<float> im(re.size(), -99.0f);
    for (int32_t k = 0; k < kN; ++k) {
        re[c.start + k * c.stride] = float(input[k].real());
        im[c.start + k * c.stride] = float(input[k].imag());
    }
    Fft256Pass(re.data(), im.data(), c.start, c.stride);

    const std::vector<std::complex<double>> expected = NaiveInverseDft(input);
    double largest = 0.0;
    for (const auto& value : expected) {
        largest = std::max(largest, std::abs(value));
    }
    for (int32_t j = 0; j < kN; ++j) {
        // The tolerance scales with the largest output, because a value near zero still carries
        // the rounding error of the large terms summed into it.
        EXPECT_NEAR(re[c.start + j * c.stride], expected[j].real(), 2e-6 * largest) << j;
        EXPECT_NEAR(im[c.start + j * c.stride], expected[j].imag(), 2e-6 * largest) << j;
    }
    if (c.impulseAtOne) {
        // exp(+2 pi i j / 256): a quarter of the way along it is i.
        EXPECT_NEAR(re[c.start + 64 * c.stride], 0.0f, 1e-6f);
        EXPECT_NEAR(im[c.start + 64 * c.stride], 1.0f, 1e-6f);
    }
    // Elements between the strided ones are untouched.
    if (c.stride > 1) {
        // The next element of the line is at start + stride, so start + 1 falls in the first gap.
        // With a stride of 1 there is no gap, hence the condition.
        EXPECT_EQ(re[c.start + 1], 99.0f);
        EXPECT_EQ(im[c.start + 1], -99.0f);
    }
}

// RandomColumn has the layout of column 7 in a 256 wide grid. The stride of 3 belongs to neither a
// row nor a column and exercises the general indexing.
INSTANTIATE_TEST_SUITE_P(Lines, Fft256PassTest,
                         ::testing::Values(FftCase{"ImpulseRow", true, 0, 1},
                                           FftCase{"RandomRow", false, 0, 1},
                                           FftCase{"RandomColumn", false, 7, 256},
                                           FftCase{"ImpulseOddStride", true, 3, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// The vectors are compared exactly, so Fft256Columns may interleave the columns as it likes but
// must keep the arithmetic within a column equivalent down to rounding.
TEST(OceanFft, AllColumnsAtOnceEqualOneColumnAtATime) {
    std::vector<float> re(kCells);
    std::vector<float> im(kCells);
    std::mt19937 random(11);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    for (size_t i = 0; i < kCells; ++i) {
        re[i] = uniform(random);
        im[i] = uniform(random);
    }
    // Copied before the transform, which overwrites its input.
    std::vector<float> columnRe = re;
    std::vector<float> columnIm = im;
    Fft256Columns(re.data(), im.data());
    for (int32_t x = 0; x < kN; ++x) {
        Fft256Pass(columnRe.data(), columnIm.data(), size_t(x), kN);
    }
    EXPECT_EQ(re, columnRe);
    EXPECT_EQ(im, columnIm);
}

// Runs the CPU stages of one cascade and returns its four spectra before and
// after the transform (split planes of 4 x 65,536 values).
struct CascadeFields {
    // Value i of spectrum j is at j * kCells + i in each plane.
    std::vector<float> spectrumRe, spectrumIm, spatialRe, spatialIm;
};

CascadeFields RunCascade(const OceanSpectrumParams& p, int32_t cascade, float t) {
    // Four floats per cell, filled by the first stage and read by the time stage.
    std::vector<float> initial(kCells * 4);
    BuildOceanInitialSpectrum(p, cascade, initial.data());
    CascadeFields f;
    f.spectrumRe.resize(4 * kCells);
    f.spectrumIm.resize(4 * kCells);
    BuildOceanSpectraAtTime(p, cascade, t, initial.data(), f.spectrumRe.data(),
                            f.spectrumIm.data());
    // The transform works in place, so the spatial planes start as copies and the spectra survive
    // for the caller.
    f.spatialRe = f.spectrumRe;
    f.spatialIm = f.spectrumIm;
    TransformOceanSpectra(f.spatialRe.data(), f.spatialIm.data());
    return f;
}

// Rough enough for foam to reach its cap of 1, which the foam test relies on.
OceanSpectrumParams Storm() {
    OceanSpectrumParams p;
    p.windSpeed = 25.0f;
    p.windDirection = 40.0f;
    p.choppiness = 2.5f;
    p.spread = 0.9f;
    p.seed = 99;
    return p;
}

// The shallow depth makes the tanh(k depth) term count. The longest wave along an axis of the 60 m
// tile has k = 0.105, and tanh(0.105 * 3) is about 0.30, far from the 1 of deep water.
OceanSpectrumParams ShallowSwell() {
    OceanSpectrumParams p;
    p.windSpeed = 6.0f;
    p.windDirection = -120.0f;
    p.depth = 3.0f;
    p.fetch = 5000.0f;
    p.tileSize[0] = 60.0f;
    p.tileSize[1] = 12.0f;
    p.tileSize[2] = 2.0f;
    p.seed = 5;
    return p;
}

// Parseval for the unnormalised inverse transform: the spatial energy of each
// spectrum is 65,536 times its spectral energy. Read from the packed outputs,
// it also proves that every field lands in its slot.
TEST(OceanSpectrum, ParsevalHoldsForEverySpectrumOfEveryCascade) {
    for (const OceanSpectrumParams& p : {OceanSpectrumParams{}, Storm(), ShallowSwell()}) {
        const float t = 3.7f;
        OceanSpectrum spectrum;
        ASSERT_TRUE(spectrum.EvaluateCpu(p, t));
        const std::vector<float>& d = spectrum.HostDisplacementFoam();
        const std::vector<float>& v = spectrum.HostVelocity();
        const std::vector<float>& s = spectrum.HostSlopes();
        for (int32_t c = 0; c < kOceanCascadeCount; ++c) {
            // The host arrays hold only transformed fields, so the stages are run again here, with
            // the same parameters and time, to obtain the spectra behind them.
            const CascadeFields f = RunCascade(p, c, t);
            double spectral[4] = {0, 0, 0, 0};
            double spatial[4] = {0, 0, 0, 0};
            for (size_t i = 0; i < kCells; ++i) {
                for (int32_t j = 0; j < 4; ++j) {
                    const double re = f.spectrumRe[j * kCells + i];
                    const double im = f.spectrumIm[j * kCells + i];
                    spectral[j] += re * re + im * im;
                }
                const size_t cell = c * kCells + i;
                // Listed in spectrum order: entries 2j and 2j + 1 are the real and imaginary parts
                // of spectrum j. Spectrum 0, for example, fills displacement slots 2 and 0, while
                // spectrum 1 fills displacement slot 1 and velocity slot 2. Foam, in d[cell * 4 +
                // 3], is left out because no spectrum carries it.
                const double packed[8] = {d[cell * 4 + 2], d[cell * 4 + 0], d[cell * 4 + 1],
                                          v[cell * 4 + 2], v[cell * 4 + 0], v[cell * 4 + 1],
                                          s[cell * 2 + 0], s[cell * 2 + 1]};
                for (int32_t j = 0; j < 4; ++j) {
                    spatial[j] +=
                        packed[2 * j] * packed[2 * j] + packed[2 * j + 1] * packed[2 * j + 1];
                }
            }
            for (int32_t j = 0; j < 4; ++j) {
                // Guards the division below, and catches a spectrum that is empty and would
                // otherwise have no energy to compare.
                ASSERT_GT(spectral[j], 0.0) << "cascade " << c << " spectrum " << j;
                // A single coefficient of 1 becomes a wave of magnitude 1 in all 65,536 cells, so
                // its spatial energy is 65,536 and the ratio is 1.
                EXPECT_NEAR(spatial[j] / (double(kCells) * spectral[j]), 1.0, 1e-4)
                    << "cascade " << c << " spectrum " << j;
            }
        }
    }
}

// One wave of wave vector (k, 0) in an otherwise calm cascade. With the phase
// convention h0 exp(+i omega t) and the +i transform, its height is
// 2 a cos(k x + omega t): crests travel towards -k at omega / k.
TEST(OceanSpectrum, ASingleWaveMovesAtItsPhaseSpeed) {
    OceanSpectrumParams p;
    // With a gain of 1 the amplitude written into the initial spectrum by hand reaches the height
    // unscaled.
    p.amplitude = 1.0f;
    p.choppiness = 0.0f;
    p.tileSize[0] = 100.0f;
    const float dk = 2.0f * kOceanPi / p.tileSize[0];
    // Five waves fit into the 100 m tile, so the wavelength is 20 m and k is about 0.314 per
    // metre.
    const int32_t index = 5;
    const float k = index * dk;
    const float omega = std::sqrt(kOceanGravity * k * std::tanh(k * p.depth));
    const float a = 0.25f;
    std::vector<float> initial(kCells * 4, 0.0f);
    // The mirrored cell (-k) is still but knows its frequency, as in any spectrum.
    for (int32_t cell : {index, kN - index}) {
        // Slot 2 of a cell is its angular frequency and slot 3 its wave number. Index 256 - 5 =
        // 251 stands for -5 dk.
        initial[cell * 4 + 2] = omega;
        initial[cell * 4 + 3] = k;
    }
    // Only the +k cell gets an amplitude. The height is real, so the conjugate part at -k
    // contributes as much again, and crests reach 2 a = 0.5 rather than 0.25.
    initial[index * 4 + 0] = a;

    // 100 / 256 = 0.390625 m, so the 16 cells of travel below are 6.25 m.
    const float cellSize = p.tileSize[0] / kN;
    const float phaseSpeed = omega / k;
    // Chosen so that the crests move by exactly 16 cells.
    const float dt = 16.0f * cellSize / phaseSpeed;
    std::vector<float> heightAt[2];
    for (int32_t step = 0; step < 2; ++step) {
        // Starting at 1.5 instead of 0 gives even the first step a phase from the time stage, so a
        // wrong sign of omega t would show there too.
        const float t = 1.5f + step * dt;
        std::vector<float> re(4 * kCells);
        std::vector<float> im(4 * kCells);
        BuildOceanSpectraAtTime(p, 0, t, initial.data(), re.data(), im.data());
        TransformOceanSpectra(re.data(), im.data());
        // The height is the real plane of spectrum 0, which occupies the first kCells values.
        heightAt[step].assign(re.begin(), re.begin() + kCells);
        // The wave does not vary with y, so the seven rows 0, 37, up to 222 are enough.
        for (int32_t y = 0; y < kN; y += 37) {
            for (int32_t x = 0; x < kN; ++x) {
                const double expected = 2.0 * a * std::cos(k * x * cellSize + double(omega) * t);
                ASSERT_NEAR(re[y * kN + x], expected, 2e-4) << x << ", " << y;
                // The vertical velocity is the time derivative of the height.
                const double rate =
                    -2.0 * a * omega * std::sin(k * x * cellSize + double(omega) * t);
                // The vertical velocity is the imaginary part of spectrum 1, hence the offset
                // kCells. Its peak is 2 a omega, so the tolerance is scaled by omega as well.
                ASSERT_NEAR(im[kCells + y * kN + x], rate, 2e-4 * omega) << x << ", " << y;
            }
        }
    }
    for (int32_t x = 0; x < kN; ++x) {
        // Crests move towards -x, so cell x now shows what was 16 cells to its right. The tile is
        // periodic: x = 250 reads cell 266 - 256 = 10.
        EXPECT_NEAR(heightAt[1][x], heightAt[0][(x + 16) % kN], 2e-4) << x;
    }
}

TEST(OceanSpectrum, ANeverEvaluatedSpectrumIsFlatWater) {
    const OceanSpectrum spectrum;
    const OceanSample sample = spectrum.Sample(123.0f, -45.0f, 0.01f);
    EXPECT_EQ(sample.displacementX, 0.0f);
    EXPECT_EQ(sample.displacementY, 0.0f);
    EXPECT_EQ(sample.displacementZ, 0.0f);
    EXPECT_EQ(sample.velocityX, 0.0f);
    EXPECT_EQ(sample.velocityY, 0.0f);
    EXPECT_EQ(sample.velocityZ, 0.0f);
    EXPECT_EQ(sample.normalX, 0.0f);
    EXPECT_EQ(sample.normalY, 0.0f);
    EXPECT_EQ(sample.normalZ, 1.0f);
    EXPECT_EQ(sample.foam, 0.0f);

    // The scale passed in does not come back: a view without arrays reports the defaults, 0.01 and
    // its inverse 100.
    const OceanGPUView view = spectrum.GetGPUView(0.0254f);
    EXPECT_FALSE(view.HasArrays());
    EXPECT_EQ(view.displacementFoam, nullptr);
    EXPECT_EQ(view.tileSize[0], 170.0f);
    EXPECT_EQ(view.tileSize[1], 32.0f);
    EXPECT_EQ(view.tileSize[2], 6.0f);
    // 1 / 170 and 1 / 6 have no exact binary form and are compared within a few units in the last
    // place, whereas 1 / 32 is exact.
    EXPECT_FLOAT_EQ(view.inverseTileSize[0], 0.005882353f);
    EXPECT_EQ(view.inverseTileSize[1], 0.03125f);
    EXPECT_FLOAT_EQ(view.inverseTileSize[2], 0.16666667f);
    EXPECT_EQ(view.scale, 0.01f);
    EXPECT_EQ(view.inverseScale, 100.0f);
    EXPECT_EQ(view.heightGain, 1.0f);
    EXPECT_EQ(view.velocityGain, 1.0f);
}

TEST(OceanSpectrum, ReleasingTheGpuStateLeavesNoValidHostResults) {
    OceanSpectrum spectrum;
    ASSERT_TRUE(spectrum.Evaluate(OceanSpectrumParams{}, 2.0f, true));
    ASSERT_TRUE(spectrum.HasHost());
    // Shows that this point is not flat beforehand, so the zero after the release can be put down
    // to the release.
    ASSERT_NE(spectrum.Sample(10.0f, 20.0f, 0.01f).displacementZ, 0.0f);
    spectrum.ReleaseGpu();
    EXPECT_FALSE(spectrum.HasHost());
    // A time far outside any used here, so the results that were dropped cannot pass for current
    // ones.
    EXPECT_EQ(spectrum.LastTime(), -1e30f);
    EXPECT_EQ(spectrum.Sample(10.0f, 20.0f, 0.01f).displacementZ, 0.0f);
    // The next evaluation computes again rather than trusting the old key.
    const uint64_t before = spectrum.Counters().evaluations;
    ASSERT_TRUE(spectrum.Evaluate(OceanSpectrumParams{}, 2.0f, true));
    EXPECT_EQ(spectrum.Counters().evaluations, before + 1);
    EXPECT_TRUE(spectrum.HasHost());
}

TEST(OceanSpectrum, RepeatingAnEvaluationComputesNothing) {
    OceanSpectrum spectrum;
    const OceanSpectrumParams p;
    ASSERT_TRUE(spectrum.Evaluate(p, 4.0f, true));
    const OceanSpectrumCounters first = spectrum.Counters();
    EXPECT_EQ(first.evaluations, 1u);
    ASSERT_TRUE(spectrum.Evaluate(p, 4.0f, true));
    // Results that already include a host copy also satisfy a request without one.
    ASSERT_TRUE(spectrum.Evaluate(p, 4.0f, false));
    EXPECT_EQ(spectrum.Counters().evaluations, first.evaluations);
    EXPECT_EQ(spectrum.Counters().hostInitialSpectrumBuilds, first.hostInitialSpectrumBuilds);
    // A new time only reruns the time stage.
    ASSERT_TRUE(spectrum.Evaluate(p, 4.5f, true));
    EXPECT_EQ(spectrum.Counters().evaluations, first.evaluations + 1);
    EXPECT_EQ(spectrum.Counters().hostInitialSpectrumBuilds, first.hostInitialSpectrumBuilds);
}

struct ParamChange {
    const char* name;
    // A plain function pointer, which is enough because the lambdas in the table capture nothing.
    void (*apply)(OceanSpectrumParams&);
    // The expected answer to two questions: whether the hash changes and whether the initial
    // spectrum is built again.
    bool rebuildsInitialSpectrum;
};

void PrintTo(const ParamChange& change, std::ostream* os) {
    *os << change.name;
}

class OceanParamChangeTest : public ::testing::TestWithParam<ParamChange> {};

TEST_P(OceanParamChangeTest, RebuildsTheInitialSpectrumOnlyForFieldsThatShapeIt) {
    const ParamChange& change = GetParam();
    OceanSpectrumParams p;
    OceanSpectrum cached;
    ASSERT_TRUE(cached.EvaluateCpu(p, 1.0f));
    const uint64_t builds = cached.Counters().hostInitialSpectrumBuilds;
    change.apply(p);
    EXPECT_EQ(HashOceanSpectrumParams(p) != HashOceanSpectrumParams(OceanSpectrumParams{}),
              change.rebuildsInitialSpectrum);
    // The time stays at 1.0, so the changed parameter is the only reason to compute anything. For
    // amplitude and choppiness the initial spectrum is kept, but the fields must still be
    // recomputed to match the fresh spectrum below.
    ASSERT_TRUE(cached.Evaluate(p, 1.0f, true));
    EXPECT_EQ(cached.Counters().hostInitialSpectrumBuilds,
              builds + (change.rebuildsInitialSpectrum ? 1u : 0u));

    // Reusing the initial spectrum changes no bit of the result.
    OceanSpectrum fresh;
    ASSERT_TRUE(fresh.EvaluateCpu(p, 1.0f));
    EXPECT_EQ(cached.HostDisplacementFoam(), fresh.HostDisplacementFoam());
    EXPECT_EQ(cached.HostVelocity(), fresh.HostVelocity());
    EXPECT_EQ(cached.HostSlopes(), fresh.HostSlopes());
}

// Every row has to set a value that differs from the default. A field covered by the hash but set
// to its default would leave the hash as it was and fail its row.
INSTANTIATE_TEST_SUITE_P(
    Fields, OceanParamChangeTest,
    ::testing::Values(
        ParamChange{"Amplitude", [](OceanSpectrumParams& p) { p.amplitude = 0.4f; }, false},
        ParamChange{"Choppiness", [](OceanSpectrumParams& p) { p.choppiness = 2.0f; }, false},
        ParamChange{"Seed", [](OceanSpectrumParams& p) { p.seed = 7; }, true},
        ParamChange{"WindSpeed", [](OceanSpectrumParams& p) { p.windSpeed = 13.0f; }, true},
        ParamChange{"WindDirection", [](OceanSpectrumParams& p) { p.windDirection = 5.0f; }, true},
        ParamChange{"Spread", [](OceanSpectrumParams& p) { p.spread = 0.5f; }, true},
        ParamChange{"Fetch", [](OceanSpectrumParams& p) { p.fetch = 1000.0f; }, true},
        ParamChange{"Depth", [](OceanSpectrumParams& p) { p.depth = 20.0f; }, true},
        ParamChange{"Tile2", [](OceanSpectrumParams& p) { p.tileSize[2] = 5.0f; }, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OceanSpectrum, CascadeTwoHasNoFoamAndFoamIsCapped) {
    OceanSpectrum spectrum;
    ASSERT_TRUE(spectrum.EvaluateCpu(Storm(), 12.0f));
    const std::vector<float>& d = spectrum.HostDisplacementFoam();
    float largestFoam = 0.0f;
    for (int32_t c = 0; c < kOceanCascadeCount; ++c) {
        for (size_t i = 0; i < kCells; ++i) {
            // Foam is the fourth float of a cell, after the three displacement components.
            const float foam = d[(c * kCells + i) * 4 + 3];
            ASSERT_GE(foam, 0.0f);
            ASSERT_LE(foam, 1.0f);
            if (c == 2) {
                ASSERT_EQ(foam, 0.0f);
            }
            largestFoam = std::max(largestFoam, foam);
        }
    }
    // A storm does break: some crests are fully white.
    EXPECT_EQ(largestFoam, 1.0f);
}

TEST(OceanSpectrumAmplitude, TheZeroWaveVectorIsStillAndCalmWindIsHalfAMetrePerSecond) {
    // Starting at -1 shows that the function writes zeros itself instead of leaving its outputs
    // alone.
    float amplitude = -1.0f;
    float omega = -1.0f;
    OceanSpectrumAmplitude(0.0f, 0.0f, 0.1f, 0.0f, 0.0f, 12.0f, 0.0f, 0.35f, 40000.0f, 200.0f,
                           amplitude, omega);
    EXPECT_EQ(amplitude, 0.0f);
    EXPECT_EQ(omega, 0.0f);

    // The peak of a 0.5 m/s wind lies near k = 30 /m.
    float calm = 0.0f;
    float half = 0.0f;
    // The sixth argument is the wind speed, 0 here and 0.5 in the next call. Equal amplitudes mean
    // that the lower speed is raised to 0.5.
    OceanSpectrumAmplitude(30.0f, 1.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.35f, 40000.0f, 200.0f, calm,
                           omega);
    // The frequency this call leaves in omega is checked at the end. The wave number is sqrt(30 *
    // 30 + 1 * 1) = sqrt(901), about 30, and at a depth of 200 the tanh term is 1.
    OceanSpectrumAmplitude(30.0f, 1.0f, 0.5f, 0.0f, 0.0f, 0.5f, 0.0f, 0.35f, 40000.0f, 200.0f, half,
                           omega);
    // Needed before the equality, since two amplitudes of zero would be equal as well.
    EXPECT_GT(calm, 0.0f);
    EXPECT_EQ(calm, half);
    // Deep water: omega^2 = g k.
    EXPECT_NEAR(omega * omega, kOceanGravity * std::sqrt(901.0f), 1e-2f);
}

TEST(OceanSpectrumAmplitude, DownwindWavesOutweighUpwindWaves) {
    float downwind = 0.0f;
    float upwind = 0.0f;
    float omega = 0.0f;
    // Both vectors have length 0.08, as sqrt(0.04 * 0.04 + 0.069282 * 0.069282) shows for the
    // second. The other inputs match too, so the gap between the results comes from direction
    // alone.
    OceanSpectrumAmplitude(0.08f, 0.0f, 0.037f, 0.0f, 0.0f, 12.0f, 0.0f, 0.35f, 40000.0f, 200.0f,
                           downwind, omega);
    // 120 degrees off the wind, the same wave number.
    OceanSpectrumAmplitude(-0.04f, 0.069282f, 0.037f, 0.0f, 0.0f, 12.0f, 0.0f, 0.35f, 40000.0f,
                           200.0f, upwind, omega);
    EXPECT_GT(downwind, 10.0f * upwind);
    // Waves against the wind are weakened, not removed.
    EXPECT_GT(upwind, 0.0f);
}

TEST(OceanSpectrum, SamplesRepeatWithTheTilesAndHitCellsExactly) {
    OceanSpectrumParams p;
    p.tileSize[0] = 64.0f;
    p.tileSize[1] = 16.0f;
    p.tileSize[2] = 4.0f;
    OceanSpectrum spectrum;
    ASSERT_TRUE(spectrum.EvaluateCpu(p, 2.0f));
    const float scale = 0.5f;  // metres per caller unit; the largest tile is 128 units
    // The second point has a negative x, so wrapping has to work on both sides of the origin.
    for (const auto& [x, y] : {std::pair{3.25f, 10.5f}, std::pair{-77.0f, 0.125f}}) {
        const OceanSample a = spectrum.Sample(x, y, scale);
        // In caller units the tiles are 128, 32 and 8 wide. Adding 128 therefore moves by 1, 4 and
        // 16 whole tiles, and subtracting 256 by twice as many, so each cascade returns to the
        // same spot.
        const OceanSample b = spectrum.Sample(x + 128.0f, y - 256.0f, scale);
        EXPECT_FLOAT_EQ(a.displacementZ, b.displacementZ);
        EXPECT_FLOAT_EQ(a.displacementX, b.displacementX);
        EXPECT_FLOAT_EQ(a.velocityY, b.velocityY);
        EXPECT_FLOAT_EQ(a.normalX, b.normalX);
        EXPECT_FLOAT_EQ(a.foam, b.foam);
    }

    // On cell (8, 3) of every cascade at once (a multiple of all three cell
    // sizes), the sample is the sum of the cells, in caller units.
    const float xMetres = 8.0f * 64.0f / 256.0f;
    // Cells of the 64 m tile are 0.25 m wide, which puts cell (8, 3) at 2 m and 0.75 m. Divided by
    // the scale, that is 4 and 1.5 caller units.
    const float yMetres = 3.0f * 64.0f / 256.0f;
    const OceanSample at = spectrum.Sample(xMetres / scale, yMetres / scale, scale);
    const std::vector<float>& d = spectrum.HostDisplacementFoam();
    const std::vector<float>& s = spectrum.HostSlopes();
    double height = 0.0;
    double slopeX = 0.0;
    double slopeY = 0.0;
    // The same point counted in cells of 0.25, 0.0625 and 0.015625 m: 2 m is cell 8, 32 or 128,
    // and 0.75 m is cell 3, 12 or 48. All stay below 256, so no index has to wrap.
    const int32_t cellX[3] = {8, 32, 128};
    const int32_t cellY[3] = {3, 12, 48};
    for (int32_t c = 0; c < 3; ++c) {
        const size_t cell = c * kCells + size_t(cellY[c]) * kN + cellX[c];
        height += d[cell * 4 + 2];
        slopeX += s[cell * 2 + 0];
        slopeY += s[cell * 2 + 1];
    }
    // Stored heights are in metres and double when a unit is half a metre. Slopes are ratios and
    // need no conversion.
    EXPECT_NEAR(at.displacementZ, height / scale, 1e-4);
    // The normal is (-slopeX, -slopeY, 1) brought to unit length. Slopes of 0.75 and 0 give a
    // length of 1.25 and the normal (-0.6, 0, 0.8).
    const double length = std::sqrt(slopeX * slopeX + slopeY * slopeY + 1.0);
    EXPECT_NEAR(at.normalX, -slopeX / length, 1e-5);
    EXPECT_NEAR(at.normalY, -slopeY / length, 1e-5);
    EXPECT_NEAR(at.normalZ, 1.0 / length, 1e-5);
}

TEST(OceanSpectrum, PositionsThatAreNotNumbersSampleAsFlatWater) {
    OceanSpectrum spectrum;
    ASSERT_TRUE(spectrum.EvaluateCpu(OceanSpectrumParams{}, 1.0f));
    // None of these has a place within a tile, so they must be caught before a position is turned
    // into a cell index.
    for (float bad : {NAN, INFINITY, -INFINITY}) {
        const OceanSample sample = spectrum.Sample(bad, 1.0f, 0.01f);
        EXPECT_EQ(sample.displacementZ, 0.0f);
        EXPECT_EQ(sample.normalZ, 1.0f);
    }
    // A scale that is not usable falls back to centimetres.
    const OceanSample fallback = spectrum.Sample(250.0f, 40.0f, -3.0f);
    const OceanSample centimetres = spectrum.Sample(250.0f, 40.0f, 0.01f);
    EXPECT_EQ(fallback.displacementZ, centimetres.displacementZ);
}

// Each cell's mean square height is twice its amplitude squared (two Gaussian
// terms), so the field's variance, averaged over a few seeds, approaches the
// estimate.
TEST(OceanSpectrum, EstimatedRmsHeightMatchesTheEvaluatedSurface) {
    // Taken by value because the loop changes the seed.
    for (OceanSpectrumParams p : {OceanSpectrumParams{}, ShallowSwell()}) {
        double meanSquare = 0.0;
        const int32_t seeds = 4;
        for (int32_t seed = 1; seed <= seeds; ++seed) {
            p.seed = seed;
            OceanSpectrum spectrum;
            ASSERT_TRUE(spectrum.EvaluateCpu(p, 0.0f));
            const std::vector<float>& d = spectrum.HostDisplacementFoam();
            for (size_t i = 0; i < kOceanCascadeCount * kCells; ++i) {
                // Divides by the cells of one cascade, not of all of them, so the mean squares of
                // the cascades add up just as their heights do in a sample.
                meanSquare += double(d[i * 4 + 2]) * d[i * 4 + 2] / double(kCells * seeds);
            }
        }
        const float estimate = OceanSpectrum::EstimateRmsHeight(p);
        // Four seeds are a small random sample, and the long waves rest on few coefficients, so
        // the ratio may be off by 8 percent.
        EXPECT_NEAR(std::sqrt(meanSquare) / estimate, 1.0, 0.08) << p.windSpeed;
        // The cache must return the very value the direct estimate gives, hence the exact
        // comparison.
        EXPECT_EQ(GetCachedOceanRmsHeight(p), estimate);
    }
}

TEST(OceanSpectrum, TheCachedRmsHeightIsSafeFromSeveralThreads) {
    const OceanSpectrumParams calm;
    const OceanSpectrumParams storm = Storm();
    // Both references are computed before the threads start and are only read by them afterwards.
    const float calmRms = OceanSpectrum::EstimateRmsHeight(calm);
    const float stormRms = OceanSpectrum::EstimateRmsHeight(storm);
    std::vector<std::thread> threads;
    // One counter per thread, so no two threads write to the same element.
    std::vector<int32_t> wrong(3, 0);
    for (int32_t i = 0; i < 3; ++i) {
        // The index is captured by value because the loop goes on changing i while the threads
        // run.
        threads.emplace_back([&, i] {
            for (int32_t call = 0; call < 2; ++call) {
                // Threads 0 and 2 ask for calm and then storm, thread 1 the other way round, so
                // requests for different parameters can overlap.
                const bool useStorm = (i + call) % 2 == 1;
                const float rms = GetCachedOceanRmsHeight(useStorm ? storm : calm);
                wrong[i] += rms != (useStorm ? stormRms : calmRms) ? 1 : 0;
            }
        });
    }
    // The counters may be read only after every thread has finished writing to them.
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, std::vector<int32_t>(3, 0));
}

TEST(OceanSpectrum, HashCoversTheInitialSpectrumFieldsInOrder) {
    // FNV-1a over the 36 little-endian bytes, computed independently.
    OceanSpectrumParams p;
    p.windSpeed = 7.5f;
    // A negative seed also covers the sign: its bytes are FD FF FF FF in the order hashed.
    p.seed = -3;
    // FNV-1a depends on the order of its bytes, so this order is part of what is tested. Eight
    // floats and the seed make 36 bytes; amplitude and choppiness are absent because changing them
    // must not rebuild the initial spectrum.
    const float floats[8] = {p.windSpeed, p.windDirection, p.spread,      p.fetch,
                             p.depth,     p.tileSize[0],   p.tileSize[1], p.tileSize[2]};
    std::vector<uint8_t> bytes;
    for (float f : floats) {
        uint32_t bits = 0;
        // Copies the bit pattern, where a cast would convert the value. 7.5 has the bits 40F00000
        // and is pushed as 00 00 F0 40.
        std::memcpy(&bits, &f, 4);
        for (int32_t b = 0; b < 4; ++b) {
            bytes.push_back(uint8_t(bits >> (8 * b)));
        }
    }
    for (int32_t b = 0; b < 4; ++b) {
        // Converted to unsigned before shifting, so the sign bit is not smeared into the upper
        // bits.
        bytes.push_back(uint8_t(uint32_t(p.seed) >> (8 * b)));
    }
    uint64_t expected = 14695981039346656037ull;
    for (uint8_t byte : bytes) {
        // The byte is mixed in before the multiplication, which is what sets FNV-1a apart from
        // FNV-1. The product wraps modulo 2^64 by the rules of unsigned arithmetic.
        expected = (expected ^ byte) * 1099511628211ull;
    }
    EXPECT_EQ(HashOceanSpectrumParams(p), expected);
}

}  // namespace
}  // namespace df
