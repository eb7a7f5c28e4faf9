// Dialog 112: the boat modifier rollout (108 x 300 dialog units).

#include "platform/win32/HostControl.h"
#include "resources/DialogControls.h"
#include "resources/ResourceIds.h"

namespace {

constexpr DWORD kGroup = 0x0007;                          // BS_GROUPBOX
// An auto check box flips its own mark when clicked, so no click handler has to set it.
constexpr DWORD kCheck = BS_AUTOCHECKBOX | 0x00010000;    // tab stop
constexpr DWORD kMultiLine = 0x0000;                      // SS_LEFT wraps its lines
constexpr DWORD kList = WS_VISIBLE | 0x00010000 | 0x101;  // notify, sorted off

}  // namespace

// Stacks four group boxes, each 100 wide at x 4, with a gap of 4 between them. The first spans 4
// to 54, so the next starts at 58; the last ends at 296, 4 above the bottom edge. Positions are
// absolute, so a taller group means moving every row below it and raising the height.
win32host::DialogTemplate BoatDialog() {
    win32host::DialogTemplate d;
    d.width = 108;
    d.height = 300;
    d.style = 0x50000040;
    d.font = L"MS Shell Dlg";
    // Appends in call order. The id -1 is shared by captions and frames, so it cannot pick one of
    // them out.
    auto add = [&d](int id, const wchar_t* cls, const wchar_t* text, DWORD style, LONG x, LONG y,
                    LONG w, LONG h) {
        d.controls.push_back(DialogControl(id, cls, text, style, x, y, w, h));
    };
    add(-1, L"Button", L"Measured (automatic)", kGroup, 4, 4, 100, 50);
    // Starts without text. Its 26 units hold three wrapped lines of 8 and end at 40, just above
    // the check box at 41.
    add(IDC_BOAT_MEASURED, L"Static", L"", kMultiLine, 8, 14, 92, 26);
    add(IDC_BOAT_ENABLED, L"Button", L"Simulate this boat", kCheck, 8, 41, 92, 10);
    add(-1, L"Button", L"Wake", kGroup, 4, 58, 100, 94);
    // Rows follow every 14 units for 12-unit fields; the sixth, at 138, ends at 150, inside the
    // frame that ends at 152.
    AddLabelledSpinner(d, L"Waves %:", IDC_BOAT_WAVES_EDIT, IDC_BOAT_WAVES_SPIN, 68);
    AddLabelledSpinner(d, L"Bubbles %:", IDC_BOAT_BUBBLES_EDIT, IDC_BOAT_BUBBLES_SPIN, 82);
    AddLabelledSpinner(d, L"Bow Foam %:", IDC_BOAT_BOW_FOAM_EDIT, IDC_BOAT_BOW_FOAM_SPIN, 96);
    AddLabelledSpinner(d, L"Foam Life(s):", IDC_BOAT_FOAM_LIFE_EDIT, IDC_BOAT_FOAM_LIFE_SPIN, 110);
    AddLabelledSpinner(d, L"Spray %:", IDC_BOAT_SPRAY_EDIT, IDC_BOAT_SPRAY_SPIN, 124);
    AddLabelledSpinner(d, L"Spray Height:", IDC_BOAT_SPRAY_HEIGHT_EDIT, IDC_BOAT_SPRAY_HEIGHT_SPIN,
                       138);
    add(-1, L"Button", L"Engines", kGroup, 4, 156, 100, 76);
    AddLabelledSpinner(d, L"Engine %:", IDC_BOAT_ENGINE_EDIT, IDC_BOAT_ENGINE_SPIN, 166);
    add(-1, L"Static", L"Propellers (optional):", 0, 8, 182, 92, 8);
    add(IDC_BOAT_PROPELLERS, L"ListBox", L"", kList, 8, 192, 92, 22);
    add(IDC_BOAT_PROPELLERS_ADD, L"CustButton", L"Add", 0, 8, 216, 44, 12);
    add(IDC_BOAT_PROPELLERS_REMOVE, L"CustButton", L"Remove", 0, 56, 216, 44, 12);
    add(-1, L"Button", L"Buoyancy", kGroup, 4, 236, 100, 60);
    AddLabelledSpinner(d, L"Smooth:", IDC_BOAT_SMOOTH_EDIT, IDC_BOAT_SMOOTH_SPIN, 246);
    AddLabelledSpinner(d, L"Draft:", IDC_BOAT_DRAFT_EDIT, IDC_BOAT_DRAFT_SPIN, 260);
    add(IDC_BOAT_CLIP_HULL, L"Button", L"Clip Hull Interior", kCheck, 8, 274, 92, 10);
    add(IDC_BOAT_RESET_BUOYANCY, L"Button", L"Reset Buoyancy", 0, 8, 284, 92, 10);
    return d;
}
