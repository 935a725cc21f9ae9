/*
 * Keeps runs and serial claims in a PostgreSQL database through libpq. The constructor connects
 * and brings the schema up to kSchemaVersion inside one locked transaction. Record writes a run
 * with its steps, values and written records in one transaction, and List reads runs back by a
 * filter. ClaimSerialAt lets the first inserter of a serial own it. Statements go through Exec,
 * which throws StoreError on failure; results are held in Result, which frees them when it goes
 * out of scope.
 */
#include "results/PgStore.h"

#include <libpq-fe.h>
#include <regex>

#include "results/RunText.h"

namespace results {

namespace {

// Entry v turns schema version v into v + 1, so new entries go at the end. An entry may hold
// several statements, which PQexec runs as one string.
const char* const kMigrations[] = {
    "CREATE TABLE runs(id TEXT PRIMARY KEY, serial TEXT NOT NULL, model TEXT NOT NULL,"
    " firmware TEXT NOT NULL, station TEXT NOT NULL, role TEXT NOT NULL, job TEXT NOT NULL,"
    " start_ms BIGINT NOT NULL, end_ms BIGINT NOT NULL, result TEXT NOT NULL);"
    "CREATE INDEX runs_by_serial ON runs(serial, start_ms);"
    "CREATE INDEX runs_by_start ON runs(start_ms);"
    "CREATE TABLE steps(run_id TEXT NOT NULL, idx INTEGER NOT NULL, name TEXT NOT NULL,"
    " result TEXT NOT NULL, PRIMARY KEY(run_id, idx));"
    "CREATE TABLE measured(run_id TEXT NOT NULL, step INTEGER NOT NULL, idx INTEGER NOT NULL,"
    " name TEXT NOT NULL, number DOUBLE PRECISION NOT NULL, unit TEXT NOT NULL,"
    " text TEXT NOT NULL, series TEXT NOT NULL, PRIMARY KEY(run_id, step, idx));"
    "CREATE TABLE written(run_id TEXT NOT NULL, step INTEGER NOT NULL, idx INTEGER NOT NULL,"
    " name TEXT NOT NULL, before TEXT NOT NULL, after TEXT NOT NULL,"
    " PRIMARY KEY(run_id, step, idx));",
    "CREATE TABLE serials(serial TEXT PRIMARY KEY, station TEXT NOT NULL, at_ms BIGINT NOT NULL,"
    " run_id TEXT NOT NULL);",
};
static_assert(std::size(kMigrations) == PgStore::kSchemaVersion);

// A result, cleared when it goes.
class Result {
public:
    explicit Result(PGresult* result) : result_(result) {}
    ~Result() { PQclear(result_); }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    int Rows() const { return PQntuples(result_); }
    // libpq returns an SQL NULL as an empty string. Int and Real throw std::invalid_argument,
    // through stoll and stod, when the text is not a number.
    std::string Text(int row, int column) const { return PQgetvalue(result_, row, column); }
    int64_t Int(int row, int column) const { return std::stoll(Text(row, column)); }
    double Real(int row, int column) const { return std::stod(Text(row, column)); }
    // Compares the affected-row count with "0". After INSERT ... ON CONFLICT DO NOTHING, this
    // tells whether a row was actually added.
    bool Changed() const { return std::string(PQcmdTuples(result_)) != "0"; }

private:
    PGresult* result_;
};

std::string Number(int64_t value) {
    return std::to_string(value);
}
std::string Number(double value) {
    char text[32];
    // Seventeen significant digits let a double be read back as exactly the same value.
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// Runs a statement with text parameters; throws StoreError unless it succeeded.
Result Exec(pg_conn* conn, const char* sql, std::initializer_list<std::string> params = {}) {
    std::vector<const char*> values;
    for (const auto& p : params) {
        values.push_back(p.c_str());
    }
    // PQexec is used when there are no parameters because it accepts several statements in one
    // string, as the migrations need. PQexecParams runs only one statement.
    PGresult* result = params.size() == 0
                           ? PQexec(conn, sql)
                           : PQexecParams(conn, sql, static_cast<int>(values.size()), nullptr,
                                          values.data(), nullptr, nullptr, 0);
    const auto status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        std::string why = PQresultErrorMessage(result);
        // When the result carries no message of its own, the connection's message is used instead.
        if (why.empty()) {
            why = PQerrorMessage(conn);
        }
        PQclear(result);
        while (!why.empty() && why.back() == '\n') {
            why.pop_back();
        }
        throw StoreError(why);
    }
    return Result(result);
}

// A transaction, rolled back unless committed.
class Transaction {
public:
    explicit Transaction(pg_conn* conn) : conn_(conn) { Exec(conn_, "BEGIN"); }
    // An exception between BEGIN and Commit rolls the work back here. A broken connection skips
    // the ROLLBACK, because it could not be sent anyway.
    ~Transaction() {
        if (!done_ && PQstatus(conn_) == CONNECTION_OK) {
            PQclear(PQexec(conn_, "ROLLBACK"));
        }
    }
    void Commit() {
        Exec(conn_, "COMMIT");
        // Set only after COMMIT succeeded, so a failed COMMIT is still followed by a ROLLBACK in
        // the destructor.
        done_ = true;
    }

private:
    pg_conn* conn_;
    bool done_ = false;
};

// The column order follows the SELECT in List.
Run ReadRun(const Result& r, int row) {
    Run run;
    run.id = r.Text(row, 0);
    run.serial = r.Text(row, 1);
    run.model = r.Text(row, 2);
    run.firmware = r.Text(row, 3);
    run.station = r.Text(row, 4);
    run.role = r.Text(row, 5);
    run.job = r.Text(row, 6);
    run.startMs = r.Int(row, 7);
    run.endMs = r.Int(row, 8);
    run.result = r.Text(row, 9);
    return run;
}

} // namespace

std::string HidePassword(const std::string& url) {
    static const std::regex password(R"(^(postgres(ql)?://[^:/@]*):[^@/]*@)");
    return std::regex_replace(url, password, "$1:***@");
}

PgStore::PgStore(const std::string& url) : where_(HidePassword(url)) {
    // The URL may set its own time-out; without one a station waits a few seconds at most.
    const char* keys[] = {"connect_timeout", "fallback_application_name", "dbname", nullptr};
    // Because expand_dbname is set, the URL given as dbname is expanded. Being the last key, its
    // own settings override the five-second connect_timeout.
    const char* values[] = {"5", "m500-results", url.c_str(), nullptr};
    conn_ = PQconnectdbParams(keys, values, 1);
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
        std::string why = conn_ ? PQerrorMessage(conn_) : "out of memory";
        while (!why.empty() && why.back() == '\n') {
            why.pop_back();
        }
        PQfinish(conn_);
        conn_ = nullptr;
        throw StoreError(where_ + ": " + why);
    }
    // Hides NOTICE messages, such as those CREATE TABLE IF NOT EXISTS sends when the table already
    // exists. The outcome of this statement is not checked.
    PQclear(PQexec(conn_, "SET client_min_messages = warning"));
    try {
        Migrate();
    } catch (const StoreError& e) {
        PQfinish(conn_);
        conn_ = nullptr;
        // A failed migration closes the connection before throwing. The error is prefixed with the
        // URL without its password.
        throw StoreError(where_ + ": " + e.what());
    }
}

