/*
 * Finds the user's decimal separator from the environment's numeric locale through newlocale and
 * nl_langinfo_l. It falls back to a per-language answer when a UI language override is set, when
 * the locale cannot be made, or when it gives no separator. That answer keeps the low ten bits of
 * a language id as its primary language and looks it up in kCommaLanguages.
 */
#include "platform/Locale.h"

#include <clocale>
#include <cstdlib>
#include <langinfo.h>
#include <locale.h>
#include <string_view>

#include "platform/UserUiLanguage.h"

namespace platform {

namespace {

// Primary languages whose numbers are written with a decimal comma.
constexpr uint16_t kCommaLanguages[] = {0x03, 0x05, 0x06, 0x07, 0x08, 0x0A, 0x0B, 0x0C, 0x0E, 0x0F,
                                        0x10, 0x13, 0x14, 0x15, 0x16, 0x18, 0x19, 0x1A, 0x1B, 0x1D,
                                        0x1F, 0x21, 0x22, 0x24, 0x25, 0x26, 0x27, 0x2A};

bool CommaLanguage(uint16_t primary) {
    for (const uint16_t language : kCommaLanguages) {
        if (language == primary) {
            return true;
        }
    }
    return false;
}

std::string FromLanguage() {
    if (const auto chosen = UserUiLanguageOverride()) {
        return CommaLanguage(*chosen & 0x3FF) ? "," : ".";
    }
    const char* numeric = nullptr;
    // Checked in this order, the first non-empty one winning; when none is set, a fixed id is
    // used.
    for (const char* name : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            numeric = value;
            break;
        }
    }
    const uint16_t primary = (numeric ? LanguageIdFromLocale(numeric) : 1033) & 0x3FF;
    return CommaLanguage(primary) ? "," : ".";
}

} // namespace

std::string UserDecimalSeparator() {
    if (UserUiLanguageOverride()) {
        return FromLanguage();
    }
    const locale_t user = ::newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
    if (user == static_cast<locale_t>(0)) {
        return FromLanguage();
    }
    // Copied into a string before freelocale, since the returned text belongs to the locale.
    std::string separator = ::nl_langinfo_l(RADIXCHAR, user);
    ::freelocale(user);
    if (separator.empty()) {
        return FromLanguage();
    }
    return separator.substr(0, kDecimalSeparatorLimit);
}

} // namespace platform
