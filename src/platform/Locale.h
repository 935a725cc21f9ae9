#pragma once

// The locale query: the user's default decimal separator (at most 8 bytes), from the numeric
// locale of the environment (LC_ALL, LC_NUMERIC, LANG). When that locale is not installed, the
// separator its language commonly uses; the same when a program chose its language
// (SetUserUiLanguageOverride).

#include <string>

namespace platform {

constexpr size_t kDecimalSeparatorLimit = 8;

std::string UserDecimalSeparator();

} // namespace platform
