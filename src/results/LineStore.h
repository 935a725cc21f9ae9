#pragma once

// A station of a line: every run goes first into the local file's outbox, then to the server;
// while the server is away the runs wait there and are sent, each once, when it is back.

#include <memory>
#include <string>

#include "results/PgStore.h"
#include "results/SqliteStore.h"

namespace results {

class LineStore final : public ResultStore {
public:
    LineStore(std::string url, const std::string& localPath);

    void Record(const Run& run) override;
    // From the server when it answers (the outbox sent first), else this station's own runs.
    std::vector<Run> List(const Filter& filter) override;
    // On the server; while it is away, against the serials this station knows.
    std::optional<SerialOwner> ClaimSerial(const std::string& serial, const std::string& unitSerial,
                                           const std::string& station) override;
    std::string Where() const override;
    std::vector<SerialConflict> TakeConflicts() override;
    std::vector<SerialConflict> Conflicts() override { return local_.Conflicts(); }

    // Sends what waits in the outbox, the serial numbers given meanwhile first: true when it
    // is empty afterwards.
    bool Flush();
    size_t Waiting() { return local_.Outbox().size(); }
    size_t ClaimsWaiting() { return local_.ClaimOutbox().size(); }
    bool Online() const { return server_ != nullptr; }
    // Why the server was last unreachable (empty when it answered).
    const std::string& LastError() const { return lastError_; }

private:
    PgStore* Server();
    bool FlushClaims(PgStore& server);

    std::string url_;
    SqliteStore local_;
    std::unique_ptr<PgStore> server_;
    std::string lastError_;
    std::vector<SerialConflict> newConflicts_;
};

} // namespace results
