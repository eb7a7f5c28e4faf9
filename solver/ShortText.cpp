#include "solver/ShortText.h"

namespace df {

namespace {

bool StartsUtf8Character(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
}

// A UTF-16 low surrogate ends a character its high surrogate starts; a
// 32-bit wchar_t holds every character whole.
bool StartsWideCharacter(wchar_t c) {
    if constexpr (sizeof(wchar_t) == 2)
        return !(c >= 0xDC00 && c <= 0xDFFF);
    return true;
}

template <class Char, class Starts>
TextEnds<Char> EndsOf(std::basic_string_view<Char> text, Starts starts) {
    std::size_t characters = 0;
    for (Char c : text)
        characters += starts(c) ? 1 : 0;
    if (characters <= kShortTextLength)
        return {text, {}, false};
    // The head ends where its character after the last starts; the tail
    // starts at the start of its first character.
    std::size_t headEnd = 0;
    for (std::size_t seen = 0; headEnd < text.size(); ++headEnd)
        if (starts(text[headEnd]) && seen++ == kShortTextEnd)
            break;
    std::size_t tailStart = text.size();
    for (std::size_t seen = 0; tailStart > 0 && seen < kShortTextEnd;)
        if (starts(text[--tailStart]))
            ++seen;
    return {text.substr(0, headEnd), text.substr(tailStart), true};
}

template <class Char>
std::basic_string<Char> Joined(const TextEnds<Char>& ends, const Char* ellipsis) {
    std::basic_string<Char> shown(ends.head);
    if (ends.cut) {
        shown += ellipsis;
        shown += ends.tail;
    }
    return shown;
}

}  // namespace

TextEnds<char> ShortTextEnds(std::string_view utf8) {
    return EndsOf(utf8, StartsUtf8Character);
}

std::string ShortText(std::string_view utf8) {
    return Joined(ShortTextEnds(utf8), "...");
}

std::wstring ShortText(std::wstring_view wide) {
    return Joined(EndsOf(wide, StartsWideCharacter), L"...");
}

}  // namespace df
