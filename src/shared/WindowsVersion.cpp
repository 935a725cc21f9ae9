/*
 * Both checks read the platform's version query and answer false when that query fails.
 */
#include "shared/WindowsVersion.h"

#include "platform/OsVersion.h"

bool IsWindows2000() {
    platform::OsVersionInfo info;
    return platform::GetOsVersion(info) && info.platformId == platform::kPlatformWin32Nt &&
           info.majorVersion == 5 && info.minorVersion == 0;
}

bool IsNtPlatform() {
    platform::OsVersionInfo info;
    return platform::GetOsVersion(info) && info.platformId == platform::kPlatformWin32Nt;
}
