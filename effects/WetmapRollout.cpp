// The wetmap rollout: its only behaviour beyond the automatic controls is a
// tooltip for each control.

#include "platform/max/Max.h"
#include "resources/ResourceIds.h"
#include "resources/RolloutTooltips.h"

namespace {

// Constant-initialised: parameter blocks read it while the module's statics
// are built.
constinit const RolloutTooltip kWetTooltips[] = {
    {{IDC_WET_PICK_SIM}, L"QK_LiquidSimulator whose cache wets this surface."},
    {{IDC_WET_CONTACT_EDIT, IDC_WET_CONTACT_SPIN},
     L"A vertex is fully wet when a liquid particle passes closer than this (scene units); about "
     L"1.5 x Cell Size (particles stay ~0.3 cells off the surface and a thin film has gaps). "
     L"Higher: wider, more continuous wet areas. Lower: only the exact contact spots get wet "
     L"(may look spotty)."},
    {{IDC_WET_SOFT_EDIT, IDC_WET_SOFT_SPIN},
     L"Soft border beyond Contact Dist: wetness fades from 1 to 0 over this distance. Higher: a "
     L"softer, wider transition from wet to dry. Lower: a sharp wet edge."},
    {{IDC_WET_HOLD_EDIT, IDC_WET_HOLD_SPIN},
     L"Seconds the surface stays fully wet after the last contact, before it starts drying. "
     L"Higher: wet areas stay longer. Lower: drying starts right away."},
    {{IDC_WET_DRY_EDIT, IDC_WET_DRY_SPIN},
     L"Seconds to go from wet to dry after the Hold time. Higher: slower drying. Lower: quicker "
     L"drying."},
    {{IDC_WET_CURVE_EDIT, IDC_WET_CURVE_SPIN},
     L"Drying curve: wet = (1 - u)^Curve, u = drying progress 0..1. 1 = linear. Higher (>1): "
     L"dries fast at first, then slowly. Lower (<1): stays wet longer and dries at the end."},
    {{IDC_WET_WHITEWATER},
     L"Whitewater particles (spray, foam, bubbles) of the cache wet the surface too."},
    {{IDC_WET_CHANNEL_EDIT, IDC_WET_CHANNEL_SPIN},
     L"Map channel written (0 = Vertex Color). Use the same channel in a Vertex Color map in the "
     L"material."},
    {{IDC_WET_STRENGTH_EDIT, IDC_WET_STRENGTH_SPIN},
     L"Maximum wet value written (0..1). Higher: a stronger wet look in the material. Lower: a "
     L"subtler wet effect."},
};

// Holds no state, so one instance can serve the rollout of any wetmap modifier.
class QKWetDlgProc : public ParamMap2UserDlgProc {
public:
    // The tooltips are attached on WM_INITDIALOG because the dialog's controls exist by then.
    // FALSE is returned for each message, so the default handling still takes place.
    INT_PTR DlgProc(TimeValue, IParamMap2*, HWND hWnd, UINT msg, WPARAM, LPARAM) override {
        if (msg == WM_INITDIALOG)
            CreateRolloutTooltips(hWnd, kWetTooltips);
        return FALSE;
    }
};

}  // namespace

// The object is local to the function so that it is built on the first call. That call comes from
// the parameter block's static initialiser in another source file, and the order between the
// statics of two files is not defined.
ParamMap2UserDlgProc* GetWetDlgProc() {
    static QKWetDlgProc proc;
    return &proc;
}

// The span refers to the constant table and stays valid for the whole run. The parameter block
// takes its descriptions from these same rows, so a text changed there changes in both places.
std::span<const RolloutTooltip> WetmapTooltipRows() {
    return kWetTooltips;
}
