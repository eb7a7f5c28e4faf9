#pragma once
// The renderer's state as a render instance sees it: the sequence data of
// the whole render (motion blur switch and duration, the ray server, the
// settings the primitives take) and the frame data of the frame being
// rendered (motion-blur interval in ticks, scene offset).

#include "platform/vray/RayServer.h"

namespace VUtils {

struct VRaySequenceData {
    bool motionBlurOn = false;
    // Shutter length in frames.
    float motionBlurDuration = 0.5f;
    RayServer* rayserver = nullptr;
    // Opaque render settings handed on to the primitives.
    const void* settings = nullptr;
};

struct VRayFrameData {
    // Motion-blur interval of this frame, in ticks.
    double mbStart = 0.0;
    double mbEnd = 0.0;
    // Subtracted from every world translation the renderer receives.
    double sceneOffset[3] = {0.0, 0.0, 0.0};
};

class VRayCore {
public:
    virtual ~VRayCore() = default;
    const VRaySequenceData& getSequenceData() const { return sequence; }
    const VRayFrameData& getFrameData() const { return frame; }

    // Host side.
    VRaySequenceData sequence;
    VRayFrameData frame;
    // The renderer rebuilds the scene's geometry for every frame; an
    // interactive session keeps it from one frame to the next.
    bool clearGeometry = true;
};

// Whether geometry registered for this frame must be removed at frame end.
inline bool needsClearGeometry(const VRayCore* core) {
    return core == nullptr || core->clearGeometry;
}

}  // namespace VUtils
