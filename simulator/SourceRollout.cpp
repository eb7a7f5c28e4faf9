// The liquid source rollout: tooltips and the controls each shape uses.

#include "resources/ResourceIds.h"
#include "resources/RolloutTooltips.h"
#include "simulator/LiquidSourceParts.h"

namespace {

// Constant-initialised: parameter blocks read it while the module's statics
// are built.
constinit const RolloutTooltip kSourceTooltips[] = {
    {{IDC_SRC_ENABLED}, L"Enable or animate emission from this liquid source."},
    {{IDC_SRC_SPHERE}, L"Emit liquid from a spherical volume."},
    {{IDC_SRC_BOX}, L"Emit liquid from a cubic box volume."},
    {{IDC_SRC_MESH}, L"Emit liquid from a picked scene mesh (Solid Volume or Surface Normals)."},
    {{IDC_SRC_CONTAINER},
     L"Start the simulation with the picked container already filled with resting liquid. The "
     L"container is also used as a collider automatically."},
    {{IDC_SRC_PICK_MESH},
     L"Pick the emitter mesh (Shape = Mesh) or the container to pre-fill (Shape = Container)."},
    {{IDC_SRC_FILL_EDIT, IDC_SRC_FILL_SPIN},
     L"Container: share of the inner volume filled with liquid at the start frame (%). Higher: "
     L"fuller container (100 = up to the rim). Lower: less liquid."},
    {{IDC_SRC_SURFACE},
     L"When checked, emit from the mesh surface along face normals; when unchecked, fill the "
     L"closed solid volume."},
    {{IDC_SRC_SIZE_EDIT, IDC_SRC_SIZE_SPIN},
     L"Emitter radius (Sphere) or half-extent (Box) in scene units. Higher: a wider stream or "
     L"bigger initial volume. Lower: a thinner stream; keep it at least 2-3 x Cell Size or the "
     L"emitter produces little or no liquid."},
    {{IDC_SRC_FLOW_EDIT, IDC_SRC_FLOW_SPIN},
     L"Flow & outflow strength multiplier, default 1. Higher (>1): more pressure, more liquid per "
     L"second. Lower: a weaker flow; 0 = closed tap. Animate it to open and close the source."},
    {{IDC_SRC_VELX_EDIT, IDC_SRC_VELX_SPIN},
     L"Initial liquid velocity along the emitter's local X axis (units/s). Higher (absolute): the "
     L"liquid shoots out faster and travels farther; the sign sets the direction. 0 = no push "
     L"along X."},
    {{IDC_SRC_VELY_EDIT, IDC_SRC_VELY_SPIN},
     L"Initial liquid velocity along the emitter's local Y axis (units/s). Higher (absolute): the "
     L"liquid shoots out faster and travels farther; the sign sets the direction. 0 = no push "
     L"along Y."},
    {{IDC_SRC_VELZ_EDIT, IDC_SRC_VELZ_SPIN},
     L"Initial liquid velocity along the emitter's local Z axis (units/s). Higher (absolute): the "
     L"liquid shoots out faster and travels farther (positive = up); the sign sets the direction. "
     L"0 = the liquid just falls."},
    {{IDC_SRC_COLOR_1, IDC_SRC_COLOR_2, IDC_SRC_COLOR_3, IDC_SRC_COLOR_4},
     L"Colour number 1-4 of this source: its liquid takes colour 1-4 of the QK_Liquid_Colors map "
     L"in the simulator's material (set the colours there, also after the simulation). Sources "
     L"with the same number have the same colour. Changing the number needs a new simulation."},
    {{IDC_SRC_MATERIAL},
     L"Material of the liquid from this source. With materials on two or more sources the "
     L"simulator gets a Multi/Sub material: each face uses the material of the source that "
     L"prevails there. None = the simulator's material."},
};

}  // namespace

// Opening the rollout attaches the tooltips and sets which controls are usable; after that, only
// the four shape buttons lead to a new pass over the controls.
INT_PTR qkSourceDlgProc::DlgProc(TimeValue, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam,
                                 LPARAM) {
    if (msg == WM_INITDIALOG) {
        CreateRolloutTooltips(hWnd, kSourceTooltips);
        // The source may already have any shape when the rollout opens, so the controls must fit
        // it before the first click.
        EnableSourceControls(hWnd, map);
    } else if (msg == WM_COMMAND) {
        int id = LOWORD(wParam);
        // The notification code in the high word is not looked at, so every command from a shape
        // button refreshes the controls. The shape itself is read from the parameter block, not
        // from the button's id.
        if (id == IDC_SRC_SPHERE || id == IDC_SRC_BOX || id == IDC_SRC_MESH ||
            id == IDC_SRC_CONTAINER)
            EnableSourceControls(hWnd, map);
    }
    // Zero reports the message as not handled, which leaves the usual processing of the controls
    // in place.
    return 0;
}

// Covers changes of the shape that do not come from a click on its buttons, for which DlgProc gets
// no command.
void qkSourceDlgProc::Update(TimeValue, Interval&, IParamMap2* map) {
    if (map != nullptr)
        EnableSourceControls(map->GetHWnd(), map);
}

// Both DlgProc and Update end here, so the rule for each shape stands in one place. A sphere, for
// example, leaves size, flow and velocities usable and greys the picked node, surface mode and
// fill; a container leaves only the picked node and the fill usable.
void EnableSourceControls(HWND hwnd, IParamMap2* map) {
    // The window handle is only tested, not used: without a window there are no controls to
    // switch.
    if (hwnd == nullptr || map == nullptr || map->GetParamBlock() == nullptr)
        return;
    // The shape is read at time 0, so the controls do not depend on the current frame.
    int s = map->GetParamBlock()->GetInt(kSrcShape, 0);
    // Size is a radius or half-extent and has a meaning just for these two shapes; the other two
    // take their extent from the picked node.
    map->Enable(kSrcSize, s == kShapeSphere || s == kShapeBox);
    map->Enable(kSrcMeshNode, s == kShapeMesh || s == kShapeContainer);
    map->Enable(kSrcSurfaceMode, s == kShapeMesh);
    // A container begins filled with resting liquid, so flow and starting velocity do not apply to
    // it.
    for (ParamID id : {kSrcFlow, kSrcVelX, kSrcVelY, kSrcVelZ})
        map->Enable(id, s != kShapeContainer);
    map->Enable(kSrcFillPercent, s == kShapeContainer);
}

// The span points at the static table itself, so it stays valid as long as the module is loaded
// and the caller has nothing to free.
std::span<const RolloutTooltip> SourceTooltipRows() {
    return kSourceTooltips;
}
