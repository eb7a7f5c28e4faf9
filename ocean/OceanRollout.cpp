// The ocean rollout's dialog procedure: tooltips, the wake resolution list,
// the wake run and cache buttons, and the captions that follow the run.

#include "ocean/OceanRollout.h"

#include "effects/EffectClassIds.h"
#include "ocean/OceanBoats.h"
#include "ocean/OceanObject.h"
#include "ocean/OceanWakeCache.h"
#include "ocean/OceanWakeRun.h"
#include "resources/ResourceIds.h"
#include "resources/RolloutTooltips.h"

namespace {

constexpr wchar_t kWakeCaption[] = L"Ondrix Ocean Wake";
// Shown when Clear, Save As or Load is asked for during a run.
constexpr wchar_t kStopFirst[] = L"Stop the running Ocean Wake simulation first.";

// Constant-initialised: parameter blocks read it while the module's statics
// are built.
constinit const RolloutTooltip kOceanTooltips[] = {
    {{IDC_OCEAN_WIND_EDIT, IDC_OCEAN_WIND_SPIN},
     L"Wind speed in m/s (JONSWAP spectrum). Higher: taller, longer ocean swells. Lower: calmer "
     L"sea."},
    {{IDC_OCEAN_WIND_DIR_EDIT, IDC_OCEAN_WIND_DIR_SPIN},
     L"Primary wind direction in degrees (0 = +X, 90 = +Y)."},
    {{IDC_OCEAN_WAVE_HEIGHT_EDIT, IDC_OCEAN_WAVE_HEIGHT_SPIN},
     L"Wave Height: significant wave height of the sea (average of the highest third of the "
     L"waves), in scene units. Single crests reach about 1x this above the troughs. Wind and Wave "
     L"Length change the shape, not this height."},
    {{IDC_OCEAN_WAVE_LENGTH_EDIT, IDC_OCEAN_WAVE_LENGTH_SPIN},
     L"Dominant wavelength in scene units (distance between the main crests). 0 = Auto (from the "
     L"wind speed)."},
    {{IDC_OCEAN_CHOPPINESS_EDIT, IDC_OCEAN_CHOPPINESS_SPIN},
     L"Horizontal Gerstner choppiness (0-2.5). Higher: sharper crests and Jacobian foam. Lower: "
     L"smoother sinusoidal swells."},
    {{IDC_OCEAN_SWELL_EDIT, IDC_OCEAN_SWELL_SPIN},
     L"Directional alignment (0-1). Higher: organized long-crested swells. Lower: chaotic "
     L"cross-sea."},
    {{IDC_OCEAN_CREST_FOAM_EDIT, IDC_OCEAN_CREST_FOAM_SPIN},
     L"Live subtle ambient foam across ocean wave crests (0 = clean sea, 0.2 = gentle sea foam, "
     L"1.0+ = stormy whitecaps). Updates in real time without re-simulating."},
    {{IDC_OCEAN_TIME_SCALE_EDIT, IDC_OCEAN_TIME_SCALE_SPIN},
     L"Time speed multiplier for wave animation."},
    {{IDC_OCEAN_SEED_EDIT, IDC_OCEAN_SEED_SPIN},
     L"Random seed for the 3-cascade wave spectrum (deterministic across renders)."},
    {{IDC_OCEAN_OUTER_RADIUS_EDIT, IDC_OCEAN_OUTER_RADIUS_SPIN},
     L"Outer horizon radius of the radial ocean mesh in scene units."},
    {{IDC_OCEAN_DETAIL_RADIUS_EDIT, IDC_OCEAN_DETAIL_RADIUS_SPIN},
     L"Inner high-resolution radius around the ocean center / Follow Target."},
    {{IDC_OCEAN_RINGS_EDIT, IDC_OCEAN_RINGS_SPIN},
     L"Number of radial rings in the ocean mesh. Higher: finer waves near the boat, more "
     L"polygons."},
    {{IDC_OCEAN_SEGMENTS_EDIT, IDC_OCEAN_SEGMENTS_SPIN},
     L"Number of angular segments around the circle. Higher: smoother circular crests."},
    {{IDC_OCEAN_VIEWPORT_LOD_EDIT, IDC_OCEAN_VIEWPORT_LOD_SPIN},
     L"Viewport resolution multiplier (0.1-1.0). Full resolution is always used at render time."},
    {{IDC_OCEAN_WAKE_SIZE_EDIT, IDC_OCEAN_WAKE_SIZE_SPIN},
     L"Wake area (scene units) for a 30 m reference yacht, e.g. 180 m, scaled automatically with "
     L"each boat length: a 300 m ship gets 10x the area."},
    {{IDC_OCEAN_WAKE_RES},
     L"GPU iWave grid resolution (256=fast preview, 512=production default, 1024=ultra sharp bow "
     L"ripples)."},
    {{IDC_OCEAN_WAKE_VISCOSITY_EDIT, IDC_OCEAN_WAKE_VISCOSITY_SPIN},
     L"Water surface viscosity / wave diffusion (0-0.30). Lower (0-0.01): crisp liquid water. "
     L"Higher (0.05-0.30): thicker, smoother fluid."},
    {{IDC_OCEAN_SAVE_AS},
     L"Choose the folder and file prefix where Simulate Wake saves .qkwake cache frames (useful "
     L"to save outside OneDrive / cloud folders)."},
    {{IDC_OCEAN_LOAD},
     L"Load an existing .qkwake cache sequence from any folder by picking any frame."},
    {{IDC_OCEAN_SIMULATE},
     L"If a Boat is picked, automatically bakes 4-point ocean buoyancy first and then simulates "
     L"GPU iWave wake, surface foam, and 3D spray/foam. If no Boat is picked, simulates the ocean "
     L"without baking (Click Stop or press Esc to cancel)."},
    {{IDC_OCEAN_CLEAR},
     L"Deletes cached .qkwake files for this QK_Ocean, restoring the clean ambient FFT ocean."},
    {{IDC_OCEAN_START_EDIT, IDC_OCEAN_START_SPIN}, L"First frame to simulate."},
    {{IDC_OCEAN_END_EDIT, IDC_OCEAN_END_SPIN},
     L"Last frame to simulate. Higher: a longer simulation and a larger cache on disk."},
    {{IDC_OCEAN_TIMELINE_RANGE}, L"Sets Start / End Frame to the scene's time slider range."},
    {{IDC_OCEAN_CREATE_WHITEWATER},
     L"Creates an QK_LiquidWhitewater object linked to this QK_Ocean with Ocean-tuned "
     L"Spray/Foam/Bubbles settings and V-Ray materials."},
};

// The one open rollout; refreshed by the wake run from outside.
struct OpenRollout {
    // Window and map belong to the host; they are stored when the dialog is initialised and
    // dropped when it is destroyed.
    HWND window = nullptr;
    IParamMap2* map = nullptr;
    // Kept between label updates so that one tooltip window serves the rollout for as long as it
    // is open.
    HWND labelTooltip = nullptr;
    // The rollout window the tooltip was made for; when it differs from the current window, a new
    // tooltip is made.
    HWND labelTooltipOwner = nullptr;
};

// Function-local, so the state is built on first use and shared by the dialog procedure and the
// update functions called from outside.
OpenRollout& Rollout() {
    static OpenRollout rollout;
    return rollout;
}

QKOceanDlgProcClass gOceanDlgProc;

bool RolloutOpen() {
    const OpenRollout& r = Rollout();
    // IsWindow also catches a handle whose window is already gone, so the updates below do not
    // touch a dead dialog.
    return r.window != nullptr && IsWindow(r.window) && r.map != nullptr;
}

void Redraw() {
    if (Interface* ip = GetCOREInterface())
        ip->RedrawViews(ip->GetTime(), REDRAW_NORMAL);
}

// Walks from map to block, to the owning ocean, to its node, and gives null as soon as one link is
// missing. Callers must expect null.
INode* OceanNodeOfMap(IParamMap2* map) {
    IParamBlock2* block = map != nullptr ? map->GetParamBlock() : nullptr;
    auto* ocean = block != nullptr ? dynamic_cast<QKOceanObject*>(block->GetOwner()) : nullptr;
    return ocean != nullptr ? FindNodeOfObject(ocean) : nullptr;
}

void FillWakeResolutions(HWND window, IParamBlock2* block) {
    HWND list = GetDlgItem(window, IDC_OCEAN_WAKE_RES);
    if (list == nullptr)
        return;
    // Emptied first, so filling the list again does not double its entries.
    SendMessageW(list, CB_RESETCONTENT, 0, 0);
    // The position in this list is the value stored in the block: 0 is 256, 1 is 512, 2 is 1024.
    // Reordering the items would change the meaning of saved scenes.
    for (const wchar_t* item : {L"256", L"512", L"1024"})
        SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    const int res = block != nullptr ? block->GetInt(df::kOceanWakeRes, 0) : 1;
    // A stored value out of range selects the nearest entry, so 5 shows 1024; the block itself is
    // not changed. Without a block the list shows 512.
    SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(std::clamp(res, 0, 2)), 0);
}

