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
