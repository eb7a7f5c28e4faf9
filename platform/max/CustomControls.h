#pragma once
// The application's custom rollout controls (spinners, edit fields, buttons),
// kept per control window so rollout code can set and read them.

#include "platform/max/MaxTypes.h"

// Messages a spinner sends to its dialog when its value changes.
constexpr UINT CC_SPINNER_CHANGE = WM_USER + 0x0600;
constexpr UINT CC_SPINNER_BUTTONDOWN = WM_USER + 0x0601;
constexpr UINT CC_SPINNER_BUTTONUP = WM_USER + 0x0602;

class ICustomControl {
public:
    explicit ICustomControl(HWND hwnd) : hwnd_(hwnd) {}
    virtual ~ICustomControl() = default;
    HWND GetHwnd() const { return hwnd_; }
    BOOL IsEnabled() const { return IsWindowEnabled(hwnd_); }
    void Enable(BOOL onOff = TRUE) { EnableWindow(hwnd_, onOff); }
    void Disable() { EnableWindow(hwnd_, FALSE); }

private:
    HWND hwnd_;
};

class ISpinnerControl : public ICustomControl {
public:
    using ICustomControl::ICustomControl;
    // notify: send CC_SPINNER_CHANGE to the dialog, as a user's drag would.
    void SetValue(float v, int notify);
    void SetValue(int v, int notify) { SetValue(static_cast<float>(v), notify); }
    float GetFVal() const { return value_; }
    int GetIVal() const { return static_cast<int>(value_ < 0 ? value_ - 0.5f : value_ + 0.5f); }
    void SetLimits(float low, float high, int limitCurrent = TRUE);
    void SetScale(float scale) { scale_ = scale; }
    float GetScale() const { return scale_; }
    float GetMin() const { return low_; }
    float GetMax() const { return high_; }

private:
    float value_ = 0.f;
    float low_ = -1e30f;
    float high_ = 1e30f;
    float scale_ = 0.1f;
};

class ICustEdit : public ICustomControl {
public:
    using ICustomControl::ICustomControl;
    void SetText(const MCHAR* text) { SetWindowTextW(GetHwnd(), text); }
    void GetText(MCHAR* buffer, int size) { GetWindowTextW(GetHwnd(), buffer, size); }
    float GetFloat(BOOL* valid = nullptr);
    int GetInt(BOOL* valid = nullptr);
};

class ICustButton : public ICustomControl {
public:
    using ICustomControl::ICustomControl;
    void SetText(const MCHAR* text) { SetWindowTextW(GetHwnd(), text); }
    MSTR GetText() const;
    void SetCheck(BOOL checked) { checked_ = checked != FALSE; }
    BOOL IsChecked() const { return checked_ ? TRUE : FALSE; }
    void SetTooltip(BOOL, const MCHAR* text) { tooltip_ = text ? text : L""; }

private:
    bool checked_ = false;
    MSTR tooltip_;
};

// The control object of a window of the matching class; null for any other
// window. Release does nothing: the object lives as long as its window.
ISpinnerControl* GetISpinner(HWND hwnd);
ICustEdit* GetICustEdit(HWND hwnd);
ICustButton* GetICustButton(HWND hwnd);
inline void ReleaseISpinner(ISpinnerControl*) {}
inline void ReleaseICustEdit(ICustEdit*) {}
inline void ReleaseICustButton(ICustButton*) {}
