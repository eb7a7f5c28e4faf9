#pragma once
// What the liquid simulator's rollouts add to the automatic controls: the
// Simulate, Pause, cache, preset, whitewater and tyFlow buttons, the labels
// for the cache, the GPU and the installed version, tooltips, and the pick
// mode that couples a tyFlow. Everything runs on the UI thread.

#include <string>

#include "platform/max/Max.h"

// The Simulate and Pause buttons follow the run state; then the cache label.
void UpdateSimButtons();
// Without a CUDA device the GPU check box is switched off (unrecorded) and
// greyed.
void UpdateGpuLabel(IParamMap2* map);
// The cache file name label of the Simulation rollout and its tooltip.
void UpdateCacheLabel();
// The installed version, and a newer one with its Download button.
void UpdateVersionLabel(HWND window);
// Couples the tyFlow with the simulator and tells the user the outcome.
void ConnectTyFlowToSimulator(HWND window, INode* simulatorNode, INode* tyFlowNode);
// Whether the node's base object is a tyFlow.
bool IsTyFlowNode(INode* node);

// The Simulation rollout and the Meshing & Rendering rollout while they are
// open (null otherwise).
HWND SimulationRolloutWindow();
HWND MeshingRolloutWindow();

// The tyFlow coupling, which the effect objects provide. Until they are set,
// both answer an empty text (the coupling failed).
struct TyFlowServices {
    std::wstring (*connectTyFlow)(INode* simulator, INode* tyFlow) = nullptr;
    std::wstring (*createTyFlow)(INode* simulator) = nullptr;
};
void SetTyFlowServices(const TyFlowServices& services);

// The window timer that polls the update check while a version label shows.
inline constexpr UINT_PTR kUpdateLabelTimerId = 20051;

class QKTyFlowPickMode : public PickModeCallback, public PickNodeCallback {
public:
    BOOL HitTest(IObjParam* ip, HWND hWnd, ViewExp* vpt, IPoint2 m, int flags) override;
    BOOL Pick(IObjParam* ip, ViewExp* vpt) override;
    BOOL RightClick(IObjParam*, ViewExp*) override { return TRUE; }
    PickNodeCallback* GetFilter() override { return this; }
    BOOL AllowMultiSelect() override { return FALSE; }
    BOOL Filter(INode* node) override { return IsTyFlowNode(node) ? TRUE : FALSE; }

    void Prepare(INode* simulatorNode, HWND window) {
        simulatorNode_ = simulatorNode;
        window_ = window;
    }

private:
    INode* simulatorNode_ = nullptr;
    HWND window_ = nullptr;
};

QKTyFlowPickMode& TyFlowPickMode();
