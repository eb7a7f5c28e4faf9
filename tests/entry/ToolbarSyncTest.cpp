#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entry/ToolbarSync.h"
#include "platform/max/Max.h"
#include "platform/win32/HostControl.h"

namespace {

// The codes expected here are 0 for idle, 1 for running and 3 for paused.
struct StateCase {
    const char* name;
    bool liquidActive, liquidPaused, oceanActive, oceanPaused;
    int code;
};
void PrintTo(const StateCase& c, std::ostream* os) {
    *os << c.name;
}

class RunStateCodeTest : public ::testing::TestWithParam<StateCase> {};

TEST_P(RunStateCodeTest, ReportsTheLiquidRunBeforeTheWakeRun) {
    const StateCase& c = GetParam();
    EXPECT_EQ(RunStateCode(c.liquidActive, c.liquidPaused, c.oceanActive, c.oceanPaused), c.code);
}

// With both runs active the liquid's pause flag decides: a running liquid beside a paused wake
// gives 1, a paused liquid beside a running wake gives 3. A pause flag without its active flag
// counts as idle.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunStateCodeTest,
    ::testing::Values(StateCase{"Idle", false, false, false, false, 0},
                      StateCase{"Simulating", true, false, false, false, 1},
                      StateCase{"Paused", true, true, false, false, 3},
                      StateCase{"WakeRunning", false, false, true, false, 1},
                      StateCase{"WakePaused", false, false, true, true, 3},
                      StateCase{"BothActiveLiquidRunning", true, false, true, true, 1},
                      StateCase{"BothActiveLiquidPaused", true, true, true, false, 3},
                      StateCase{"PauseFlagWithoutRun", false, true, false, true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The hook's answers, in turn (the last one repeats), and how often it ran.
struct HookScript {
    std::vector<int> answers;  // 1 true, 0 false, -1 a script error
    int calls = 0;
    std::function<void()> during;
};
// Lets the captureless responder reach the current test's script; it is valid only between SetUp
// and TearDown.
HookScript* gHook = nullptr;

class ToolbarSyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        win32host::UseManualClock(true);
        win32host::SetEscapeDown(false);
        gHook = &hook_;
        SetMAXScriptResponder([](const std::wstring& script, FPValue& value) {
            // Other scripts succeed without a value and are not counted.
            if (script != kToolbarSyncScript)
                return true;
            HookScript& hook = *gHook;
            // The call count picks the answer and is clamped to the last one: {0, 0, 1} gives 0,
            // 0, 1, 1 and so on. The list must not be empty when a tick arrives, as size() - 1
            // would wrap around.
            const int answer = hook.answers[std::min<size_t>(hook.calls, hook.answers.size() - 1)];
            // Counted before `during` runs, so a nested call would take the next answer and show
            // up in the count.
            ++hook.calls;
            if (hook.during)
                hook.during();
            value.LoadBool(answer == 1);
            return answer >= 0;
        });
        TakeExecutedScripts();
    }
    void TearDown() override {
        // The timer stops first, so no tick can reach the responder once the hook pointer is
        // cleared.
        StopToolbarSync();
        SetMAXScriptResponder(nullptr);
        win32host::SetEscapeDown(false);
        win32host::UseManualClock(false);
        gHook = nullptr;
    }
    // Advances the host's clock tick by tick, pumping the timers.
    static void Ticks(int count) {
        // Pumping after each single period gives every tick its own chance to run.
        for (int i = 0; i < count; ++i) {
            win32host::AdvanceClock(kToolbarSyncPeriodMs);
            win32host::PumpMessages();
        }
    }

    HookScript hook_;
};

TEST_F(ToolbarSyncTest, FirstTickReportsTheIdleStateOnceAndStartingTwiceKeepsOneTimer) {
    hook_.answers = {1};
    StartToolbarSync();
    StartToolbarSync();
    // One millisecond short of the period nothing may run; the last millisecond brings the first
    // report.
    win32host::AdvanceClock(kToolbarSyncPeriodMs - 1);
    win32host::PumpMessages();
    EXPECT_EQ(hook_.calls, 0);
    win32host::AdvanceClock(1);
    win32host::PumpMessages();
    EXPECT_EQ(hook_.calls, 1);
    Ticks(4);
    EXPECT_EQ(hook_.calls, 1);
}

struct RetryCase {
    const char* name;
    std::vector<int> answers;
    int callsAfterFiveTicks;
};
void PrintTo(const RetryCase& c, std::ostream* os) {
    *os << c.name;
}

// The base fixture is already a Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class ToolbarRetryTest : public ToolbarSyncTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(ToolbarRetryTest, RetriesEveryTickUntilTheHookAccepts) {
    hook_.answers = GetParam().answers;
    StartToolbarSync();
    Ticks(5);
    EXPECT_EQ(hook_.calls, GetParam().callsAfterFiveTicks);
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolbarRetryTest,
                         ::testing::Values(RetryCase{"AcceptedAtOnce", {1}, 1},
                                           RetryCase{"FalseTwiceThenTrue", {0, 0, 1}, 3},
                                           RetryCase{"ScriptErrorThenTrue", {-1, 1}, 2},
                                           RetryCase{"NeverAccepted", {0}, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

// The three ticks under Esc are skipped but the report stays due, so the first tick after release
// sends it.
TEST_F(ToolbarSyncTest, NoHookRunsWhileEscIsHeld) {
    hook_.answers = {1};
    StartToolbarSync();
    win32host::SetEscapeDown(true);
    Ticks(3);
    EXPECT_EQ(hook_.calls, 0);
    win32host::SetEscapeDown(false);
    Ticks(1);
    EXPECT_EQ(hook_.calls, 1);
}

TEST_F(ToolbarSyncTest, ATickDuringTheHookDoesNotRunItAgain) {
    hook_.answers = {0, 1};
    // Two periods pass inside the first hook call only. Its answer is 0, so a retry is due, yet
    // the count must stay 1 until the hook has returned.
    hook_.during = [this] {
        if (hook_.calls == 1)
            Ticks(2);
    };
    StartToolbarSync();
    Ticks(1);
    EXPECT_EQ(hook_.calls, 1);
    Ticks(1);
    EXPECT_EQ(hook_.calls, 2);
}

TEST_F(ToolbarSyncTest, StoppingEndsTheTicks) {
    // A hook that never accepts keeps a retry due, so the silence after stopping can only come
    // from the stop.
    hook_.answers = {0};
    StartToolbarSync();
    EXPECT_TRUE(IsToolbarSyncRunning());
    Ticks(1);
    StopToolbarSync();
    EXPECT_FALSE(IsToolbarSyncRunning());
    Ticks(3);
    EXPECT_EQ(hook_.calls, 1);
}

}  // namespace
