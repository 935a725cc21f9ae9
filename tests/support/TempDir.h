#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

// A fresh folder below the test program's private temporary folder, removed at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// The private folder this test program runs in: TMPDIR, M500_REGISTRY_DIR, XDG_RUNTIME_DIR,
// XDG_CONFIG_HOME and XDG_STATE_HOME all point below it, and the current directory is it.
const std::filesystem::path& ProgramTempRoot();

// Path of a program or library built by the project (relative to the build folder).
std::filesystem::path BuildPath(const std::string& relative);

} // namespace testsupport
