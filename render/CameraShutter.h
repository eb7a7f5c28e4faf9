#pragma once
// The tick window around a frame that the active camera's shutter covers.

#include "platform/max/Max.h"

// [lo, hi] tick offsets from a frame's start for a shutter offset and
// duration in frames: the offset is held to -100..100, the duration to
// 0..100; the window has one tick of slack on each side.
void ShutterTickWindow(double offsetFrames, double durationFrames, int ticksPerFrame, int& lo,
                       int& hi);

// The window of the active view's camera at t: a physical camera with motion
// blur on gives its shutter offset and duration; any other view the frame
// itself (lo = -1, hi = ticks per frame + 1).
void GetCameraShutterTicks(TimeValue t, int ticksPerFrame, int& lo, int& hi);
