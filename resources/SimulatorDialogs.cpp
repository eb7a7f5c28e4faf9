// Dialogs 102 and 104 to 108: the liquid simulator's rollouts (108 dialog
// units wide), laid out row by row from a table of their controls.

#include <vector>

#include "platform/win32/HostControl.h"
#include "resources/DialogControls.h"
#include "resources/ResourceIds.h"

namespace {

enum class RowKind { Spinner, Check, Combo, NodeList };

struct Row {
    RowKind kind;
    const wchar_t* label;
    int first;
    int second = 0;
    int third = 0;
};

constexpr DWORD kCheck = BS_AUTOCHECKBOX | 0x00010000;  // tab stop

win32host::DialogTemplate Rollout(const std::vector<Row>& rows) {
    win32host::DialogTemplate d;
    d.width = 108;
    d.style = 0x50000040;
    d.font = L"MS Shell Dlg";
    LONG y = 6;
    for (const Row& row : rows) {
        switch (row.kind) {
            case RowKind::Spinner:
                d.controls.push_back(DialogControl(-1, L"Static", row.label, 0, 6, y + 2, 44, 8));
                d.controls.push_back(DialogControl(row.first, L"CustEdit", L"", 0, 52, y, 36, 12));
                d.controls.push_back(
                    DialogControl(row.second, L"SpinnerControl", L"", 0, 90, y, 10, 12));
                y += 16;
                break;
            case RowKind::Check:
                d.controls.push_back(
                    DialogControl(row.first, L"Button", row.label, kCheck, 6, y, 96, 10));
                y += 14;
                break;
            case RowKind::Combo:
                d.controls.push_back(DialogControl(-1, L"Static", row.label, 0, 6, y + 2, 44, 8));
                d.controls.push_back(DialogControl(row.first, L"ComboBox", L"", 0, 52, y, 50, 60));
                y += 16;
                break;
            case RowKind::NodeList:
                d.controls.push_back(DialogControl(-1, L"Static", row.label, 0, 6, y, 96, 8));
                d.controls.push_back(
                    DialogControl(row.first, L"ListBox", L"", 0, 6, y + 10, 96, 40));
                d.controls.push_back(
                    DialogControl(row.second, L"CustButton", L"Add", 0, 6, y + 52, 46, 12));
                d.controls.push_back(
                    DialogControl(row.third, L"CustButton", L"Remove", 0, 56, y + 52, 46, 12));
                y += 70;
                break;
        }
    }
    d.height = y + 4;
    return d;
}

}  // namespace

