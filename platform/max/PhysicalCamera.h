#pragma once
// The application's physical camera as renderers and plug-ins read it: its
// motion-blur shutter in frames.

#include "platform/max/Object.h"

namespace MaxSDK {

class IPhysicalCamera : public Object {
public:
    SClass_ID SuperClassID() override { return CAMERA_CLASS_ID; }
    virtual bool GetMotionBlurEnabled(TimeValue t, Interval& validity) const = 0;
    // Where the shutter opens, in frames from the frame's start.
    virtual float GetShutterOffsetInFrames(TimeValue t, Interval& validity) const = 0;
    // How long it stays open, in frames.
    virtual float GetShutterDurationInFrames(TimeValue t, Interval& validity) const = 0;
};

}  // namespace MaxSDK

// Host side: a physical camera whose shutter settings do not animate.
class PhysicalCameraObject : public MaxSDK::IPhysicalCamera {
public:
    Class_ID ClassID() override { return Class_ID(0x46697218, 0x28e8008d); }
    void GetClassName(MSTR& s, bool) const override { s = L"Physical"; }
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage,
                               BOOL) override {
        return REF_SUCCEED;
    }
    bool GetMotionBlurEnabled(TimeValue, Interval&) const override { return motionBlur; }
    float GetShutterOffsetInFrames(TimeValue, Interval&) const override { return shutterOffset; }
    float GetShutterDurationInFrames(TimeValue, Interval&) const override {
        return shutterDuration;
    }

    bool motionBlur = false;
    float shutterOffset = 0.0f;
    float shutterDuration = 0.5f;
};
