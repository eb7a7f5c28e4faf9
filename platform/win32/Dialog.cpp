// Dialogs built from registered templates, and the state of their controls.

#include <algorithm>
#include <map>

#include "platform/win32/HostControl.h"
#include "platform/win32/Win32.h"
#include "platform/win32/WindowTable.h"

using win32host::detail::FindLocked;
using win32host::detail::GetState;
using win32host::detail::Window;

namespace {

// Templates are stored by module and id, and CreateDialogParamW turns one into a dialog window
// with a child window per control. The other functions then find a control by its parent and id,
// and read or change it in the shared window table. That table is guarded by one mutex, which is
// released here before a message is sent or a dialog procedure is called, since both may come back
// to these functions.
struct TemplateTable {
    std::mutex mutex;
    std::map<std::pair<HINSTANCE, int>, win32host::DialogTemplate> templates;
};

TemplateTable& Templates() {
    // Allocated once and never deleted, so the table stays usable while other static objects are
    // being destroyed.
    static TemplateTable* table = new TemplateTable();
    return *table;
}

bool IsRadio(DWORD style) {
    // The button type is a number in the masked bits, not a set of flags, so it is compared whole.
    return (style & BS_TYPEMASK) == BS_AUTORADIOBUTTON;
}

}  // namespace

namespace win32host {

void RegisterDialogTemplate(HINSTANCE module, int id, DialogTemplate dialog) {
    std::lock_guard lock(Templates().mutex);
    Templates().templates[{module, id}] = std::move(dialog);
}

void UnregisterDialogTemplates(HINSTANCE module) {
    std::lock_guard lock(Templates().mutex);
    std::erase_if(Templates().templates,
                  [&](const auto& entry) { return entry.first.first == module; });
}

const DialogTemplate* FindDialogTemplate(HINSTANCE module, int id) {
    std::lock_guard lock(Templates().mutex);
    auto it = Templates().templates.find({module, id});
    // The pointer is used after the lock is gone. Map entries do not move when others are added,
    // so it holds until this module's templates are unregistered; registering the same key again
    // overwrites the template in place.
    return it == Templates().templates.end() ? nullptr : &it->second;
}

}  // namespace win32host

HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC proc,
                        LPARAM initParam) {
    // Only numeric ids, carried in the pointer value itself, are served; a template given by a
    // name string yields null.
    if (!IS_INTRESOURCE(templateName))
        return nullptr;
    int id = static_cast<int>(reinterpret_cast<std::uintptr_t>(templateName));
    const win32host::DialogTemplate* dialog = win32host::FindDialogTemplate(instance, id);
    if (dialog == nullptr)
        return nullptr;
    HWND hwnd = CreateWindowExW(0, L"#32770", L"", dialog->style, 0, 0, dialog->width,
                                dialog->height, parent, nullptr, instance, nullptr);
    if (hwnd == nullptr)
        return nullptr;
    int group = 0;
    bool inRadioRun = false;
    for (const auto& control : dialog->controls) {
        // The rect's right and bottom are passed as width and height, not as edges. The control id
        // travels in the menu parameter, as Windows does for child windows.
        HWND child = CreateWindowExW(
            0, control.className.c_str(), control.text.c_str(), control.style | WS_CHILD,
            control.rect.left, control.rect.top, control.rect.right, control.rect.bottom, hwnd,
            reinterpret_cast<void*>(static_cast<std::intptr_t>(control.id)), instance, nullptr);
        // Auto radio buttons next to each other in the template form one group.
        bool radio = control.className == L"Button" && IsRadio(control.style);
        // A new group starts at each radio button that does not follow another one: radio, radio,
        // label, radio gives groups 1, 1, none, 2.
        if (radio && !inRadioRun)
            ++group;
        inRadioRun = radio;
        if (radio) {
            std::lock_guard lock(GetState().mutex);
            FindLocked(child)->radioGroup = group;
        }
    }
    {
        std::lock_guard lock(GetState().mutex);
        FindLocked(hwnd)->dialogProc = proc;
    }
    // Called once all children exist and the lock is released, so the procedure can look up and
    // set its controls. Its result is not used.
    if (proc != nullptr)
        proc(hwnd, WM_INITDIALOG, 0, initParam);
    return hwnd;
}

