// The one ocean wake run's state object, its message window and the scene
// notifications that end a run before a node it reads is gone.

#include "ocean/OceanWakeSession.h"

#include <algorithm>

#include "resources/Module.h"

namespace {

constexpr wchar_t kWakeWindowClass[] = L"OndrixOceanWakeMsgWnd";

LRESULT WakeMsgWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_OCEAN_WAKE_FRAME) {
        OnWakeFrameReady(static_cast<int>(wParam));
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

bool IsHeldNode(const QKWakeSession& s, INode* node) {
    if (node == nullptr)
        return false;
    if (node == s.oceanNode)
        return true;
    for (const QKWakeBoatState& boat : s.boats) {
        if (node == boat.boatNode ||
            std::find(boat.hullNodes.begin(), boat.hullNodes.end(), node) != boat.hullNodes.end() ||
            std::find(boat.propellerNodes.begin(), boat.propellerNodes.end(), node) !=
                boat.propellerNodes.end())
            return true;
    }
    return false;
}

// The scene is going away, or a node the run reads: finish before the
// pointer is used again. Only a run whose ocean lives on reports itself.
void StopWakeForScene(void*, NotifyInfo* info) {
    QKWakeSession& s = WakeSession();
    if (!s.active || info == nullptr)
        return;
    if (info->intcode != NOTIFY_SCENE_PRE_DELETED_NODE) {
        FinishOceanWake(false);
        return;
    }
    auto* node = static_cast<INode*>(info->callParam);
    if (!IsHeldNode(s, node))
        return;
    s.stopRequested = true;
    FinishOceanWake(node != s.oceanNode);
}

constexpr int kStoppingNotifications[] = {NOTIFY_SYSTEM_PRE_RESET, NOTIFY_SYSTEM_PRE_NEW,
                                          NOTIFY_FILE_PRE_OPEN, NOTIFY_SYSTEM_SHUTDOWN,
                                          NOTIFY_SCENE_PRE_DELETED_NODE};

}  // namespace

HWND EnsureWakeWindow(QKWakeSession& s) {
    if (WakeRunTestHooks().failMessageWindow)
        return nullptr;
    if (s.window != nullptr && IsWindow(s.window))
        return s.window;
    WNDCLASSEXW windowClass;
    windowClass.lpfnWndProc = &WakeMsgWndProc;
    windowClass.hInstance = hInstance;
    windowClass.lpszClassName = kWakeWindowClass;
    RegisterClassExW(&windowClass);  // already registered by an earlier window: fine
    s.window = CreateWindowExW(0, kWakeWindowClass, kWakeWindowClass, 0, 0, 0, 0, 0, HWND_MESSAGE,
                               nullptr, hInstance, nullptr);
    if (s.window == nullptr) {
        UnregisterClassW(kWakeWindowClass, hInstance);
        return nullptr;
    }
    for (int code : kStoppingNotifications)
        RegisterNotification(StopWakeForScene, nullptr, code);
    return s.window;
}

QKWakeSession::QKWakeSession() = default;

QKWakeSession::~QKWakeSession() {
    // Unloading the plug-in during a run: no thread may outlive the library,
    // and neither may the window's procedure nor the notification callback.
    if (active)
        FinishOceanWake(false);
    if (window != nullptr) {
        DestroyWindow(window);
        UnregisterClassW(kWakeWindowClass, hInstance);
        for (int code : kStoppingNotifications)
            UnRegisterNotification(StopWakeForScene, nullptr, code);
    }
}

QKWakeSession& WakeSession() {
    static QKWakeSession session;
    return session;
}

WakeRunHooks& WakeRunTestHooks() {
    static WakeRunHooks hooks;
    return hooks;
}
