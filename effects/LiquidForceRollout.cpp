// The liquid force rollout: its tooltips.

#include "effects/LiquidForce.h"
#include "resources/ResourceIds.h"
#include "resources/RolloutTooltips.h"

// Dialog callback of the rollout. It adds no data members, so nothing carries over from one
// opening of the rollout to the next: what DlgProc needs arrives with the message or sits in the
// constant table below.
class QKForceDlgProc : public ParamMap2UserDlgProc {
public:
    INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam,
                    LPARAM lParam) override;
};

namespace {

// Constant-initialised: the parameter block reads it while the module's
// statics are built.
constinit const RolloutTooltip kForceTooltips[] = {
    {{IDC_FORCE_SIMULATOR},
     L"QK_LiquidSimulator whose liquid pushes the particles. Add this Space Warp to a tyFlow Force "
     L"operator (Force objects list)."},
    {{IDC_FORCE_OBJECT_DENSITY_EDIT, IDC_FORCE_OBJECT_DENSITY_SPIN},
     L"Density of the objects (kg/m3): wood ~600, ice ~920, rock ~2500, iron ~7800. Higher: "
     L"objects float lower and above the liquid density they sink (heavier ones faster). Lower: "
     L"they float higher, with more of the object above the surface."},
    {{IDC_FORCE_LIQUID_DENSITY_EDIT, IDC_FORCE_LIQUID_DENSITY_SPIN},
     L"Density of the liquid (kg/m3), water = 1000, sea water ~1025, oil ~900, honey ~1400. "
     L"Higher: objects float higher and sink more slowly. Lower: they float lower and sink more "
     L"easily."},
    {{IDC_FORCE_GRAVITY_EDIT, IDC_FORCE_GRAVITY_SPIN},
     L"The downward gravity the objects get in tyFlow (scene units per frame^2): keep it equal to "
     L"the tyFlow PhysX gravity (1.0 for the default -1; Connect tyFlow sets it). Buoyancy is "
     L"computed against it: a wrong value makes everything float too high (value too high) or "
     L"sink (value too low)."},
    {{IDC_FORCE_BUOYANCY_EDIT, IDC_FORCE_BUOYANCY_SPIN},
     L"Buoyancy multiplier (%), 100 = physical (Archimedes). Higher: objects float higher and pop "
     L"up faster. Lower: they float lower; 0 = no buoyancy, everything sinks (still slowed by "
     L"Drag)."},
    {{IDC_FORCE_DRAG_EDIT, IDC_FORCE_DRAG_SPIN},
     L"How strongly the liquid pulls the objects toward its own velocity (1/s), default 10. "
     L"Higher: the fall into the liquid is braked harder and the current carries the objects "
     L"along more tightly. Lower: objects keep their own momentum longer, dive deeper and lag "
     L"behind the current."},
    {{IDC_FORCE_SURFACE_DAMPING_EDIT, IDC_FORCE_SURFACE_DAMPING_SPIN},
     L"Extra vertical damping while an object crosses the surface (1/s), default 10. Higher: "
     L"floating objects settle at once without bobbing. Lower: they bob up and down longer after "
     L"falling in (0 = no extra damping)."},
    {{IDC_FORCE_RADIUS_EDIT, IDC_FORCE_RADIUS_SPIN},
     L"Horizontal half size of the objects (scene units; half the length for a log); Connect / "
     L"Create tyFlow set it from the source objects. The liquid is read on a ring just outside "
     L"this radius. Too small: the ring falls inside the object, where the liquid is pushed away, "
     L"so objects sink. Too large: the liquid is read far from the object (less local motion)."},
    {{IDC_FORCE_HALF_HEIGHT_EDIT, IDC_FORCE_HALF_HEIGHT_SPIN},
     L"Vertical half size of the objects (scene units; 0 = Object Radius). The submerged fraction "
     L"is measured from center - half height to center + half height. Higher: buoyancy builds up "
     L"over a taller range (softer, deeper floating). Lower: the object behaves like a thin slab "
     L"(floats sharply at the surface)."},
    {{IDC_FORCE_ICON_SIZE_EDIT, IDC_FORCE_ICON_SIZE_SPIN}, L"Viewport icon size (display only)."},
    {{IDC_FORCE_PUSH},
     L"Push: buoyancy, drag and current (add to a normal tyFlow Force operator)."},
    {{IDC_FORCE_ROTATE},
     L"Rotate: makes the objects tilt and turn with the liquid. Add to a tyFlow Force operator "
     L"with Velocity 0% and Spin multiplier 100% (Connect tyFlow creates it)."},
    {{IDC_FORCE_PUSH_FORCE},
     L"Rotate mode only: the Push QK_LiquidForce whose simulator, size and Motion settings "
     L"(Agitation, Period, Wave Tilt, Eddy Spin, Rot. Damping) are used. Unused in Push mode."},
    {{IDC_FORCE_AGITATION_EDIT, IDC_FORCE_AGITATION_SPIN},
     L"Slow random drift and rocking of floating and submerged objects, also in still liquid, "
     L"default 0.5. Higher: more drift in X/Y and wider rocking (1 = strong). Lower: calmer "
     L"objects; 0 = off, objects rest when the liquid is still. It never stops by itself while "
     L"the objects are in the liquid: animate it to 0 to let them settle."},
    {{IDC_FORCE_PERIOD_EDIT, IDC_FORCE_PERIOD_SPIN},
     L"Typical duration of one agitation swing (seconds), default 3. Higher: slower, wider, more "
     L"relaxed swaying. Lower: quicker, more nervous rocking."},
    {{IDC_FORCE_WAVE_TILT_EDIT, IDC_FORCE_WAVE_TILT_SPIN},
     L"How much floating objects follow the tilt of the water surface around them, default 1. "
     L"Higher: waves and splashes rock and roll the objects more. Lower: objects stay more level "
     L"on the waves; 0 = off. Set it on the Push force: its Rotate force reads it."},
    {{IDC_FORCE_ROT_DAMPING_EDIT, IDC_FORCE_ROT_DAMPING_SPIN},
     L"How fast the objects follow the rotation of the water (1/s), default 1: they catch up "
     L"within about 1/damping seconds. Higher: they follow the waves at once (snappier, stiffer "
     L"rocking). Lower: slower, softer rotation with more inertia. Set it on the Push force; must "
     L"match Angular Damping on the tyFlow PhysX Shape operator (press Connect tyFlow again after "
     L"a change)."},
    {{IDC_FORCE_EDDY_SPIN_EDIT, IDC_FORCE_EDDY_SPIN_SPIN},
     L"Spin from the swirling of the liquid (eddies and shear), default 1. Higher: objects turn "
     L"more in whirlpools and in currents that bend around obstacles. Lower: they keep their "
     L"heading; 0 = off. Set it on the Push force: its Rotate force reads it."},
};

}  // namespace

