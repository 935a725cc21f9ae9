// The unit history on both back ends: what is stored reads back equal, serial numbers stay
// unique across a line, runs survive a server that goes away, and a store killed while it
// writes keeps whole runs only.

#include <algorithm>
#include <csignal>
#include <random>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "results/LineStore.h"
#include "results/PgCluster.h"
#include "results/PgStore.h"
#include "results/RunTable.h"
#include "results/SqliteStore.h"
#include "support/Shell.h"
#include "support/TempDir.h"

namespace {

using results::Filter;
using UnitRun = results::Run;
using testsupport::MakeRun;
using testsupport::PgCluster;
using testsupport::TempDir;

// A database of the back end under test, and a station opening it.
class Backend {
public:
    explicit Backend(const std::string& kind) : kind_(kind) {
        if (kind == "postgresql") {
            std::string why;
            PgCluster* cluster = PgCluster::Shared(&why);
            if (!cluster) {
                throw std::runtime_error(why);
            }
            url_ = cluster->NewDatabase();
        } else {
            url_ = (dir_ / "line.sqlite").string();
        }
    }
    // A station: on PostgreSQL with its own local file as outbox.
    std::unique_ptr<results::ResultStore> Station(const std::string& name) {
        if (kind_ == "postgresql") {
            return std::make_unique<results::LineStore>(url_, (dir_ / (name + ".sqlite")).string());
        }
        return std::make_unique<results::SqliteStore>(url_);
    }
    const std::string& Url() const { return url_; }

private:
    std::string kind_;
    TempDir dir_;
    std::string url_;
};

class StoreTest : public testing::TestWithParam<std::string> {};

std::vector<UnitRun> NewestFirst(std::vector<UnitRun> runs) {
    std::sort(runs.begin(), runs.end(),
              [](const UnitRun& a, const UnitRun& b) { return a.startMs > b.startMs; });
    return runs;
}

TEST_P(StoreTest, RunsReadBackEqualAndFilterAsAsked) {
    Backend backend(GetParam());
    auto a = backend.Station("a");
    auto b = backend.Station("b");
    std::vector<UnitRun> all;
    for (int i = 0; i < 24; ++i) {
        const std::string serial = "KXM5-00012" + std::to_string(i % 3);
        all.push_back(MakeRun(i, serial, i % 2 ? "line-1" : "bench"));
        (i % 2 ? *a : *b).Record(all.back());
    }
    // Sent again (a station that lost the answer): still once.
    a->Record(all[1]);

    for (const std::string serial : {"KXM5-000120", "KXM5-000121", "KXM5-000122"}) {
        std::vector<UnitRun> expected;
        std::copy_if(all.begin(), all.end(), std::back_inserter(expected),
                     [&](const UnitRun& r) { return r.serial == serial; });
        EXPECT_EQ(b->Show(serial), NewestFirst(expected)) << serial;
    }
    EXPECT_TRUE(b->Show("KXM5-999999").empty());

    struct Case {
        const char* name;
        std::function<void(Filter&)> set;
        std::function<bool(const UnitRun&)> selects;
    };
    const Case cases[] = {
        {"everything", [](Filter&) {}, [](const UnitRun&) { return true; }},
        {"serial", [](Filter& f) { f.serial = "KXM5-000121"; },
         [](const UnitRun& r) { return r.serial == "KXM5-000121"; }},
        {"since", [&](Filter& f) { f.sinceMs = all[10].startMs; },
         [&](const UnitRun& r) { return r.startMs >= all[10].startMs; }},
        {"station", [](Filter& f) { f.station = "bench"; },
         [](const UnitRun& r) { return r.station == "bench"; }},
        {"failed", [](Filter& f) { f.failedOnly = true; },
         [](const UnitRun& r) { return !r.Passed(); }},
        {"station and failed",
         [](Filter& f) {
             f.station = "line-1";
             f.failedOnly = true;
         },
         [](const UnitRun& r) { return r.station == "line-1" && !r.Passed(); }},
    };
    for (const auto& c : cases) {
        std::vector<UnitRun> expected;
        for (UnitRun run : all) {
            if (c.selects(run)) {
                run.steps.clear();
                expected.push_back(run);
            }
        }
        Filter filter;
        c.set(filter);
        EXPECT_EQ(a->List(filter), NewestFirst(expected)) << c.name;
    }
}

TEST_P(StoreTest, ASerialAnotherUnitHasIsRefusedNamingStationAndTime) {
    Backend backend(GetParam());
    auto first = backend.Station("line-1");
    auto second = backend.Station("line-2");
    const int64_t before = results::NowMs();
    EXPECT_FALSE(first->ClaimSerial("CRV00042", "CRV00007", "line-1"));
    const auto refused = second->ClaimSerial("CRV00042", "CRV00011", "line-2");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->station, "line-1");
    EXPECT_GE(refused->atMs, before);
    EXPECT_LE(refused->atMs, results::NowMs());
    // The unit that has it, run again at either station, keeps it.
    EXPECT_FALSE(second->ClaimSerial("CRV00042", "CRV00042", "line-2"));
    EXPECT_FALSE(second->ClaimSerial("CRV00043", "CRV00011", "line-2"));
    EXPECT_TRUE(first->ClaimSerial("CRV00043", "", "line-1"));
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreTest, testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

// The server stops in the middle of the line and comes back: the station keeps what it ran
// meanwhile and sends each run once; a run the server got before the station could note it is
// not stored twice.
TEST(LineStoreTest, ServerAwayMidLineEveryRunArrivesOnce) {
    std::string why;
    PgCluster* cluster = PgCluster::Shared(&why);
    ASSERT_TRUE(cluster) << why;
    const std::string url = cluster->NewDatabase();
    TempDir dir;
    results::LineStore station(url, (dir / "station.sqlite").string());
    std::vector<UnitRun> all;
    int i = 0;
    const auto record = [&] {
        all.push_back(MakeRun(i, "KXM5-" + std::to_string(1000 + i), "line-1"));
        ++i;
        station.Record(all.back());
    };
    for (int k = 0; k < 3; ++k) {
        record();
    }
    EXPECT_EQ(station.Waiting(), 0u);
    cluster->Stop();
    for (int k = 0; k < 4; ++k) {
        record();
    }
    EXPECT_EQ(station.Waiting(), 4u);
    EXPECT_FALSE(station.LastError().empty());
    // While away, the station still answers from what it has.
    EXPECT_EQ(station.List({}).size(), all.size());
    cluster->Start();
    // The server got this run, but the station was killed before it struck it off.
    all.push_back(MakeRun(i++, "KXM5-2000", "line-1"));
    results::PgStore(url).Record(all.back());
    results::SqliteStore((dir / "station.sqlite").string()).RecordQueued(all.back());
    record();
    EXPECT_EQ(station.Waiting(), 0u);
    Filter everything;
    everything.withSteps = true;
    EXPECT_EQ(results::PgStore(url).List(everything), NewestFirst(all));
}

// Serial numbers a station gave while the server was away reach it when it is back, at the
// time they were given; one another station gave first meanwhile is a conflict that names both
// stations, reported once when found and kept in the station's file.
TEST(LineStoreTest, SerialsGivenWhileTheServerWasAwayReachItAndAConflictIsNamed) {
    std::string why;
    PgCluster* cluster = PgCluster::Shared(&why);
    ASSERT_TRUE(cluster) << why;
    const std::string url = cluster->NewDatabase();
    TempDir dir;
    const std::string file = (dir / "line-2.sqlite").string();
    auto station = std::make_unique<results::LineStore>(url, file);
    EXPECT_FALSE(station->ClaimSerial("CRV00100", "", "line-2")); // online, for the record
    cluster->Stop();
    const int64_t away = results::NowMs();
    EXPECT_FALSE(station->ClaimSerial("CRV00101", "KXM5-1", "line-2"));
    EXPECT_FALSE(station->ClaimSerial("CRV00102", "KXM5-2", "line-2"));
    // The station knows what it gave: the same number for another unit is refused offline.
    ASSERT_TRUE(station->ClaimSerial("CRV00101", "KXM5-3", "line-2"));
    EXPECT_EQ(station->ClaimsWaiting(), 2u);
    cluster->Start();
    // Meanwhile line-1 gave CRV00102 to its unit.
    EXPECT_FALSE(results::PgStore(url).ClaimSerial("CRV00102", "KXM5-9", "line-1"));

    // Killed before anything was sent: the next run of the station sends the claims.
    station = std::make_unique<results::LineStore>(url, file);
    station->Record(MakeRun(1, "CRV00101", "line-2"));
    EXPECT_EQ(station->ClaimsWaiting(), 0u);
    EXPECT_EQ(station->Waiting(), 0u);
    const auto found = station->TakeConflicts();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].claimed.serial, "CRV00102");
    EXPECT_EQ(found[0].claimed.station, "line-2");
    EXPECT_GE(found[0].claimed.atMs, away);
    EXPECT_EQ(found[0].owner.station, "line-1");
    EXPECT_GT(found[0].owner.atMs, found[0].claimed.atMs);
    const std::string text = results::ConflictText(found[0]);
    EXPECT_EQ(text.rfind("the serial number CRV00102 given at line-2 on ", 0), 0u) << text;
    EXPECT_NE(text.find(" UTC while the server was away had been given to another unit at "
                        "line-1 on "),
              std::string::npos)
        << text;
    EXPECT_TRUE(station->TakeConflicts().empty());
    station->Flush();
    EXPECT_TRUE(station->TakeConflicts().empty()); // found once
    EXPECT_EQ(results::LineStore(url, file).Conflicts(), found);

    // On the server: the numbers line-2 gave are its own, at the time it gave them; every
    // other station is refused them now.
    results::PgStore server(url);
    const auto other = server.ClaimSerial("CRV00101", "KXM5-7", "line-3");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->station, "line-2");
    EXPECT_GE(other->atMs, away);
    EXPECT_LT(other->atMs, found[0].owner.atMs);
    const auto owner = server.ClaimSerial("CRV00102", "KXM5-7", "line-3");
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->station, "line-1");
}

