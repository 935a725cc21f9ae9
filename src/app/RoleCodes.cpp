/*
 * Keeps Argon2 password hashes per role and checks typed code words against them with libsodium.
 * FromSettingsFile takes each role's settings-file line, or that role's built-in hashes when it
 * has none. Add refuses hashes that cost too much and keeps the list in kCodedRoles order, which
 * Match walks front to back. HashRoleCode and RoleCodeLine make new lines, and WithRoleCodeLine
 * splices one into settings-file text. Hashing and matching both upper-case the word first.
 */
#include "app/RoleCodes.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <sstream>

#include "config/IniFile.h"
#include "config/TraceLog.h"
#include "platform/Profile.h"
#include "platform/Text.h"

namespace {

std::string UpperCase(std::string_view text) {
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper;
}

bool SodiumReady() {
    // sodium_init runs once, on first use. If it fails, Match never matches and HashRoleCode
    // returns empty.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The code words the tool is delivered with, as salted hashes only; a role's line in the
// settings file replaces that role's.
struct BuiltInCode {
    UserRole role;
    std::string_view hash;
};
// clang-format off
constexpr BuiltInCode kBuiltInCodes[] = {
    {RoleService, "$argon2id$v=19$m=65536,t=2,p=1$FThnWEoqA7+j9h+Eb7sOzQ$PnREAbl0wuvIBRhHaaNiXNX5Q2ygBMIdBKaJUTSl+9o"},
    {RoleService, "$argon2id$v=19$m=65536,t=2,p=1$iFgG2MDuUwH/MPuI5njoAA$FVl65g8UlytuixnisNfOM3yCMeHmA6O+T/BghYQPFK4"},
    {RoleService, "$argon2id$v=19$m=65536,t=2,p=1$ghocQqMsQkwrnSwieoQ0mQ$G2S3eC0WqqEAw8VVWJtm3+kmOUnKiyXlriJbNaPsPIE"},
    {RoleFactory, "$argon2id$v=19$m=65536,t=2,p=1$gBHhoD/LXFT0Ejg15SowBw$S8JgtP5O8Tzr3XI2iTT68uDeEEu0bKFV3du7tte3+x4"},
    {RoleChecker, "$argon2id$v=19$m=65536,t=2,p=1$MQVN0MxxiKR3fHeTjCXy7w$iNVAw3w41lRKuHWAlfGBLV1cwOZhac7C1PnteIAT9pk"},
    {RoleSensorMonitor, "$argon2id$v=19$m=65536,t=2,p=1$9R6R1cbxvn2gFxDBJmccNQ$nHf/CRgFg0UYJ8z5oioqCXo7o6GneztQBhoVhetEsto"},
    {RoleAdmin, "$argon2id$v=19$m=65536,t=2,p=1$+qmxmX8I/i3/xqsaBvy40w$PR6yjW9o8jDW1y2k6vl6aR3PolZpZRzY2U2udaH0ZHk"},
};
// clang-format on

} // namespace

std::optional<HashCost> CostOfHash(std::string_view hash) {
    // "$argon2id$v=19$m=65536,t=2,p=1$salt$hash" (or argon2i)
    unsigned version = 0, memory = 0, passes = 0, lanes = 0;
    const std::string text(hash);
    int used = 0;
    // %n does not count toward sscanf's result, so 4 means all four numbers parsed;
    // "m=65536,t=2,p=1" gives 65536 KiB, 2 passes and 1 lane.
    if (std::sscanf(text.c_str(), "$argon2id$v=%u$m=%u,t=%u,p=%u$%n", &version, &memory, &passes,
                    &lanes, &used) != 4 &&
        std::sscanf(text.c_str(), "$argon2i$v=%u$m=%u,t=%u,p=%u$%n", &version, &memory, &passes,
                    &lanes, &used) != 4) {
        return std::nullopt;
    }
    // used stays 0 unless parsing reached the '$' after the lanes, so a text that ends right after
    // "p=1" is refused.
    if (used == 0) {
        return std::nullopt;
    }
    return HashCost{memory, passes, lanes};
}

CRoleCodes CRoleCodes::FromSettingsFile() {
    const platform::Profile file(SettingsFilePath());
    CRoleCodes codes;
    for (const UserRole role : kCodedRoles) {
        const auto value = file.Find(kRoleCodesSection, RoleKey(role));
        // A role without a line keeps all its built-in hashes. A role with a line drops them all,
        // even if every hash on that line is refused.
        if (!value) {
            for (const auto& code : kBuiltInCodes) {
                if (code.role == role) {
                    codes.Add(role, std::string(code.hash));
                }
            }
            continue;
        }
        // Each hash costs up to its limit at every code word tried: a few per role keep a
        // wrong code word to a few seconds.
        std::istringstream hashes(*value);
        std::string hash;
        size_t count = 0;
        // Hashes are split on any whitespace. With a limit of 4, a line of six hashes adds the
        // first four and logs the fifth and sixth.
        while (hashes >> hash) {
            if (++count > kMaxHashesPerRole) {
                TraceLog("Role code for %s: hash %zu refused, at most %zu per role\n",
                         std::string(RoleKey(role)).c_str(), count, kMaxHashesPerRole);
                continue;
            }
            codes.Add(role, hash);
        }
    }
    return codes;
}

bool CRoleCodes::Add(UserRole role, std::string hash) {
    // A hash states its own cost; one from the settings file could ask for gigabytes or
    // endless passes on every start.
    const auto cost = CostOfHash(hash);
    if (cost && (cost->memoryKiB > kMaxHashMemoryKiB || cost->passes > kMaxHashPasses ||
                 cost->lanes > kMaxHashLanes)) {
        TraceLog("Role code for %s refused: its hash asks for %u KiB, %u passes and %u lanes "
                 "(at most %u KiB, %u passes, %u lanes)\n",
                 std::string(RoleKey(role)).c_str(), cost->memoryKiB, cost->passes, cost->lanes,
                 kMaxHashMemoryKiB, kMaxHashPasses, kMaxHashLanes);
        return false;
    }
    // Kept in the order of the roles, whatever the order of adding.
    const auto rank = [](UserRole r) {
        return std::find(std::begin(kCodedRoles), std::end(kCodedRoles), r) -
               std::begin(kCodedRoles);
    };
    // The new hash goes in before the first code of a later role, so hashes of one role keep their
    // adding order. Adding Service to [Service, Checker] places it between them.
    const auto at = std::find_if(codes_.begin(), codes_.end(),
                                 [&](const Code& c) { return rank(c.role) > rank(role); });
    codes_.insert(at, Code{role, std::move(hash)});
    return true;
}

UserRole CRoleCodes::Match(std::string_view candidate) const {
    if (candidate.empty() || !SodiumReady()) {
        return RoleNone;
    }
    const std::string upper = UpperCase(candidate);
    for (const auto& code : codes_) {
        // Texts of STRBYTES characters or more are skipped before verifying. The first hash that
        // verifies wins, so an earlier role takes precedence when one code word fits two roles.
        if (code.hash.size() < crypto_pwhash_STRBYTES &&
            crypto_pwhash_str_verify(code.hash.c_str(), upper.data(), upper.size()) == 0) {
            return code.role;
        }
    }
    return RoleNone;
}

std::string HashRoleCode(std::string_view word, HashStrength strength) {
    if (!SodiumReady()) {
        return {};
    }
    const std::string upper = UpperCase(word);
    const bool minimal = strength == HashStrength::Minimal;
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, upper.data(), upper.size(),
                          minimal ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          minimal ? crypto_pwhash_MEMLIMIT_MIN
                                  : crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        return {};
    }
    return hash;
}

