#pragma once

// The code words that select a role. Only salted password hashes (libsodium's
// crypto_pwhash_str, Argon2id) are kept: the delivered code words' hashes are built in, and a
// role's line in the settings file beside the program replaces that role's:
//
//   [Role Codes]
//   Service=<hash> <hash> ...      one or more hashes per role, separated by blanks
//
// A candidate is compared in upper case, so code words ignore case. `m500ctl role-code ROLE`
// prints the line for a new code word (--write puts it into the settings file). A hash whose
// cost exceeds the limits below is refused (and logged): every start verifies the hashes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/UserRole.h"

inline constexpr std::string_view kRoleCodesSection = "Role Codes";

// How much work a hash costs: Interactive for code words people type, Minimal for tests.
enum class HashStrength { Interactive, Minimal };

// The work a stored hash asks for: memory in KiB, passes, lanes.
struct HashCost {
    unsigned memoryKiB;
    unsigned passes;
    unsigned lanes;
};
inline constexpr unsigned kMaxHashMemoryKiB = 256 * 1024;
inline constexpr unsigned kMaxHashPasses = 8;
inline constexpr unsigned kMaxHashLanes = 4;
// Hashes tried per role line; the rest of the line is refused (and logged).
inline constexpr size_t kMaxHashesPerRole = 4;
// The cost written in an Argon2 hash text; nullopt when it is no such text.
std::optional<HashCost> CostOfHash(std::string_view hash);

class CRoleCodes {
public:
    // The built-in hashes, each role's replaced by its line of the settings file
    // (SettingsFilePath()) when it has one.
    static CRoleCodes FromSettingsFile();

    // False (and a log line) when the hash asks for more work than the limits allow.
    bool Add(UserRole role, std::string hash);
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

// Settings-file text with `line` (see RoleCodeLine) as the only line of its role in the
// [Role Codes] section: the role's lines there are replaced (by one, where the first was), or
// the line is added to the section, or the section to the end. Everything else stays.
std::string WithRoleCodeLine(std::string_view text, UserRole role, std::string_view line);
