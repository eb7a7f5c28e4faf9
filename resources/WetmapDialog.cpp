// Dialog 109: the wetmap modifier rollout (108 x 196 dialog units).

#include "platform/win32/HostControl.h"
#include "resources/DialogControls.h"
#include "resources/ResourceIds.h"

namespace {
constexpr DWORD kCheck = BS_AUTOCHECKBOX | 0x00010000;  // tab stop
constexpr DWORD kGroupBox = 0x7;

// A labelled spinner row: label, edit and spinner.
void AddSpinnerRow(win32host::DialogTemplate& d, const wchar_t* label, int edit, int spin, LONG y) {
    // The label fills 8 to 52 and the edit field follows at once, up to 88, with the spinner from
    // 90 to 100. The 2 units added to y centre the 8-unit text on the 12-unit field.
    d.controls.push_back(DialogControl(-1, L"Static", label, 0, 8, y + 2, 44, 8));
    d.controls.push_back(DialogControl(edit, L"CustEdit", L"", 0, 52, y, 36, 12));
    d.controls.push_back(DialogControl(spin, L"SpinnerControl", L"", 0, 90, y, 10, 12));
}
}  // namespace

win32host::DialogTemplate WetmapDialog() {
    win32host::DialogTemplate d;
    d.width = 108;
    d.height = 196;
    d.style = 0x50000040;
    d.font = L"MS Shell Dlg";
    // This assignment replaces the whole list, so it must come before the AddSpinnerRow calls,
    // which append to it. The rows are placed by absolute y, not by their group box, so moving a
    // box means moving its rows too.
    d.controls = {
        DialogControl(-1, L"Static", L"Simulator:", 0, 6, 6, 96, 8),
        DialogControl(IDC_WET_PICK_SIM, L"CustButton", L"Pick Simulator", 0, 6, 16, 96, 14),
        DialogControl(-1, L"Button", L"Contact", kGroupBox, 4, 34, 100, 52),
        DialogControl(IDC_WET_WHITEWATER, L"Button", L"Use Whitewater", kCheck, 8, 72, 92, 10),
        DialogControl(-1, L"Button", L"Drying", kGroupBox, 4, 90, 100, 56),
        DialogControl(-1, L"Button", L"Output", kGroupBox, 4, 150, 100, 42),
    };
    // Rows inside a box are 14 units apart. The Contact box runs from 34 to 86 and holds the rows
    // at 44 and 58 and the check box at 72; Drying runs from 90 to 146 with rows at 100, 114 and
    // 128; Output runs from 150 to 192 with rows at 160 and 174.
    AddSpinnerRow(d, L"Contact Dist:", IDC_WET_CONTACT_EDIT, IDC_WET_CONTACT_SPIN, 44);
    AddSpinnerRow(d, L"Edge Soft:", IDC_WET_SOFT_EDIT, IDC_WET_SOFT_SPIN, 58);
    AddSpinnerRow(d, L"Hold (s):", IDC_WET_HOLD_EDIT, IDC_WET_HOLD_SPIN, 100);
    AddSpinnerRow(d, L"Dry Time (s):", IDC_WET_DRY_EDIT, IDC_WET_DRY_SPIN, 114);
    AddSpinnerRow(d, L"Dry Curve:", IDC_WET_CURVE_EDIT, IDC_WET_CURVE_SPIN, 128);
    AddSpinnerRow(d, L"Map Channel:", IDC_WET_CHANNEL_EDIT, IDC_WET_CHANNEL_SPIN, 160);
    AddSpinnerRow(d, L"Strength:", IDC_WET_STRENGTH_EDIT, IDC_WET_STRENGTH_SPIN, 174);
    return d;
}
