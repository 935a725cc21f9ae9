#pragma once

// The unit history of a line of stations on a PostgreSQL server: the same runs as the local
// file, and the serial numbers given on the line, unique across it.

#include <string>

#include "results/ResultStore.h"

struct pg_conn;

namespace results {

class PgStore final : public ResultStore {
public:
    // Connects (at most a few seconds) and migrates the schema forward. Throws StoreError.
    explicit PgStore(const std::string& url);
    ~PgStore() override;
    PgStore(const PgStore&) = delete;
    PgStore& operator=(const PgStore&) = delete;

    void Record(const Run& run) override;
    std::vector<Run> List(const Filter& filter) override;
    std::optional<SerialOwner> ClaimSerial(const std::string& serial, const std::string& unitSerial,
                                           const std::string& station) override;
    std::string Where() const override { return where_; }
    // A claim made at `atMs` (a station's claim while the server was away, sent later).
    std::optional<SerialOwner> ClaimSerialAt(const std::string& serial,
                                             const std::string& unitSerial,
                                             const std::string& station, int64_t atMs);

    int SchemaVersion();
    static constexpr int kSchemaVersion = 2;

private:
    void Migrate();
    void LoadSteps(Run& run);

    std::string where_;
    pg_conn* conn_ = nullptr;
};

// The URL without its password, for messages.
std::string HidePassword(const std::string& url);

} // namespace results
