/*
 * Checks where the sampler of a liquid frame comes from, how long it is shared, and when a request
 * for a frame is left pending. LiquidSamplerCacheTest replaces entries of the process-wide frame
 * services: a wrapper counts file reads, and lambdas answer for a simulation run.
 * LiquidSamplerRunTest fills the real session state instead. Tests ask through Get and then look
 * at reads_ and the pending request to see whether memory, a file or nothing answered.
 */
#include <filesystem>
#include <memory>

#include "simulator/RunServices.h"
#include "simulator/SimSession.h"
#include "simulator/SimulationRun.h"
#include "tests/effects/LiquidForceFixture.h"

namespace {

class LiquidSamplerCacheTest : public LiquidForceTest {
protected:
    void SetUp() override {
        LiquidForceTest::SetUp();
        // Count the cache file reads, reading them as the cache does.
        LiquidFrameServices& services = LiquidSamplerFrameServices();
        // Copied before the member is replaced; the wrapper would otherwise call itself. Calling
        // SetUp again without restoring the services first would count each read twice.
        auto read = services.readParticles;
        services.readParticles = [this, read](const std::wstring& path, df::FrameData& out) {
            ++reads_;
            return read(path, out);
        };
    }
    // Stands for a run of the simulator that has simulated up to `last`,
    // whose latest frame is `latest` (as frame `last`).
    void StandForRun(int last, std::shared_ptr<df::FrameData> latest) {
        LiquidFrameServices& services = LiquidSamplerFrameServices();
        // A local copy, because [=] would capture this and read the member at the time of the
        // call.
        INode* runNode = simulator_;
        services.simulatedFrame = [=](INode* node, int& frame) {
            frame = last;
            return node == runNode;
        };
        services.liveFrameExact = [=](INode* node, int frame, std::shared_ptr<df::FrameData>& out) {
            // Cleared first, so a refusal leaves no earlier frame in the caller's pointer.
            out.reset();
            if (node != runNode || frame != last || latest == nullptr)
                return false;
            out = latest;
            return true;
        };
    }
    // The result shares ownership, so a sampler held by a test survives its eviction and its
    // address cannot be reused. The pointer comparisons below rely on that.
    std::shared_ptr<const df::LiquidSampler> Get(int frame) {
        return GetLiquidSampler(simulator_, SimBlock(), frame);
    }

    int reads_ = 0;
};

TEST_F(LiquidSamplerCacheTest, SameFileSharesOneSamplerUntilItsWriteTimeChanges) {
    ASSERT_TRUE(WriteFrame(3, LiquidBlock(3, 3, 3)));
    const auto first = Get(3);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Get(3), first);
    EXPECT_EQ(reads_, 1);

