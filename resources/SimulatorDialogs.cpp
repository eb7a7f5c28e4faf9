// Dialogs 102 and 104 to 108: the liquid simulator's rollouts (108 dialog
// units wide). Every control is visible except the Download button, which
// the version label shows when a newer version exists.

#include <vector>

#include "platform/win32/HostControl.h"
#include "resources/DialogControls.h"
#include "resources/ResourceIds.h"

namespace {

// Styles in this file are given in full, so a control starts hidden simply because this bit is
// left out. The Download button in SimulationDialog relies on that.
constexpr DWORD kVisible = WS_VISIBLE;
constexpr DWORD kTabStop = 0x00010000;
// No button type bits are set, which Win32 reads as a plain push button. CustomButton passes the
// same style to the CustButton class.
constexpr DWORD kPush = kVisible | kTabStop;
// An auto check box flips its own mark when clicked, so a click handler has only to read the new
// state, not set it.
constexpr DWORD kCheck = kVisible | kTabStop | BS_AUTOCHECKBOX;
constexpr DWORD kCombo = kVisible | kTabStop | 0x3;
constexpr DWORD kList = kVisible | kTabStop | 0x101;

// Puts the shared frame around a list of controls: width, style and font are the same for all six
// rollouts, and only the height and the controls differ. The list is taken by value and moved on,
// so callers hand theirs over with std::move and must not use it afterwards. The height is not
// worked out from the controls: whoever adds a row must raise it by hand to clear the bottom edge
// of the lowest control.
win32host::DialogTemplate Rollout(int height, std::vector<win32host::DialogControlTemplate> c) {
    win32host::DialogTemplate d;
    d.width = 108;
    d.height = height;
    d.style = 0x50000040;
    d.font = L"MS Shell Dlg";
    d.controls = std::move(c);
    return d;
}

// Labels share the id -1, so none of them can be found by id. Text that changes at run time needs
// an id of its own, which is why the cache and version labels are built with DialogControl
// directly.
win32host::DialogControlTemplate Label(const wchar_t* text, LONG x, LONG y, LONG w, LONG h) {
    return DialogControl(-1, L"Static", text, kVisible, x, y, w, h);
}

// Makes a standard Windows button. CustomButton below takes the same arguments but names the 3ds
// Max class CustButton, which is driven through a different interface, so swapping one for the
// other also means changing the code that handles the control.
win32host::DialogControlTemplate Button(int id, const wchar_t* text, LONG x, LONG y, LONG w,
                                        LONG h) {
    return DialogControl(id, L"Button", text, kPush, x, y, w, h);
}

win32host::DialogControlTemplate CustomButton(int id, const wchar_t* text, LONG x, LONG y, LONG w,
                                              LONG h) {
    return DialogControl(id, L"CustButton", text, kPush, x, y, w, h);
}

// A labelled edit field with its spinner on one row (label two units lower).
void AddSpinnerRow(std::vector<win32host::DialogControlTemplate>& c, const wchar_t* label,
                   LONG labelX, LONG labelWidth, LONG editX, LONG editWidth, LONG y, int edit,
                   int spin) {
    // The label is 8 units high and the edit field 12, so the offset of 2 centres the text on the
    // field.
    c.push_back(Label(label, labelX, y + 2, labelWidth, 8));
    c.push_back(
        DialogControl(edit, L"CustEdit", L"", kVisible | kTabStop, editX, y, editWidth, 12));
    // The spinner column is fixed at x 90 whatever the other columns are. The edit field should
    // therefore end by 90: the callers' pairs 46 + 42, 54 + 34 and 60 + 28 all end at 88, which
    // leaves a gap of 2.
    c.push_back(DialogControl(spin, L"SpinnerControl", L"", kVisible, 90, y, 10, 12));
}

// The usual row for short captions: a label from 6 to 44 and an edit field from 46 to 88. Rows
// with longer captions call AddSpinnerRow with a wider label and a narrower field.
void AddWideSpinnerRow(std::vector<win32host::DialogControlTemplate>& c, const wchar_t* label,
                       LONG y, int edit, int spin) {
    AddSpinnerRow(c, label, 6, 38, 46, 42, y, edit, spin);
}

// Lays out the run buttons, the frame range, the cache block and the version line from top to
// bottom. The y values are absolute, so putting a row in the middle means moving each control
// below it and the height passed to Rollout.
win32host::DialogTemplate SimulationDialog() {
    std::vector<win32host::DialogControlTemplate> c = {
        Button(IDC_SIM_SIMULATE, L"Simulate", 6, 6, 62, 16),
        Button(IDC_SIM_PAUSE, L"Pause", 70, 6, 32, 16),
        Button(IDC_SIM_CLEAR_CACHE, L"Clear Cache", 6, 25, 96, 14),
    };
    AddWideSpinnerRow(c, L"Start:", 43, IDC_SIM_START_EDIT, IDC_SIM_START_SPIN);
    AddWideSpinnerRow(c, L"End:", 58, IDC_SIM_END_EDIT, IDC_SIM_END_SPIN);
    c.push_back(Button(IDC_SIM_TIMELINE_RANGE, L"Use Timeline Range", 6, 74, 96, 14));
    c.push_back(Label(L"Cache:", 6, 92, 96, 8));
    // Starts empty and has its own id so that its text can be filled in at run time; the fixed
    // caption "Cache:" is the separate label above it.
    c.push_back(DialogControl(IDC_SIM_CACHE_LABEL, L"Static", L"", kVisible, 6, 101, 96, 9));
    c.push_back(Button(IDC_SIM_SAVE_CACHE_AS, L"Save As...", 6, 113, 47, 14));
    c.push_back(Button(IDC_SIM_LOAD_CACHE, L"Load...", 55, 113, 47, 14));
    c.push_back(DialogControl(IDC_SIM_VERSION, L"Static", L"Ondrix", kVisible, 6, 151, 96, 9));
    // The style has the tab stop but not kVisible, so the button is created hidden. Its space is
    // still counted in the height: it ends at 162 + 14 = 176 inside 182, so showing it needs no
    // new layout.
    c.push_back(DialogControl(IDC_SIM_DOWNLOAD, L"Button", L"Download Update...", kTabStop, 6, 162,
                              96, 14));
    return Rollout(182, std::move(c));
}

win32host::DialogTemplate GridDialog() {
    std::vector<win32host::DialogControlTemplate> c;
    AddWideSpinnerRow(c, L"Size X:", 6, IDC_SIM_SIZE_X_EDIT, IDC_SIM_SIZE_X_SPIN);
    AddWideSpinnerRow(c, L"Size Y:", 21, IDC_SIM_SIZE_Y_EDIT, IDC_SIM_SIZE_Y_SPIN);
    AddWideSpinnerRow(c, L"Size Z:", 36, IDC_SIM_SIZE_Z_EDIT, IDC_SIM_SIZE_Z_SPIN);
    AddWideSpinnerRow(c, L"Cell Size:", 51, IDC_SIM_CELL_EDIT, IDC_SIM_CELL_SPIN);
    // The four closing boxes form a grid of two columns, at x 6 and 56, each 46 wide, so the right
    // column ends at 102, level with the full-width controls of the other rollouts.
    c.push_back(DialogControl(IDC_SIM_CLOSED_X, L"Button", L"Close X", kCheck, 6, 68, 46, 10));
    c.push_back(DialogControl(IDC_SIM_CLOSED_Y, L"Button", L"Close Y", kCheck, 56, 68, 46, 10));
    c.push_back(
        DialogControl(IDC_SIM_CLOSED_BOTTOM, L"Button", L"Close Btm", kCheck, 6, 81, 46, 10));
    c.push_back(DialogControl(IDC_SIM_CLOSED_TOP, L"Button", L"Close Top", kCheck, 56, 81, 46, 10));
    return Rollout(96, std::move(c));
}

win32host::DialogTemplate DynamicsDialog() {
    // One spinner row as data: adding a parameter to a table below adds its row, but the fixed
    // positions after the loop do not follow by themselves.
    struct Row {
        const wchar_t* label;
        int edit;
        int spin;
    };
    const Row rows[] = {
        {L"Gravity:", IDC_SIM_GRAVITY_EDIT, IDC_SIM_GRAVITY_SPIN},
        {L"Viscosity:", IDC_SIM_VISCOSITY_EDIT, IDC_SIM_VISCOSITY_SPIN},
        {L"Sleep:", IDC_SIM_SLEEP_EDIT, IDC_SIM_SLEEP_SPIN},
        {L"Droplet Adh.:", IDC_SIM_ADHESION_EDIT, IDC_SIM_ADHESION_SPIN},
        {L"Wall Stick.:", IDC_SIM_WALL_STICK_EDIT, IDC_SIM_WALL_STICK_SPIN},
        {L"Surf. Tension:", IDC_SIM_TENSION_EDIT, IDC_SIM_TENSION_SPIN},
        {L"Substeps:", IDC_SIM_SUBSTEPS_EDIT, IDC_SIM_SUBSTEPS_SPIN},
        {L"Press. Iters:", IDC_SIM_PRESSURE_EDIT, IDC_SIM_PRESSURE_SPIN},
        {L"Color Mix %:", IDC_SIM_MIX_EDIT, IDC_SIM_MIX_SPIN},
        {L"Speed %:", IDC_SIM_SPEED_EDIT, IDC_SIM_SPEED_SPIN},
    };
    std::vector<win32host::DialogControlTemplate> c;
    LONG y = 6;
    for (const Row& row : rows) {
        // Ten rows 15 units apart start at 6, so the last one is at 141 and ends at 153, just
        // above the group box at 156. An eleventh row would run into the box unless everything
        // below moves down.
        AddSpinnerRow(c, row.label, 6, 46, 54, 34, y, row.edit, row.spin);
        y += 15;
    }
    // The frame runs from 156 to 213. The three rows inside start at 166, 181 and 196, and the
    // last ends at 208, so a fourth would need a taller box and lower buttons.
    c.push_back(DialogControl(-1, L"Button", L"Turbulence", kVisible | 0x7, 3, 156, 102, 57));
    const Row turbulence[] = {
        {L"Strength:", IDC_SIM_TURB_STRENGTH_EDIT, IDC_SIM_TURB_STRENGTH_SPIN},
        {L"Size:", IDC_SIM_TURB_SIZE_EDIT, IDC_SIM_TURB_SIZE_SPIN},
        {L"Rate of Change", IDC_SIM_TURB_RATE_EDIT, IDC_SIM_TURB_RATE_SPIN},
    };
    y = 166;
    for (const Row& row : turbulence) {
        // "Rate of Change" needs a wider label than the rows above, so the label gets 52 units and
        // the edit field shrinks to 28, which still ends at 88.
        AddSpinnerRow(c, row.label, 7, 52, 60, 28, y, row.edit, row.spin);
        y += 15;
    }
    c.push_back(Button(IDC_SIM_WATER, L"Water", 6, 218, 30, 14));
    c.push_back(Button(IDC_SIM_OIL, L"Oil", 39, 218, 30, 14));
    c.push_back(Button(IDC_SIM_HONEY, L"Honey", 72, 218, 30, 14));
    c.push_back(Button(IDC_SIM_SAVE_PRESET, L"Save Preset...", 6, 236, 46, 14));
    c.push_back(Button(IDC_SIM_LOAD_PRESET, L"Load Preset...", 56, 236, 46, 14));
    return Rollout(254, std::move(c));
}

win32host::DialogTemplate MeshingDialog() {
    std::vector<win32host::DialogControlTemplate> c = {
        DialogControl(IDC_SIM_SHOW_MESH, L"Button", L"Show Viewport Mesh", kCheck, 6, 6, 96, 10),
        DialogControl(IDC_SIM_SHOW_PARTICLES, L"Button", L"Show Liquid Particles", kCheck, 6, 18,
                      96, 10),
        DialogControl(IDC_SIM_SHOW_WHITEWATER, L"Button", L"Show Bubbles / WW", kCheck, 6, 30, 96,
                      10),
        DialogControl(IDC_SIM_USE_CUDA, L"Button", L"Use GPU (CUDA)", kCheck, 6, 42, 96, 10),
        Label(L"Smooth:", 6, 56, 32, 8),
        DialogControl(IDC_SIM_SMOOTH_MESH, L"ComboBox", L"", kCombo, 40, 54, 62, 60),
    };
    AddWideSpinnerRow(c, L"MB Scale:", 72, IDC_SIM_BLUR_EDIT, IDC_SIM_BLUR_SPIN);
    c.push_back(Label(L"VP Update:", 6, 92, 36, 8));
    // A drop-down combo box's height in a template includes its opened list. The 60 units
    // therefore reach to 150, past the rollout's 126, while the closed box takes up one row; the
    // next row is placed for the closed box.
    c.push_back(DialogControl(IDC_SIM_VP_UPDATE, L"ComboBox", L"", kCombo, 44, 90, 58, 60));
    c.push_back(Label(L"VP Detail %:", 6, 110, 40, 8));
    // The same columns as AddWideSpinnerRow, but written out because this caption's label is 40
    // units wide, not 38.
    c.push_back(
        DialogControl(IDC_SIM_DETAIL_EDIT, L"CustEdit", L"", kVisible | kTabStop, 46, 108, 42, 12));
    c.push_back(
        DialogControl(IDC_SIM_DETAIL_SPIN, L"SpinnerControl", L"", kVisible, 90, 108, 10, 12));
    return Rollout(126, std::move(c));
}

// Internal to this file through the unnamed namespace. resources/WhitewaterDialog.cpp defines a
// function of the same name for the separate whitewater object rollout.
win32host::DialogTemplate WhitewaterDialog() {
    std::vector<win32host::DialogControlTemplate> c = {
        DialogControl(IDC_SIM_WHITEWATER, L"Button", L"Enable Whitewater", kCheck, 6, 6, 96, 10),
    };
    AddWideSpinnerRow(c, L"Rate:", 18, IDC_SIM_WW_RATE_EDIT, IDC_SIM_WW_RATE_SPIN);
    AddWideSpinnerRow(c, L"Life (s):", 33, IDC_SIM_WW_LIFE_EDIT, IDC_SIM_WW_LIFE_SPIN);
    c.push_back(Button(IDC_SIM_CREATE_WHITEWATER, L"Create Whitewater", 6, 50, 96, 14));
    return Rollout(68, std::move(c));
}

win32host::DialogTemplate SceneLinksDialog() {
    std::vector<win32host::DialogControlTemplate> c;
    // One link list with its two buttons; y is the top of the block, and the controls are placed
    // relative to it.
    struct List {
        const wchar_t* label;
        LONG y;
        int list;
        int add;
        int remove;
    };
    const List lists[] = {
        {L"Sources:", 4, IDC_SIM_SOURCES_LIST, IDC_SIM_SOURCES_ADD, IDC_SIM_SOURCES_REMOVE},
        {L"Colliders:", 66, IDC_SIM_COLLIDERS_LIST, IDC_SIM_COLLIDERS_ADD,
         IDC_SIM_COLLIDERS_REMOVE},
        {L"Forces:", 128, IDC_SIM_FORCES_LIST, IDC_SIM_FORCES_ADD, IDC_SIM_FORCES_REMOVE},
    };
    for (const List& l : lists) {
        // A block is 57 units high: the label, the list from y + 10 to y + 42, and the buttons
        // from y + 44 to y + 57. The tops 4, 66 and 128 are 62 apart, so 5 units stay free between
        // blocks, and the last block ends at 185, above the button at 190.
        c.push_back(Label(l.label, 6, l.y, 96, 8));
        c.push_back(DialogControl(l.list, L"ListBox", L"", kList, 6, l.y + 10, 96, 32));
        c.push_back(CustomButton(l.add, L"Add", 6, l.y + 44, 46, 13));
        c.push_back(CustomButton(l.remove, L"Remove", 56, l.y + 44, 46, 13));
    }
    c.push_back(CustomButton(IDC_SIM_CONNECT_TYFLOW, L"Connect tyFlow...", 6, 190, 96, 14));
    c.push_back(CustomButton(IDC_SIM_CREATE_TYFLOW, L"Create tyFlow", 6, 207, 96, 14));
    return Rollout(222, std::move(c));
}

}  // namespace

// Builds the six templates anew on each call and registers each under the module and its dialog
// id. A new rollout needs its builder and a line here.
void RegisterSimulatorDialogs(HINSTANCE module) {
    win32host::RegisterDialogTemplate(module, IDD_SIM_SIMULATION, SimulationDialog());
    win32host::RegisterDialogTemplate(module, IDD_SIM_GRID, GridDialog());
    win32host::RegisterDialogTemplate(module, IDD_SIM_DYNAMICS, DynamicsDialog());
    win32host::RegisterDialogTemplate(module, IDD_SIM_MESHING, MeshingDialog());
    win32host::RegisterDialogTemplate(module, IDD_SIM_WHITEWATER, WhitewaterDialog());
    win32host::RegisterDialogTemplate(module, IDD_SIM_SCENE_LINKS, SceneLinksDialog());
}
