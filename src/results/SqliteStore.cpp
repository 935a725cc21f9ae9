/*
 * Keeps the unit history in one SQLite file. Statement wraps one prepared statement, and
 * Transaction wraps one BEGIN IMMEDIATE that is rolled back when it leaves scope uncommitted.
 * Every write method runs inside a Transaction, so a run, its steps, its values and its written
 * records land together. The constructor opens the file and brings the schema up to kSchemaVersion
 * through kMigrations, and user_version records how far it has gone. Besides runs, the file keeps
 * a line station's local side: an outbox of run ids, claimed serial numbers with their own outbox,
 * and conflicts found later.
 */
#include "results/SqliteStore.h"

#include <filesystem>
#include <sqlite3.h>

#include "results/RunText.h"

namespace results {

namespace {

// Each entry takes the schema one version further; never change one that has shipped.
const char* const kMigrations[] = {
    // 1: runs with their steps, values and written records.
    "CREATE TABLE runs(id TEXT PRIMARY KEY, serial TEXT NOT NULL, model TEXT NOT NULL,"
    " firmware TEXT NOT NULL, station TEXT NOT NULL, role TEXT NOT NULL, job TEXT NOT NULL,"
    " start_ms INTEGER NOT NULL, end_ms INTEGER NOT NULL, result TEXT NOT NULL);"
    "CREATE INDEX runs_by_serial ON runs(serial, start_ms);"
    "CREATE INDEX runs_by_start ON runs(start_ms);"
    "CREATE TABLE steps(run_id TEXT NOT NULL, idx INTEGER NOT NULL, name TEXT NOT NULL,"
    " result TEXT NOT NULL, PRIMARY KEY(run_id, idx)) WITHOUT ROWID;"
    "CREATE TABLE measured(run_id TEXT NOT NULL, step INTEGER NOT NULL, idx INTEGER NOT NULL,"
    " name TEXT NOT NULL, number REAL NOT NULL, unit TEXT NOT NULL, text TEXT NOT NULL,"
    " series TEXT NOT NULL, PRIMARY KEY(run_id, step, idx)) WITHOUT ROWID;"
    "CREATE TABLE written(run_id TEXT NOT NULL, step INTEGER NOT NULL, idx INTEGER NOT NULL,"
    " name TEXT NOT NULL, before TEXT NOT NULL, after TEXT NOT NULL,"
    " PRIMARY KEY(run_id, step, idx)) WITHOUT ROWID;",
    // 2: serial numbers given on the line, and the outbox of a line station.
    "CREATE TABLE serials(serial TEXT PRIMARY KEY, station TEXT NOT NULL, at_ms INTEGER NOT NULL,"
    " run_id TEXT NOT NULL);"
    "CREATE TABLE outbox(run_id TEXT PRIMARY KEY);",
    // 3: serial numbers given while the server was away, until it has them; those it had
    // given to another unit first.
    "CREATE TABLE serial_outbox(serial TEXT PRIMARY KEY, unit_serial TEXT NOT NULL);"
    "CREATE TABLE serial_conflicts(serial TEXT PRIMARY KEY, station TEXT NOT NULL,"
    " at_ms INTEGER NOT NULL, owner_station TEXT NOT NULL, owner_at_ms INTEGER NOT NULL);",
};
// The migration count is the schema version, so adding an entry without raising kSchemaVersion
// fails the build.
static_assert(std::size(kMigrations) == SqliteStore::kSchemaVersion);

class Statement {
public:
    Statement(sqlite3* db, const char* sql) : db_(db) {
        // Preparation errors throw with SQLite's message, so a bad SQL string fails at
        // construction.
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
            throw StoreError(sqlite3_errmsg(db));
        }
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& Bind(int i, const std::string& text) {
        // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary such as SeriesText's result
        // may be bound.
        sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& Bind(int i, int64_t value) {
        sqlite3_bind_int64(stmt_, i, value);
        return *this;
    }
    Statement& Bind(int i, double value) {
        sqlite3_bind_double(stmt_, i, value);
        return *this;
    }
    // True while a row is there.
    bool Step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) {
            return true;
        }
        // SQLITE_DONE ends the rows; every other code throws.
        if (rc != SQLITE_DONE) {
            throw StoreError(sqlite3_errmsg(db_));
        }
        return false;
    }
    // Runs the statement to its first row or its end, then resets it and clears the bindings. The
    // same prepared statement can then be bound and run again in a loop, as Insert does.
    void Run() {
        Step();
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    std::string Text(int column) const {
        const auto* text = sqlite3_column_text(stmt_, column);
        // The length comes from column_bytes, so embedded NUL bytes survive; SQL NULL reads as
        // empty.
        return text ? std::string(reinterpret_cast<const char*>(text),
                                  static_cast<size_t>(sqlite3_column_bytes(stmt_, column)))
                    : std::string();
    }
    int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
    double Real(int column) const { return sqlite3_column_double(stmt_, column); }

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// A write transaction, rolled back unless committed. IMMEDIATE: the write lock is taken at
// once, so two programs never both read and then fail to write.
class Transaction {
public:
    explicit Transaction(sqlite3* db) : db_(db) { Exec("BEGIN IMMEDIATE"); }
    // A transaction destroyed uncommitted, including during an exception, is rolled back and the
    // rollback's error is ignored.
    ~Transaction() {
        if (!done_) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
    void Commit() {
        Exec("COMMIT");
        // done_ is set only after COMMIT succeeds; a failed COMMIT throws and the destructor rolls
        // back.
        done_ = true;
    }

private:
    void Exec(const char* sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string text = error ? error : "unknown error";
            sqlite3_free(error);
            throw StoreError(text);
        }
    }
    sqlite3* db_;
    bool done_ = false;
};

// Column positions follow the order of kRunColumns; both must change together.
Run ReadRun(const Statement& s) {
    Run run;
    run.id = s.Text(0);
    run.serial = s.Text(1);
    run.model = s.Text(2);
    run.firmware = s.Text(3);
    run.station = s.Text(4);
    run.role = s.Text(5);
    run.job = s.Text(6);
    run.startMs = s.Int(7);
    run.endMs = s.Int(8);
    run.result = s.Text(9);
    return run;
}

constexpr const char* kRunColumns =
    "SELECT id, serial, model, firmware, station, role, job, start_ms, end_ms, result FROM runs";

} // namespace

SqliteStore::SqliteStore(const std::string& path) : path_(path) {
    std::error_code ec;
    const auto folder = std::filesystem::path(path).parent_path();
    // A failure to create the folder is ignored here and shows up as an open error below.
    if (!folder.empty()) {
        std::filesystem::create_directories(folder, ec);
    }
    // NOFOLLOW refuses to open the file through a symbolic link.
    if (sqlite3_open_v2(path.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                        nullptr) != SQLITE_OK) {
        const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw StoreError(path + ": " + why);
    }
    try {
        // Another program writing the same file holds the lock for one run at most.
        sqlite3_busy_timeout(db_, 10000);
        // WAL lets readers go on while a writer holds the lock. synchronous=FULL syncs at every
        // commit, so a committed run is on disk.
        Exec("PRAGMA journal_mode=WAL");
        Exec("PRAGMA synchronous=FULL");
        Exec("PRAGMA foreign_keys=OFF");
        Migrate(kSchemaVersion);
    } catch (const StoreError& e) {
        sqlite3_close(db_);
        db_ = nullptr;
        throw StoreError(path + ": " + e.what());
    }
}

SqliteStore::~SqliteStore() {
    sqlite3_close(db_);
}

void SqliteStore::Exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        // Uses sqlite3_exec's own message when it gave one, else the connection's.
        const std::string text = error ? error : sqlite3_errmsg(db_);
        sqlite3_free(error);
        throw StoreError(text);
    }
}