    const auto path = FileSystemPath(FramePath(3)).Native();
    // Moving the time stamp by hand is certain to change it; a quick rewrite could fall within the
    // time resolution of the file system.
    std::filesystem::last_write_time(
        path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
    const auto rebuilt = Get(3);
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_NE(rebuilt, first);
    EXPECT_EQ(reads_, 2);
    EXPECT_EQ(LiquidSamplerCacheSize(), 1u);
}

TEST_F(LiquidSamplerCacheTest, FifthFrameEvictsTheLeastRecentlyUsed) {
    for (int f = 0; f < 5; ++f)
        ASSERT_TRUE(WriteFrame(f, LiquidBlock(2, 2, 2)));
    std::shared_ptr<const df::LiquidSampler> samplers[5];
    // Order of use, oldest first: 0, 1, 2, 3. The repeated request below makes it 1, 2, 3, 0, so
    // frame 4 pushes out frame 1 and not frame 0, the first one built.
    for (int f = 0; f < 4; ++f)
        samplers[f] = Get(f);
    EXPECT_EQ(Get(0), samplers[0]);  // frame 0 becomes the most recent
    samplers[4] = Get(4);
    EXPECT_EQ(LiquidSamplerCacheSize(), 4u);
    EXPECT_EQ(reads_, 5);
    // Frame 1 went; the others stayed.
    EXPECT_EQ(Get(0), samplers[0]);
    EXPECT_EQ(Get(2), samplers[2]);
    EXPECT_EQ(reads_, 5);
    const auto again = Get(1);
    EXPECT_NE(again, samplers[1]);
    EXPECT_EQ(reads_, 6);
}

TEST_F(LiquidSamplerCacheTest, RunBehindTheFrameLeavesAPendingRequestAndReadsNothing) {
    ASSERT_TRUE(WriteFrame(12, LiquidBlock(2, 2, 2)));  // an old cache file
    StandForRun(10, std::make_shared<df::FrameData>(LiquidBlock(2, 2, 2)));
    INode* other = GetCOREInterface()->CreateObjectNode(
        static_cast<Object*>(GetLiquidSimulatorDesc()->Create(FALSE)), L"Other");
    // Frame 12 lies beyond the 10 simulated so far, so its file must not be used: the call gives
    // nothing and notes the simulator instead.
    EXPECT_EQ(Get(12), nullptr);
    EXPECT_EQ(reads_, 0);
    EXPECT_EQ(PendingLiquidRequest(), simulator_);
    // Only the simulator that was asked for can take the request, and only once; another or a null
    // node leaves it in place.
    EXPECT_FALSE(TakePendingFrameRequest(other));
    EXPECT_FALSE(TakePendingFrameRequest(nullptr));
    EXPECT_EQ(PendingLiquidRequest(), simulator_);
    EXPECT_TRUE(TakePendingFrameRequest(simulator_));
    EXPECT_EQ(PendingLiquidRequest(), nullptr);
    EXPECT_FALSE(TakePendingFrameRequest(simulator_));
}

TEST_F(LiquidSamplerCacheTest, LatestFrameIsUsedOverItsFileAndNotReusedForTheFile) {
    ASSERT_TRUE(WriteFrame(10, LiquidBlock(2, 2, 2)));
    auto latest = std::make_shared<df::FrameData>(LiquidBlock(4, 4, 4));
    StandForRun(10, latest);
    const auto live = Get(10);
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->pointCount, latest->particlePositions.size());
    EXPECT_EQ(reads_, 0);
    EXPECT_EQ(Get(10), live);

    // Takes the run away again. The services are restored before SetUp because SetUp wraps
    // whatever reader is in place.
    RestoreLiquidFrameServices();
    SetUp();
    ASSERT_TRUE(WriteFrame(10, LiquidBlock(2, 2, 2)));
    const auto fromFile = Get(10);
    ASSERT_NE(fromFile, nullptr);
    // 8 cells of 27 particles make 216, against 64 * 27 = 1728 in the live frame, so the count
    // tells the two sources apart.
    EXPECT_EQ(fromFile->pointCount, LiquidBlock(2, 2, 2).particlePositions.size());
}

TEST_F(LiquidSamplerCacheTest, FreedLatestFrameIsNeverTakenForItsSuccessor) {
    // The run publishes frame 10, a sampler is built from it, then the run
    // publishes a new frame object for frame 10 (a re-simulation) after the
    // first was freed; the allocator may well give it the same address.
    auto first = std::make_shared<df::FrameData>(LiquidBlock(2, 2, 2));
    std::shared_ptr<df::FrameData> latest = first;
    // Only simulatedFrame is kept from this call. The liveFrameExact set next captures latest by
    // reference, so assigning latest later changes what the run offers.
    StandForRun(10, nullptr);
    LiquidSamplerFrameServices().liveFrameExact = [&](INode*, int frame,
                                                      std::shared_ptr<df::FrameData>& out) {
        out = frame == 10 ? latest : nullptr;
        return out != nullptr;
    };
    const auto before = Get(10);
    ASSERT_NE(before, nullptr);
    // Leaves latest as the test's only hold on the old frame; the assignment that follows lets go
    // of it.
    first.reset();
    latest = std::make_shared<df::FrameData>(LiquidBlock(3, 3, 3));
    const auto after = Get(10);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->pointCount, latest->particlePositions.size());
    EXPECT_NE(after, before);
}

TEST_F(LiquidSamplerCacheTest, SimulatedButUnwrittenFrameIsServedFromMemory) {
    auto queued = std::make_shared<df::FrameData>(LiquidBlock(3, 3, 3));
    // Frame 8 is below 10, so it counts as simulated, and it is not the latest, so the live frame
    // cannot supply it.
    StandForRun(10, std::make_shared<df::FrameData>());
    const std::wstring path8 = FramePath(8);
    LiquidSamplerFrameServices().unwrittenFrame = [&](INode* node, const std::wstring& path,
                                                      std::shared_ptr<df::FrameData>& out) {
        out = node == simulator_ && path == path8 ? queued : nullptr;
        return out != nullptr;
    };
    const auto sampler = Get(8);
    ASSERT_NE(sampler, nullptr);
    EXPECT_FALSE(sampler->Empty());
    EXPECT_EQ(reads_, 0);
    EXPECT_EQ(PendingLiquidRequest(), nullptr);
    // A frame neither on disk nor waiting: no liquid, and no request.
    EXPECT_EQ(Get(7), nullptr);
    EXPECT_EQ(PendingLiquidRequest(), nullptr);
}

