// Dialog 111: the ocean rollout (108 x 452 dialog units).

#include "platform/win32/HostControl.h"
#include "resources/DialogControls.h"
#include "resources/ResourceIds.h"

namespace {

constexpr DWORD kGroup = 0x0007;         // BS_GROUPBOX
constexpr DWORD kDropDownList = 0x0003;  // CBS_DROPDOWNLIST

// A labelled edit box with its spinner; the label sits two units lower.
void Spinner(win32host::DialogTemplate& d, const wchar_t* label, int edit, int spin, LONG y,
             LONG labelWidth = 44) {
    // All three controls derive from y, the top of the edit field. The label drops by 2 to centre
    // its 8 units on the field's 12. The field ends at x 90 and the spinner starts at 91.
    d.controls.push_back(DialogControl(-1, L"Static", label, 0, 8, y + 2, labelWidth, 8));
    d.controls.push_back(DialogControl(edit, L"CustEdit", L"", 0, 54, y, 36, 12));
    d.controls.push_back(DialogControl(spin, L"SpinnerControl", L"", 0, 91, y, 10, 12));
}

}  // namespace

// Stacks four group frames with 4 units between them: they end at 134, 278, 370 and 448, and the
// dialog at 452. Every position is a fixed number, so a new row has to push down the rows and
// frames after it, and the height with them.
win32host::DialogTemplate OceanDialog() {
    win32host::DialogTemplate d;
    d.width = 108;
    d.height = 452;
    d.style = 0x50000040;
    d.font = L"MS Shell Dlg";
    // Serves the controls that do not fit the label, field and spinner pattern; those go through
    // Spinner.
    auto add = [&d](int id, const wchar_t* cls, const wchar_t* text, DWORD style, LONG x, LONG y,
                    LONG w, LONG h) {
        d.controls.push_back(DialogControl(id, cls, text, style, x, y, w, h));
    };
    add(-1, L"Button", L"Simulation & Cache", kGroup, 4, 4, 100, 130);
    // Shares its row with Clear: this button ends at x 66, the other starts at 68 and ends at 100.
    add(IDC_OCEAN_SIMULATE, L"Button", L"Simulate", 0, 8, 15, 58, 15);
    add(IDC_OCEAN_CLEAR, L"Button", L"Clear", 0, 68, 15, 32, 15);
    Spinner(d, L"Start Frame:", IDC_OCEAN_START_EDIT, IDC_OCEAN_START_SPIN, 33);
    Spinner(d, L"End Frame:", IDC_OCEAN_END_EDIT, IDC_OCEAN_END_SPIN, 47);
    add(IDC_OCEAN_TIMELINE_RANGE, L"Button", L"Use Timeline Range", 0, 8, 61, 92, 14);
    add(-1, L"Static", L"Cache:", 0, 8, 77, 92, 8);
    // Created empty, under its own caption; it ends at 95, 2 above the button row.
    add(IDC_OCEAN_CACHE_LABEL, L"Static", L"", 0, 8, 86, 92, 9);
    add(IDC_OCEAN_SAVE_AS, L"Button", L"Save As...", 0, 8, 97, 44, 14);
    add(IDC_OCEAN_LOAD, L"Button", L"Load...", 0, 56, 97, 44, 14);
    add(IDC_OCEAN_CREATE_WHITEWATER, L"Button", L"Create Whitewater", 0, 8, 115, 92, 14);
    add(-1, L"Button", L"3-Cascade Spectrum", kGroup, 4, 138, 100, 140);
    // Nine rows, 14 apart, from 148 to 148 + 8 * 14 = 260; the last ends at 272, inside the frame
    // that ends at 278.
    Spinner(d, L"Wind (m/s):", IDC_OCEAN_WIND_EDIT, IDC_OCEAN_WIND_SPIN, 148);
    Spinner(d, L"Wind Dir:", IDC_OCEAN_WIND_DIR_EDIT, IDC_OCEAN_WIND_DIR_SPIN, 162);
    Spinner(d, L"Wave Height:", IDC_OCEAN_WAVE_HEIGHT_EDIT, IDC_OCEAN_WAVE_HEIGHT_SPIN, 176);
    Spinner(d, L"Wave Length:", IDC_OCEAN_WAVE_LENGTH_EDIT, IDC_OCEAN_WAVE_LENGTH_SPIN, 190);
    Spinner(d, L"Choppiness:", IDC_OCEAN_CHOPPINESS_EDIT, IDC_OCEAN_CHOPPINESS_SPIN, 204);
    Spinner(d, L"Swell:", IDC_OCEAN_SWELL_EDIT, IDC_OCEAN_SWELL_SPIN, 218);
    Spinner(d, L"Crest Foam:", IDC_OCEAN_CREST_FOAM_EDIT, IDC_OCEAN_CREST_FOAM_SPIN, 232);
    Spinner(d, L"Time Scale:", IDC_OCEAN_TIME_SCALE_EDIT, IDC_OCEAN_TIME_SCALE_SPIN, 246);
    Spinner(d, L"Seed:", IDC_OCEAN_SEED_EDIT, IDC_OCEAN_SEED_SPIN, 260);
    add(-1, L"Button", L"Adaptive Ocean Mesh", kGroup, 4, 282, 100, 88);
    Spinner(d, L"Outer Rad:", IDC_OCEAN_OUTER_RADIUS_EDIT, IDC_OCEAN_OUTER_RADIUS_SPIN, 292);
    Spinner(d, L"Detail Rad:", IDC_OCEAN_DETAIL_RADIUS_EDIT, IDC_OCEAN_DETAIL_RADIUS_SPIN, 306);
    Spinner(d, L"Outer Rings:", IDC_OCEAN_RINGS_EDIT, IDC_OCEAN_RINGS_SPIN, 320);
    Spinner(d, L"Grid Segs:", IDC_OCEAN_SEGMENTS_EDIT, IDC_OCEAN_SEGMENTS_SPIN, 334);
    Spinner(d, L"VP Detail:", IDC_OCEAN_VIEWPORT_LOD_EDIT, IDC_OCEAN_VIEWPORT_LOD_SPIN, 348);
    add(-1, L"Button", L"Boat Wake Simulation", kGroup, 4, 374, 100, 74);
    // The note is 16 high, room for two lines of 8, and ends at 401, 2 above the next row.
    add(IDC_OCEAN_BOATS_NOTE, L"Static", L"Boats: add the QK_Boat modifier to each hull.", 0, 8,
        385, 92, 16);
    // The wider label runs from 8 to 54 and meets the field exactly; the default of 44 would leave
    // 2 units free. Anything above 46 would overlap the field.
    Spinner(d, L"Wake Size:", IDC_OCEAN_WAKE_SIZE_EDIT, IDC_OCEAN_WAKE_SIZE_SPIN, 403, 46);
    add(-1, L"Static", L"Wake Res:", 0, 8, 419, 44, 8);
    // For a drop-down list the height includes the opened list, so 54 is not the height of the
    // closed box. That is why the next row can start at 432, only 15 below this one.
    add(IDC_OCEAN_WAKE_RES, L"ComboBox", L"", kDropDownList, 54, 417, 46, 54);
    Spinner(d, L"Viscosity:", IDC_OCEAN_WAKE_VISCOSITY_EDIT, IDC_OCEAN_WAKE_VISCOSITY_SPIN, 432);
    return d;
}
