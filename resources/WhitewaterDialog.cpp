// Dialog 103: the whitewater object rollout (108 x 324 dialog units).

#include <vector>

#include "platform/win32/HostControl.h"
#include "resources/DialogControls.h"
#include "resources/ResourceIds.h"

namespace {
constexpr DWORD kCheck = BS_AUTOCHECKBOX | 0x00010000;  // tab stop
constexpr DWORD kGroup = 0x7;                           // group box

// The columns are the label from 8 to 52, the edit field from 54 to 90 and the spinner from 91 to
// 101, which stays inside a group box ending at 104.
void SpinnerRow(std::vector<win32host::DialogControlTemplate>& controls, const wchar_t* label,
                int edit, int spin, LONG y) {
    controls.push_back(DialogControl(-1, L"Static", label, 0, 8, y + 2, 44, 8));
    controls.push_back(DialogControl(edit, L"CustEdit", L"", 0, 54, y, 36, 12));
    controls.push_back(DialogControl(spin, L"SpinnerControl", L"", 0, 91, y, 10, 12));
}

// One type's group: its enable box and its amount, size and variation rows.
void TypeGroup(std::vector<win32host::DialogControlTemplate>& controls, const wchar_t* title,
               int first, LONG y) {
    // Only the first id is passed and the other six are counted up from it: enable, then an edit
    // and spinner pair for amount, size and variation. The seven ids of each type must therefore
    // stay consecutive and in this order in ResourceIds.h, or a row would carry another control's
    // id.
    controls.push_back(DialogControl(-1, L"Button", title, kGroup, 4, y, 100, 70));
    controls.push_back(DialogControl(first, L"Button", L"Enable", kCheck, 10, y + 11, 80, 10));
    SpinnerRow(controls, L"Amount %:", first + 1, first + 2, y + 24);
    SpinnerRow(controls, L"Size:", first + 3, first + 4, y + 38);
    // The last row ends at y + 64, inside the 70-unit box; a further row would need a taller box
    // and one more pair of consecutive ids.
    SpinnerRow(controls, L"Size Var %:", first + 5, first + 6, y + 52);
}
}  // namespace

win32host::DialogTemplate WhitewaterDialog() {
    win32host::DialogTemplate d;
    d.width = 108;
    d.height = 324;
    d.style = 0x50000040;
    d.font = L"MS Shell Dlg";
    // A reference, not a copy, so what the helpers append lands in the returned template.
    auto& c = d.controls;
    c.push_back(DialogControl(-1, L"Static", L"Simulator:", 0, 6, 6, 96, 8));
    c.push_back(
        DialogControl(IDC_WW_SIMULATOR, L"CustButton", L"Pick Simulator", 0, 6, 16, 96, 14));
    c.push_back(DialogControl(-1, L"Static", L"Liquid:", 0, 6, 36, 96, 8));
    c.push_back(
        DialogControl(IDC_WW_LIQUID_SOURCE, L"CustButton", L"All Liquids", 0, 6, 46, 80, 14));
    c.push_back(DialogControl(IDC_WW_CLEAR_LIQUID, L"Button", L"X", 0, 88, 46, 14, 14));
    SpinnerRow(c, L"Viewport %:", IDC_WW_VIEWPORT_EDIT, IDC_WW_VIEWPORT_SPIN, 66);
    // The groups are 76 units apart, which leaves 6 between the 70-unit boxes. The last one ends
    // at 238 + 70 = 308, inside the height of 324.
    TypeGroup(c, L"Spray", IDC_WW_SPRAY_ENABLE, 86);
    TypeGroup(c, L"Foam", IDC_WW_FOAM_ENABLE, 162);
    TypeGroup(c, L"Bubbles", IDC_WW_BUBBLE_ENABLE, 238);
    return d;
}
