// How every message cuts a text of the user's: whole up to 40 characters,
// else its first and last 20 around "...", counted in characters and never
// cut inside one, in UTF-8 and in wide text alike.

#include <gtest/gtest.h>

#include <string>

#include "solver/ShortText.h"

namespace df {
namespace {

// A character of three UTF-8 bytes, `count` times.
std::string Euros(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "\xE2\x82\xAC";
    return text;
}

TEST(ShortText, KeepsShortTextsAndCutsLongOnesBetweenCharacters) {
    struct Case {
        std::string text, shown;
    };
    const std::string start(20, 's'), end(20, 'e');
    for (const Case& c : {
             Case{"", ""},
             Case{std::string(40, 'a'), std::string(40, 'a')},
             Case{start + "x" + end, start + "..." + end},
             Case{start + std::string(32767, 'm') + end, start + "..." + end},
             Case{Euros(40), Euros(40)},
             Case{Euros(20) + "middle" + Euros(20), Euros(20) + "..." + Euros(20)},
         }) {
        EXPECT_EQ(ShortText(c.text), c.shown);
    }
    const std::wstring wide =
        std::wstring(20, L's') + std::wstring(100, L'm') + std::wstring(20, L'e');
    EXPECT_EQ(ShortText(wide), std::wstring(20, L's') + L"..." + std::wstring(20, L'e'));
    EXPECT_EQ(ShortText(std::wstring(40, L'w')), std::wstring(40, L'w'));
}

// A message that shows each end its own way gets the same two ends apart.
TEST(ShortText, GivesTheTwoEndsOfALongTextApart) {
    const TextEnds<char> whole = ShortTextEnds("short");
    EXPECT_FALSE(whole.cut);
    EXPECT_EQ(whole.head, "short");
    EXPECT_TRUE(whole.tail.empty());
    const std::string text = Euros(20) + "middle" + Euros(20);
    const TextEnds<char> ends = ShortTextEnds(text);
    EXPECT_TRUE(ends.cut);
    EXPECT_EQ(ends.head, Euros(20));
    EXPECT_EQ(ends.tail, Euros(20));
}

}  // namespace
}  // namespace df
