/*
 * Turns a camera's shutter into a tick range around a frame: GetCameraShutterTicks reads offset
 * and duration from the active view's physical camera, or keeps 0 and 1 frames, and
 * ShutterTickWindow converts them.
 */
#include "render/CameraShutter.h"

#include <algorithm>
#include <cmath>

#include "platform/max/Interface.h"
#include "platform/max/PhysicalCamera.h"

void ShutterTickWindow(double offsetFrames, double durationFrames, int ticksPerFrame, int& lo,
                       int& hi) {
    // Written as a comparison so that a NaN offset fails it and becomes 100, which keeps the int
    // casts finite.
    double e = offsetFrames < 100.0 ? offsetFrames : 100.0;
    e = std::max(e, -100.0);
    double f = durationFrames < 100.0 ? durationFrames : 100.0;
    f = std::max(f, 0.0);
    // With 160 ticks, offset -0.25 and duration 0.5 give lo = -41 and hi = 41.
    lo = static_cast<int>(std::floor(std::min(e, 0.0) * ticksPerFrame)) - 1;
    hi = static_cast<int>(std::ceil(std::max(f + e, 0.0) * ticksPerFrame)) + 1;
}

void GetCameraShutterTicks(TimeValue t, int ticksPerFrame, int& lo, int& hi) {
    double offset = 0.0, duration = 1.0;
    Interface* ip = GetCOREInterface();
    ViewExp* view = ip != nullptr ? &ip->GetActiveViewExp() : nullptr;
    INode* camera = view != nullptr && view->IsAlive() ? view->GetViewCamera() : nullptr;
    if (camera != nullptr) {
        const ObjectState& state = camera->EvalWorldState(t);
        auto* physical = dynamic_cast<MaxSDK::IPhysicalCamera*>(state.obj);
        Interval valid = FOREVER;
        if (physical != nullptr && physical->GetMotionBlurEnabled(t, valid)) {
            offset = physical->GetShutterOffsetInFrames(t, valid);
            duration = physical->GetShutterDurationInFrames(t, valid);
        }
    }
    ShutterTickWindow(offset, duration, ticksPerFrame, lo, hi);
}