int SqliteStore::SchemaVersion() {
    Statement s(db_, "PRAGMA user_version");
    s.Step();
    return static_cast<int>(s.Int(0));
}

// The version is read inside an IMMEDIATE transaction, so two programs opening the same file
// cannot both apply the same migration. All steps and the new user_version commit together or not
// at all.
void SqliteStore::Migrate(int upTo) {
    Transaction transaction(db_);
    const int version = SchemaVersion();
    // A file at a higher version than kSchemaVersion is refused, whatever upTo asks for.
    if (version > kSchemaVersion) {
        throw StoreError("written by a newer version of this program (schema " +
                         std::to_string(version) + ")");
    }
    // When the schema is already current, the transaction ends uncommitted, which changes nothing
    // because nothing was written.
    if (version >= upTo) {
        return;
    }
    // Entry v takes the schema from version v to v+1: a file at version 1 opened with upTo 3 runs
    // entries 1 and 2.
    for (int v = version; v < upTo; ++v) {
        Exec(kMigrations[v]);
    }
    Exec(("PRAGMA user_version=" + std::to_string(upTo)).c_str());
    transaction.Commit();
}

// Builds a file at an older schema by running the first `version` migrations in one exec, without
// migrating further. Its errors name only the path.
void SqliteStore::CreateAtVersion(const std::string& path, int version) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        throw StoreError(path);
    }
    std::string sql;
    for (int v = 0; v < version; ++v) {
        sql += kMigrations[v];
    }
    sql += "PRAGMA user_version=" + std::to_string(version);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    sqlite3_free(error);
    sqlite3_close(db);
    if (rc != SQLITE_OK) {
        throw StoreError(path);
    }
}