void WakeResolutionChanged(HWND window, IParamBlock2* block) {
    HWND list = GetDlgItem(window, IDC_OCEAN_WAKE_RES);
    const LRESULT index = list != nullptr ? SendMessageW(list, CB_GETCURSEL, 0, 0) : 1;
    // CB_GETCURSEL answers -1 when nothing is selected, and that must not reach the block.
    if (index < 0 || index > 2 || block == nullptr)
        return;
    block->SetValue(df::kOceanWakeRes, 0, static_cast<int>(index));
}

void UseTimelineRange(IParamBlock2* block, IParamMap2* map) {
    Interface* ip = GetCOREInterface();
    if (ip == nullptr || block == nullptr)
        return;
    // Kept at 1 or more, since the range is divided by it below.
    const int ticksPerFrame = GetTicksPerFrame() < 2 ? 1 : GetTicksPerFrame();
    const Interval range = ip->GetAnimRange();
    // The animation range is in ticks, the parameters in frames: at 30 frames per second a frame
    // has 160 ticks, so an end of 16000 becomes frame 100.
    block->SetValue(df::kOceanStartFrame, 0, range.Start() / ticksPerFrame);
    block->SetValue(df::kOceanEndFrame, 0, range.End() / ticksPerFrame);
    // Records that this ocean now has a frame range; opening a scene fills one in only for oceans
    // that never had one.
    block->SetValue(df::kOceanRangeSet, 0, 1);
    if (map != nullptr)
        map->Invalidate();
}

