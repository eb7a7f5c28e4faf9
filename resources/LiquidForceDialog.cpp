// Dialog 110: the liquid force rollout (108 x 340 dialog units).

#include <vector>

#include "platform/win32/HostControl.h"
#include "resources/DialogControls.h"
#include "resources/ResourceIds.h"

namespace {
// Windows clears the other auto radio buttons of the same group when one is clicked.
constexpr DWORD kRadio = BS_AUTORADIOBUTTON;
constexpr DWORD kGroup = 0x7;  // group box

// A label with an edit field and its spinner on one row.
void SpinnerRow(std::vector<win32host::DialogControlTemplate>& controls, const wchar_t* label,
                int edit, int spin, LONG y) {
    // The label is 8 high and the edit field 12, so an offset of 2 centres it: at y 94 the label
    // spans 96 to 104 and the field 94 to 106. The label ends at x 54, leaving 2 units before the
    // field.
    controls.push_back(DialogControl(-1, L"Static", label, 0, 8, y + 2, 46, 8));
    controls.push_back(DialogControl(edit, L"CustEdit", L"", 0, 56, y, 34, 12));
    controls.push_back(DialogControl(spin, L"SpinnerControl", L"", 0, 91, y, 10, 12));
}

}  // namespace

// Builds the rollout from top to bottom at absolute positions. The group frames leave 4 units
// between them, as when Mode ends at 78 and Floating starts at 82, so a row added to one frame
// shifts everything below it and the dialog height.
win32host::DialogTemplate LiquidForceDialog() {
    win32host::DialogTemplate d;
    d.width = 108;
    d.height = 340;
    d.style = 0x50000040;
    d.font = L"MS Shell Dlg";
    // A reference, not a copy: what is pushed here lands in the template that is returned.
    auto& c = d.controls;
    c.push_back(DialogControl(-1, L"Static", L"Simulator:", 0, 6, 6, 96, 8));
    c.push_back(
        DialogControl(IDC_FORCE_SIMULATOR, L"CustButton", L"Pick Simulator", 0, 6, 16, 96, 14));
    c.push_back(DialogControl(-1, L"Button", L"Mode", kGroup, 4, 34, 100, 44));
    c.push_back(DialogControl(IDC_FORCE_PUSH, L"Button", L"Push", kRadio, 10, 45, 40, 10));
    c.push_back(DialogControl(IDC_FORCE_ROTATE, L"Button", L"Rotate", kRadio, 54, 45, 44, 10));
    // Ends at 72, which leaves 6 units to the frame's lower edge at 78.
    c.push_back(DialogControl(IDC_FORCE_PUSH_FORCE, L"CustButton", L"Push Force (Rotate)", 0, 10,
                              58, 88, 14));
    c.push_back(DialogControl(-1, L"Button", L"Floating", kGroup, 4, 82, 100, 72));
    // The first row of a frame sits 12 below its top, here 82 + 12 = 94, to clear the caption;
    // further rows add 14.
    SpinnerRow(c, L"Object Dens.:", IDC_FORCE_OBJECT_DENSITY_EDIT, IDC_FORCE_OBJECT_DENSITY_SPIN,
               94);
    SpinnerRow(c, L"Liquid Dens.:", IDC_FORCE_LIQUID_DENSITY_EDIT, IDC_FORCE_LIQUID_DENSITY_SPIN,
               108);
    SpinnerRow(c, L"tyFlow Gravity:", IDC_FORCE_GRAVITY_EDIT, IDC_FORCE_GRAVITY_SPIN, 122);
    SpinnerRow(c, L"Buoyancy %:", IDC_FORCE_BUOYANCY_EDIT, IDC_FORCE_BUOYANCY_SPIN, 136);
    c.push_back(DialogControl(-1, L"Button", L"Current", kGroup, 4, 158, 100, 44));
    SpinnerRow(c, L"Drag:", IDC_FORCE_DRAG_EDIT, IDC_FORCE_DRAG_SPIN, 170);
    SpinnerRow(c, L"Surface Damp:", IDC_FORCE_SURFACE_DAMPING_EDIT, IDC_FORCE_SURFACE_DAMPING_SPIN,
               184);
    c.push_back(DialogControl(-1, L"Button", L"Motion", kGroup, 4, 206, 100, 86));
    // Five rows from 218 to 274; the last ends at 286, inside the frame that ends at 292.
    SpinnerRow(c, L"Agitation:", IDC_FORCE_AGITATION_EDIT, IDC_FORCE_AGITATION_SPIN, 218);
    SpinnerRow(c, L"Period (s):", IDC_FORCE_PERIOD_EDIT, IDC_FORCE_PERIOD_SPIN, 232);
    SpinnerRow(c, L"Wave Tilt:", IDC_FORCE_WAVE_TILT_EDIT, IDC_FORCE_WAVE_TILT_SPIN, 246);
    SpinnerRow(c, L"Eddy Spin:", IDC_FORCE_EDDY_SPIN_EDIT, IDC_FORCE_EDDY_SPIN_SPIN, 260);
    SpinnerRow(c, L"Rot. Damping:", IDC_FORCE_ROT_DAMPING_EDIT, IDC_FORCE_ROT_DAMPING_SPIN, 274);
    // These last three rows stand below the Motion frame, without a frame of their own; the final
    // one ends at 336, 4 above the bottom edge.
    SpinnerRow(c, L"Object Radius:", IDC_FORCE_RADIUS_EDIT, IDC_FORCE_RADIUS_SPIN, 296);
    SpinnerRow(c, L"Half Height:", IDC_FORCE_HALF_HEIGHT_EDIT, IDC_FORCE_HALF_HEIGHT_SPIN, 310);
    SpinnerRow(c, L"Icon Size:", IDC_FORCE_ICON_SIZE_EDIT, IDC_FORCE_ICON_SIZE_SPIN, 324);
    return d;
}
