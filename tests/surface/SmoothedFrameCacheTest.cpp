/*
 * Checks that GetCachedSmoothedFrame hands out a shared frame, read from a cache file and
 * smoothed, or null where there is no mesh to give. The tests write files into the scratch folder,
 * ask the cache, and compare the answers. Equal pointers show that an entry was held, while vertex
 * bits and counts show which content was read. Path, write time, the two smoothing arguments and
 * the smoothing tuning together make the key, so the fixture also takes over the tuning file. The
 * cache outlives a single test, so the tests use different file names.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "surface/CacheFile.h"
#include "surface/SmoothedFrameCache.h"
#include "tests/surface/PostProcessFixtures.h"

namespace df {
namespace {

using test::MeshTuningFolder;
using test::RoughGrid;
using test::SameBits;

// Cache frames in the test's scratch folder (the process-wide cache only
// ever sees this test's paths).
class SmoothedFrames : public MeshTuningFolder {
protected:
    // Uses EXPECT because ASSERT returns without a value, which a function that returns a path
    // cannot do.
    FilePath Write(const std::string& name, const FrameData& frame) {
        const FilePath path = folder_.File(name);
        EXPECT_TRUE(WriteCacheFrame(path, frame));
        return path;
    }

    // Rewrites a file but gives it back its old write time: a hit then still
    // shows the old content, a fresh read the new.
    void RewriteKeepingTime(const FilePath& path, const FrameData& frame) {
        // The old time has to be read before the write, which sets a new one. With the time put
        // back the key is unchanged, so only a dropped entry leads to a fresh read.
        const auto time = std::filesystem::last_write_time(path.Native());
        ASSERT_TRUE(WriteCacheFrame(path, frame));
        std::filesystem::last_write_time(path.Native(), time);
    }
};

TEST_F(SmoothedFrames, MissingFileGivesNothing) {
    EXPECT_EQ(GetCachedSmoothedFrame(folder_.File("none_0001.qkc"), 2, 0), nullptr);
}

TEST_F(SmoothedFrames, APathTheFileSystemCannotTakeGivesNothing) {
    // A name longer than any file system takes.
    const FilePath path = folder_.File(std::string(300, 'x') + "_0001.qkc");
    // Declared outside the macro so that the result can still be checked after the guarded
    // statement.
    std::shared_ptr<const FrameData> frame;
    EXPECT_NO_THROW(frame = GetCachedSmoothedFrame(path, 1, 0));
    EXPECT_EQ(frame, nullptr);
}

TEST_F(SmoothedFrames, FrameWithoutVerticesGivesNothing) {
    FrameData particlesOnly;
    // The file itself is valid and readable, so null here comes from the lack of a mesh and not
    // from a failed read.
    particlesOnly.particlePositions = {{1, 2, 3}};
    EXPECT_EQ(GetCachedSmoothedFrame(Write("p_0001.qkc", particlesOnly), 2, 0), nullptr);
}

TEST_F(SmoothedFrames, ReadsMeshOnlyAndSmoothsWithNormalsButNoSnap) {
    FrameData written = RoughGrid(10);
    written.particlePositions = {{1, 2, 3}};
    const FilePath path = Write("a_0001.qkc", written);
    FrameData expected;
    // The expected frame starts from the file and not from `written`, so whatever storing does to
    // the values affects both sides alike.
    ASSERT_TRUE(ReadCacheFrame(path, expected, true, false));
    SmoothLiquidMesh(expected, 2, true, 3, false);

    const std::shared_ptr<const FrameData> frame = GetCachedSmoothedFrame(path, 2, 3);
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(SameBits(frame->vertices, expected.vertices));
    EXPECT_TRUE(SameBits(frame->normals, expected.normals));
    // The file does hold one particle, so an empty list shows that the cache left it out of the
    // read.
    EXPECT_TRUE(frame->particlePositions.empty());

    // With zero for both arguments the vertices must come back exactly as they were read.
    const auto raw = GetCachedSmoothedFrame(path, 0, 0);
    ASSERT_NE(raw, nullptr);
    FrameData unsmoothed;
    ASSERT_TRUE(ReadCacheFrame(path, unsmoothed, true, false));
    EXPECT_TRUE(SameBits(raw->vertices, unsmoothed.vertices));
}

TEST_F(SmoothedFrames, HoldsTheThreeNewestKeys) {
    const FilePath path = Write("b_0001.qkc", RoughGrid(6));
    // Keys go in as (1,0), (2,0), (1,4). The fourth, (3,0), pushes out (1,0) even though that one
    // was hit last, because age counts from insertion and not from use.
    const auto first = GetCachedSmoothedFrame(path, 1, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetCachedSmoothedFrame(path, 1, 0), first);
    const auto second = GetCachedSmoothedFrame(path, 2, 0);
    const auto third = GetCachedSmoothedFrame(path, 1, 4);
    EXPECT_EQ(GetCachedSmoothedFrame(path, 1, 0), first);  // a hit does not reorder
    const auto fourth = GetCachedSmoothedFrame(path, 3, 0);
    // The three survivors are checked first, because asking for (1,0) again inserts it and pushes
    // out another entry.
    EXPECT_EQ(GetCachedSmoothedFrame(path, 2, 0), second);
    EXPECT_EQ(GetCachedSmoothedFrame(path, 1, 4), third);
    EXPECT_EQ(GetCachedSmoothedFrame(path, 3, 0), fourth);
    // The first was dropped: the file is read again.
    RewriteKeepingTime(path, RoughGrid(7));
    const auto again = GetCachedSmoothedFrame(path, 1, 0);
    ASSERT_NE(again, nullptr);
    // `first` still owns its frame, so the new one cannot have reused its address. The 7 x 7 grid
    // gives 49 vertices, where the dropped entry had 36.
    EXPECT_NE(again, first);
    EXPECT_EQ(again->vertices.size(), 49u);
}

TEST_F(SmoothedFrames, ANewWriteTimeOrSmoothingTuningIsANewKey) {
    const FilePath path = Write("c_0001.qkc", RoughGrid(6));
    const auto before = GetCachedSmoothedFrame(path, 1, 0);
    ASSERT_NE(before, nullptr);

    // The test does not reload the tuning itself, so the lookup has to notice the changed file.
    WriteTuning("smooth_lambda=0.4\n");
    const auto retuned = GetCachedSmoothedFrame(path, 1, 0);
    ASSERT_NE(retuned, nullptr);
    EXPECT_NE(retuned, before);
    EXPECT_FALSE(SameBits(retuned->vertices, before->vertices));

    // Tuning that does not shape the frame keeps the entry.
    WriteTuning("smooth_lambda=0.4\nvisc_bubble_keep=0.5\nvisc_relax_iters=10\n");
    // The file has a new write time but the same smooth_lambda, so the key must follow the tuning
    // values and not the time of the tuning file.
    EXPECT_EQ(GetCachedSmoothedFrame(path, 1, 0), retuned);

    ASSERT_TRUE(WriteCacheFrame(path, RoughGrid(5)));
    // A quick rewrite may land on the same file time as the first write, so the time is moved on
    // by hand.
    std::filesystem::last_write_time(
        path.Native(), std::filesystem::last_write_time(path.Native()) + std::chrono::seconds(5));
    const auto rewritten = GetCachedSmoothedFrame(path, 1, 0);
    ASSERT_NE(rewritten, nullptr);
    EXPECT_EQ(rewritten->vertices.size(), 25u);
}

TEST_F(SmoothedFrames, ThreadsAskingAtOnceAllGetTheSmoothedFrame) {
    std::vector<FilePath> paths;
    for (int i = 0; i < 4; ++i) {
        // The grids have 144, 169, 196 and 225 vertices, so the count alone tells whether a thread
        // got the frame of the path it asked for.
        paths.push_back(Write("d_000" + std::to_string(i) + ".qkc", RoughGrid(12 + i)));
    }
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                // Over all threads and rounds this asks for eight keys, four paths with one or two
                // rounds each. The cache holds three, so entries are dropped and read again while
                // other threads still use their frames.
                const int i = (t + round) % 4;
                const auto frame = GetCachedSmoothedFrame(paths[size_t(i)], 1 + round % 2, 0);
                if (!frame || frame->vertices.size() != size_t((12 + i) * (12 + i)) ||
                    frame->normals.size() != frame->vertices.size()) {
                    ++wrong;
                }
            }
        });
    }
    // The threads use `paths` and `wrong` by reference, so they must end before the count is read
    // and the locals go away.
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace df