void SqliteStore::Insert(const Run& run) {
    Statement s(db_, "INSERT OR IGNORE INTO runs VALUES(?,?,?,?,?,?,?,?,?,?)");
    s.Bind(1, run.id).Bind(2, run.serial).Bind(3, run.model).Bind(4, run.firmware);
    s.Bind(5, run.station).Bind(6, run.role).Bind(7, run.job).Bind(8, run.startMs);
    s.Bind(9, run.endMs).Bind(10, run.result);
    s.Run();
    // No changed row means the id was already stored. Its steps are then skipped, so sending a run
    // twice never duplicates them.
    if (sqlite3_changes(db_) == 0) {
        return; // already there
    }
    // Each of these is prepared once and reused for every row through Run.
    Statement step(db_, "INSERT INTO steps VALUES(?,?,?,?)");
    Statement value(db_, "INSERT INTO measured VALUES(?,?,?,?,?,?,?,?)");
    Statement written(db_, "INSERT INTO written VALUES(?,?,?,?,?,?)");
    for (size_t i = 0; i < run.steps.size(); ++i) {
        const Step& st = run.steps[i];
        // Steps are keyed by their position in the run, and values and written records by the
        // step's position and their own. LoadSteps uses these keys to rebuild the order.
        const auto si = static_cast<int64_t>(i);
        step.Bind(1, run.id).Bind(2, si).Bind(3, st.name).Bind(4, st.result);
        step.Run();
        for (size_t j = 0; j < st.values.size(); ++j) {
            const Value& v = st.values[j];
            value.Bind(1, run.id).Bind(2, si).Bind(3, static_cast<int64_t>(j)).Bind(4, v.name);
            value.Bind(5, v.number).Bind(6, v.unit).Bind(7, v.text).Bind(8, SeriesText(v.series));
            value.Run();
        }
        for (size_t j = 0; j < st.written.size(); ++j) {
            const Written& w = st.written[j];
            written.Bind(1, run.id).Bind(2, si).Bind(3, static_cast<int64_t>(j)).Bind(4, w.name);
            written.Bind(5, w.before).Bind(6, w.after);
            written.Run();
        }
    }
}

void SqliteStore::Record(const Run& run) {
    Transaction transaction(db_);
    Insert(run);
    transaction.Commit();
}

// Stores every run in one transaction, so one failing leaves none of them stored.
void SqliteStore::RecordAll(std::span<const Run> runs) {
    Transaction transaction(db_);
    for (const Run& run : runs) {
        Insert(run);
    }
    transaction.Commit();
}

// The run and its outbox entry commit together, so a queued id always has its run. A run that was
// already stored still gets its outbox entry.
void SqliteStore::RecordQueued(const Run& run) {
    Transaction transaction(db_);
    Insert(run);
    Statement s(db_, "INSERT OR IGNORE INTO outbox VALUES(?)");
    s.Bind(1, run.id).Run();
    transaction.Commit();
}

