/*
 * Runs EvaluateOceanChunk over a small ocean mesh and checks the positions, colours and UVs it
 * writes. The fixture lays out a mesh for each test and fills one set of inputs that points at its
 * own layout and spectrum. A test then changes what it needs, waves through EvaluateWaves or boat
 * wakes through in_.wakes, before Evaluate runs the chunks into fresh buffers. Until waves are
 * evaluated the water is flat, so wakes and hulls can be measured alone. The last tests check
 * OceanValueNoise and SampleShape without the mesh.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ocean/OceanMeshSurface.h"

// The ocean mesh's vertices: displacement and its damping on the rings,
// planar UVs, crest foam, boat wakes and hull clipping, and the same result
// on any number of threads.

namespace df {
namespace {

constexpr float kMetresPerUnit = 0.01f;  // centimetres: 100 units per metre

class OceanSurfaceTest : public ::testing::Test {
protected:
    // Counts, layout and spacing build on one another, so their order matters. in_ then keeps
    // pointers to the fixture's members and must not outlive them.
    void SetUp() override {
        ASSERT_TRUE(ComputeOceanMeshCounts(64, 40, 1.0f, counts_));
        LayOutOceanMesh(counts_, kDetail, kOuter, layout_);
        ASSERT_TRUE(ComputeOceanSpacing(layout_));
        in_.layout = &layout_;
        in_.spectrum = &spectrum_;
        in_.metresPerUnit = kMetresPerUnit;
        in_.detailHalfSize = kDetail;
        in_.outerHalfSize = kOuter;
        in_.detailRadius = kDetail;
        in_.crestFoam = 0.0f;
        in_.params = spectrum_.Params();
        for (OceanMeshWake& wake : in_.wakes) {
            wake.clip = true;
        }
    }

    struct Surface {
        std::vector<float> positions, colours, uvs;
    };

    Surface Evaluate(int32_t threads = 1) {
        Surface s;
        const size_t values = 3 * size_t(counts_.vertices);
        // NaN marks values that no chunk has written. It equals nothing, not even another NaN, so
        // a skipped vertex fails the comparisons in the tests.
        s.positions.assign(values, NAN);
        s.colours.assign(values, NAN);
        s.uvs.assign(values, NAN);
        const OceanSurfaceOutputs out{s.positions.data(), s.colours.data(), s.uvs.data()};
        EXPECT_TRUE(ParallelOceanChunks(
            counts_.vertices,
            [&](int64_t first, int64_t end) { EvaluateOceanChunk(in_, out, first, end); },
            {threads, nullptr}));
        return s;
    }

    // The parameters go to the spectrum and to in_ alike, so that both describe the same waves.
    void EvaluateWaves(float crestFoam) {
        OceanSpectrumParams p;
        p.windSpeed = 20.0f;
        p.amplitude = 2.0f;
        ASSERT_TRUE(spectrum_.EvaluateCpu(p, 3.0f));
        in_.params = p;
        in_.crestFoam = crestFoam;
    }

    // The grid is stored row by row with counts_.n + 1 vertices a row, and the ring vertices come
    // after it. With n = 64, q = r = 32 gives 32 * 65 + 32 = 2112, the centre.
    int64_t GridVertex(int32_t q, int32_t r) const { return int64_t(r) * (counts_.n + 1) + q; }

    static constexpr float kDetail = 400.0f;
    static constexpr float kOuter = 20000.0f;
    OceanMeshCounts counts_;
    OceanMeshLayout layout_;
    OceanSpectrum spectrum_;
    OceanSurfaceInputs in_;
};

TEST_F(OceanSurfaceTest, FlatWaterWithoutFoamLiesOnThePlane) {
    in_.centreX = 5.0f;
    in_.crestFoam = 0.0f;
    const Surface s = Evaluate();
    for (int64_t v = 0; v < counts_.vertices; ++v) {
        ASSERT_EQ(s.positions[3 * v], 5.0f + layout_.planeX[v]);
        ASSERT_EQ(s.positions[3 * v + 2], 0.0f);
        ASSERT_EQ(s.colours[3 * v], 0.0f);
    }
    // The UVs span the detail square.
    const int64_t last = GridVertex(counts_.n, counts_.n);
    EXPECT_FLOAT_EQ(s.uvs[0], 0.0f);
    EXPECT_FLOAT_EQ(s.uvs[1], 0.0f);
    EXPECT_FLOAT_EQ(s.uvs[3 * last], 1.0f);
    EXPECT_FLOAT_EQ(s.uvs[3 * last + 1], 1.0f);
}

TEST_F(OceanSurfaceTest, WavesDisplaceFullyInTheGridAndLessOnTheOuterRings) {
    EvaluateWaves(0.0f);
    in_.worldCentreX = 1234.0f;
    in_.worldCentreY = -77.0f;
    const Surface s = Evaluate();
    const int64_t inner = GridVertex(10, 20);
    // The world centre moves the point where the waves are sampled, but not the vertex, so the
    // expected x below carries no 1234.
    const OceanSample q = spectrum_.Sample(1234.0f + layout_.planeX[inner],
                                           -77.0f + layout_.planeY[inner], kMetresPerUnit);
    EXPECT_FLOAT_EQ(s.positions[3 * inner], layout_.planeX[inner] + q.displacementX);
    EXPECT_FLOAT_EQ(s.positions[3 * inner + 2], q.displacementZ);
    // A zero here would let the comparison above pass with no waves at all.
    EXPECT_NE(q.displacementZ, 0.0f);
    // The outermost ring keeps a fifth of the horizontal displacement.
    const int64_t outer = counts_.vertices - 1;
    const OceanSample o = spectrum_.Sample(1234.0f + layout_.planeX[outer],
                                           -77.0f + layout_.planeY[outer], kMetresPerUnit);
    // Floats near 20000 are about 0.002 apart, so the stored position can be off by about 0.001.
    EXPECT_NEAR(s.positions[3 * outer] - layout_.planeX[outer], 0.2f * o.displacementX, 1e-3f);
    EXPECT_FLOAT_EQ(s.positions[3 * outer + 2], o.displacementZ);
}

TEST_F(OceanSurfaceTest, CrestFoamFollowsItsAmount) {
    EvaluateWaves(0.0f);
    Surface s = Evaluate();
    for (float c : s.colours) {
        ASSERT_EQ(c, 0.0f);
    }
    in_.crestFoam = 2.0f;
    s = Evaluate();
    float most = 0.0f;
    for (float c : s.colours) {
        ASSERT_GE(c, 0.0f);
        ASSERT_LE(c, 1.0f);
        most = std::max(most, c);
    }
    EXPECT_GT(most, 0.1f);
}

// Exact equality: a vertex may depend on its index and the inputs, but not on where its chunk
// starts or ends.
TEST_F(OceanSurfaceTest, OneThreadAndSixteenGiveTheSameSurface) {
    EvaluateWaves(1.5f);
    const Surface one = Evaluate(1);
    const Surface many = Evaluate(16);
    EXPECT_EQ(one.positions, many.positions);
    EXPECT_EQ(one.colours, many.colours);
    EXPECT_EQ(one.uvs, many.uvs);
}

// A wake frame over the detail area: still water under a hull of the given
// coverage and depth (scene units).
WakeFrame HullFrame(float coverage, float depth) {
    WakeFrame f;
    f.n = 16;
    // The wake grid covers -300 to 300 on both axes, so it holds the mesh centre but not the outer
    // rings.
    f.originX = -300.0f;
    f.originY = -300.0f;
    f.size = 600.0f;
    f.depthScale = 200.0f;
    const size_t cells = 16 * 16;
    f.heights.assign(cells, 0);
    f.foam.assign(cells, 0);
    f.hullMask.assign(cells, QuantiseWakeByte(coverage));
    // Depth is stored as a share of depthScale: 80 / 200 = 0.4 becomes byte 102, which reads back
    // as 102 * 200 / 255 = 80.
    f.hullDepth.assign(cells, QuantiseWakeByte(depth / f.depthScale));
    return f;
}

// A negative lowered tells the test to work out the share from the coverage by smoothstep.
struct ClipCase {
    const char* name;
    float coverage;
    bool clip;
    float lowered;  // as a share of hull depth + 0.1 m
};

void PrintTo(const ClipCase& c, std::ostream* os) {
    *os << c.name;
}

// OceanSurfaceTest already derives from Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second Test base.
class OceanHullClipTest : public OceanSurfaceTest,
                          public ::testing::WithParamInterface<ClipCase> {};

TEST_P(OceanHullClipTest, HullsPushTheWaterDownByTheirDepth) {
    const ClipCase& c = GetParam();
    const WakeFrame frame = HullFrame(c.coverage, 80.0f);
    in_.wakes[0].current = &frame;
    in_.wakes[0].clip = c.clip;
    in_.wakes[1].clip = in_.wakes[2].clip = false;
    const Surface s = Evaluate();
    // Depth and coverage are read back from the bytes, so the expectation has the same rounding as
    // the frame. Full coverage lowers the water by 0.1 / 0.01 + 80 = 90 units; at half coverage w
    // and the share are both about 0.5, and the drop is about 45.
    const float depth = frame.hullDepth[0] * frame.depthScale / 255.0f;
    const float coverage = frame.hullMask[0] / 255.0f;
    // smoothstep of the clip weight, 1 from coverage 0.75 up.
    const float w = std::min(2.0f * (coverage - 0.25f), 1.0f);
    const float share = c.lowered < 0.0f ? w * w * (3.0f - 2.0f * w) : c.lowered;
    const float expected = -(0.1f / kMetresPerUnit + depth) * share;
    const int64_t centre = GridVertex(counts_.n / 2, counts_.n / 2);
    EXPECT_NEAR(s.positions[3 * centre + 2], expected, 1e-3f);
    // Outside the wake grid the water stays level.
    EXPECT_EQ(s.positions[3 * (counts_.vertices - 1) + 2], 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Table, OceanHullClipTest,
                         // 0.76: the byte layer holds 0.75 as 191 / 255, just below.
                         ::testing::Values(ClipCase{"FullCoverage", 1.0f, true, 1.0f},
                                           ClipCase{"ThreeQuartersIsFull", 0.76f, true, 1.0f},
                                           ClipCase{"HalfCoverageBlends", 0.5f, true, -1.0f},
                                           ClipCase{"BelowAQuarterNothing", 0.2f, true, 0.0f},
                                           ClipCase{"ClippingOff", 1.0f, false, 0.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OceanSurfaceTest, WakeHeightsRaiseTheWaterAndBlendToTheNextFrame) {
    WakeFrame now = HullFrame(0.0f, 0.0f);
    // Empty hull layers make a frame without a hull. next is copied from it afterwards, so it has
    // none either.
    now.hullMask.clear();
    now.hullDepth.clear();
    now.heightScale = 50.0f;
    now.heights.assign(now.heights.size(), QuantiseWakeHeight(20.0f, 50.0f));
    WakeFrame next = now;
    next.heights.assign(next.heights.size(), QuantiseWakeHeight(40.0f, 50.0f));
    in_.wakes[0].current = &now;
    in_.wakes[0].next = &next;
    // A quarter of the way from 20 to 40 is 20 + 0.25 * 20 = 25; the tolerance below leaves room
    // for the quantised heights.
    in_.fraction = 0.25f;
    const Surface s = Evaluate();
    const int64_t centre = GridVertex(counts_.n / 2, counts_.n / 2);
    EXPECT_NEAR(s.positions[3 * centre + 2], 25.0f, 0.01f);
}

TEST(OceanValueNoiseTest, StaysInRangeAndMatchesTheLatticeAtIntegers) {
    float low = 1.0f, high = 0.0f;
    for (int i = 0; i < 2000; ++i) {
        // The points run along a slanted line from x = -50 to about 96, so both signs and many
        // lattice cells are met.
        const float x = -50.0f + 0.0731f * float(i);
        const float v = OceanValueNoise(x, 0.37f * x + 3.0f);
        low = std::min(low, v);
        high = std::max(high, v);
    }
    EXPECT_GE(low, 0.0f);
    EXPECT_LE(high, 1.0f);
    EXPECT_GT(high - low, 0.5f);
    // Lattice value of (0, 0): the hash of 0 is 0.
    EXPECT_EQ(OceanValueNoise(0.0f, 0.0f), 0.0f);
    // Continuous across a lattice line.
    EXPECT_NEAR(OceanValueNoise(2.0f - 1e-4f, 5.5f), OceanValueNoise(2.0f, 5.5f), 1e-3f);
}

// A boat keyed far out puts the noise's points beyond the int range. The
// hash multiplies in 32 bits, so the lattice repeats every 2^32 points: a far
// point gives what its wrapped point gives, and no point leaves [0, 1].
TEST(OceanValueNoiseTest, FarPointsWrapAroundTheLattice) {
    // The two values of a pair differ by 2^32 and are exact as floats: just above 2^32 floats are
    // 512 apart, so 2^32 + 512 is the very next one.
    struct Wrap {
        float far;
        float near;
    } const wraps[] = {{4294967296.0f + 512.0f, 512.0f},
                       {-4294967296.0f - 1024.0f, -1024.0f},
                       {2147483648.0f, -2147483648.0f}};
    for (const Wrap& w : wraps) {
        EXPECT_EQ(OceanValueNoise(w.far, 7.25f), OceanValueNoise(w.near, 7.25f)) << w.far;
        EXPECT_EQ(OceanValueNoise(3.5f, w.far), OceanValueNoise(3.5f, w.near)) << w.far;
    }
    // Casting a float beyond the int range straight to int is undefined in C++, so such points
    // need wrapping first. 2147483520 is 2^31 - 128, the largest float below 2^31, and still fits.
    for (const float far : {4e32f, -4e32f, 3.4e38f, -3.4e38f, 2147483520.0f}) {
        const float v = OceanValueNoise(far, far);
        EXPECT_GE(v, 0.0f) << far;
        EXPECT_LE(v, 1.0f) << far;
    }
}

}  // namespace
}  // namespace df

namespace df {
namespace {

TEST(OceanSampleShapeTest, MatchesTheFullSampleWithoutVelocities) {
    OceanSpectrum spectrum;
    ASSERT_TRUE(spectrum.EvaluateCpu(OceanSpectrumParams{}, 2.5f));
    for (float x : {-123456.0f, -17.5f, 0.0f, 333.3f, 98765.0f}) {
        for (float y : {-4000.0f, 0.25f, 71.0f}) {
            const OceanSample full = spectrum.Sample(x, y, 0.01f);
            const OceanSample surface = spectrum.SampleShape(x, y, 0.01f);
            EXPECT_EQ(surface.displacementX, full.displacementX);
            EXPECT_EQ(surface.displacementY, full.displacementY);
            EXPECT_EQ(surface.displacementZ, full.displacementZ);
            EXPECT_EQ(surface.normalX, full.normalX);
            EXPECT_EQ(surface.normalY, full.normalY);
            EXPECT_EQ(surface.normalZ, full.normalZ);
            EXPECT_EQ(surface.foam, full.foam);
            EXPECT_EQ(surface.velocityX, 0.0f);
            EXPECT_EQ(surface.velocityZ, 0.0f);
        }
    }
    // Sample does give a velocity here, so the zeros above come from SampleShape and not from
    // still water.
    EXPECT_NE(spectrum.Sample(333.3f, 71.0f, 0.01f).velocityZ, 0.0f);
}

}  // namespace
}  // namespace df