HWND GetDlgItem(HWND dialog, int id) {
    std::lock_guard lock(GetState().mutex);
    // Looks at direct children only, not deeper descendants. If several share the id, the first in
    // table order is returned.
    for (auto& [handle, window] : GetState().windows)
        if (window->parent == dialog && window->controlId == id && (window->style & WS_CHILD) != 0)
            return handle;
    return nullptr;
}

int GetDlgCtrlID(HWND hwnd) {
    return win32host::detail::ReadWindow(hwnd, 0, [](const Window& w) { return w.controlId; });
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
    std::lock_guard lock(GetState().mutex);
    Window* window = FindLocked(hwnd);
    if (window == nullptr)
        return FALSE;
    // The result is the earlier state, not success: TRUE means the window was disabled before,
    // while FALSE also stands for an unknown window.
    BOOL wasDisabled = window->enabled ? FALSE : TRUE;
    window->enabled = enable != FALSE;
    return wasDisabled;
}

BOOL IsWindowEnabled(HWND hwnd) {
    return win32host::detail::ReadWindow(hwnd, FALSE,
                                         [](const Window& w) { return w.enabled ? TRUE : FALSE; });
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
    std::lock_guard lock(GetState().mutex);
    Window* window = FindLocked(hwnd);
    if (window == nullptr)
        return FALSE;
    window->text = text ? text : L"";
    return TRUE;
}

int GetWindowTextW(HWND hwnd, LPWSTR buffer, int size) {
    std::wstring text = win32host::WindowText(hwnd);
    if (buffer == nullptr || size <= 0)
        return 0;
    // One place is kept for the terminator: "Hello" with size 4 gives "Hel" and returns 3, and
    // size 1 gives an empty string and 0.
    size_t n = std::min<size_t>(text.size(), static_cast<size_t>(size - 1));
    text.copy(buffer, n);
    buffer[n] = L'\0';
    return static_cast<int>(n);
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
    HWND control = GetDlgItem(dialog, id);
    if (control == nullptr)
        return FALSE;
    SendMessageW(control, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
    HWND control = GetDlgItem(dialog, id);
    return control ? static_cast<UINT>(SendMessageW(control, BM_GETCHECK, 0, 0)) : 0;
}

BOOL CheckRadioButton(HWND dialog, int firstId, int lastId, int checkId) {
    // Both ends are included, and ids without a control are skipped. A checkId outside the range
    // leaves every button in it unchecked.
    for (int id = firstId; id <= lastId; ++id)
        CheckDlgButton(dialog, id, id == checkId ? BST_CHECKED : BST_UNCHECKED);
    return TRUE;
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
    HWND control = GetDlgItem(dialog, id);
    return control ? SetWindowTextW(control, text) : FALSE;
}

BOOL ShowWindow(HWND hwnd, int showCommand) {
    std::lock_guard lock(GetState().mutex);
    Window* window = FindLocked(hwnd);
    if (window == nullptr)
        return FALSE;
    // Returns whether the window was visible before, as on Windows.
    BOOL wasVisible = (window->style & WS_VISIBLE) != 0 ? TRUE : FALSE;
    // Every command other than SW_HIDE just sets the visible bit.
    if (showCommand == SW_HIDE)
        window->style &= ~WS_VISIBLE;
    else
        window->style |= WS_VISIBLE;
    return wasVisible;
}

BOOL IsWindowVisible(HWND hwnd) {
    return win32host::detail::ReadWindow(
        hwnd, FALSE, [](const Window& w) { return (w.style & WS_VISIBLE) != 0 ? TRUE : FALSE; });
}
