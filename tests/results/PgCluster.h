#pragma once

// A throw-away PostgreSQL cluster from the system's own server programs, started once per test
// program and stopped when it ends. Under root (CI) the server runs as "nobody". Each test takes
// a fresh database of its own.

#include <string>

namespace testsupport {

class PgCluster {
public:
    // The program's cluster, started on first use; nothing (and the reason in `why`) when the
    // server programs are missing.
    static PgCluster* Shared(std::string* why = nullptr);

    // A new, empty database: its URL.
    std::string NewDatabase();
    void Stop();
    void Start();
    const std::string& Folder() const { return folder_; }

    ~PgCluster();

private:
    PgCluster() = default;
    bool Init(std::string& why);
    int AsServerUser(const std::string& command);

    std::string bin_;
    std::string folder_;
    std::string socket_;
    bool asNobody_ = false;
    bool running_ = false;
    int databases_ = 0;
};

} // namespace testsupport
