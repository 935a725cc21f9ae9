/*
 * Gives each test program one private temporary root and hands out numbered folders below it.
 * InitProgramTempRoot has to run before any TempDir is constructed, because TempDir builds its
 * path from g_root. It also points the temporary, registry, runtime, config, state, data and
 * windows folders and the current directory into the root, so code under test writes nowhere else.
 * RemoveProgramTempRoot deletes the whole tree unless M500_KEEP_TEST_FILES is set.
 */
#include "support/TempDir.h"

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

namespace testsupport {

namespace {
std::filesystem::path g_root;
} // namespace

void InitProgramTempRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "m500test-XXXXXX").string();
    // mkdtemp overwrites the XXXXXX in place, which is why it gets the string's mutable buffer.
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("cannot create the test folder");
    }
    g_root = pattern;
    const auto sub = [](const char* name) {
        auto p = g_root / name;
        std::filesystem::create_directories(p);
        return p.string();
    };
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("TMPDIR", sub("tmp").c_str(), 1);
    setenv("M500_REGISTRY_DIR", sub("registry").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", sub("run").c_str(), 1);
    // A runtime folder must be the owner's alone.
    std::filesystem::permissions(g_root / "run", std::filesystem::perms::owner_all);
    setenv("XDG_CONFIG_HOME", sub("config").c_str(), 1);
    setenv("XDG_STATE_HOME", sub("state").c_str(), 1);
    // The unit history (results.sqlite) of the test, never the user's.
    setenv("XDG_DATA_HOME", sub("data").c_str(), 1);
    // Never the installed files of a package on the test machine.
    setenv("M500_WINDOWS_DIR", sub("windows").c_str(), 1);
    std::filesystem::current_path(sub("cwd"));
}

void RemoveProgramTempRoot() {
    std::error_code ec;
    if (!g_root.empty() && !std::getenv("M500_KEEP_TEST_FILES")) {
        std::filesystem::remove_all(g_root, ec);
    }
}

const std::filesystem::path& ProgramTempRoot() { return g_root; }

std::filesystem::path BuildPath(const std::string& relative) {
    const char* dir = std::getenv("M500_TEST_BINARY_DIR");
    // An unset or empty M500_TEST_BINARY_DIR falls back to the compile-time M500_BINARY_DIR.
    return std::filesystem::path(dir && *dir ? dir : M500_BINARY_DIR) / relative;
}

TempDir::TempDir() {
    // The atomic counter names folders t0, t1, … so each is unique within the process.
    static std::atomic<int> counter{0};
    path_ = g_root / ("t" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    // Errors are put in ec, so a failed removal never throws from the destructor.
    std::filesystem::remove_all(path_, ec);
}

} // namespace testsupport
