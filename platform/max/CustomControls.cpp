/*
 * Keeps one control object per window in a table keyed by window handle. A getter checks the
 * window's class, then finds or creates the object, so repeated calls share its value and limits.
 * A destroy listener, registered when the table is first used, drops the object along with its
 * window. Spinner values live in the object and are mirrored to the window text, while edit fields
 * are parsed from that text on each read.
 */
#include "platform/max/CustomControls.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/win32/HostControl.h"
#include "platform/win32/Text.h"
#include "platform/win32/WindowTable.h"

namespace {
struct ControlTable {
    std::mutex mutex;
    std::map<HWND, std::unique_ptr<ICustomControl>> controls;
};
ControlTable& Controls() {
    static ControlTable* table = [] {
        auto* t = new ControlTable();
        win32host::AddWindowDestroyListener([t](HWND hwnd) {
            // Declared before the lock, so the control is destroyed after the mutex is released.
            std::unique_ptr<ICustomControl> dead;
            std::lock_guard lock(t->mutex);
            auto it = t->controls.find(hwnd);
            if (it != t->controls.end()) {
                dead = std::move(it->second);
                t->controls.erase(it);
            }
        });
        return t;
    }();
    return *table;
}

// The class name is compared first, so a null handle or another kind of window adds no table
// entry.
template <typename T>
T* ControlOf(HWND hwnd, const wchar_t* className) {
    if (hwnd == nullptr || win32host::WindowClassName(hwnd) != className)
        return nullptr;
    auto& table = Controls();
    std::lock_guard lock(table.mutex);
    auto& slot = table.controls[hwnd];
    if (!slot)
        slot = std::make_unique<T>(hwnd);
    return dynamic_cast<T*>(slot.get());
}
}  // namespace

void ISpinnerControl::SetValue(float v, int notify) {
    value_ = std::clamp(v, low_, high_);
    wchar_t text[64];
    std::swprintf(text, 64, L"%g", static_cast<double>(value_));
    SetWindowTextW(GetHwnd(), text);
    // Value and text are already updated here, so a dialog handler reading the spinner sees the
    // clamped value: with limits 0 to 10, setting 12.5 reports 10.
    if (notify) {
        HWND dialog = GetParent(GetHwnd());
        if (dialog != nullptr)
            SendMessageW(dialog, CC_SPINNER_CHANGE,
                         MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(GetHwnd())), 0),
                         reinterpret_cast<LPARAM>(this));
    }
}

void ISpinnerControl::SetLimits(float low, float high, int limitCurrent) {
    low_ = low;
    high_ = high;
    if (limitCurrent)
        value_ = std::clamp(value_, low_, high_);
}

float ICustEdit::GetFloat(BOOL* valid) {
    std::string text = win32host::WideToUtf8(win32host::WindowText(GetHwnd()));
    try {
        size_t used = 0;
        float v = std::stof(text, &used);
        if (valid)
            *valid = TRUE;
        return v;
    } catch (...) {
        // Text with no leading number, such as an empty field, ends here and reads as 0.
        if (valid)
            *valid = FALSE;
        return 0.f;
    }
}

// Truncates toward zero: "2.9" gives 2.
int ICustEdit::GetInt(BOOL* valid) {
    return static_cast<int>(GetFloat(valid));
}

MSTR ICustButton::GetText() const {
    return MSTR(win32host::WindowText(GetHwnd()));
}

ISpinnerControl* GetISpinner(HWND hwnd) {
    return ControlOf<ISpinnerControl>(hwnd, L"SpinnerControl");
}
ICustEdit* GetICustEdit(HWND hwnd) {
    return ControlOf<ICustEdit>(hwnd, L"CustEdit");
}
ICustButton* GetICustButton(HWND hwnd) {
    return ControlOf<ICustButton>(hwnd, L"CustButton");
}
