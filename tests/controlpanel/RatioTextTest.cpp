/*
 * Tests the ratio helpers: converting between 16-bit device codes and percentages, formatting with
 * one decimal, normalising text as it is typed against a last valid text, and parsing partial
 * input.
 */
#include "controlpanel/RatioText.h"

#include <gtest/gtest.h>

namespace {

TEST(RatioText, CodesAndPercentages) {
    const struct {
        uint16_t code;
        const char* shown;
    } shown[] = {{32768, "0.0"}, {33095, "1.0"}, {32440, "-1.0"}, {0, "-3.0"}, {65535, "3.0"}};
    for (const auto& c : shown) {
        EXPECT_EQ(FormatRatio(RatioPercentFromCode(c.code)), c.shown) << c.code;
    }
    const struct {
        double percent;
        uint16_t code;
    } written[] = {{1.5, 33259}, {-3.0, 31784}, {0.0, 32768}, {0.5, 32931},
                   {3.0, 33751}, {7.0, 33751},  {-9.0, 31784}};
    for (const auto& c : written) {
        EXPECT_EQ(RatioCodeFromPercent(c.percent), c.code) << c.percent;
    }
}

TEST(RatioText, NormaliserRules) {
    const struct {
        const char* typed;
        const char* result;
    } cases[] = {
        {"12", "1.0"}, // rule 3 keeps both characters, rule 4 restores the last valid text
        {".5", "0.5"},
        {"-.5", "-0.5"},
        {"-0.0", "0.0"},
        {"3.", "3.0"},
        {"-3.", "-3.0"},
        {"-.0", "0.0"},
        {"5-", "-"}, // rule 1
        {"x1", "1"},
        {"1x", "1"},
        {"1xy", "1y"}, // the character after a deleted one is
                       // skipped
        {"012", "1.0"},
        {"01", "01"},
        {"-1.55", "-1.5"},
        {"2.75", "2.7"},
        {"3.5", "1.0"},
        {"-3.1", "1.0"},
        {"-", "-"},
        {"", ""},
        {".", "."},
        {"1.5", "1.5"},
    };
    for (const auto& c : cases) {
        std::string text = c.typed;
        // "1.0" plays the last valid text, which comes back for out-of-range input such as "3.5"
        // or "-3.1". Digits after the first decimal are cut, not rounded, so "2.75" becomes "2.7".
        // The returned flag must match whether the text changed.
        const bool changed = NormalizeRatioText(text, "1.0");
        EXPECT_EQ(text, c.result) << "typed " << c.typed;
        EXPECT_EQ(changed, text != c.typed) << "typed " << c.typed;
    }
}

TEST(RatioText, ValuesAndSeparators) {
    EXPECT_DOUBLE_EQ(RatioValue("-.5"), -0.5);
    EXPECT_DOUBLE_EQ(RatioValue("3."), 3.0);
    // A lone minus reads as 0, and trailing characters after a number are ignored.
    EXPECT_DOUBLE_EQ(RatioValue("-"), 0.0);
    EXPECT_DOUBLE_EQ(RatioValue("1y"), 1.0);
    EXPECT_FALSE(RatioHasDigit("-."));
    EXPECT_TRUE(RatioHasDigit("-.5"));
    // Only the first occurrence is replaced, and the replacement may be several bytes long.
    EXPECT_EQ(ReplaceFirst("1,5,0", ",", "."), "1.5,0");
    EXPECT_EQ(ReplaceFirst("1.5", ".", "\u066B"), "1\u066B5");
}

} // namespace
