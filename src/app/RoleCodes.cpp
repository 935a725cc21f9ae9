#include "app/RoleCodes.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "config/IniFile.h"
#include "platform/Profile.h"

namespace {

std::string UpperCase(std::string_view text) {
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper;
}

bool SodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

} // namespace

CRoleCodes CRoleCodes::FromSettingsFile() {
    const platform::Profile file(SettingsFilePath());
    CRoleCodes codes;
    for (const UserRole role : kCodedRoles) {
        const auto value = file.Find(kRoleCodesSection, RoleKey(role));
        if (!value) {
            continue;
        }
        std::istringstream hashes(*value);
        std::string hash;
        while (hashes >> hash) {
            codes.Add(role, hash);
        }
    }
    return codes;
}

void CRoleCodes::Add(UserRole role, std::string hash) {
    // Kept in the order of the roles, whatever the order of adding.
    const auto rank = [](UserRole r) {
        return std::find(std::begin(kCodedRoles), std::end(kCodedRoles), r) -
               std::begin(kCodedRoles);
    };
    const auto at = std::find_if(codes_.begin(), codes_.end(),
                                 [&](const Code& c) { return rank(c.role) > rank(role); });
    codes_.insert(at, Code{role, std::move(hash)});
}

UserRole CRoleCodes::Match(std::string_view candidate) const {
    if (candidate.empty() || !SodiumReady()) {
        return RoleNone;
    }
    const std::string upper = UpperCase(candidate);
    for (const auto& code : codes_) {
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
