#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ocean/OceanWakeStore.h"
#include "ocean/WakeCachePath.h"
#include "tests/ocean/WakeTestFiles.h"

// The ocean's wake frame store: the run's preview, the two cached file slots
// per boat, and the whitewater of all boats.

namespace df {
namespace {

// A frame told apart from others by its origin.
WakeFrame Marked(float mark, size_t particles = 2) {
    WakeFrame f = PatternFrame(16, true, particles);
    f.originX = mark;
    return f;
}

class OceanWakeStoreTest : public ::testing::Test {
protected:
    // The files of the cache with this prefix in the test's folder.
    WakeFileOf Files(const std::wstring& prefix = L"Sea_wake") const {
        return [folder = folder_.Folder(), prefix](int32_t frame, int32_t boat) {
            return NativeFile(MakeWakeCachePath(folder, prefix, frame, boat));
        };
    }
    void WriteFrame(int frame, int boat, float mark, const std::wstring& prefix = L"Sea_wake") {
        ASSERT_TRUE(WriteWakeFrame(Files(prefix)(frame, boat), Marked(mark)));
    }
    void RemoveFrame(int frame, int boat) {
        std::filesystem::remove(Files()(frame, boat).Native());
    }
    bool Get(int boat, int frame, bool wantNext, WakeFrame& a, WakeFrame& b,
             const std::wstring& prefix = L"Sea_wake") {
        return GetOceanWakeFrames(store_, Files(prefix), boat, frame, wantNext, a, b);
    }

    WakeFolder folder_;
    QKOceanWakeStore store_;
};

TEST_F(OceanWakeStoreTest, APreviewServesItsFrameAndTheCacheTheOthers) {
    WriteFrame(12, 0, 1200.0f);
    WriteFrame(13, 0, 1300.0f);
    const uint64_t changes = store_.meshChanges.load();
    SetOceanWakePreview(store_, 12, {Marked(-12.0f)});
    EXPECT_GT(store_.meshChanges.load(), changes);

    WakeFrame a;
    WakeFrame b;
    ASSERT_TRUE(Get(0, 12, true, a, b));
    EXPECT_EQ(a.originX, -12.0f);
    EXPECT_EQ(b.n, 0);                 // the preview gives no next frame
    EXPECT_TRUE(a.particles.empty());  // the mesh needs grids only
    // A boat the preview did not get has no frame there.
    EXPECT_FALSE(Get(1, 12, false, a, b));

    ASSERT_TRUE(Get(0, 13, false, a, b));
    EXPECT_EQ(a.originX, 1300.0f);
    EXPECT_TRUE(a.IsValid());
    EXPECT_TRUE(a.particles.empty());

    ClearOceanWakePreview(store_);
    ASSERT_TRUE(Get(0, 12, true, a, b));
    EXPECT_EQ(a.originX, 1200.0f);
    EXPECT_EQ(b.originX, 1300.0f);
}

TEST_F(OceanWakeStoreTest, SlotsKeepWhatWasReadUntilAnotherFrameOrAReset) {
    WriteFrame(5, 1, 500.0f);
    WriteFrame(6, 1, 600.0f);
    WakeFrame a;
    WakeFrame b;
    ASSERT_TRUE(Get(1, 5, true, a, b));
    EXPECT_EQ(a.originX, 500.0f);
    EXPECT_EQ(b.originX, 600.0f);

    // Read once: the files may go, the slots still serve frames 5 and 6.
    RemoveFrame(5, 1);
    RemoveFrame(6, 1);
    WakeFrame a2;
    WakeFrame b2;
    ASSERT_TRUE(Get(1, 5, true, a2, b2));
    EXPECT_EQ(a2.originX, 500.0f);
    EXPECT_EQ(b2.originX, 600.0f);

    // Frame 6 in slot A is not the frame slot A holds: it is read again and
    // is gone now; the failure is remembered even once the file is back.
    EXPECT_FALSE(Get(1, 6, false, a, b));
    WriteFrame(6, 1, 601.0f);
    EXPECT_FALSE(Get(1, 6, false, a, b));

    // A reset forgets the slots; the preview would stay.
    ResetOceanWakeCache(store_);
    ASSERT_TRUE(Get(1, 6, false, a, b));
    EXPECT_EQ(a.originX, 601.0f);
}

TEST_F(OceanWakeStoreTest, MissingNextFrameLeavesBUntouched) {
    WriteFrame(20, 2, 2000.0f);
    WakeFrame a;
    WakeFrame b = Marked(-1.0f);
    ASSERT_TRUE(Get(2, 20, true, a, b));
    EXPECT_EQ(a.originX, 2000.0f);
    EXPECT_EQ(b.originX, -1.0f);
}

TEST_F(OceanWakeStoreTest, BoatIndicesOutsideTheThreeSlotsHaveNoFrames) {
    WriteFrame(1, 0, 100.0f);
    WakeFrame a;
    WakeFrame b;
    EXPECT_FALSE(Get(3, 1, false, a, b));
    EXPECT_FALSE(Get(-1, 1, false, a, b));
    EXPECT_EQ(a.n, 0);
}

TEST_F(OceanWakeStoreTest, ANewPrefixReadsItsOwnFile) {
    WriteFrame(4, 0, 400.0f);
    WriteFrame(4, 0, 444.0f, L"Other");
    WakeFrame a;
    WakeFrame b;
    ASSERT_TRUE(Get(0, 4, false, a, b));
    EXPECT_EQ(a.originX, 400.0f);
    ASSERT_TRUE(Get(0, 4, false, a, b, L"Other"));
    EXPECT_EQ(a.originX, 444.0f);
}

TEST_F(OceanWakeStoreTest, WhitewaterComesFromThePreviewElseFromTheFiles) {
    SetOceanWakePreview(store_, 8, {Marked(1.0f, 2), Marked(2.0f, 0), Marked(3.0f, 3)});
    std::vector<WhitewaterParticle> out;
    ASSERT_TRUE(GetOceanWakeWhitewater(&store_, Files(), 8, out));
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[2].position.x, Marked(3.0f, 3).particles[0].position.x);

    // Not the preview's frame: the files of every boat, in boat order.
    EXPECT_FALSE(GetOceanWakeWhitewater(&store_, Files(), 9, out));
    EXPECT_TRUE(out.empty());
    WriteFrame(9, 0, 0.0f);
    WriteFrame(9, 2, 0.0f);
    ASSERT_TRUE(GetOceanWakeWhitewater(&store_, Files(), 9, out));
    EXPECT_EQ(out.size(), 4u);

    // Without an ocean store only the files count.
    ASSERT_TRUE(GetOceanWakeWhitewater(nullptr, Files(), 9, out));
    EXPECT_EQ(out.size(), 4u);
    EXPECT_FALSE(GetOceanWakeWhitewater(nullptr, Files(), 8, out));
}

TEST_F(OceanWakeStoreTest, PreviewsAndReadsFromSeveralThreadsDoNotRace) {
    WriteFrame(1, 0, 100.0f);
    std::thread writer([this] {
        for (int i = 0; i < 200; ++i) {
            SetOceanWakePreview(store_, i % 3, {Marked(float(i))});
            if (i % 50 == 0) {
                ClearOceanWakePreview(store_);
            }
        }
    });
    int found = 0;
    for (int i = 0; i < 200; ++i) {
        WakeFrame a;
        WakeFrame b;
        found += Get(0, i % 3, true, a, b) ? 1 : 0;
    }
    writer.join();
    EXPECT_GT(found, 0);
}

}  // namespace
}  // namespace df
