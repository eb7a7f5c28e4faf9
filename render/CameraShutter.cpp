#include "render/CameraShutter.h"

#include <algorithm>
#include <cmath>

void ShutterTickWindow(double offsetFrames, double durationFrames, int ticksPerFrame, int& lo,
                       int& hi) {
    double e = offsetFrames < 100.0 ? offsetFrames : 100.0;
    e = std::max(e, -100.0);
    double f = durationFrames < 100.0 ? durationFrames : 100.0;
    f = std::max(f, 0.0);
    lo = static_cast<int>(std::floor(std::min(e, 0.0) * ticksPerFrame)) - 1;
    hi = static_cast<int>(std::ceil(std::max(f + e, 0.0) * ticksPerFrame)) + 1;
}

void GetCameraShutterTicks(TimeValue, int ticksPerFrame, int& lo, int& hi) {
    ShutterTickWindow(0.0, 1.0, ticksPerFrame, lo, hi);
}
