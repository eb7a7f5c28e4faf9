// The simulator rollouts' dialog procedure, their labels and the tyFlow pick
// mode.

#include "simulator/SimulatorRollouts.h"

#include <cwchar>

#include "effects/EffectClassIds.h"
#include "resources/ResourceIds.h"
#include "resources/RolloutTooltips.h"
#include "simulator/CacheDialogs.h"
#include "simulator/CacheNaming.h"
#include "simulator/LiquidSimulatorParts.h"
#include "simulator/MaterialPresets.h"
#include "simulator/PluginFilePath.h"
#include "simulator/Presets.h"
#include "simulator/RenderServices.h"
#include "simulator/RolloutTooltips.h"
#include "simulator/SimulationRun.h"
#include "simulator/UpdateCheck.h"
#include "solver/GpuBackendApi.h"

namespace {

// The open rollouts whose labels and buttons outside events refresh.
struct RolloutWindows {
    // Each window is kept with its parameter map; CloseRollout clears the two together, so outside
    // callers do not use the map of a closed rollout.
    HWND simulation = nullptr;
    IParamMap2* simulationMap = nullptr;
    HWND meshing = nullptr;
    IParamMap2* meshingMap = nullptr;
    HWND cacheTooltip = nullptr;
    // The rollout the tooltip was made for. UpdateCacheLabel compares it with the open one to know
    // when a new tooltip is needed.
    HWND cacheTooltipOwner = nullptr;
};

RolloutWindows& Rollouts() {
    static RolloutWindows windows;
    return windows;
}

// The coupling functions handed in through SetTyFlowServices. Until then they are empty, and the
// buttons end in the failure message.
TyFlowServices& TyFlow() {
    static TyFlowServices services;
    return services;
}

// The device is looked for on the first call and the answer kept for the process, so label updates
// do not repeat the query.
bool CudaDeviceFound() {
    static const bool found = df::IsCudaDeviceAvailable();
    return found;
}

void Redraw() {
    if (Interface* ip = GetCOREInterface())
        ip->RedrawViews(ip->GetTime(), REDRAW_NORMAL);
}

TimeValue CurrentTime() {
    Interface* ip = GetCOREInterface();
    return ip ? ip->GetTime() : 0;
}

// One dialog procedure serves several rollouts, which are told apart by the controls they contain.
bool HasControl(HWND window, int id) {
    return GetDlgItem(window, id) != nullptr;
}

// Shows a coupling script's report, or the failure text when it had none.
void ShowTyFlowReport(HWND window, const std::wstring& report, const wchar_t* caption,
                      const wchar_t* failure) {
    if (report.empty())
        MessageBoxW(window, failure, caption, MB_OK | MB_ICONWARNING);
    else
        MessageBoxW(window, report.c_str(), caption, MB_OK | MB_ICONINFORMATION);
    Redraw();
}

// Sets both captions from the run state. Pause works only during a run, and its caption reads
// Resume only while that run is paused.
void SetSimButtons() {
    HWND window = Rollouts().simulation;
    if (window == nullptr || !IsWindow(window))
        return;
    const bool running = isSimulating();
    SetDlgItemTextW(window, IDC_SIM_SIMULATE, running ? L"Stop" : L"Simulate");
    SetDlgItemTextW(window, IDC_SIM_PAUSE, running && isPaused() ? L"Resume" : L"Pause");
    if (HWND pause = GetDlgItem(window, IDC_SIM_PAUSE))
        EnableWindow(pause, running ? TRUE : FALSE);
}

// Converts the animation range from ticks to whole frames: at 160 ticks per frame, a range of 0 to
// 16000 becomes frames 0 to 100. Without a frame length nothing is changed, which also avoids a
// division by zero.
void UseTimelineRange(IParamBlock2* block, IParamMap2* map) {
    Interface* ip = GetCOREInterface();
    const int ticksPerFrame = GetTicksPerFrame();
    if (ip == nullptr || ticksPerFrame <= 0)
        return;
    const Interval range = ip->GetAnimRange();
    block->SetValue(kSimStartFrame, 0, range.Start() / ticksPerFrame);
    block->SetValue(kSimEndFrame, 0, range.End() / ticksPerFrame);
    if (map != nullptr)
        map->Invalidate();
}

// Handles both the save-as and the load button. A cancelled dialog leaves display and label as
// they were.
void ChangeCache(int id, HWND window, IParamBlock2* block, QKLiquidSimulator* simulator,
                 INode* node) {
    if (isSimulating()) {
        MessageBoxW(window, L"Stop the simulation before changing the cache.", L"Ondrix cache",
                    MB_OK | MB_ICONINFORMATION);
        return;
    }
    DefaultCacheLocation(block, node);
    const bool changed = id == IDC_SIM_SAVE_CACHE_AS ? SaveCacheAsDialog(window, block, node)
                                                     : LoadCacheDialog(window, block);
    if (!changed || simulator == nullptr)
        return;
    // The shown frame is forgotten before the redraw, so the redraw loads it from the newly chosen
    // cache.
    InvalidateSimDisplay(simulator);
    UpdateCacheLabel();
    Redraw();
}

// Asks before deleting: a cache may hold hours of simulation.
void ClearCacheAfterAsking(HWND window, INode* node, IParamBlock2* block) {
    wchar_t text[512];
    std::swprintf(text, 512,
                  L"Delete the cache files of frames %d to %d of this simulator?\n%ls%ls_####.qkc",
                  block->GetInt(kSimStartFrame, 0), block->GetInt(kSimEndFrame, 0),
                  CacheFolderOf(block).c_str(), CacheBaseName(node, block).c_str());
    // No is the default button, so pressing Enter by habit deletes nothing.
    if (MessageBoxW(window, text, L"Ondrix cache", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) !=
        IDYES)
        return;
    clearCache(node);
    Redraw();
}

// The folder of the scene file, empty while the scene has none.
std::wstring SceneFileFolder() {
    Interface* ip = GetCOREInterface();
    const std::wstring path = ip ? std::wstring(ip->GetCurFilePath().data()) : std::wstring();
    // Cuts at the last separator of either kind and drops it: C:\jobs\tank.max gives C:\jobs.
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

void PresetFileButton(HWND window, INode* node, bool save) {
    // The zeroed buffer and the limit of MAX_PATH - 1 characters keep the proposed name
    // terminated, even when a long node name is cut. Loading starts with an empty name.
    wchar_t file[MAX_PATH] = {};
    if (save && node->GetName() != nullptr)
        wcsncpy(file, node->GetName(), MAX_PATH - 1);
    const std::wstring folder = SceneFileFolder();
    // Pairs of label and pattern, each ended by a null. The list needs one more null at its end,
    // which the literal's own terminator supplies.
    static const wchar_t kFilter[] =
        L"Ondrix Preset (*.qkpreset)\0*.qkpreset\0All Files (*.*)\0*.*\0";
    OPENFILENAMEW dialog;
    dialog.hwndOwner = window;
    dialog.lpstrFilter = kFilter;
    dialog.lpstrFile = file;
    dialog.nMaxFile = MAX_PATH;
    dialog.lpstrDefExt = L"qkpreset";
    dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    if (save) {
        dialog.lpstrTitle = L"Save Ondrix Preset";
        dialog.Flags = OFN_PATHMUSTEXIST | OFN_OVERWRITEPROMPT | OFN_NOCHANGEDIR;
        if (GetSaveFileNameW(&dialog))
            savePreset(node, file);
    } else {
        dialog.lpstrTitle = L"Load Ondrix Preset";
        dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
        if (GetOpenFileNameW(&dialog))
            loadPreset(node, file);
    }
}

void CreateWhitewater(INode* node) {
    Interface* ip = GetCOREInterface();
    const TimeValue t = CurrentTime();
    auto* object = static_cast<Object*>(
        ip->CreateInstance(GEOMOBJECT_CLASS_ID, QK_LIQUID_WHITEWATER_CLASS_ID));
    if (object != nullptr) {
        INode* whitewater = ip->CreateObjectNode(object);
        // The new node takes the simulator's transform at the current time, so the two coincide in
        // the scene.
        whitewater->SetNodeTM(t, node->GetNodeTM(t));
        // The first parameter of the new object's block receives the simulator node, which links
        // the two.
        if (IParamBlock2* block = object->GetParamBlockByID(0))
            block->SetValue(0, 0, node);
        GiveWhitewaterMaterial(whitewater);
    }
    Redraw();
}

// The first matching node in the selection is connected at once. Only when the selection holds
// none does the user have to pick one in the viewport.
void ConnectTyFlowButton(HWND window, INode* node) {
    Interface* ip = GetCOREInterface();
    for (int i = 0; i < ip->GetSelNodeCount(); ++i) {
        INode* selected = ip->GetSelNode(i);
        if (IsTyFlowNode(selected)) {
            ConnectTyFlowToSimulator(window, node, selected);
            return;
        }
    }
    // The mode must know the simulator node and window before it starts, because Pick uses both.
    TyFlowPickMode().Prepare(node, window);
    ip->SetPickMode(&TyFlowPickMode());
}

void CreateTyFlowButton(HWND window, INode* node) {
    // An absent service yields an empty report, which ShowTyFlowReport turns into the failure
    // text.
    const std::wstring report = TyFlow().createTyFlow ? TyFlow().createTyFlow(node) : L"";
    ShowTyFlowReport(window, report, L"Ondrix: Create tyFlow",
                     L"Could not create the tyFlow (MAXScript error, see the MAXScript Listener).");
}

// Finds simulator and node through the owner of the map's block, then runs the button's action.
// The results may be null, so each case tests what it needs. Known buttons answer TRUE even when
// nothing could be done; other ids answer FALSE.
INT_PTR Command(IParamMap2* map, HWND window, int id) {
    IParamBlock2* block = map ? map->GetParamBlock() : nullptr;
    auto* simulator = block ? dynamic_cast<QKLiquidSimulator*>(block->GetOwner()) : nullptr;
    INode* node = simulator ? FindSimulatorNode(simulator) : nullptr;
    switch (id) {
        case IDC_SIM_SIMULATE:
            // Stopping needs no node. The test is not tied to one simulator, so the button of any
            // simulator's rollout stops the current run.
            if (isSimulating())
                stopSimulation();
            else if (node != nullptr)
                simulate(node);
            return TRUE;
        case IDC_SIM_PAUSE:
            pauseSimulation();
            return TRUE;
        case IDC_SIM_CLEAR_CACHE:
            if (node != nullptr && block != nullptr)
                ClearCacheAfterAsking(window, node, block);
            return TRUE;
        case IDC_SIM_TIMELINE_RANGE:
            if (block != nullptr)
                UseTimelineRange(block, map);
            return TRUE;
        case IDC_SIM_SAVE_CACHE_AS:
        case IDC_SIM_LOAD_CACHE:
            if (block != nullptr)
                ChangeCache(id, window, block, simulator, node);
            return TRUE;
        case IDC_SIM_WATER:
        case IDC_SIM_OIL:
        case IDC_SIM_HONEY:
            if (block != nullptr) {
                ApplyMaterialPreset(block, id == IDC_SIM_WATER ? MaterialPreset::Water
                                           : id == IDC_SIM_OIL ? MaterialPreset::Oil
                                                               : MaterialPreset::Honey);
                // The preset changes parameters that may be shown in other rollouts, so the whole
                // description is refreshed as well as this map.
                GetLiquidSimulatorBlockDesc()->InvalidateUI();
                map->Invalidate();
            }
            return TRUE;
        case IDC_SIM_SAVE_PRESET:
        case IDC_SIM_LOAD_PRESET:
            if (node != nullptr)
                PresetFileButton(window, node, id == IDC_SIM_SAVE_PRESET);
            return TRUE;
        case IDC_SIM_CREATE_WHITEWATER:
            if (node != nullptr)
                CreateWhitewater(node);
            return TRUE;
        case IDC_SIM_CONNECT_TYFLOW:
            if (node != nullptr)
                ConnectTyFlowButton(window, node);
            return TRUE;
        case IDC_SIM_CREATE_TYFLOW:
            if (node != nullptr)
                CreateTyFlowButton(window, node);
            return TRUE;
        case IDC_SIM_DOWNLOAD:
            OpenUpdateDownloadPage(window);
            return TRUE;
        default:
            return FALSE;
    }
}

// Runs for each rollout as it opens. It remembers the windows that outside events update, then
// fills in whatever labels this particular window has.
void OpenRollout(IParamMap2* map, HWND window) {
    RolloutWindows& rollouts = Rollouts();
    if (HasControl(window, IDC_SIM_SIMULATE)) {
        rollouts.simulation = window;
        rollouts.simulationMap = map;
    }
    CreateSimulatorTooltips(window);
    if (IParamBlock2* block = map ? map->GetParamBlock() : nullptr) {
        auto* simulator = dynamic_cast<QKLiquidSimulator*>(block->GetOwner());
        // The cache location is filled in before the map is redrawn, so the controls show the
        // resulting values.
        DefaultCacheLocation(block, simulator ? FindSimulatorNode(simulator) : nullptr);
        map->Invalidate();
    }
    if (HasControl(window, IDC_SIM_USE_CUDA)) {
        rollouts.meshing = window;
        rollouts.meshingMap = map;
        UpdateGpuLabel(map);
    }
    // The simulation rollout may have opened earlier than this one; its buttons and cache label
    // are brought up to date in either case.
    if (rollouts.simulation != nullptr)
        UpdateSimButtons();
    if (HasControl(window, IDC_SIM_VERSION)) {
        // The label is filled at once with what is known, so the installed version shows while the
        // check is still running.
        UpdateVersionLabel(window);
        StartUpdateCheck();
        // A check that ended since the label was filled will not be polled:
        // fill it again now, or its result would wait for the next opening.
        if (IsUpdateCheckDone())
            UpdateVersionLabel(window);
        else
            SetTimer(window, kUpdateLabelTimerId, 1000, nullptr);
    }
}

// Forgets only the entries that belong to this window. If another window has already taken the
// place, its entry stays.
void CloseRollout(HWND window) {
    // Stopping a timer that was not started, or has already been stopped, does no harm, so every
    // rollout can take this path.
    KillTimer(window, kUpdateLabelTimerId);
    RolloutWindows& rollouts = Rollouts();
    if (rollouts.simulation == window) {
        rollouts.simulation = nullptr;
        rollouts.simulationMap = nullptr;
    }
    if (rollouts.meshing == window) {
        rollouts.meshing = nullptr;
        rollouts.meshingMap = nullptr;
    }
}

}  // namespace

INT_PTR QKSimDlgProcClass::DlgProc(TimeValue, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam,
                                   LPARAM) {
    switch (msg) {
        // Returning FALSE tells Windows not to move the keyboard focus to the first control.
        case WM_INITDIALOG:
            OpenRollout(map, hWnd);
            return FALSE;
        case WM_TIMER:
            // Leaves timers with other ids to default handling.
            if (wParam != kUpdateLabelTimerId)
                return FALSE;
            // Polls once a second until the check has ended, then stops the timer and fills the
            // label a last time.
            if (IsUpdateCheckDone()) {
                KillTimer(hWnd, kUpdateLabelTimerId);
                UpdateVersionLabel(hWnd);
            }
            return TRUE;
        case WM_DESTROY:
            CloseRollout(hWnd);
            return FALSE;
        case WM_COMMAND:
            // The low word is the control's id. The notification code in the high word is not
            // looked at.
            return Command(map, hWnd, LOWORD(wParam));
        default:
            return FALSE;
    }
}

// Works with the remembered meshing map instead of the one passed in, since the call may be for
// another rollout.
void QKSimDlgProcClass::Update(TimeValue, Interval&, IParamMap2*) {
    const RolloutWindows& rollouts = Rollouts();
    if (rollouts.meshingMap != nullptr && IsWindow(rollouts.meshing))
        UpdateGpuLabel(rollouts.meshingMap);
    UpdateCacheLabel();
}

void UpdateSimButtons() {
    SetSimButtons();
    UpdateCacheLabel();
}

// Without a CUDA device, switches the option off and greys out its control. With a device present
// nothing is touched.
void UpdateGpuLabel(IParamMap2* map) {
    if (map == nullptr || CudaDeviceFound())
        return;
    // Only a set option is written, so an update caused by this very change finds 0 and does not
    // write again.
    if (IParamBlock2* block = map->GetParamBlock(); block && block->GetInt(kSimUseCuda, 0)) {
        // The correction is kept out of the undo history, or undoing would bring back an option
        // this machine cannot use. Suspend and Resume must stay paired.
        theHold.Suspend();
        block->SetValue(kSimUseCuda, 0, 0);
        theHold.Resume();
    }
    map->Enable(kSimUseCuda, FALSE);
}

// Shows the file name pattern in the label and puts the folder with it into the tooltip. Does
// nothing while the simulation rollout is closed, so it can be called at any time.
void UpdateCacheLabel() {
    RolloutWindows& rollouts = Rollouts();
    HWND window = rollouts.simulation;
    if (window == nullptr || !IsWindow(window) || rollouts.simulationMap == nullptr)
        return;
    IParamBlock2* block = rollouts.simulationMap->GetParamBlock();
    HWND label = GetDlgItem(window, IDC_SIM_CACHE_LABEL);
    if (block == nullptr || label == nullptr)
        return;
    auto* simulator = dynamic_cast<QKLiquidSimulator*>(block->GetOwner());
    INode* node = simulator ? FindSimulatorNode(simulator) : nullptr;
    const std::wstring name = CacheBaseName(node, block) + L"_####.qkc";
    SetWindowTextW(label, name.c_str());
    std::wstring tip = L"Cache files: " + CacheFolderOf(block) + name;
    // The tooltip is made once for each rollout window. It is made again when the old one was
    // destroyed or belongs to an earlier rollout.
    if (rollouts.cacheTooltip == nullptr || !IsWindow(rollouts.cacheTooltip) ||
        rollouts.cacheTooltipOwner != window) {
        rollouts.cacheTooltip = CreateTooltipWindow(window, 400);
        rollouts.cacheTooltipOwner = window;
        AddTooltip(rollouts.cacheTooltip, window, label, tip.c_str());
        return;
    }
    TOOLINFOW info;
    info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    info.hwnd = window;
    info.uId = reinterpret_cast<UINT_PTR>(label);
    info.lpszText = tip.data();
    SendMessageW(rollouts.cacheTooltip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&info));
}

