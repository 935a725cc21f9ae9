#pragma once

// The code words that select a role. Only salted password hashes (libsodium's
// crypto_pwhash_str, Argon2id) are kept, in the settings file beside the program:
//
//   [Role Codes]
//   Service=<hash> <hash> ...      one or more hashes per role, separated by blanks
//
// A candidate is compared in upper case, so code words ignore case. `m500ctl role-code ROLE`
// prints the line for a new code word.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/UserRole.h"

inline constexpr std::string_view kRoleCodesSection = "Role Codes";

// How much work a hash costs: Interactive for code words people type, Minimal for tests.
enum class HashStrength { Interactive, Minimal };

class CRoleCodes {
public:
    // The hashes of the settings file (SettingsFilePath()).
    static CRoleCodes FromSettingsFile();

    void Add(UserRole role, std::string hash);
    bool IsEmpty() const { return codes_.empty(); }

    // The role of the first hash the candidate (upper-cased) matches, in the order of
    // kCodedRoles; RoleNone when none does.
    UserRole Match(std::string_view candidate) const;

private:
    struct Code {
        UserRole role;
        std::string hash;
    };
    std::vector<Code> codes_;
};

// The hash of a code word (upper-cased first); empty when the library fails (out of memory).
std::string HashRoleCode(std::string_view word, HashStrength strength = HashStrength::Interactive);

// The settings-file line for a role and a new code word: "Service=<hash>".
std::string RoleCodeLine(UserRole role, std::string_view word,
                         HashStrength strength = HashStrength::Interactive);
