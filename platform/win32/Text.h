#pragma once
// UTF-8 and wide-text conversion. Wide text is UTF-32 on this platform; the
// conversion keeps every code point and replaces malformed input with U+FFFD.

#include <string>
#include <string_view>

namespace win32host {

std::string WideToUtf8(std::wstring_view text);
std::wstring Utf8ToWide(std::string_view text);

}  // namespace win32host
