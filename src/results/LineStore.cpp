/*
 * Makes a station's local SQLite file the first home of every run and serial claim, and forwards
 * them to the Postgres server whenever it is reachable. Record, List and ClaimSerial each call
 * Flush first. Flush reconnects through Server if needed, sends queued claims before queued runs,
 * and drops the connection on any StoreError so the next call starts afresh. Conflicts found while
 * sending old claims are kept in the local file and gathered until TakeConflicts collects them.
 */
#include "results/LineStore.h"

#include <utility>

namespace results {

LineStore::LineStore(std::string url, const std::string& localPath)
    : url_(std::move(url)), local_(localPath) {}

std::string LineStore::Where() const {
    return HidePassword(url_);
}

// Connects lazily, and again after each dropped connection. A failure leaves server_ null with the
// reason in lastError_, and the next call tries once more.
PgStore* LineStore::Server() {
    if (!server_) {
        try {
            server_ = std::make_unique<PgStore>(url_);
            lastError_.clear();
        } catch (const StoreError& e) {
            lastError_ = e.what();
        }
    }
    return server_.get();
}

bool LineStore::FlushClaims(PgStore& server) {
    for (const auto& queued : local_.ClaimOutbox()) {
        const SerialOwner& claim = queued.claim;
        std::optional<SerialOwner> owner;
        try {
            // The claim's original station and time are sent, so the server orders it by when it
            // was given rather than when it arrived.
            owner =
                server.ClaimSerialAt(claim.serial, queued.unitSerial, claim.station, claim.atMs);
        } catch (const StoreError& e) {
            lastError_ = e.what();
            // Stops at the first failure. Claims not yet marked sent stay queued for the next
            // Flush.
            server_.reset();
            return false;
        }
        // Sent again after a kill, the server names this station: no conflict.
        if (owner && owner->station != claim.station) {
            const SerialConflict conflict{claim, *owner};
            local_.KeepConflict(conflict);
            newConflicts_.push_back(conflict);
        } else {
            local_.ClaimSent(claim.serial);
        }
    }
    return true;
}

std::vector<SerialConflict> LineStore::TakeConflicts() {
    return std::exchange(newConflicts_, {});
}

bool LineStore::Flush() {
    if (PgStore* server = Server(); !server || !FlushClaims(*server)) {
        return false;
    }
    for (const std::string& id : local_.Outbox()) {
        PgStore* server = Server();
        if (!server) {
            return false;
        }
        // A run that is no longer in the local file is still marked sent below, so it does not
        // hold up the outbox.
        const auto run = local_.Get(id);
        try {
            if (run) {
                server->Record(*run);
            }
        } catch (const StoreError& e) {
            // The connection is gone (or the server refused): try again with the next run.
            lastError_ = e.what();
            server_.reset();
            return false;
        }
        // A kill right here sends the run again later; the server keeps it once by its id.
        local_.Sent(id);
    }
    return true;
}

void LineStore::Record(const Run& run) {
    // The run is queued locally before sending, so a failed send keeps it for a later Flush.
    local_.RecordQueued(run);
    Flush();
}

std::vector<Run> LineStore::List(const Filter& filter) {
    // The server's answer is used only when the outbox is empty, so that answer includes every run
    // of this station.
    if (Flush()) {
        if (PgStore* server = Server()) {
            try {
                return server->List(filter);
            } catch (const StoreError& e) {
                lastError_ = e.what();
                server_.reset();
            }
        }
    }
    return local_.List(filter);
}

std::optional<SerialOwner> LineStore::ClaimSerial(const std::string& serial,
                                                  const std::string& unitSerial,
                                                  const std::string& station) {
    // What was given while the server was away goes first, so the server decides in order.
    Flush();
    if (PgStore* server = Server()) {
        try {
            auto owner = server->ClaimSerial(serial, unitSerial, station);
            if (!owner) {
                // A serial the server granted is also kept locally, so claims made later while
                // offline can be checked against it.
                local_.KeepSerial(SerialOwner{serial, station, NowMs(), {}});
            }
            return owner;
        } catch (const StoreError& e) {
            lastError_ = e.what();
            server_.reset();
        }
    }
    return local_.ClaimSerialQueued(serial, unitSerial, station);
}

} // namespace results