// Only the window and the message are used, so the other parameters stay unnamed. Parameter values
// are neither read nor written here, which means this callback can run without touching the scene.
INT_PTR QKForceDlgProc::DlgProc(TimeValue, IParamMap2*, HWND hWnd, UINT msg, WPARAM, LPARAM) {
    // Windows sends WM_INITDIALOG once per dialog, after its child controls exist and before it is
    // shown. Earlier, the control ids in the table would have no windows to attach to; without the
    // test, each later message would create the tooltips again. Rows may list two ids, an edit
    // field and its spinner, so that one text serves both halves of a numeric control.
    if (msg == WM_INITDIALOG)
        CreateRolloutTooltips(hWnd, kForceTooltips);
    // In the Windows dialog convention FALSE means two things: for WM_INITDIALOG, that the default
    // keyboard focus is not to be set, and for other messages, that they were not handled here.
    // Returning TRUE throughout would claim messages this procedure ignores.
    return FALSE;
}

// Gives code elsewhere a view of the table, which has internal linkage and cannot be named outside
// this file. Nothing is copied and the caller owns nothing; the rows have static storage, so the
// span stays valid for as long as the module is loaded. Because the table is constant-initialised,
// this may also be called while other statics are still being built. Rows and parameter ids do not
// pair up one to one: kForceMode has two rows, one for Push and one for Rotate, while
// kForceDebugRawZ has none.
std::span<const RolloutTooltip> ForceTooltipRows() {
    // The span takes its length from the array type, so a row added to the table is included
    // without a separate count to update.
    return kForceTooltips;
}
