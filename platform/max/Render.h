#pragma once
// Renderers as the application holds them: one per render setting
// (production, material editor, ActiveShade); a renderer may offer an
// interactive-render interface that says whether it is rendering now. The
// render context of a frame travels with the frame's render notifications.

#include "platform/max/Reference.h"

enum RenderSetting {
    RS_Production = 0,
    RS_MEdit = 1,
    RS_IReshade = 2,
};

class IInteractiveRender {
public:
    virtual ~IInteractiveRender() = default;
    virtual BOOL IsRendering() = 0;
};

class Renderer : public ReferenceTarget {
public:
    SClass_ID SuperClassID() override { return RENDERER_CLASS_ID; }
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage,
                               BOOL) override {
        return REF_SUCCEED;
    }
    // The interactive-render interface, or null when the renderer has none.
    virtual IInteractiveRender* GetIInteractiveRender() { return nullptr; }
};

// The parameter of the frame-render notifications.
class RenderGlobalContext {
public:
    virtual ~RenderGlobalContext() = default;
    TimeValue time = 0;
    int devWidth = 640;
    int devHeight = 480;
};

// Host side: a renderer that renders interactively when the host says so.
class HostInteractiveRenderer : public Renderer, public IInteractiveRender {
public:
    Class_ID ClassID() override { return Class_ID(0x5a1c0001, 0x5a1c0001); }
    void GetClassName(MSTR& s, bool) const override { s = L"Host Interactive Renderer"; }
    IInteractiveRender* GetIInteractiveRender() override { return this; }
    BOOL IsRendering() override { return rendering_ ? TRUE : FALSE; }
    void SetRendering(bool on) { rendering_ = on; }

private:
    bool rendering_ = false;
};
