// The wetmap over time: window and weights, the max-combination, the frame
// jobs on threads and the memory trim.

#include <gtest/gtest.h>
#include <ostream>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "effects/WetmapFrames.h"
#include "solver/NativeFilePath.h"
#include "surface/CacheFile.h"

namespace {

struct WeightCase {
    const char* name;
    // Filled in the order hold seconds, dry seconds, curve exponent, frames per second.
    df::WetDrying drying;
    int framesBack;
    float expected;  // negative: the look back ends there
};
void PrintTo(const WeightCase& c, std::ostream* os) {
    *os << c.name;
}

class WetWeights : public ::testing::TestWithParam<WeightCase> {};

TEST_P(WetWeights, FollowHoldThenDryCurve) {
    const WeightCase& c = GetParam();
    const float w = df::WetFrameWeight(c.framesBack, c.drying);
    // Any negative weight means that this frame and older ones no longer count, so the -1 in the
    // table is a marker and not an exact value.
    if (c.expected < 0.f)
        EXPECT_LT(w, 0.f);
    else
        EXPECT_NEAR(w, c.expected, 1e-6f);
}

// At 30 fps, 45 frames are 1.5 s, half of the 3 s drying time: weight 0.5, or 0.5^2 = 0.25 with
// curve 2. With a hold of 2 s, frame 60 is still at 1, and 105 frames are 3.5 s, so 1.5 s of
// drying gives 0.5. At exactly 90 frames the answer is already negative, not 0.
INSTANTIATE_TEST_SUITE_P(
    WorkedValues, WetWeights,
    ::testing::Values(WeightCase{"Now", {0.f, 3.f, 1.f, 30}, 0, 1.f},
                      WeightCase{"HalfDriedLinear", {0.f, 3.f, 1.f, 30}, 45, 0.5f},
                      WeightCase{"HalfDriedCurve2", {0.f, 3.f, 2.f, 30}, 45, 0.25f},
                      WeightCase{"Dried", {0.f, 3.f, 1.f, 30}, 90, -1.f},
                      WeightCase{"LongDried", {0.f, 3.f, 1.f, 30}, 91, -1.f},
                      WeightCase{"HeldToTheEnd", {2.f, 3.f, 1.f, 30}, 60, 1.f},
                      WeightCase{"DryingAfterHold", {2.f, 3.f, 1.f, 30}, 105, 0.5f}),
    [](const ::testing::TestParamInfo<WeightCase>& info) { return std::string(info.param.name); });

// (0 + 3) x 30 = 90 and (2 + 3) x 30 = 150. The last one would be 1200 s x 60 = 72000 frames and
// is cut to the limit.
TEST(WetWindow, CoversHoldAndDryUpToItsLimit) {
    EXPECT_EQ(df::WetWindowFrames({0.f, 3.f, 1.f, 30}), 90);
    EXPECT_EQ(df::WetWindowFrames({2.f, 3.f, 1.f, 30}), 150);
    EXPECT_EQ(df::WetWindowFrames({600.f, 600.f, 1.f, 60}), df::kMaxWetWindowFrames);
}

// Sets both the flag and the bytes, since bytes alone do not count. The key keeps its default,
// which the tests using this helper never read.
df::WetFrameEntry Touched(std::vector<uint8_t> bytes) {
    df::WetFrameEntry entry;
    entry.touched = true;
    entry.wetness = std::move(bytes);
    return entry;
}

TEST(WetCombination, TakesTheStrongestWeightedContact) {
    const df::WetFrameEntry recent = Touched({0, 255, 51, 0});
    const df::WetFrameEntry older = Touched({255, 255, 255, 0});
    df::WetFrameEntry untouched;
    untouched.wetness = {255, 255, 255, 255};  // not touched: never counts
    std::vector<float> wet(4, 0.f);
    // Each byte is scaled to 0..1, multiplied by its frame's weight, and the largest product is
    // multiplied by the strength. Vertex 0 gets max(0, 1 x 0.5) x 0.8 = 0.4 and vertex 1 gets
    // max(1, 0.5) x 0.8 = 0.8. The list holds pointers, so the entries must outlive the call.
    df::CombineWetness({{&recent, 1.f}, {&older, 0.5f}, {&untouched, 1.f}}, 0.8f, wet);
    EXPECT_NEAR(wet[0], 0.4f, 1e-6f);
    EXPECT_NEAR(wet[1], 0.8f, 1e-6f);
    EXPECT_NEAR(wet[2], 0.4f, 1e-6f);  // the older frame's 0.5 x 255 beats 51
    EXPECT_EQ(wet[3], 0.f);
}

// Frames F - 50 .. F + 50 holding 100 bytes each, F = 100, window 10.
struct TrimCase {
    const char* name;
    uint64_t limit;
    int lowestLeft;
    int highestLeft;
};
void PrintTo(const TrimCase& c, std::ostream* os) {
    *os << c.name;
}

class WetTrim : public ::testing::TestWithParam<TrimCase> {};

// Trims around frame 100 and checks which frames remain at both ends, and that the running byte
// total still matches the entries.
TEST_P(WetTrim, DropsTheFarthestFramesOutsideTheWindow) {
    const TrimCase& c = GetParam();
    std::map<int, df::WetFrameEntry> frames;
    uint64_t held = 0;
    for (int f = 50; f <= 150; ++f) {
        frames[f] = Touched(std::vector<uint8_t>(100, 1));
        // Added up with HeldBytes, the same measure the check below uses, so both totals count
        // alike.
        held += df::HeldBytes(frames[f]);
    }
    df::TrimWetFrames(frames, held, 100, 10, c.limit);
    EXPECT_EQ(frames.begin()->first, c.lowestLeft);
    EXPECT_EQ(frames.rbegin()->first, c.highestLeft);
    // `held` is updated by the trim itself; counting again from what is left shows that each
    // dropped entry was subtracted exactly once.
    uint64_t count = 0;
    for (const auto& [frame, entry] : frames)
        count += df::HeldBytes(entry);
    EXPECT_EQ(held, count);
}

// All 101 entries make 10100 bytes. A limit of 9000 needs 11 drops, farthest first and the lower
// frame on a tie: 50, 150, 51, 149 and so on to 146, then 55, which leaves 56..145. With limit 0,
// frames 90..110 stay although they hold 2100 bytes.
INSTANTIATE_TEST_SUITE_P(
    Limits, WetTrim,
    ::testing::Values(TrimCase{"WithinTheLimit", 10100, 50, 150},
                      // One entry over: the lowest goes first on a tie of distances.
                      TrimCase{"TieTakesTheLowest", 10000, 51, 150},
                      TrimCase{"Alternates", 9000, 56, 145},
                      // Never into the window, however far over the limit.
                      TrimCase{"StopsAtTheWindow", 0, 90, 110}),
    [](const ::testing::TestParamInfo<TrimCase>& info) { return std::string(info.param.name); });

TEST(WetTrim, FramesAllOnOneSideTrimFromTheFarEnd) {
    std::map<int, df::WetFrameEntry> frames;
    uint64_t held = 0;
    for (int f = 0; f <= 20; ++f) {
        frames[f] = Touched(std::vector<uint8_t>(10, 1));
        held += 10;
    }
    // Around frame 0 with a window of 5, frames 20 down to 6 go and 0..5 stay: 6 x 10 = 60 bytes,
    // kept despite the limit of 0.
    df::TrimWetFrames(frames, held, 0, 5, 0);
    EXPECT_EQ(frames.begin()->first, 0);
    EXPECT_EQ(frames.rbegin()->first, 5);
    EXPECT_EQ(held, 60u);
}

TEST(WetFrameJobs, ThreadedJobsMatchOneByOne) {
    const auto folder = std::filesystem::temp_directory_path() / "ondrix_wet_jobs_test";
    std::filesystem::create_directories(folder);
    std::vector<df::Vec3> vertices;
    for (int i = 0; i < 64; ++i)
        vertices.push_back({float(i), 0.f, 0.f});
    df::WetMeshInput mesh;
    mesh.vertices = vertices.data();
    mesh.vertexCount = vertices.size();
    mesh.box = df::BoxOfFinitePoints(vertices.data(), vertices.size());
    mesh.contact = 0.6f;
    mesh.soft = 1.f;

    const int frameCount = 12;
    // Sized in full up front, because the jobs keep pointers to the elements and growing the
    // vector would leave them dangling.
    std::vector<df::WetFrameEntry> threaded(frameCount), single(frameCount);
    std::vector<df::WetFrameJob> jobs;
    for (int f = 0; f < frameCount; ++f) {
        df::FrameData frame;
        // The vertices sit at x = 0..63 and the particles at 5f and 5f + 2, at most 57. With a
        // reach of 1.6 every frame therefore touches some vertices, and each frame touches
        // different ones.
        frame.particlePositions = {{float(f * 5), 0.f, 0.3f}, {float(f * 5 + 2), 0.f, -0.9f}};
        df::WetFrameJob job;
        job.entry = &threaded[f];
        job.key = 100 + f;
        job.path = df::NativeFilePath::Of(folder / ("jobs_" + std::to_string(f) + ".qkc"));
        ASSERT_TRUE(df::WriteCacheFrame(job.path, frame));
        jobs.push_back(job);
    }
    // The entries are read straight after this call, so it must not return before all jobs have
    // finished.
    df::RunWetFrameJobs(jobs, mesh, false);
    for (int f = 0; f < frameCount; ++f) {
        // A copy with the same path and key but another target, so the threaded result stays
        // untouched for the comparison.
        df::WetFrameJob job = jobs[f];
        job.entry = &single[f];
        df::RunWetFrameJob(job, mesh, false, false);
        EXPECT_EQ(threaded[f].key, 100u + f);
        EXPECT_TRUE(threaded[f].touched);
        EXPECT_EQ(threaded[f].wetness, single[f].wetness) << "frame " << f;
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
