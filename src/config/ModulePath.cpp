/*
 * Thin wrappers over platform::ProgramPath and platform::FileVersionValue.
 */
#include "config/ModulePath.h"

#include "platform/ProgramPath.h"
#include "platform/VersionInfo.h"

std::string GetModulePath() {
    return platform::ProgramPath().string();
}

std::string GetModuleFolder() {
    const std::string path = GetModulePath();
    // Only '/' is treated as a separator: "/opt/m/tool" gives "/opt/m", and "/tool" gives "".
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string GetFileVersionString(const std::string& path) {
    return platform::FileVersionValue(path, "FileVersion");
}

std::string GetLegalCopyrightString(const std::string& path) {
    return platform::FileVersionValue(path, "LegalCopyright");
}