PgStore::~PgStore() {
    PQfinish(conn_);
}

int PgStore::SchemaVersion() {
    // COALESCE makes an empty table read as version 0, so a new database runs every migration.
    const Result r = Exec(conn_, "SELECT COALESCE(MAX(version), 0) FROM schema_version");
    return static_cast<int>(r.Int(0, 0));
}

void PgStore::Migrate() {
    Transaction transaction(conn_);
    // Stations starting together migrate one after the other.
    Exec(conn_, "SELECT pg_advisory_xact_lock(5005001)");
    Exec(conn_, "CREATE TABLE IF NOT EXISTS schema_version(version INTEGER NOT NULL)");
    const int version = SchemaVersion();
    // A database migrated beyond what this build knows is refused rather than used.
    if (version > kSchemaVersion) {
        throw StoreError("written by a newer version of this program (schema " +
                         std::to_string(version) + ")");
    }
    for (int v = version; v < kSchemaVersion; ++v) {
        Exec(conn_, kMigrations[v]);
    }
    if (version < kSchemaVersion) {
        // The table keeps a single row holding the version reached.
        Exec(conn_, "DELETE FROM schema_version");
        Exec(conn_, "INSERT INTO schema_version VALUES($1)", {Number(int64_t{kSchemaVersion})});
    }
    transaction.Commit();
}

void PgStore::Record(const Run& run) {
    Transaction transaction(conn_);
    const Result inserted =
        Exec(conn_,
             "INSERT INTO runs VALUES($1,$2,$3,$4,$5,$6,$7,$8,$9,$10) ON CONFLICT (id) DO NOTHING",
             {run.id, run.serial, run.model, run.firmware, run.station, run.role, run.job,
              Number(run.startMs), Number(run.endMs), run.result});
    // An already stored run is left untouched and its steps are skipped too. The transaction
    // destructor then rolls back the empty transaction.
    if (!inserted.Changed()) {
        return; // sent before: the server has it whole
    }
    for (size_t i = 0; i < run.steps.size(); ++i) {
        const Step& st = run.steps[i];
        // Steps, values and written records are keyed by their position, which LoadSteps uses to
        // rebuild the same order.
        const std::string si = Number(static_cast<int64_t>(i));
        Exec(conn_, "INSERT INTO steps VALUES($1,$2,$3,$4)", {run.id, si, st.name, st.result});
        for (size_t j = 0; j < st.values.size(); ++j) {
            const Value& v = st.values[j];
            Exec(conn_, "INSERT INTO measured VALUES($1,$2,$3,$4,$5,$6,$7,$8)",
                 {run.id, si, Number(static_cast<int64_t>(j)), v.name, Number(v.number), v.unit,
                  v.text, SeriesText(v.series)});
        }
        for (size_t j = 0; j < st.written.size(); ++j) {
            const Written& w = st.written[j];
            Exec(conn_, "INSERT INTO written VALUES($1,$2,$3,$4,$5,$6)",
                 {run.id, si, Number(static_cast<int64_t>(j)), w.name, w.before, w.after});
        }
    }
    transaction.Commit();
}

