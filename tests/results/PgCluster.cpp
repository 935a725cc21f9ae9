/*
 * Runs one throw-away PostgreSQL server per test program and hands out fresh databases on it.
 * Shared creates the cluster on first use through Init, which picks the server programs, makes a
 * temporary folder, runs initdb and then Start. A test listener calls Stop when the tests end.
 * Every server command goes through AsServerUser, and clients reach the server only through the
 * socket folder.
 */
#include "results/PgCluster.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <pwd.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace testsupport {

namespace {

// Wraps the text in single quotes for sh and turns each quote inside into '\'' (close, escaped
// quote, reopen), so it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

} // namespace

PgCluster* PgCluster::Shared(std::string* why) {
    static std::unique_ptr<PgCluster> cluster;
    static std::string failure;
    static bool started = false;
    // Init runs once per program: after a failure, every later call returns nullptr with the same
    // reason and does not retry.
    if (!cluster) {
        cluster.reset(new PgCluster());
        started = cluster->Init(failure);
        // Stopped when the tests end, before the program removes the folders it lives in.
        struct Stopper : testing::EmptyTestEventListener {
            void OnTestProgramEnd(const testing::UnitTest&) override { cluster->Stop(); }
        };
        testing::UnitTest::GetInstance()->listeners().Append(new Stopper);
    }
    if (why) {
        *why = failure;
    }
    return started ? cluster.get() : nullptr;
}

int PgCluster::AsServerUser(const std::string& command) {
    // Under root the whole command runs as nobody through sh -c. Output and errors are appended to
    // commands.log, and the raw status is returned, so callers only compare it with 0.
    const std::string line = asNobody_ ? "runuser -u nobody -- sh -c " + Quote(command) : command;
    return std::system((line + " >>" + Quote(folder_ + "/commands.log") + " 2>&1").c_str());
}

bool PgCluster::Init(std::string& why) {
    // The first version in this order with an executable initdb wins, so 15 is chosen over 17 when
    // both are installed.
    for (const char* version : {"15", "16", "17", "14", "13"}) {
        const std::string bin = std::string("/usr/lib/postgresql/") + version + "/bin";
        if (access((bin + "/initdb").c_str(), X_OK) == 0) {
            bin_ = bin;
            break;
        }
    }
    if (bin_.empty()) {
        why = "no PostgreSQL server programs in /usr/lib/postgresql (package postgresql)";
        return false;
    }
    // The server refuses to run as root: there it runs as "nobody", in a folder that user owns
    // below one it may pass through.
    asNobody_ = geteuid() == 0;
    std::string pattern = (ProgramTempRoot() / "pg-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so pattern then names the new folder.
    if (!mkdtemp(pattern.data())) {
        why = "cannot make the cluster's folder";
        return false;
    }
    folder_ = pattern;
    socket_ = folder_ + "/socket";
    std::filesystem::create_directories(socket_);
    if (asNobody_) {
        const passwd* nobody = getpwnam("nobody");
        if (!nobody) {
            why = "no user \"nobody\" to run the server as";
            return false;
        }
        // Only passing through the test's own folder; nothing in it is open to that user.
        const auto root = ProgramTempRoot();
        struct stat st {};
        if (stat(root.c_str(), &st) == 0) {
            // Only the others-execute bit is added to the test root. The loop checks each ancestor
            // below / and fails rather than opening one.
            chmod(root.c_str(), (st.st_mode & 07777) | S_IXOTH);
        }
        for (auto dir = root.parent_path(); dir != dir.root_path(); dir = dir.parent_path()) {
            if (stat(dir.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) {
                why = dir.string() + " is closed to the user \"nobody\" the server runs as";
                return false;
            }
        }
        for (const auto& dir : {folder_, socket_}) {
            if (chown(dir.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
                why = "cannot hand the cluster's folder to nobody";
                return false;
            }
        }
    }
    // Trust authentication for user m500 lets psql and the stores connect without a password.
    if (AsServerUser(bin_ + "/initdb -D " + Quote(folder_ + "/data") +
                     " -U m500 -A trust -E UTF8 --no-sync --locale=C.UTF-8") != 0) {
        why = "initdb failed, see " + folder_ + "/commands.log";
        return false;
    }
    Start();
    if (!running_) {
        why = "the server did not start, see " + folder_ + "/server.log";
        return false;
    }
    return true;
}

void PgCluster::Start() {
    // With -w, pg_ctl waits up to 60 seconds for connections to be accepted, so running_ set means
    // the server is ready. An empty listen_addresses leaves only the socket.
    running_ = AsServerUser(bin_ + "/pg_ctl -D " + Quote(folder_ + "/data") + " -l " +
                            Quote(folder_ + "/server.log") + " -w -t 60 -o " +
                            Quote("-k " + socket_ +
                                  " -c listen_addresses= -c fsync=off -c max_connections=40") +
                            " start") == 0;
}

void PgCluster::Stop() {
    // A second Stop, from the listener and then the destructor, does nothing, since running_ is
    // cleared after the first whatever its outcome.
    if (running_) {
        AsServerUser(bin_ + "/pg_ctl -D " + Quote(folder_ + "/data") + " -w -t 60 -m fast stop");
        running_ = false;
    }
}

PgCluster::~PgCluster() {
    Stop();
}

std::string PgCluster::NewDatabase() {
    // The pid and a counter keep names distinct: the third database made by process 4242 is
    // t4242_2.
    const std::string name = "t" + std::to_string(getpid()) + "_" + std::to_string(databases_++);
    const std::string psql = bin_ + "/psql";
    if (AsServerUser(psql + " -h " + Quote(socket_) + " -U m500 -d postgres -q -c " +
                     Quote("CREATE DATABASE " + name)) != 0) {
        throw std::runtime_error("cannot create database " + name);
    }
    // With no host before the slash, the host parameter gives libpq the socket directory.
    return "postgresql://m500@/" + name + "?host=" + socket_;
}

} // namespace testsupport