// Safe to repeat: label, button text and button visibility are all set from the current answer,
// and the download button appears only when a newer version is known.
void UpdateVersionLabel(HWND window) {
    std::wstring newer;
    const bool hasNewer = GetLatestVersion(&newer);
    std::wstring label = L"Ondrix " + GetInstalledVersion();
    if (hasNewer)
        label += L"  (" + newer + L" available)";
    SetDlgItemTextW(window, IDC_SIM_VERSION, label.c_str());
    if (HWND download = GetDlgItem(window, IDC_SIM_DOWNLOAD)) {
        const std::wstring text = L"Download " + (hasNewer ? newer : std::wstring()) + L"...";
        SetWindowTextW(download, text.c_str());
        ShowWindow(download, hasNewer ? SW_SHOW : SW_HIDE);
    }
}

// Used by both the button and the pick mode, so a selected and a picked node are handled and
// reported alike.
void ConnectTyFlowToSimulator(HWND window, INode* simulatorNode, INode* tyFlowNode) {
    const std::wstring report =
        TyFlow().connectTyFlow ? TyFlow().connectTyFlow(simulatorNode, tyFlowNode) : L"";
    ShowTyFlowReport(
        window, report, L"Ondrix: Connect tyFlow",
        L"Could not connect the tyFlow (MAXScript error, see the MAXScript Listener).");
}

