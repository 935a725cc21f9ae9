#pragma once

// The unit history in one SQLite file: write-ahead log, each run in one transaction, so a kill
// or a power loss leaves whole runs or none. Several programs may share the file.

#include <span>
#include <string>
#include <vector>

#include "results/ResultStore.h"

struct sqlite3;

namespace results {

class SqliteStore final : public ResultStore {
public:
    // Opens or creates the file (and its folder), migrating an older schema forward.
    explicit SqliteStore(const std::string& path);
    ~SqliteStore() override;
    SqliteStore(const SqliteStore&) = delete;
    SqliteStore& operator=(const SqliteStore&) = delete;

    void Record(const Run& run) override;
    std::vector<Run> List(const Filter& filter) override;
    std::optional<SerialOwner> ClaimSerial(const std::string& serial, const std::string& unitSerial,
                                           const std::string& station) override;
    std::string Where() const override { return path_; }

    // Many runs in one transaction (imports, benchmarks).
    void RecordAll(std::span<const Run> runs);
    // The outbox of a line station: runs kept here until the server has them.
    void RecordQueued(const Run& run);
    std::vector<std::string> Outbox();
    std::optional<Run> Get(const std::string& id);
    void Sent(const std::string& id);
    // Records a serial given by the server, so the station knows it while the server is away.
    void KeepSerial(const SerialOwner& owner);
    // A claim while the server is away: as ClaimSerial, and a serial given here is queued for
    // the server in the same transaction.
    std::optional<SerialOwner> ClaimSerialQueued(const std::string& serial,
                                                 const std::string& unitSerial,
                                                 const std::string& station);
    struct QueuedClaim {
        SerialOwner claim;
        std::string unitSerial;
    };
    std::vector<QueuedClaim> ClaimOutbox();
    // The server has the claim: struck off the queue.
    void ClaimSent(const std::string& serial);
    // The server had given it to another unit: kept as a conflict, struck off the queue.
    void KeepConflict(const SerialConflict& conflict);
    std::vector<SerialConflict> Conflicts() override;

    int SchemaVersion();

    // The schema this program writes; a file of a newer one is refused.
    static constexpr int kSchemaVersion = 3;
    // Creates a file at an older schema version (tests of the migration).
    static void CreateAtVersion(const std::string& path, int version);

private:
    void Exec(const char* sql);
    void Migrate(int upTo);
    void Insert(const Run& run);
    void LoadSteps(Run& run);
    std::optional<SerialOwner> Claim(const std::string& serial, const std::string& unitSerial,
                                     const std::string& station, bool queue);

    std::string path_;
    sqlite3* db_ = nullptr;
};

} // namespace results
