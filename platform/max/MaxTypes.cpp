/*
 * Converts WStr to and from UTF-8, reading a null pointer as empty text.
 */
#include "platform/max/MaxTypes.h"

#include "platform/win32/Text.h"

WStr WStr::FromUTF8(const char* utf8) {
    return WStr(win32host::Utf8ToWide(utf8 ? utf8 : ""));
}

std::string WStr::ToUTF8() const {
    return win32host::WideToUtf8(s_);
}
