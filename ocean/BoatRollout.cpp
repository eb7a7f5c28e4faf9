// The boat rollout: tooltips, the measured size and speed of the selected
// boat, and the Reset Buoyancy button; the parameter map does the rest.

#include <cstdio>

#include "ocean/BoatModifier.h"
#include "ocean/BuoyancyLayers.h"
#include "ocean/OceanBoats.h"
#include "resources/ResourceIds.h"
#include "resources/RolloutTooltips.h"

namespace {

// Constant-initialised: parameter blocks read it while the module's statics
// are built.
constinit const RolloutTooltip kBoatTooltips[] = {
    {{IDC_BOAT_MEASURED},
     L"Measured automatically from the boat: length from its size, speed from its animation (Path "
     L"Constraint, keys). Everything below is scaled from these."},
    {{IDC_BOAT_ENABLED}, L"Simulate this boat in QK_Ocean (wake, foam, spray, buoyancy)."},
    {{IDC_BOAT_ENGINE_EDIT, IDC_BOAT_ENGINE_SPIN},
     L"Engines, 0-100 %: everything the propellers make. Strength of the wash trail, the boiling "
     L"water behind the stern, the white foam on the surface and the 3D foam particles. Scaled "
     L"automatically for the hull and its speed; 70 % is a good starting point."},
    {{IDC_BOAT_WAVES_EDIT, IDC_BOAT_WAVES_SPIN},
     L"Height of the waves pushed by the hull (Kelvin V-wake and the hollow behind the stern), "
     L"0-100 %."},
    {{IDC_BOAT_BUBBLES_EDIT, IDC_BOAT_BUBBLES_SPIN},
     L"Bubbles, 0-100 %: underwater bubbles under the hull, along the wake and from the "
     L"propellers. They rise and turn into foam at the surface."},
    {{IDC_BOAT_BOW_FOAM_EDIT, IDC_BOAT_BOW_FOAM_SPIN},
     L"Bow foam, 0-100 %: foam pushed up by the bow and along the flanks, both the white collar on "
     L"the ocean surface and the 3D foam particles. Lower it if a big white patch forms beside the "
     L"bow."},
    {{IDC_BOAT_FOAM_LIFE_EDIT, IDC_BOAT_FOAM_LIFE_SPIN},
     L"Seconds the wake foam lasts (30 m reference yacht; bigger boats keep it longer). Shorter: a "
     L"shorter white trail."},
    {{IDC_BOAT_SPRAY_EDIT, IDC_BOAT_SPRAY_SPIN},
     L"Bow spray, 0-100 %. Slow, long ships throw little spray by themselves (a 245 m cruise ship "
     L"about 1/9 of a fast yacht): raise it above 25 % for a bigger bow splash."},
    {{IDC_BOAT_SPRAY_HEIGHT_EDIT, IDC_BOAT_SPRAY_HEIGHT_SPIN},
     L"Bow spray height (scene units) for a 30 m reference yacht, scaled with the boat length."},
    {{IDC_BOAT_SMOOTH_EDIT, IDC_BOAT_SMOOTH_SPIN},
     L"Buoyancy smoothing: 0 = nimble speedboat that follows every wave, 0.95 = heavy ship."},
    {{IDC_BOAT_DRAFT_EDIT, IDC_BOAT_DRAFT_SPIN},
     L"Waterline trim on top of the automatic (Archimedes) waterline, scene units. Positive: the "
     L"boat floats higher."},
    {{IDC_BOAT_CLIP_HULL}, L"Hide the ocean surface inside the hull."},
    {{IDC_BOAT_RESET_BUOYANCY},
     L"Removes the baked buoyancy layer, leaving the boat's own animation. Simulate on QK_Ocean "
     L"bakes it again."},
    {{IDC_BOAT_PROPELLERS},
     L"Optional: objects placed where the propellers are (small cylinders or Point helpers, linked "
     L"to the boat). The engine wash, its foam, bubbles and turbulence start from each of them; "
     L"the "
     L"object height sets the propeller diameter. Empty: the wash is placed automatically from the "
     L"hull."},
    {{IDC_BOAT_PROPELLERS_ADD},
     L"Pick a propeller object (a small cylinder or Point helper under the stern, linked to the "
     L"boat)."},
    {{IDC_BOAT_PROPELLERS_REMOVE}, L"Remove the selected propeller object from the list."},
};

// Each limit belongs to the faster regime: exactly 0.6 is planing and exactly 0.35 is
// semi-planing. A 30 m boat at 10 m/s has a Froude number of about 0.58 and so counts as
// semi-planing.
const wchar_t* FroudeRegime(float froude) {
    if (froude >= 0.6f)
        return L"planing";
    if (froude >= 0.35f)
        return L"semi-planing";
    return L"displacement";
}

// Writes the measured values into the label. It is called once, when the rollout's dialog is set
// up, so the text shows the boat as it was then and does not follow later changes to its size or
// animation.
void FillMeasuredLabel(HWND rollout, QKBoatMod* boat) {
    INode* node = GetSelectedBoatNode(boat);
    BoatSpeedInfo info;
    wchar_t text[256];
    if (node != nullptr && MeasureBoatSpeed(node, info)) {
        // The speed is in metres per second and is shown in knots: 10 m/s times 1.9438 is printed
        // as 19 kn. The size passed to swprintf keeps the text within the buffer.
        std::swprintf(text, 256,
                      L"Length %.0f m, %.0f kn\nFroude %.2f (%ls)\nEngine wash auto x%.1f",
                      double(info.length), double(info.speed) * 1.9438, double(info.froude),
                      FroudeRegime(info.froude), double(info.washFactor));
    } else {
        // Also shown when the boat is selected but could not be measured.
        std::swprintf(text, 256, L"Select the boat to see its measured size and speed.");
    }
    SetDlgItemTextW(rollout, IDC_BOAT_MEASURED, text);
}

// Finds the modifier behind a rollout by going from the map to its block and on to the block's
// owner. A null at any step, or an owner of another class, ends in null, which GetSelectedBoatNode
// accepts.
QKBoatMod* BoatOfMap(IParamMap2* map) {
    IParamBlock2* block = map != nullptr ? map->GetParamBlock() : nullptr;
    ReferenceMaker* owner = block != nullptr ? block->GetOwner() : nullptr;
    return dynamic_cast<QKBoatMod*>(owner);
}

// Handles what the parameter map does not: the setup of the dialog and the one button without a
// parameter. It holds no data and looks the boat up again from the map for each message.
class QKBoatDlgProc : public ParamMap2UserDlgProc {
public:
    INT_PTR DlgProc(TimeValue, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam,
                    LPARAM) override {
        if (msg == WM_INITDIALOG) {
            CreateRolloutTooltips(hWnd, kBoatTooltips);
            FillMeasuredLabel(hWnd, BoatOfMap(map));
            // FALSE tells Windows not to move the keyboard focus to a control of the rollout.
            return FALSE;
        }
        if (msg == WM_COMMAND && LOWORD(wParam) == IDC_BOAT_RESET_BUOYANCY) {
            // Looked up at the click, as the selection may have changed since the rollout opened.
            // Null also covers several selected nodes, and then no layer is removed.
            INode* node = GetSelectedBoatNode(BoatOfMap(map));
            const std::wstring message =
                node != nullptr ? ResetBoatBuoyancy(node) : L"Select the boat first.";
            MessageBoxW(hWnd, message.c_str(), L"Ondrix Boat", MB_OK | MB_ICONINFORMATION);
            // TRUE marks the click as handled; every other command goes on to the parameter map.
            return TRUE;
        }
        return FALSE;
    }
};

}  // namespace

ParamMap2UserDlgProc* GetBoatDlgProc() {
    // A local static is built on the first call, which comes while the module's statics are still
    // being initialised, when the block descriptor asks for it. One object can serve every boat
    // because it has no state.
    static QKBoatDlgProc proc;
    return &proc;
}

// Exactly one node must be selected. A modifier instanced on several boats therefore still leads
// to a single node, the selected one, whose size and animation are then measured.
INode* GetSelectedBoatNode(QKBoatMod* boat) {
    Interface* ip = GetCOREInterface();
    if (boat == nullptr || ip == nullptr || ip->GetSelNodeCount() != 1)
        return nullptr;
    INode* node = ip->GetSelNode(0);
    // Having a boat modifier is not enough: it has to be this very one, or the rollout would show
    // and reset a different boat.
    return FindBoatModifier(node) == boat ? node : nullptr;
}

std::span<const RolloutTooltip> BoatTooltipRows() {
    return kBoatTooltips;
}
