/*
 * Keeps one process-wide translation table behind a mutex, with the UI language id in an atomic
 * that needs no lock. LocTranslate loads lazily: while the table is empty, every call searches the
 * candidate files again.
 */
#include "config/LocText.h"

#include "config/LocFile.h"
#include "config/RegistrySettings.h"
#include "platform/Folders.h"
#include "platform/ProgramPath.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace {

std::atomic<uint32_t> g_uiLanguageId{1033};
std::mutex g_mutex;
CLocText g_locText;

bool LoadLocFileLocked() {
    // Beside the program too, so that translations appear wherever the tool is started from.
    const std::filesystem::path programFolder = platform::ProgramPath().parent_path();
    // Tried in order and the first that loads wins; the "." paths depend on the current directory,
    // and a failed Load leaves the table unchanged.
    const std::filesystem::path candidates[] = {
        std::filesystem::path(".") / (ApplicationName() + ".LOC"),
        std::filesystem::path(".") / "ServiceTool.LOC",
        programFolder / (ApplicationName() + ".LOC"),
        programFolder / "ServiceTool.LOC",
        platform::WindowsFolder() / "Virudev" / "ServiceTool.LOC",
    };
    for (const auto& file : candidates) {
        if (g_locText.Load(file)) {
            return true;
        }
    }
    return false;
}

} // namespace

uint32_t UiLanguageId() {
    return g_uiLanguageId;
}
void SetUiLanguageId(uint32_t languageId) {
    g_uiLanguageId = languageId;
}

bool LoadLocFile() {
    std::lock_guard lock(g_mutex);
    return LoadLocFileLocked();
}

void UnloadLocFile() {
    std::lock_guard lock(g_mutex);
    g_locText.Clear();
}

std::string LocTranslate(std::string_view source) {
    std::lock_guard lock(g_mutex);
    if (g_locText.IsEmpty()) {
        LoadLocFileLocked();
    }
    return g_locText.Translate(source, g_uiLanguageId);
}

DialogFont LocDialogFont(std::string_view source) {
    const std::string font = LocTranslate(source);
    const size_t slash = font.find('/');
    if (slash == std::string::npos) {
        return DialogFont{font, 8};
    }
    // "Arial/10" gives face "Arial" at 10 points; atoi gives 0 when no number follows the slash.
    return DialogFont{font.substr(0, slash), std::atoi(font.c_str() + slash + 1)};
}