TEST(SqliteStoreTest, AnOlderFileIsMigratedForwardKeepingItsRuns) {
    TempDir dir;
    const std::string path = (dir / "old.sqlite").string();
    results::SqliteStore::CreateAtVersion(path, 1);
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db,
                               "INSERT INTO runs VALUES('r1','CRV1','KX-M500','V1','bench',"
                               "'service','adjust',5,6,'pass')",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    results::SqliteStore store(path);
    EXPECT_EQ(store.SchemaVersion(), results::SqliteStore::kSchemaVersion);
    ASSERT_EQ(store.Show("CRV1").size(), 1u);
    EXPECT_EQ(store.Show("CRV1")[0].job, "adjust");
    EXPECT_FALSE(store.ClaimSerial("CRV2", "", "bench"));
}

TEST(SqliteStoreTest, AFileOfANewerVersionIsRefused) {
    TempDir dir;
    const std::string path = (dir / "new.sqlite").string();
    results::SqliteStore::CreateAtVersion(path, 2);
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        sqlite3_exec(db, "PRAGMA user_version=9", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    try {
        results::SqliteStore store(path);
        FAIL() << "opened";
    } catch (const results::StoreError& e) {
        EXPECT_NE(std::string(e.what()).find("newer version"), std::string::npos) << e.what();
    }
}

TEST(PgStoreTest, StationsStartingOnOneServerShareOneSchema) {
    std::string why;
    PgCluster* cluster = PgCluster::Shared(&why);
    ASSERT_TRUE(cluster) << why;
    const std::string url = cluster->NewDatabase();
    results::PgStore first(url);
    results::PgStore second(url);
    EXPECT_EQ(second.SchemaVersion(), results::PgStore::kSchemaVersion);
    first.Record(MakeRun(3, "CRV9", "a"));
    EXPECT_EQ(second.Show("CRV9"), std::vector<UnitRun>{MakeRun(3, "CRV9", "a")});
}

// Killed at random points while it writes, 200 times: the file opens each time and holds whole
// runs only, each equal to what was written, and m500ctl lists them.
TEST(SqliteStoreTest, KilledWhileWritingKeepsWholeRunsOnly) {
    TempDir dir;
    const std::string path = (dir / "results.sqlite").string();
    std::mt19937 random(30);
    int next = 0;
    for (int kill = 0; kill < 200; ++kill) {
        const int first = next;
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            try {
                results::SqliteStore store(path);
                const char go = 1;
                (void)!write(ready[1], &go, 1);
                for (int i = first;; ++i) {
                    store.Record(MakeRun(i, "KXM5-" + std::to_string(i % 17), "bench"));
                }
            } catch (...) {
            }
            _exit(3);
        }
        close(ready[1]);
        char go = 0;
        // Killed while it writes: after the store is open.
        EXPECT_EQ(read(ready[0], &go, 1), 1);
        close(ready[0]);
        usleep(std::uniform_int_distribution<useconds_t>(0, 10000)(random));
        ::kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;

        results::SqliteStore store(path);
        Filter everything;
        everything.withSteps = true;
        for (const UnitRun& run : store.List(everything)) {
            const int index = std::stoi(run.id.substr(4));
            ASSERT_EQ(run, MakeRun(index, run.serial, "bench")) << "kill " << kill;
            next = std::max(next, index + 1);
        }
    }
    // Runs were written between the kills (the slowest disk still writes a few).
    EXPECT_GT(next, 0);
    const auto listed = testsupport::Shell(testsupport::BuildPath("bin/m500ctl").string() +
                                               " --json results list --results-db " + path,
                                           false);
    EXPECT_EQ(listed.code, 0) << listed.out;
    EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n') > next, true);
}

} // namespace
