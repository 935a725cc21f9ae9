#pragma once

// The reduction ratio as the page shows it: a percentage from -3.0 to 3.0 in steps of 0.1, held
// with "." as decimal point and shown with the user's decimal separator. Service page 1 keeps
// it as a 16-bit code, percent = code * 100 / 32768 - 100.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

constexpr double kRatioLimit = 3.0;
constexpr size_t kRatioTextLimit = 128; // characters taken from the edit

// The percentage of a code, limited to -3 ... 3.
double RatioPercentFromCode(uint16_t code);
// floor((percent + 100) * 32768 / 100) as 16 bits, the percentage limited to -3 ... 3 first.
uint16_t RatioCodeFromPercent(double percent);

// "%.1f" of a percentage limited to -3 ... 3.
std::string FormatRatio(double percent);
// The value of a "." text: its longest leading number; 0 when it starts with none.
double RatioValue(std::string_view text);
// Whether a text holds a number at all (empty, "-" and "." do not).
bool RatioHasDigit(std::string_view text);

// The first `from` in the text replaced by `to` (the user's separator and ".").
std::string ReplaceFirst(std::string text, std::string_view from, std::string_view to);

// Applies the edit's rules to a "." text; true when any rule changed it. `lastValid` replaces a
// text whose value is beyond +-3.
bool NormalizeRatioText(std::string& text, std::string_view lastValid);
