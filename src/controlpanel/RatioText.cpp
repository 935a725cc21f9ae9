/*
 * Converts the reduction ratio between its 16-bit device code and a percentage clamped to plus or
 * minus 3, formats it with one decimal, and cleans up what the user types into the ratio edit.
 * NormalizeRatioText works on text that already uses '.', runs its rules in a fixed order, and
 * falls back to the caller's last valid text when the value is out of range.
 */
#include "controlpanel/RatioText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>

namespace {

constexpr double kCodeScale = 32768.0;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

double Limit(double percent) {
    return std::clamp(percent, -kRatioLimit, kRatioLimit);
}

// Texts the edit completes to the form it shows.
constexpr std::pair<std::string_view, std::string_view> kCompletions[] = {
    {".0", "0.0"},   {".1", "0.1"},   {".2", "0.2"},    {".3", "0.3"},   {".4", "0.4"},
    {".5", "0.5"},   {".6", "0.6"},   {".7", "0.7"},    {".8", "0.8"},   {".9", "0.9"},
    {"-.0", "0.0"},  {"-.1", "-0.1"}, {"-.2", "-0.2"},  {"-.3", "-0.3"}, {"-.4", "-0.4"},
    {"-.5", "-0.5"}, {"-.6", "-0.6"}, {"-.7", "-0.7"},  {"-.8", "-0.8"}, {"-.9", "-0.9"},
    {"3.", "3.0"},   {"-3.", "-3.0"}, {"-03.", "-3.0"}, {"03.", "3.0"},
};

} // namespace

double RatioPercentFromCode(uint16_t code) {
    return Limit(code * 100.0 / kCodeScale - 100.0);
}

uint16_t RatioCodeFromPercent(double percent) {
    // Example: -3 gives floor(97 * 327.68) = floor(31784.96) = 31784; RatioPercentFromCode(31784)
    // is about -3.003, which the clamp brings back to -3.0.
    return static_cast<uint16_t>(
        static_cast<int32_t>(std::floor((Limit(percent) + 100.0) * kCodeScale / 100.0)));
}

std::string FormatRatio(double percent) {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", Limit(percent));
    return text;
}

double RatioValue(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() ? value : 0.0;
}

bool RatioHasDigit(std::string_view text) {
    return std::any_of(text.begin(), text.end(), IsDigit);
}

std::string ReplaceFirst(std::string text, std::string_view from, std::string_view to) {
    if (from.empty() || from == to) {
        return text;
    }
    const size_t at = text.find(from);
    if (at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
    return text;
}

bool NormalizeRatioText(std::string& text, std::string_view lastValid) {
    const std::string before = text;

    // 1. "5-" typed over a digit: the minus sign starts the number.
    if (text.size() >= 2 && IsDigit(text[0]) && text[1] == '-') {
        text.erase(0, 1);
    }

    // 2. One pass; the character moving into a gap is not looked at in this pass.
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 0) {
            // A zero is dropped only when a digit follows and the text has 3 or more characters,
            // so "053" becomes "53" while "05" stays.
            const bool leadingZero = c == '0' && text.size() > 2 && IsDigit(text[1]);
            if ((!IsDigit(c) && c != '-' && c != '.') || leadingZero) {
                text.erase(i, 1);
            }
        } else if (!IsDigit(c) && c != '.') {
            text.erase(i, 1);
        }
    }

    // 3. "-3.0" and "3.0" are the longest texts.
    text.resize(std::min(text.size(), size_t{text.starts_with('-') ? 4u : 3u}));

    // 4.
    const double value = RatioValue(text);
    // An out-of-range number such as "9" is swapped for lastValid; text that parses to nothing
    // counts as 0 and is kept.
    if (value > kRatioLimit || value < -kRatioLimit) {
        text = lastValid;
    }

    // 5.
    if (text == "-0.0") {
        text = "0.0";
    } else {
        // A bare "-" or "." matches no completion and stays as typed; "-.0" becomes "0.0", like
        // "-0.0".
        for (const auto& [typed, shown] : kCompletions) {
            if (text == typed) {
                text = shown;
                break;
            }
        }
    }
    return text != before;
}