std::vector<std::string> SqliteStore::Outbox() {
    // The join drops outbox ids that have no run row; the order is start time, then id for equal
    // times.
    Statement s(db_, "SELECT o.run_id FROM outbox o JOIN runs r ON r.id = o.run_id"
                     " ORDER BY r.start_ms, r.id");
    std::vector<std::string> ids;
    while (s.Step()) {
        ids.push_back(s.Text(0));
    }
    return ids;
}

// Deleting an id that is not in the outbox does nothing.
void SqliteStore::Sent(const std::string& id) {
    Statement s(db_, "DELETE FROM outbox WHERE run_id = ?");
    s.Bind(1, id).Run();
}

void SqliteStore::KeepSerial(const SerialOwner& owner) {
    // OR IGNORE keeps the first owner of a serial number, and a later owner is dropped without
    // error.
    Statement s(db_, "INSERT OR IGNORE INTO serials VALUES(?,?,?,?)");
    s.Bind(1, owner.serial).Bind(2, owner.station).Bind(3, owner.atMs).Bind(4, owner.runId).Run();
}

std::optional<Run> SqliteStore::Get(const std::string& id) {
    const std::string sql = std::string(kRunColumns) + " WHERE id = ?";
    Statement s(db_, sql.c_str());
    s.Bind(1, id);
    if (!s.Step()) {
        return std::nullopt;
    }
    Run run = ReadRun(s);
    // Get always loads the steps, unlike List.
    LoadSteps(run);
    return run;
}

void SqliteStore::LoadSteps(Run& run) {
    Statement steps(db_, "SELECT name, result FROM steps WHERE run_id = ? ORDER BY idx");
    steps.Bind(1, run.id);
    while (steps.Step()) {
        run.steps.push_back(Step{steps.Text(0), steps.Text(1), {}, {}});
    }
    Statement values(db_, "SELECT step, name, number, unit, text, series FROM measured"
                          " WHERE run_id = ? ORDER BY step, idx");
    values.Bind(1, run.id);
    while (values.Step()) {
        const auto step = static_cast<size_t>(values.Int(0));
        // Rows whose step index has no step row are dropped.
        if (step < run.steps.size()) {
            run.steps[step].values.push_back(Value{values.Text(1), values.Real(2), values.Text(3),
                                                   values.Text(4), ParseSeries(values.Text(5))});
        }
    }
    Statement written(db_, "SELECT step, name, before, after FROM written"
                           " WHERE run_id = ? ORDER BY step, idx");
    written.Bind(1, run.id);
    while (written.Step()) {
        const auto step = static_cast<size_t>(written.Int(0));
        if (step < run.steps.size()) {
            run.steps[step].written.push_back(
                Written{written.Text(1), written.Text(2), written.Text(3)});
        }
    }
}

std::vector<Run> SqliteStore::List(const Filter& filter) {
    // "WHERE 1" lets each condition be appended with AND. The parameters are numbered ?1 to ?3, so
    // each keeps its index whichever clauses are present: a station filter alone still binds at 3.
    std::string sql = std::string(kRunColumns) + " WHERE 1";
    if (filter.serial) {
        sql += " AND serial = ?1";
    }
    if (filter.sinceMs) {
        sql += " AND start_ms >= ?2";
    }
    if (filter.station) {
        sql += " AND station = ?3";
    }
    if (filter.failedOnly) {
        // Any result other than "pass" counts as failed.
        sql += " AND result <> 'pass'";
    }
    // With a serial filter every row has the same serial, so both orders put the newest start
    // first; id breaks ties in start time.
    sql += filter.serial ? " ORDER BY serial DESC, start_ms DESC, id DESC"
                         : " ORDER BY start_ms DESC, id DESC";
    Statement s(db_, sql.c_str());
    if (filter.serial) {
        s.Bind(1, *filter.serial);
    }
    if (filter.sinceMs) {
        s.Bind(2, *filter.sinceMs);
    }
    if (filter.station) {
        s.Bind(3, *filter.station);
    }
    std::vector<Run> runs;
    while (s.Step()) {
        runs.push_back(ReadRun(s));
    }
    if (filter.withSteps) {
        // Steps are loaded by three further queries per run.
        for (Run& run : runs) {
            LoadSteps(run);
        }
    }
    return runs;
}