void CreateWhitewater(INode* oceanNode) {
    Interface* ip = GetCOREInterface();
    if (ip == nullptr || oceanNode == nullptr)
        return;
    // Gives null when the whitewater class cannot be created; then no node is made and the views
    // are merely redrawn.
    auto* object = static_cast<Object*>(
        ip->CreateInstance(GEOMOBJECT_CLASS_ID, QK_LIQUID_WHITEWATER_CLASS_ID));
    if (object != nullptr) {
        const TimeValue t = ip->GetTime();
        INode* whitewater = ip->CreateObjectNode(object);
        // Places the new node exactly on the ocean's node, with its transform at the current time.
        whitewater->SetNodeTM(t, oceanNode->GetNodeTM(t));
        // Parameter 0 of the object's block 0 receives the ocean node, which links the whitewater
        // to this ocean.
        if (IParamBlock2* block = object->GetParamBlockByID(0))
            block->SetValue(0, 0, oceanNode);
    }
    Redraw();
}

// A new cache location or a cleared cache: the ocean forgets the frames it
// read and shows the new ones.
void WakeCacheChanged(IParamBlock2* block, INode* oceanNode) {
    UpdateOceanCacheLabel();
    if (auto* ocean =
            block != nullptr ? dynamic_cast<QKOceanObject*>(block->GetOwner()) : nullptr) {
        // The reset comes before the notification: dependents that evaluate again then read from
        // the new location and not from frames kept from the old one.
        ResetOceanWakeCache(ocean->wakes);
        ocean->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    }
    // Whitewater follows the node and is told separately; the redraw comes last so the views show
    // both changes.
    if (oceanNode != nullptr)
        NotifyOceanWhitewater(oceanNode);
    Redraw();
}

