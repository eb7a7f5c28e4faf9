// Which cached frame to show while rendering and for evaluations away from
// the time slider, and the speed and motion-blur factors of a simulator.

#include <algorithm>
#include <cstdlib>

#include "simulator/LiquidSimulatorParts.h"
#include "simulator/RenderServices.h"

namespace {

// The arguments widen to 64 bits before the subtraction, so two int times of opposite sign cannot
// overflow.
std::int64_t Distance(std::int64_t a, std::int64_t b) {
    return a > b ? a - b : b - a;
}

// Whether t lies in the shutter window [tpf f + lo, tpf f + hi] of frame f.
bool InWindow(int t, int tpf, std::int64_t frame, int lo, int hi) {
    // Multiplied in 64 bits, since a large frame number times tpf can exceed an int.
    std::int64_t base = static_cast<std::int64_t>(tpf) * frame;
    return base + lo <= t && t <= base + hi;
}

}  // namespace

float SimSpeedFactor(IParamBlock2* block, TimeValue t) {
    if (block == nullptr || block->GetINode(kSimOceanNode, t) != nullptr)
        return 1.f;
    // The percentage becomes a factor held between 0.1 and 2: 50 gives 0.5, 5 gives 0.1 and 500
    // gives 2.
    return std::clamp(block->GetFloat(kSimSpeedPercent, t) * 0.01f, 0.1f, 2.f);
}

float MotionBlurScale(IParamBlock2* block, TimeValue t) {
    if (block == nullptr)
        return 1.f;
    return block->GetFloat(kSimMotionBlurScale, t) * SimSpeedFactor(block, t);
}

// True means `frame` was chosen here. False leaves `frame` unwritten: either tpf is below 1, or t
// is a whole frame that needs no substitution. `state` carries the last and held frames between
// calls, so the caller must pass the same object again.
bool PlaybackCacheFrame(int t, int tpf, int& frame, PlaybackFrameState& state) {
    if (tpf < 1)
        return false;
    const SimRenderState& render = GetSimRenderState();
    if (render.rendering && render.renderFrameKnown) {
        int lo = 0, hi = 0;
        GetCameraShutterTicks(t, tpf, lo, hi);
        const std::int64_t base = static_cast<std::int64_t>(tpf) * render.renderFrame;
        // A whole-frame time other than the rendered one is taken as a request for its own frame,
        // even at the edge of the shutter. With tpf 160, frame 10 and a window of 0 to 160, t =
        // 1760 goes through TicksToFrame instead of yielding frame 10. A window wider than tpf + 2
        // can span several whole frames, so there the window test decides.
        if (t % tpf == 0 && t != base && hi - lo <= tpf + 2)
            frame = df::TicksToFrame(t, tpf);
        else if (base + lo <= t && t <= base + hi)
            frame = render.renderFrame;
        else
            frame = df::TicksToFrame(t, tpf);
        return true;
    }
    Interface* ip = GetCOREInterface();
    const int now = ip ? ip->GetTime() : t;
    const bool active = IsInteractiveRenderActive();
    const bool tWhole = t % tpf == 0;
    const bool nowWhole = now % tpf == 0;
    const std::int64_t near = 2 * static_cast<std::int64_t>(tpf);
    // The slider's frame, else the caller's last frame, when t lies near it.
    auto nearbyFrame = [&]() {
        if (nowWhole && Distance(t, now) <= near)
            return now / tpf;
        if (state.last >= 0 && Distance(t, static_cast<std::int64_t>(tpf) * state.last) <= near)
            return static_cast<int>(state.last);
        return df::TicksToFrame(t, tpf);
    };

    if (render.rendering) {
        // A new epoch drops the frame held for the previous one. Within an epoch the held frame
        // keeps answering for times up to one frame away, so sub-frame evaluations agree on one
        // cache file.
        if (state.epoch != render.epoch) {
            state.epoch = render.epoch;
            state.held = -1;
        }
        if (state.held >= 0 && Distance(t, static_cast<std::int64_t>(tpf) * state.held) <= tpf) {
            frame = state.held;
            return true;
        }
        state.held = nearbyFrame();
        frame = state.held;
        return true;
    }
    if (active) {
        int lo = 0, hi = 0;
        GetCameraShutterTicks(t, tpf, lo, hi);
        TimeValue reported = 0;
        const bool wasReported = SimTimeReported(reported);
        const int reportedFrame = df::TicksToFrame(reported, tpf);
        int choice;
        // The first candidate whose shutter window contains t wins: the reported time, then the
        // slider, then the last choice.
        if (wasReported && reportedFrame >= 0 && InWindow(t, tpf, reportedFrame, lo, hi))
            choice = reportedFrame;
        else if (nowWhole && now / tpf >= 0 && InWindow(t, tpf, now / tpf, lo, hi))
            choice = now / tpf;
        else if (state.last >= 0 && InWindow(t, tpf, state.last, lo, hi))
            choice = state.last;
        else
            choice = df::TicksToFrame(t, tpf);
        state.last = choice;
        frame = choice;
        return true;
    }
    if (!tWhole) {
        frame = nearbyFrame();
        return true;
    }
    // With tpf 160 and the slider at 1600, a query at 1760 still shows frame 10, as it lies within
    // the 320 ticks allowed.
    if (t != now && nowWhole && Distance(t, now) <= near) {
        frame = now / tpf;
        return true;
    }
    // Remembered so that a later fractional time near this frame can fall back on it.
    state.last = t / tpf;
    return false;
}