bool IsTyFlowNode(INode* node) {
    Object* object = node ? node->GetObjectRef() : nullptr;
    // Looks beneath modifiers, so a node with a modifier stack is still recognized by its base
    // object.
    object = object ? object->FindBaseObject() : nullptr;
    if (object == nullptr)
        return false;
    MSTR name;
    // False asks for the name that is not localized, so the comparison does not depend on the
    // language of the host.
    object->GetClassName(name, false);
    return _wcsicmp(name.data(), L"tyFlow") == 0;
}

HWND SimulationRolloutWindow() {
    return Rollouts().simulation;
}

HWND MeshingRolloutWindow() {
    return Rollouts().meshing;
}

// Keeps a copy and replaces whatever was set before.
void SetTyFlowServices(const TyFlowServices& services) {
    TyFlow() = services;
}

// A hit counts only if the node passes the filter from GetFilter.
BOOL QKTyFlowPickMode::HitTest(IObjParam* ip, HWND hWnd, ViewExp*, IPoint2 m, int) {
    return ip != nullptr && ip->PickNode(hWnd, m, GetFilter()) != nullptr ? TRUE : FALSE;
}

BOOL QKTyFlowPickMode::Pick(IObjParam* ip, ViewExp* vpt) {
    INode* picked = vpt ? vpt->GetClosestHit() : nullptr;
    if (picked != nullptr && simulatorNode_ != nullptr) {
        // The mode is left before connecting, because the report is a modal message box and would
        // otherwise open with picking still active.
        if (ip != nullptr)
            ip->ClearPickMode();
        ConnectTyFlowToSimulator(window_, simulatorNode_, picked);
    }
    // TRUE ends the pick mode, also when no node was hit.
    return TRUE;
}

// A single instance lives for the whole process, because the host keeps a pointer to the mode
// while it is active.
QKTyFlowPickMode& TyFlowPickMode() {
    static QKTyFlowPickMode mode;
    return mode;
}
