#include <gtest/gtest.h>

#include "tests/simulator/SimulatorFixture.h"

namespace {

// One call of PlaybackCacheFrame in a scenario: optionally move the time
// slider or end a rendered frame first, then ask for time t.
struct Step {
    int sliderTime;  // -1: leave the slider
    bool frameRenderEnds;
    int t;
    bool chosen;
    int frame;
};

class PlaybackCacheFrameTest : public SimulatorTest {
protected:
    void SetUp() override {
        SimulatorTest::SetUp();
        NewSimulatorNode();  // the first simulator registers the notifications
        BroadcastNotification(NOTIFY_POST_RENDER);
    }
    void TearDown() override {
        BroadcastNotification(NOTIFY_POST_RENDER);
        GetCOREInterface()->SetRenderer(RS_IReshade, nullptr);
        SimulatorTest::TearDown();
    }
    static void Run(const std::vector<Step>& steps) {
        PlaybackFrameState state;
        for (size_t i = 0; i < steps.size(); ++i) {
            const Step& s = steps[i];
            if (s.sliderTime >= 0)
                GetCOREInterface()->SetTime(s.sliderTime, FALSE);
            if (s.frameRenderEnds)
                BroadcastNotification(NOTIFY_POST_RENDERFRAME);
            int frame = -7;
            EXPECT_EQ(PlaybackCacheFrame(s.t, 160, frame, state), s.chosen) << "step " << i;
            EXPECT_EQ(frame, s.chosen ? s.frame : -7) << "step " << i;
        }
    }
};

TEST_F(PlaybackCacheFrameTest, NoTicksPerFrameChoosesNothing) {
    PlaybackFrameState state;
    int frame = 3;
    EXPECT_FALSE(PlaybackCacheFrame(480, 0, frame, state));
    EXPECT_FALSE(PlaybackCacheFrame(480, -160, frame, state));
    EXPECT_EQ(frame, 3);
}

TEST_F(PlaybackCacheFrameTest, ProductionRenderHoldsTheShutterWindow) {
    GetCOREInterface()->SetTime(1920, FALSE);
    BroadcastNotification(NOTIFY_PRE_RENDER);
    ASSERT_EQ(GetSimRenderState().renderFrame, 12);
    Run({{-1, false, 1920, true, 12},
         {-1, false, 2000, true, 12},
         {-1, false, 2080, true, 13},  // a whole frame that is not the render frame
         {-1, false, 1600, true, 10},
         {-1, false, 1919, true, 12},
         {-1, false, 2081, true, 12},
         {-1, false, 2082, true, 13},
         {-1, false, 1918, true, 11}});
}

TEST_F(PlaybackCacheFrameTest, RenderWithoutAFrameHoldsUntilTheEpochChanges) {
    BroadcastNotification(NOTIFY_PRE_RENDERFRAME, nullptr);
    ASSERT_TRUE(GetSimRenderState().rendering);
    ASSERT_FALSE(GetSimRenderState().renderFrameKnown);
    Run({{3200, false, 3300, true, 20},
         {3520, false, 3350, true, 20},  // held within a frame
         {-1, true, 3350, true, 22},     // a new epoch forgets the held frame
         {-1, false, 8000, true, 50}});
}

TEST_F(PlaybackCacheFrameTest, InteractiveRenderFollowsTheReportedTime) {
    HostInteractiveRenderer renderer;
    renderer.SetRendering(true);
    GetCOREInterface()->SetRenderer(RS_IReshade, &renderer);
    const std::uint64_t epoch = GetSimRenderState().epoch;
    Run({{800, false, 850, true, 5},
         {-1, false, 1000, true, 6},
         {805, false, 970, true, 6}});  // the last choice's window holds t
    EXPECT_EQ(GetSimRenderState().epoch, epoch + 1);
}

TEST_F(PlaybackCacheFrameTest, AwayFromRenderingOnlyNearbyTimesAreChosen) {
    Run({{3200, false, 3300, true, 20},
         {-1, false, 3360, true, 20},
         {-1, false, 3200, false, 0},   // the slider's own frame: the caller decides
         {100, false, 3500, true, 20},  // the last frame seen on the slider
         {-1, false, 5000, true, 31},
         {-1, false, 4800, false, 0}});
}

}  // namespace