void RegisterSimulatorDialogs(HINSTANCE module) {
    using K = RowKind;
    win32host::RegisterDialogTemplate(
        module, IDD_SIM_SIMULATION,
        Rollout({{K::Spinner, L"Start Frame:", IDC_SIM_START_EDIT, IDC_SIM_START_SPIN},
                 {K::Spinner, L"End Frame:", IDC_SIM_END_EDIT, IDC_SIM_END_SPIN}}));
    win32host::RegisterDialogTemplate(
        module, IDD_SIM_GRID,
        Rollout({{K::Spinner, L"Size X:", IDC_SIM_SIZE_X_EDIT, IDC_SIM_SIZE_X_SPIN},
                 {K::Spinner, L"Size Y:", IDC_SIM_SIZE_Y_EDIT, IDC_SIM_SIZE_Y_SPIN},
                 {K::Spinner, L"Size Z:", IDC_SIM_SIZE_Z_EDIT, IDC_SIM_SIZE_Z_SPIN},
                 {K::Spinner, L"Cell Size:", IDC_SIM_CELL_EDIT, IDC_SIM_CELL_SPIN},
                 {K::Check, L"Closed X", IDC_SIM_CLOSED_X},
                 {K::Check, L"Closed Y", IDC_SIM_CLOSED_Y},
                 {K::Check, L"Closed Bottom", IDC_SIM_CLOSED_BOTTOM},
                 {K::Check, L"Closed Top", IDC_SIM_CLOSED_TOP}}));
    win32host::RegisterDialogTemplate(
        module, IDD_SIM_DYNAMICS,
        Rollout(
            {{K::Spinner, L"Gravity:", IDC_SIM_GRAVITY_EDIT, IDC_SIM_GRAVITY_SPIN},
             {K::Spinner, L"Substeps:", IDC_SIM_SUBSTEPS_EDIT, IDC_SIM_SUBSTEPS_SPIN},
             {K::Spinner, L"Pressure Iter.:", IDC_SIM_PRESSURE_EDIT, IDC_SIM_PRESSURE_SPIN},
             {K::Spinner, L"Viscosity:", IDC_SIM_VISCOSITY_EDIT, IDC_SIM_VISCOSITY_SPIN},
             {K::Spinner, L"Surf. Tension:", IDC_SIM_TENSION_EDIT, IDC_SIM_TENSION_SPIN},
             {K::Spinner, L"Adhesion:", IDC_SIM_ADHESION_EDIT, IDC_SIM_ADHESION_SPIN},
             {K::Spinner, L"Sleep:", IDC_SIM_SLEEP_EDIT, IDC_SIM_SLEEP_SPIN},
             {K::Spinner, L"Wall Stick:", IDC_SIM_WALL_STICK_EDIT, IDC_SIM_WALL_STICK_SPIN},
             {K::Spinner, L"Mix %:", IDC_SIM_MIX_EDIT, IDC_SIM_MIX_SPIN},
             {K::Spinner, L"Speed %:", IDC_SIM_SPEED_EDIT, IDC_SIM_SPEED_SPIN},
             {K::Spinner, L"Turbulence:", IDC_SIM_TURB_STRENGTH_EDIT, IDC_SIM_TURB_STRENGTH_SPIN},
             {K::Spinner, L"Turb. Size:", IDC_SIM_TURB_SIZE_EDIT, IDC_SIM_TURB_SIZE_SPIN},
             {K::Spinner, L"Turb. Rate:", IDC_SIM_TURB_RATE_EDIT, IDC_SIM_TURB_RATE_SPIN}}));
    win32host::RegisterDialogTemplate(
        module, IDD_SIM_MESHING,
        Rollout({{K::Check, L"Show Mesh", IDC_SIM_SHOW_MESH},
                 {K::Check, L"Show Particles", IDC_SIM_SHOW_PARTICLES},
                 {K::Check, L"Show Whitewater", IDC_SIM_SHOW_WHITEWATER},
                 {K::Check, L"Use GPU", IDC_SIM_USE_CUDA},
                 {K::Combo, L"Smoothing:", IDC_SIM_SMOOTH_MESH},
                 {K::Combo, L"VP Update:", IDC_SIM_VP_UPDATE},
                 {K::Spinner, L"Motion Blur:", IDC_SIM_BLUR_EDIT, IDC_SIM_BLUR_SPIN},
                 {K::Spinner, L"VP Detail %:", IDC_SIM_DETAIL_EDIT, IDC_SIM_DETAIL_SPIN}}));
    win32host::RegisterDialogTemplate(
        module, IDD_SIM_WHITEWATER,
        Rollout({{K::Check, L"Whitewater", IDC_SIM_WHITEWATER},
                 {K::Spinner, L"Rate:", IDC_SIM_WW_RATE_EDIT, IDC_SIM_WW_RATE_SPIN},
                 {K::Spinner, L"Life (s):", IDC_SIM_WW_LIFE_EDIT, IDC_SIM_WW_LIFE_SPIN}}));
    win32host::RegisterDialogTemplate(module, IDD_SIM_SCENE_LINKS,
                                      Rollout({{K::NodeList, L"Sources:", IDC_SIM_SOURCES_LIST,
                                                IDC_SIM_SOURCES_ADD, IDC_SIM_SOURCES_REMOVE},
                                               {K::NodeList, L"Colliders:", IDC_SIM_COLLIDERS_LIST,
                                                IDC_SIM_COLLIDERS_ADD, IDC_SIM_COLLIDERS_REMOVE},
                                               {K::NodeList, L"Forces:", IDC_SIM_FORCES_LIST,
                                                IDC_SIM_FORCES_ADD, IDC_SIM_FORCES_REMOVE}}));
}
