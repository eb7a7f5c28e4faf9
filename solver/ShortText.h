#pragma once

// How every message repeats a text of the user's (a path, a name, a key, a
// value): whole when it is short, else its start and its end around "...",
// so that a message stays a line however long the text, and still shows
// where a path began and which file it named. The host's messages and the
// plug-in's log entries and message boxes all cut through these.

#include <cstddef>
#include <string>
#include <string_view>

namespace df {

// The most characters of a text a message repeats: a longer text shows its
// first and its last kShortTextEnd characters around "...".
inline constexpr std::size_t kShortTextLength = 40;
inline constexpr std::size_t kShortTextEnd = kShortTextLength / 2;

// What a message keeps of a text: the whole text as `head` when it is
// short (`cut` false, no `tail`), else its first and its last kShortTextEnd
// characters, which a message shows around "...".
template <class Char>
struct TextEnds {
    std::basic_string_view<Char> head;
    std::basic_string_view<Char> tail;
    bool cut = false;
};

// The ends of UTF-8 text, cut between characters (code points), for a
// message that shows each end its own way.
TextEnds<char> ShortTextEnds(std::string_view utf8);

// UTF-8 text, cut between characters (code points).
std::string ShortText(std::string_view utf8);
// Wide text, cut between characters (never between the halves of a UTF-16
// surrogate pair).
std::wstring ShortText(std::wstring_view wide);

}  // namespace df
