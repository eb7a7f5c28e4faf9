#pragma once
// One control of a dialog template, in dialog units.

#include "platform/win32/HostControl.h"

inline win32host::DialogControlTemplate DialogControl(int id, const wchar_t* cls,
                                                      const wchar_t* text, DWORD style, LONG x,
                                                      LONG y, LONG w, LONG h) {
    win32host::DialogControlTemplate c;
    c.id = id;
    c.className = cls;
    c.text = text;
    c.style = style;
    c.rect = RECT{x, y, w, h};
    return c;
}

// A labelled edit box with its spinner (the rollouts' right column); the
// label sits two units lower.
inline void AddLabelledSpinner(win32host::DialogTemplate& d, const wchar_t* label, int edit,
                               int spin, LONG y, LONG labelWidth = 44) {
    d.controls.push_back(DialogControl(-1, L"Static", label, 0, 8, y + 2, labelWidth, 8));
    d.controls.push_back(DialogControl(edit, L"CustEdit", L"", 0, 54, y, 36, 12));
    d.controls.push_back(DialogControl(spin, L"SpinnerControl", L"", 0, 91, y, 10, 12));
}
