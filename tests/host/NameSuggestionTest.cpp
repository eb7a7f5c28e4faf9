// The name a slip is answered with: how near a known name must be, and which
// of several it is.

#include "host/NameSuggestion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/SceneSchema.h"

namespace {

using host::DidYouMean;
using host::NearestName;

TEST(NearestNameTest, TwoNeighboursSwappedAreOneEdit) {
    // Two letters changed would be too many for a name of four letters.
    EXPECT_EQ(NearestName("mdoe", {"mode", "size"}), "mode");
    EXPECT_EQ(NearestName("flwo", {"flow"}), "flow");
}

TEST(NearestNameTest, IgnoresTheCaseOfTheLetters) {
    EXPECT_EQ(NearestName("GRAVITY", {"gravity"}), "gravity");
    EXPECT_EQ(NearestName("qk_wetmpa", {"QK_Wetmap"}), "QK_Wetmap");
}

TEST(NearestNameTest, AllowsMoreEditsInLongerNames) {
    // Up to four letters: one edit.
    EXPECT_EQ(NearestName("sie", {"size"}), "size");
    EXPECT_EQ(NearestName("si", {"size"}), "");
    // Up to eight: two.
    EXPECT_EQ(NearestName("gravty", {"gravity"}), "gravity");
    EXPECT_EQ(NearestName("gravt", {"gravity"}), "gravity");
    EXPECT_EQ(NearestName("gxxvxty", {"gravity"}), "");
    // Beyond: three.
    EXPECT_EQ(NearestName("whitwatr_ra", {"whitewater_rate"}), "");
    EXPECT_EQ(NearestName("whitwater_ra", {"whitewater_rate"}), "whitewater_rate");
}

TEST(NearestNameTest, NeverSuggestsANameEveryLetterOfWhichIsReplaced) {
    EXPECT_EQ(NearestName("x", {"y"}), "");
    EXPECT_EQ(NearestName("x", {"xy"}), "xy");
}

TEST(NearestNameTest, OfNamesEquallyNearGivesTheFirst) {
    EXPECT_EQ(NearestName("cat", {"bat", "hat"}), "bat");
    EXPECT_EQ(NearestName("cat", {"hat", "bat"}), "hat");
    // A nearer name later in the list wins.
    EXPECT_EQ(NearestName("cards", {"car", "card"}), "card");
}

TEST(NearestNameTest, AnswersNothingForANameLongerThanAnyTheHostKnows) {
    const std::string known(host::kLongestName, 'a');
    EXPECT_EQ(NearestName(known + "a", {known}), "");
    EXPECT_EQ(NearestName(known.substr(1), {known}), known);
    EXPECT_EQ(NearestName("", {"a"}), "");
}

TEST(DidYouMeanTest, QuotesTheNameMeantOrSaysNothing) {
    const std::vector<std::string> known = {"cell_size", "gravity"};
    EXPECT_EQ(DidYouMean("cell_sise", known), "; did you mean 'cell_size'?");
    EXPECT_EQ(DidYouMean("teapot", known), "");
}

}  // namespace