std::optional<SerialOwner> SqliteStore::ClaimSerial(const std::string& serial,
                                                    const std::string& unitSerial,
                                                    const std::string& station) {
    return Claim(serial, unitSerial, station, false);
}

std::optional<SerialOwner> SqliteStore::ClaimSerialQueued(const std::string& serial,
                                                          const std::string& unitSerial,
                                                          const std::string& station) {
    return Claim(serial, unitSerial, station, true);
}

std::optional<SerialOwner> SqliteStore::Claim(const std::string& serial,
                                              const std::string& unitSerial,
                                              const std::string& station, bool queue) {
    Transaction transaction(db_);
    Statement s(db_, "SELECT station, at_ms, run_id FROM serials WHERE serial = ?");
    s.Bind(1, serial);
    // A held serial returns nothing to the unit that already carries it and returns the owner to
    // any other unit. For example, once "X" is kept, a claim with unitSerial "X" gives nothing,
    // while one with unitSerial "Y" gives the owner of "X". Both paths return before Commit, but
    // nothing was written, so the rollback changes nothing.
    if (s.Step()) {
        SerialOwner owner{serial, s.Text(0), s.Int(1), s.Text(2)};
        if (unitSerial == serial) {
            return std::nullopt; // the unit that has it, run again
        }
        return owner;
    }
    // The new owner gets the time of the claim and no run id yet. A queued claim also enters
    // serial_outbox in the same transaction, replacing any earlier entry for that serial.
    KeepSerial(SerialOwner{serial, station, NowMs(), {}});
    if (queue) {
        Statement q(db_, "INSERT OR REPLACE INTO serial_outbox VALUES(?,?)");
        q.Bind(1, serial).Bind(2, unitSerial).Run();
    }
    transaction.Commit();
    return std::nullopt;
}

std::vector<SqliteStore::QueuedClaim> SqliteStore::ClaimOutbox() {
    // Station and time come from serials, where the claim was kept; the order is claim time, then
    // serial.
    Statement s(db_, "SELECT o.serial, s.station, s.at_ms, o.unit_serial FROM serial_outbox o"
                     " JOIN serials s ON s.serial = o.serial ORDER BY s.at_ms, o.serial");
    std::vector<QueuedClaim> claims;
    while (s.Step()) {
        claims.push_back({SerialOwner{s.Text(0), s.Text(1), s.Int(2), {}}, s.Text(3)});
    }
    return claims;
}

void SqliteStore::ClaimSent(const std::string& serial) {
    Statement s(db_, "DELETE FROM serial_outbox WHERE serial = ?");
    s.Bind(1, serial).Run();
}

// The conflict is kept and the claim leaves serial_outbox in one transaction, so the claim is
// neither sent again nor lost. A second conflict for the same serial replaces the first.
void SqliteStore::KeepConflict(const SerialConflict& conflict) {
    Transaction transaction(db_);
    Statement s(db_, "INSERT OR REPLACE INTO serial_conflicts VALUES(?,?,?,?,?)");
    s.Bind(1, conflict.claimed.serial).Bind(2, conflict.claimed.station);
    s.Bind(3, conflict.claimed.atMs).Bind(4, conflict.owner.station).Bind(5, conflict.owner.atMs);
    s.Run();
    ClaimSent(conflict.claimed.serial);
    transaction.Commit();
}

std::vector<SerialConflict> SqliteStore::Conflicts() {
    Statement s(db_, "SELECT serial, station, at_ms, owner_station, owner_at_ms"
                     " FROM serial_conflicts ORDER BY at_ms, serial");
    std::vector<SerialConflict> conflicts;
    while (s.Step()) {
        // Both sides carry the claimed serial; run ids are not kept and read as empty.
        conflicts.push_back({SerialOwner{s.Text(0), s.Text(1), s.Int(2), {}},
                             SerialOwner{s.Text(0), s.Text(3), s.Int(4), {}}});
    }
    return conflicts;
}

} // namespace results