// Runs one rollout command and returns TRUE for the ids it handles, FALSE for the rest. Block and
// node are looked up afresh for each command and may be null.
INT_PTR Command(IParamMap2* map, HWND window, int id, int code) {
    IParamBlock2* block = map != nullptr ? map->GetParamBlock() : nullptr;
    INode* node = OceanNodeOfMap(map);
    switch (id) {
        case IDC_OCEAN_SIMULATE:
            // The same button starts and stops. Stopping is a request: the run may go on for a
            // while, during which the caption reads "Stopping...".
            if (isOceanSimulating()) {
                RequestOceanWakeStop();
            } else {
                const std::wstring message = simulateOceanWake(node);
                // A message is shown only if no run is active after the call, so a modal box does
                // not get in the way of a run that did start. An empty message means there is
                // nothing to report.
                if (!isOceanSimulating() && !message.empty())
                    MessageBoxW(window, message.c_str(), kWakeCaption, MB_OK | MB_ICONWARNING);
            }
            return TRUE;
        case IDC_OCEAN_CLEAR:
            // The run works with the same cache that this would delete. The button is disabled
            // meanwhile, but the check also holds for a command that arrives some other way.
            if (isOceanSimulating()) {
                MessageBoxW(window, kStopFirst, kWakeCaption, MB_OK | MB_ICONINFORMATION);
            } else {
                // The returned text is shown in every case, so the user learns the outcome of a
                // successful clear as well.
                const std::wstring message = clearOceanWake(node);
                MessageBoxW(window, message.c_str(), kWakeCaption, MB_OK | MB_ICONINFORMATION);
            }
            return TRUE;
        case IDC_OCEAN_SAVE_AS:
        case IDC_OCEAN_LOAD: {
            // Changing folder or prefix in the middle of a run would split its frames between two
            // places, so both commands are refused until it ends.
            if (isOceanSimulating()) {
                MessageBoxW(window, kStopFirst, kWakeCaption, MB_OK | MB_ICONINFORMATION);
                return TRUE;
            }
            // Both dialogs report whether the cache location changed; on false the frames already
            // read are kept and nothing is redrawn.
            const bool changed = id == IDC_OCEAN_SAVE_AS
                                     ? SaveWakeCacheAsDialog(window, block, node)
                                     : LoadWakeCacheDialog(window, block);
            if (changed)
                WakeCacheChanged(block, node);
            return TRUE;
        }
        case IDC_OCEAN_WAKE_RES:
            // A combo box also sends codes for opening, closing and focus; only a new selection is
            // stored. Filling the list from code does not send this one, so opening the rollout
            // writes nothing back.
            if (code == CBN_SELCHANGE)
                WakeResolutionChanged(window, block);
            return TRUE;
        case IDC_OCEAN_TIMELINE_RANGE:
            UseTimelineRange(block, map);
            return TRUE;
        case IDC_OCEAN_CREATE_WHITEWATER:
            CreateWhitewater(node);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

QKOceanDlgProcClass* GetOceanDlgProc() {
    return &gOceanDlgProc;
}

INT_PTR QKOceanDlgProcClass::DlgProc(TimeValue, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam,
                                     LPARAM) {
    switch (msg) {
        case WM_INITDIALOG:
            CreateRolloutTooltips(hWnd, kOceanTooltips);
            FillWakeResolutions(hWnd, map != nullptr ? map->GetParamBlock() : nullptr);
            // Window and map must be stored before the button update, which returns at once while
            // no rollout counts as open. The update then shows the right caption if a run is
            // already active when the rollout opens.
            Rollout().window = hWnd;
            Rollout().map = map;
            UpdateOceanWakeButtons();
            // FALSE keeps Windows from moving the keyboard focus to a control of the rollout.
            return FALSE;
        case WM_DESTROY:
            // If another rollout has registered itself before this one is destroyed, its entry
            // must survive, so only the matching window clears the state.
            if (Rollout().window == hWnd) {
                Rollout().window = nullptr;
                Rollout().map = nullptr;
            }
            return FALSE;
        case WM_COMMAND:
            // The low word of wParam is the control id, the high word its notification code.
            return Command(map, hWnd, LOWORD(wParam), HIWORD(wParam));
        default:
            return FALSE;
    }
}

// May be called whether or not the rollout is open; without one it does nothing, and the next
// opening brings the buttons up to date.
void UpdateOceanWakeButtons() {
    if (!RolloutOpen())
        return;
    HWND window = Rollout().window;
    const bool running = isOceanSimulating();
    // Stopping is tested before paused, so a paused run that was asked to stop reads
    // "Stopping...".
    const wchar_t* caption = !running                ? L"Simulate"
                             : isOceanWakeStopping() ? L"Stopping..."
                             : isOceanPaused()       ? L"Stop (paused)"
                                                     : L"Stop";
    SetDlgItemTextW(window, IDC_OCEAN_SIMULATE, caption);
    // Simulate is left out because it serves as the Stop button during a run. GetDlgItem's null
    // for an absent control is skipped.
    for (int id : {IDC_OCEAN_CLEAR, IDC_OCEAN_SAVE_AS, IDC_OCEAN_LOAD, IDC_OCEAN_CREATE_WHITEWATER})
        if (HWND button = GetDlgItem(window, id))
            EnableWindow(button, running ? FALSE : TRUE);
    UpdateOceanCacheLabel();
}

void UpdateOceanCacheLabel() {
    if (!RolloutOpen())
        return;
    OpenRollout& r = Rollout();
    IParamBlock2* block = r.map->GetParamBlock();
    HWND label = GetDlgItem(r.window, IDC_OCEAN_CACHE_LABEL);
    if (block == nullptr || label == nullptr)
        return;
    // The #### is literal text standing for the frame number: a prefix of "sea" shows
    // "sea_####.qkwake".
    const std::wstring name = GetWakeCachePrefix(OceanNodeOfMap(r.map), block) + L"_####.qkwake";
    SetWindowTextW(label, name.c_str());
    // The label has room for the file name only, so the folder goes in the tooltip. No separator
    // is added between the two here.
    std::wstring tip = L"Cache files: " + GetWakeCacheFolder(block) + name;
    // A new tooltip is needed on first use, after the old one was destroyed, or when the rollout
    // has a different window. The owner is compared as well because a tooltip made for another
    // window does not serve this label.
    if (r.labelTooltip == nullptr || !IsWindow(r.labelTooltip) || r.labelTooltipOwner != r.window) {
        r.labelTooltip = CreateTooltipWindow(r.window, 400);
        r.labelTooltipOwner = r.window;
        AddTooltip(r.labelTooltip, r.window, label, tip.c_str());
        return;
    }
    TOOLINFOW info;
    info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    info.hwnd = r.window;
    info.uId = reinterpret_cast<UINT_PTR>(label);
    info.lpszText = tip.data();
    SendMessageW(r.labelTooltip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&info));
}

// Null when no rollout is open or its window is already destroyed, so callers must test the
// result.
HWND OceanRolloutWindow() {
    return RolloutOpen() ? Rollout().window : nullptr;
}

std::span<const RolloutTooltip> OceanTooltipRows() {
    // The span points into a static array, so it stays valid as long as the module is loaded.
    return kOceanTooltips;
}
