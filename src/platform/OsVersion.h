#pragma once

// The version query. On Linux it reports the NT platform family (platform id 2) with version
// 10.0, so code that asks for "NT" takes the modern paths and code that asks for Windows 2000
// (5.0) does not; the kernel release goes into the service-pack text. Tests may set another
// answer, or make the query fail.

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

constexpr uint32_t kPlatformWin32Windows = 1; // the older consumer platform
constexpr uint32_t kPlatformWin32Nt = 2;

struct OsVersionInfo {
    uint32_t majorVersion = 0;
    uint32_t minorVersion = 0;
    uint32_t buildNumber = 0;
    uint32_t platformId = 0;
    std::string csdVersion;
};

// False when the query fails.
bool GetOsVersion(OsVersionInfo& info);

// For tests: the answer to give (nullopt: the query fails); ResetOsVersionAnswer goes back.
void SetOsVersionAnswer(std::optional<OsVersionInfo> answer);
void ResetOsVersionAnswer();

} // namespace platform