TEST_F(LiquidSamplerCacheTest, MissingBlockOrFileGivesNothing) {
    EXPECT_EQ(GetLiquidSampler(simulator_, nullptr, 0), nullptr);
    EXPECT_EQ(Get(0), nullptr);
    // An empty frame still gives a sampler, with no grid.
    ASSERT_TRUE(WriteFrame(0, df::FrameData()));
    const auto empty = Get(0);
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->Empty());
    // The one read is that of the empty frame; none was tried for the missing file.
    EXPECT_EQ(reads_, 1);
}

}  // namespace

namespace {

// The run's own state, as a run leaves it between frames: frame 10 is the
// latest, frame 9 waits for the writers.
class LiquidSamplerRunTest : public LiquidSamplerCacheTest {
protected:
    void SetUp() override {
        LiquidSamplerCacheTest::SetUp();
        QKSimSession& s = SimSession();
        s.node = simulator_;
        s.startFrame = 0;
        s.finishedFrames = 11;
        s.lastFinishedFrame = 10;
        {
            std::lock_guard lock(s.latestMutex);
            s.latestNode = simulator_;
            s.latestFrameNumber = 10;
            s.latestFrame = std::make_shared<df::FrameData>(LiquidBlock(4, 4, 4));
        }
        {
            std::lock_guard lock(s.queueMutex);
            // An entry of queue waits for a writer and one of writing is in a writer's hands. Both
            // have to be searched, since neither file can be relied on yet.
            s.queue.push_back(
                {FramePath(9), std::make_shared<df::FrameData>(LiquidBlock(3, 3, 3))});
            s.writing.push_back(
                {FramePath(8), std::make_shared<df::FrameData>(LiquidBlock(2, 2, 2))});
        }
        // Set last, when the rest of the session is consistent; TearDown clears it first for the
        // same reason.
        s.active = true;
    }
    // The session belongs to the process, so anything left in it would reach the next test.
    void TearDown() override {
        QKSimSession& s = SimSession();
        s.active = false;
        s.node = nullptr;
        {
            std::lock_guard lock(s.latestMutex);
            s.latestNode = nullptr;
            s.latestFrameNumber = kNoLatestFrame;
            s.latestFrame.reset();
        }
        {
            std::lock_guard lock(s.queueMutex);
            s.queue.clear();
            s.writing.clear();
        }
        LiquidSamplerCacheTest::TearDown();
    }
};

TEST_F(LiquidSamplerRunTest, FramesOfTheRunComeFromMemoryUntilWrittenAndLaterOnesArePending) {
    struct Case {
        int frame;
        size_t particles;  // 0: no sampler
    };
    // 10 is the latest, 9 is queued and 8 is being written. 7 is finished but held nowhere, and 11
    // is not simulated yet.
    for (const Case c : {Case{10, 4 * 4 * 4 * 27}, Case{9, 3 * 3 * 3 * 27}, Case{8, 2 * 2 * 2 * 27},
                         Case{7, 0}, Case{11, 0}}) {
        const auto sampler = Get(c.frame);
        if (c.particles == 0) {
            EXPECT_EQ(sampler, nullptr) << c.frame;
        } else {
            ASSERT_NE(sampler, nullptr) << c.frame;
            EXPECT_EQ(sampler->pointCount, c.particles) << c.frame;
        }
    }
    EXPECT_EQ(reads_, 0);
    // Left by frame 11; a finished frame such as 7 leaves no request.
    EXPECT_TRUE(TakePendingFrameRequest(simulator_));
    // Another simulator's frames are not the run's.
    INode* other = GetCOREInterface()->CreateObjectNode(
        static_cast<Object*>(GetLiquidSimulatorDesc()->Create(FALSE)), L"Other");
    std::shared_ptr<df::FrameData> out;
    // The path matches a queued frame, so the node alone causes the refusal.
    EXPECT_FALSE(GetUnwrittenFrame(other, FramePath(9), out));
    EXPECT_EQ(out, nullptr);
}

}  // namespace
