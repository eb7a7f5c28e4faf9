#pragma once
// What a simulation run's start reads of the scene once, as plain data: the
// start frame's sources and containers, whether an ocean is linked, and the
// sources of the frames looked at over the range. The run's memory estimate
// is worked out from it, and the run's first frame is handed the start
// frame's sources and containers as they stand here, so that the scene is
// read for them once.

#include <vector>

#include "solver/ContainerDesc.h"
#include "solver/EmitterDesc.h"

namespace df {

// The emitting sources of one frame of the range, and the simulated seconds
// that frame stands for: its own and those of the frames up to the next one
// looked at.
struct CapturedFrame {
    double seconds = 0.0;
    std::vector<EmitterDesc> sources;
};

struct CapturedRun {
    // The looked-at frames in order, the start frame first (a run's range is
    // never empty, so there is always one).
    std::vector<CapturedFrame> frames;
    // The start frame's containers, with their colours.
    std::vector<ContainerDesc> containers;
    // An ocean is linked at the start frame: its band is filled in.
    bool ocean = false;
};

}  // namespace df
