#include "results/ResultStore.h"

#include <cstdlib>
#include <unistd.h>

#include "config/IniFile.h"
#include "results/LineStore.h"
#include "results/SqliteStore.h"

namespace results {

std::string DatabaseSetting(const std::string& commandLine) {
    if (!commandLine.empty()) {
        return commandLine;
    }
    return ReadIniString("Results", "Database", "");
}

std::string StationName() {
    std::string name = ReadIniString("Results", "Station", "");
    if (!name.empty()) {
        return name;
    }
    char host[256] = {};
    // The buffer is zeroed and gethostname gets one byte less, so the name stays terminated even
    // when truncated. A failed call or an empty name falls back to "station".
    if (gethostname(host, sizeof host - 1) == 0 && host[0]) {
        return host;
    }
    return "station";
}

std::string DefaultDatabasePath() {
    const char* data = std::getenv("XDG_DATA_HOME");
    std::string folder;
    // XDG_DATA_HOME counts only when it is an absolute path; without HOME the folder is relative,
    // ./.local/share.
    if (data && *data == '/') {
        folder = data;
    } else {
        const char* home = std::getenv("HOME");
        folder = std::string(home && *home ? home : ".") + "/.local/share";
    }
    return folder + "/kelvo/results.sqlite";
}

std::unique_ptr<ResultStore> OpenStore(const std::string& setting) {
    if (setting.rfind("postgresql://", 0) == 0 || setting.rfind("postgres://", 0) == 0) {
        return std::make_unique<LineStore>(setting, DefaultDatabasePath());
    }
    // "off" is not special here and would name a file; Recorder checks for kNoHistory before
    // calling.
    return std::make_unique<SqliteStore>(setting.empty() ? DefaultDatabasePath() : setting);
}

std::string ConflictText(const SerialConflict& conflict) {
    return "the serial number " + conflict.claimed.serial + " given at " +
           conflict.claimed.station + " on " + TimeText(conflict.claimed.atMs) +
           " UTC while the server was away had been given to another unit at " +
           conflict.owner.station + " on " + TimeText(conflict.owner.atMs) + " UTC";
}

} // namespace results
