#pragma once

// The unit history's one interface. Each run is stored whole or not at all; reading gives runs
// newest first. Implementations: SqliteStore (the embedded default) and LineStore (a line of
// stations sharing a PostgreSQL server, with a local outbox while it is away).

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "results/Run.h"

namespace results {

class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A serial number a station gave while the server was away, which another station had given
// to another unit first: found when the station's claims reach the server.
struct SerialConflict {
    SerialOwner claimed; // here, while the server was away
    SerialOwner owner;   // on the server, first
    bool operator==(const SerialConflict&) const = default;
};
// "the serial number CRV00077 given at line-2 on ... UTC while the server was away had been
// given to another unit at line-1 on ... UTC"
std::string ConflictText(const SerialConflict& conflict);

class ResultStore {
public:
    virtual ~ResultStore() = default;

    // Stores the run in one transaction; a run with an id already stored is left as it is.
    // Throws StoreError when it cannot be kept at all.
    virtual void Record(const Run& run) = 0;
    // Runs matching the filter, newest first.
    virtual std::vector<Run> List(const Filter& filter) = 0;
    // Every run of one unit with its steps, newest first.
    std::vector<Run> Show(const std::string& serial) {
        Filter filter;
        filter.serial = serial;
        filter.withSteps = true;
        return List(filter);
    }
    // Gives `serial` to a unit at `station`, unless another unit already has it: then the
    // station and time it was given there. `unitSerial` is what the unit holds now: a unit that
    // already carries the serial (a unit run again) keeps it.
    virtual std::optional<SerialOwner> ClaimSerial(const std::string& serial,
                                                   const std::string& unitSerial,
                                                   const std::string& station) = 0;
    // Serial numbers given here while the server was away that another station had given
    // first: those found since the last call (TakeConflicts), and every one kept (Conflicts).
    virtual std::vector<SerialConflict> TakeConflicts() { return {}; }
    virtual std::vector<SerialConflict> Conflicts() { return {}; }
    // Where the runs go, for messages ("results.sqlite", "postgresql://host/db").
    virtual std::string Where() const = 0;
};

// The database setting: `--results-db` when given, else "[Results] Database" of the settings
// file; empty means the local SQLite file.
std::string DatabaseSetting(const std::string& commandLine = {});
// The setting that keeps no history at all.
inline constexpr const char* kNoHistory = "off";
// The station name: "[Results] Station" of the settings file, else the host name.
std::string StationName();
// The local file: $XDG_DATA_HOME/kelvo/results.sqlite (~/.local/share/kelvo/...).
std::string DefaultDatabasePath();

// Opens the store a setting names ("off" is for the writers only): empty or a file path (SQLite),
// or "postgresql://..." / "postgres://..." (the line, with the local file as its outbox). Throws
// StoreError.
std::unique_ptr<ResultStore> OpenStore(const std::string& setting);

} // namespace results
