#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The user's default UI language as a language id (LCID). The first language of LANGUAGE
// (a colon-separated list, "de:en") that the table knows wins; else the first of LC_ALL,
// LC_MESSAGES and LANG that is set: "de_DE.UTF-8" gives 1031, "ja_JP" 1041, "en_GB" 2057.
// A language the table knows without its country gives its default sublanguage ("de" 1031);
// anything else, "C" and "POSIX" give 1033. Chinese without a region ("zh") is the simplified
// script's 2052.
uint16_t UserUiLanguage();

// A program's choice of language for itself (the scanner panel's --lang): UserUiLanguage answers
// it instead of the environment; nothing goes back to the environment.
void SetUserUiLanguageOverride(std::optional<uint16_t> languageId);
std::optional<uint16_t> UserUiLanguageOverride();

// The same rule for one locale name.
uint16_t LanguageIdFromLocale(std::string_view locale);

// The locale name of a language id, for Qt's own translations and number formats: "de_AT" for
// 3079, the bare language where the table names no country ("de" for 1031);
// "" for an unknown language.
std::string LocaleNameFromLanguageId(uint16_t languageId);

} // namespace platform
