// Dialog 101: the liquid source rollout (108 x 212 dialog units).

#include "platform/win32/HostControl.h"
#include "resources/DialogControls.h"
#include "resources/ResourceIds.h"

namespace {
// The tab stop is part of the check box style only; the radio styles below do not carry it.
constexpr DWORD kCheck = BS_AUTOCHECKBOX | 0x00010000;  // tab stop
constexpr DWORD kRadio = BS_AUTORADIOBUTTON;
// Push-like radio buttons behave as radio buttons but are drawn as push buttons that stay down
// while chosen. The four numbered colour buttons use this style.
constexpr DWORD kPushLikeRadio = BS_AUTORADIOBUTTON | BS_PUSHLIKE;

}  // namespace

// Returns the complete template by value; registering it is left to the caller. The positions are
// absolute, so a new row means moving all controls below it and raising the height.
win32host::DialogTemplate LiquidSourceDialog() {
    win32host::DialogTemplate d;
    d.width = 108;
    // The lowest control, the material button, ends at 194 + 14 = 208, which leaves a margin of 4.
    d.height = 212;
    d.style = 0x50000040;
    d.font = L"MS Shell Dlg";
    // The five rows from Size to Vel Z are 16 units apart, with edit fields at 46, 62, 78, 94 and
    // 110 and each label 2 units lower to centre it. Fields end at 46 + 42 = 88, and the spinners
    // stand at 90. The colour buttons are 13 units square and start at 46, 60, 74 and 88, one unit
    // apart, so a fifth at 102 would pass the right edge of 108. Controls with the id -1 are
    // captions that cannot be found by id. "Material: None" is just the text the button starts
    // with.
    d.controls = {
        DialogControl(IDC_SRC_ENABLED, L"Button", L"Enabled", kCheck, 6, 6, 96, 10),
        DialogControl(IDC_SRC_SPHERE, L"Button", L"Sphere", kRadio, 6, 20, 32, 10),
        DialogControl(IDC_SRC_BOX, L"Button", L"Box", kRadio, 40, 20, 28, 10),
        DialogControl(IDC_SRC_MESH, L"Button", L"Mesh", kRadio, 70, 20, 34, 10),
        DialogControl(IDC_SRC_CONTAINER, L"Button", L"Container (pre-filled)", kRadio, 6, 32, 96,
                      10),
        DialogControl(-1, L"Static", L"Size:", 0, 6, 48, 38, 8),
        DialogControl(IDC_SRC_SIZE_EDIT, L"CustEdit", L"", 0, 46, 46, 42, 12),
        DialogControl(IDC_SRC_SIZE_SPIN, L"SpinnerControl", L"", 0, 90, 46, 10, 12),
        DialogControl(-1, L"Static", L"Flow:", 0, 6, 64, 38, 8),
        DialogControl(IDC_SRC_FLOW_EDIT, L"CustEdit", L"", 0, 46, 62, 42, 12),
        DialogControl(IDC_SRC_FLOW_SPIN, L"SpinnerControl", L"", 0, 90, 62, 10, 12),
        DialogControl(-1, L"Static", L"Vel X:", 0, 6, 80, 38, 8),
        DialogControl(IDC_SRC_VELX_EDIT, L"CustEdit", L"", 0, 46, 78, 42, 12),
        DialogControl(IDC_SRC_VELX_SPIN, L"SpinnerControl", L"", 0, 90, 78, 10, 12),
        DialogControl(-1, L"Static", L"Vel Y:", 0, 6, 96, 38, 8),
        DialogControl(IDC_SRC_VELY_EDIT, L"CustEdit", L"", 0, 46, 94, 42, 12),
        DialogControl(IDC_SRC_VELY_SPIN, L"SpinnerControl", L"", 0, 90, 94, 10, 12),
        DialogControl(-1, L"Static", L"Vel Z:", 0, 6, 112, 38, 8),
        DialogControl(IDC_SRC_VELZ_EDIT, L"CustEdit", L"", 0, 46, 110, 42, 12),
        DialogControl(IDC_SRC_VELZ_SPIN, L"SpinnerControl", L"", 0, 90, 110, 10, 12),
        DialogControl(IDC_SRC_PICK_MESH, L"CustButton", L"Pick Mesh / Container", 0, 6, 128, 96,
                      14),
        DialogControl(IDC_SRC_SURFACE, L"Button", L"Surface (Normals)", kCheck, 6, 146, 96, 10),
        DialogControl(-1, L"Static", L"Fill %:", 0, 6, 162, 38, 8),
        DialogControl(IDC_SRC_FILL_EDIT, L"CustEdit", L"", 0, 46, 160, 42, 12),
        DialogControl(IDC_SRC_FILL_SPIN, L"SpinnerControl", L"", 0, 90, 160, 10, 12),
        DialogControl(-1, L"Static", L"Color:", 0, 6, 180, 38, 8),
        DialogControl(IDC_SRC_COLOR_1, L"Button", L"1", kPushLikeRadio, 46, 178, 13, 13),
        DialogControl(IDC_SRC_COLOR_2, L"Button", L"2", kPushLikeRadio, 60, 178, 13, 13),
        DialogControl(IDC_SRC_COLOR_3, L"Button", L"3", kPushLikeRadio, 74, 178, 13, 13),
        DialogControl(IDC_SRC_COLOR_4, L"Button", L"4", kPushLikeRadio, 88, 178, 13, 13),
        DialogControl(IDC_SRC_MATERIAL, L"CustButton", L"Material: None", 0, 6, 194, 96, 14),
    };
    return d;
}