void PgStore::LoadSteps(Run& run) {
    const Result steps =
        Exec(conn_, "SELECT name, result FROM steps WHERE run_id = $1 ORDER BY idx", {run.id});
    for (int i = 0; i < steps.Rows(); ++i) {
        run.steps.push_back(Step{steps.Text(i, 0), steps.Text(i, 1), {}, {}});
    }
    const Result values = Exec(conn_,
                               "SELECT step, name, number, unit, text, series FROM measured"
                               " WHERE run_id = $1 ORDER BY step, idx",
                               {run.id});
    for (int i = 0; i < values.Rows(); ++i) {
        const auto step = static_cast<size_t>(values.Int(i, 0));
        // Rows that name a step index the run does not have are dropped rather than indexing past
        // the vector.
        if (step < run.steps.size()) {
            run.steps[step].values.push_back(Value{values.Text(i, 1), values.Real(i, 2),
                                                   values.Text(i, 3), values.Text(i, 4),
                                                   ParseSeries(values.Text(i, 5))});
        }
    }
    const Result written = Exec(conn_,
                                "SELECT step, name, before, after FROM written"
                                " WHERE run_id = $1 ORDER BY step, idx",
                                {run.id});
    for (int i = 0; i < written.Rows(); ++i) {
        const auto step = static_cast<size_t>(written.Int(i, 0));
        if (step < run.steps.size()) {
            run.steps[step].written.push_back(
                Written{written.Text(i, 1), written.Text(i, 2), written.Text(i, 3)});
        }
    }
}

std::vector<Run> PgStore::List(const Filter& filter) {
    // Unused parameters are still typed so the server accepts the statement.
    std::string sql = "SELECT id, serial, model, firmware, station, role, job, start_ms, end_ms,"
                      " result FROM runs WHERE ($1::text IS NULL OR serial = $1)"
                      " AND ($2::bigint IS NULL OR start_ms >= $2)"
                      " AND ($3::text IS NULL OR station = $3)";
    if (filter.failedOnly) {
        sql += " AND result <> 'pass'";
    }
    // Newest first, with id breaking ties between runs that start in the same millisecond.
    sql += " ORDER BY start_ms DESC, id DESC";
    // Kept in a variable so the pointer passed below stays valid through PQexecParams. A filter
    // field that is absent is passed as a null pointer, which the server reads as SQL NULL.
    const std::string sinceText = filter.sinceMs ? Number(*filter.sinceMs) : std::string();
    const char* values[] = {filter.serial ? filter.serial->c_str() : nullptr,
                            filter.sinceMs ? sinceText.c_str() : nullptr,
                            filter.station ? filter.station->c_str() : nullptr};
    // PQexecParams is called directly here because Exec takes strings and cannot pass NULL.
    PGresult* raw = PQexecParams(conn_, sql.c_str(), 3, nullptr, values, nullptr, nullptr, 0);
    if (PQresultStatus(raw) != PGRES_TUPLES_OK) {
        const std::string why = PQerrorMessage(conn_);
        PQclear(raw);
        throw StoreError(why);
    }
    const Result r(raw);
    std::vector<Run> runs;
    for (int i = 0; i < r.Rows(); ++i) {
        runs.push_back(ReadRun(r, i));
    }
    // Steps cost three more queries per run, so they are loaded only when the filter asks for
    // them.
    if (filter.withSteps) {
        for (Run& run : runs) {
            LoadSteps(run);
        }
    }
    return runs;
}

std::optional<SerialOwner> PgStore::ClaimSerial(const std::string& serial,
                                                const std::string& unitSerial,
                                                const std::string& station) {
    return ClaimSerialAt(serial, unitSerial, station, NowMs());
}

std::optional<SerialOwner> PgStore::ClaimSerialAt(const std::string& serial,
                                                  const std::string& unitSerial,
                                                  const std::string& station, int64_t atMs) {
    // One statement: two stations claiming at once see one winner.
    const Result claimed = Exec(conn_,
                                "INSERT INTO serials VALUES($1,$2,$3,'') ON CONFLICT (serial)"
                                " DO NOTHING RETURNING serial",
                                {serial, station, Number(atMs)});
    // No owner is reported when the claim succeeded or when the serial is the unit's own. A serial
    // already held by the same station returns that station as owner, which LineStore does not
    // count as a conflict.
    if (claimed.Rows() == 1 || unitSerial == serial) {
        return std::nullopt;
    }
    const Result owner =
        Exec(conn_, "SELECT station, at_ms, run_id FROM serials WHERE serial = $1", {serial});
    if (owner.Rows() == 0) {
        return std::nullopt;
    }
    return SerialOwner{serial, owner.Text(0, 0), owner.Int(0, 1), owner.Text(0, 2)};
}

} // namespace results
