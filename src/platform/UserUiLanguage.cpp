/*
 * Maps POSIX locale names to 16-bit language ids and back, and picks the user's UI language. The
 * order is: an override set in the process, else the first known entry of LANGUAGE, else the first
 * nonempty of LC_ALL, LC_MESSAGES and LANG, else 1033. Ids for language-country pairs come from a
 * table. Other ids are 0x400 ORed with the primary language id.
 */
#include "platform/UserUiLanguage.h"

#include <cstdlib>

namespace platform {

namespace {

constexpr uint16_t kEnglishUs = 1033;

struct LocaleId {
    std::string_view name;
    uint16_t id;
};

// Languages by their primary language id; the default sublanguage (1) is added to them.
constexpr LocaleId kLanguages[] = {
    {"ar", 0x01}, {"bg", 0x02}, {"ca", 0x03}, {"zh", 0x04}, {"cs", 0x05}, {"da", 0x06},
    {"de", 0x07}, {"el", 0x08}, {"en", 0x09}, {"es", 0x0A}, {"fi", 0x0B}, {"fr", 0x0C},
    {"he", 0x0D}, {"hu", 0x0E}, {"is", 0x0F}, {"it", 0x10}, {"ja", 0x11}, {"ko", 0x12},
    {"nl", 0x13}, {"nb", 0x14}, {"no", 0x14}, {"pl", 0x15}, {"pt", 0x16}, {"ro", 0x18},
    {"ru", 0x19}, {"hr", 0x1A}, {"sk", 0x1B}, {"sv", 0x1D}, {"th", 0x1E}, {"tr", 0x1F},
    {"id", 0x21}, {"uk", 0x22}, {"sl", 0x24}, {"et", 0x25}, {"lv", 0x26}, {"lt", 0x27},
    {"vi", 0x2A},
};

// Language and country pairs that are not the language's default sublanguage. Chinese without
// a region ("zh") is most often written in simplified characters: 2052.
constexpr LocaleId kCountries[] = {
    {"zh_CN", 2052}, {"zh_SG", 4100}, {"zh_HK", 3076}, {"zh_TW", 1028}, {"de_CH", 2055},
    {"de_AT", 3079}, {"de_LU", 4103}, {"de_LI", 5127}, {"en_GB", 2057}, {"en_AU", 3081},
    {"en_CA", 4105}, {"en_NZ", 5129}, {"en_IE", 6153}, {"en_ZA", 7177}, {"es_ES", 3082},
    {"es_MX", 2058}, {"fr_BE", 2060}, {"fr_CA", 3084}, {"fr_CH", 4108}, {"fr_LU", 5132},
    {"it_CH", 2064}, {"nl_BE", 2067}, {"pt_PT", 2070}, {"sv_FI", 2077}, {"nn_NO", 2068},
    {"zh", 2052},
};

// Strips codeset and modifier, tries the whole name in kCountries, then the part before '_' in
// kLanguages. For example, "de_DE.UTF-8" becomes "de_DE", which is not listed, so it gives "de",
// 0x400|0x07 = 1031. A bare "zh" matches the country table and gives 2052.
std::optional<uint16_t> KnownLanguageId(std::string_view locale) {
    // "ll_CC.codeset@modifier" -> "ll_CC"
    locale = locale.substr(0, locale.find_first_of(".@"));
    for (const auto& entry : kCountries) {
        if (entry.name == locale) {
            return entry.id;
        }
    }
    const std::string_view language = locale.substr(0, locale.find('_'));
    for (const auto& entry : kLanguages) {
        if (entry.name == language) {
            return static_cast<uint16_t>(0x400 | entry.id);
        }
    }
    return std::nullopt;
}

} // namespace

uint16_t LanguageIdFromLocale(std::string_view locale) {
    return KnownLanguageId(locale).value_or(kEnglishUs);
}

// Exact ids from the country table win, so 2052 returns "zh_CN", not "zh". Otherwise the low ten
// bits are matched: 0x2809 gives "en", and 0x414 gives "nb" because it precedes "no". An unmatched
// id returns an empty string.
std::string LocaleNameFromLanguageId(uint16_t languageId) {
    for (const auto& entry : kCountries) {
        if (entry.id == languageId) {
            return std::string(entry.name);
        }
    }
    for (const auto& entry : kLanguages) {
        if (entry.id == (languageId & 0x3FF)) {
            return std::string(entry.name);
        }
    }
    return {};
}

namespace {
// When set, UserUiLanguage returns it without reading the environment.
std::optional<uint16_t> g_override;
} // namespace

void SetUserUiLanguageOverride(std::optional<uint16_t> languageId) {
    g_override = languageId;
}

std::optional<uint16_t> UserUiLanguageOverride() {
    return g_override;
}

uint16_t UserUiLanguage() {
    if (g_override) {
        return *g_override;
    }
    // LANGUAGE lists the languages a user prefers for messages, before the locale's own.
    if (const char* list = std::getenv("LANGUAGE"); list && *list) {
        std::string_view rest = list;
        while (!rest.empty()) {
            const size_t colon = rest.find(':');
            if (const auto id = KnownLanguageId(rest.substr(0, colon))) {
                return *id;
            }
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    // The first nonempty variable decides even when it is unknown: LC_ALL="C" yields 1033 without
    // looking at LANG.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            return LanguageIdFromLocale(value);
        }
    }
    return kEnglishUs;
}

} // namespace platform