std::string RoleCodeLine(UserRole role, std::string_view word, HashStrength strength) {
    const std::string hash = HashRoleCode(word, strength);
    if (hash.empty() || RoleKey(role).empty()) {
        return {};
    }
    return std::string(RoleKey(role)) + "=" + hash;
}

namespace {

// Trims leading blanks and tabs, and trailing blanks, tabs and a CR, so CRLF lines compare like LF
// ones; all-blank text gives an empty view.
std::string_view Trimmed(std::string_view text) {
    const size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        return {};
    }
    const size_t end = text.find_last_not_of(" \t\r");
    return text.substr(start, end - start + 1);
}

} // namespace

std::string WithRoleCodeLine(std::string_view text, UserRole role, std::string_view line) {
    const std::string_view key = RoleKey(role);
    // Copied lines keep their own ends; the inserted line uses CRLF if the input has any,
    // otherwise LF.
    const std::string lineEnd = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    const std::string added = std::string(line) + lineEnd;
    std::string out;
    bool inSection = false;
    bool sectionSeen = false;
    bool written = false;
    size_t sectionEnd = 0; // in `out`: just after the section's last line that is not blank
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view raw = text.substr(at, end - at); // a CR stays at its end
        at = end + 1;
        const std::string_view trimmed = Trimmed(raw);
        if (!trimmed.empty() && trimmed.front() == '[') {
            // Every section header resets inSection, and only "[Role Codes]" sets it (any case,
            // blanks inside the brackets allowed), so lines of later sections are left alone.
            inSection = trimmed.back() == ']' &&
                        platform::EqualsNoCase(Trimmed(trimmed.substr(1, trimmed.size() - 2)),
                                               kRoleCodesSection);
            sectionSeen = sectionSeen || inSection;
        } else if (inSection && !trimmed.empty() && trimmed.front() != ';') {
            const size_t equals = trimmed.find('=');
            if (equals != std::string_view::npos &&
                platform::EqualsNoCase(Trimmed(trimmed.substr(0, equals)), key)) {
                // The first line of the role becomes the new one; a second would be ignored.
                if (!written) {
                    out += added;
                    written = true;
                    sectionEnd = out.size();
                }
                continue;
            }
        }
        out += raw;
        out += '\n';
        // sectionEnd follows the section's last non-blank line, the header included. An added line
        // therefore lands before any blank lines that separate the section from the next one.
        if (inSection && !trimmed.empty()) {
            sectionEnd = out.size();
        }
    }
    if (written) {
        return out;
    }
    // Example: for "[Role Codes]\nService=a\n\n[X]\n", a Factory line lands right after
    // "Service=a", ahead of the blank line.
    if (sectionSeen) {
        out.insert(sectionEnd, added);
        return out;
    }
    // When the section is missing, a line end is added first, giving a blank line before the new
    // section, unless the text already ends with a blank line.
    if (!out.empty() && out.size() >= 2 * lineEnd.size() &&
        out.compare(out.size() - 2 * lineEnd.size(), 2 * lineEnd.size(), lineEnd + lineEnd) != 0) {
        out += lineEnd;
    }
    return out + "[" + std::string(kRoleCodesSection) + "]" + lineEnd + added;
}
