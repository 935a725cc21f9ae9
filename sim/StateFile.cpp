/*
 * Binds one path on disk to a State. The constructor runs an empty Update, so a missing file is
 * created with the defaults and `state_` and `stamp_` are filled before the first call. Refresh
 * reloads only when the file's stat stamp differs from the one this object last recorded. Update
 * takes an ".update" lock, loads the newest file, applies the change, saves it and then restamps.
 * Load and Save are static and only convert between the file's text and a State through FromJson
 * and ToJson.
 */
#include "sim/StateFile.h"

#include "platform/AtomicFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileLock.h"

namespace sim {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kUpdateLockTimeout{5000};

[[noreturn]] void Fail(const fs::path& path, const std::string& what, int error) {
    throw StateError(path.string() + ": " + what + ": " + std::strerror(error));
}

} // namespace

// An empty variable counts as unset: with XDG_STATE_HOME=/var/st the path is
// /var/st/kelvo/kxsim.json, and with neither variable set it is
// /tmp/.local/state/kelvo/kxsim.json.
fs::path DefaultStatePath() {
    const char* stateHome = std::getenv("XDG_STATE_HOME");
    fs::path base;
    if (stateHome && *stateHome) {
        base = stateHome;
    } else {
        const char* home = std::getenv("HOME");
        base = fs::path(home && *home ? home : "/tmp") / ".local" / "state";
    }
    return base / "kelvo" / "kxsim.json";
}

bool StateFile::Stamp::operator==(const Stamp& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

// A file that cannot be stat'ed gets the default stamp (size -1), so two failed stats compare
// equal and Refresh leaves the state alone.
StateFile::Stamp StateFile::StampOf(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return {};
    }
    return {info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}

// Errors from Load or Save in this first Update propagate out of the constructor.
StateFile::StateFile(fs::path path) : path_(std::move(path)) {
    Update([](State&) { return false; });
}

State StateFile::Load(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        Fail(path, "cannot open", errno);
    }
    std::ostringstream text;
    text << in.rdbuf();
    try {
        return FromJson(text.str());
    } catch (const StateError& e) {
        // FromJson's message names only the field; this puts the file in front of it.
        throw StateError(path.string() + ": " + e.what());
    }
}

void StateFile::Save(const fs::path& path, const State& state, Durability durability) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    const std::string text = ToJson(state);
    platform::AtomicFile::Options options;
    options.mode = 0644;
    options.durable = durability == Durability::Synced;
    // Cleared so that a failure which sets no errno is reported as EIO rather than as a leftover
    // code.
    errno = 0;
    if (!platform::ReplaceFileContents(
            path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), options)) {
        Fail(path, "cannot write", errno ? errno : EIO);
    }
}

void StateFile::Refresh() {
    const Stamp now = StampOf(path_);
    // The stamp matches what this object last loaded or wrote, so nothing is parsed.
    if (now == stamp_) {
        return;
    }
    try {
        state_ = Load(path_);
        // The stamp only advances after a successful parse, so a broken file is tried again on
        // every call until it parses.
        stamp_ = now;
    } catch (const StateError&) {
        // Keep the last good state; the next command looks again.
    }
}

void StateFile::Update(const std::function<bool(State&)>& change) {
    // The adapter never touches the durability, so these changes are always saved Synced.
    Update([&](State& state, Durability&) { return change(state); });
}

void StateFile::Update(const std::function<bool(State&, Durability&)>& change) {
    std::error_code ec;
    fs::create_directories(path_.parent_path(), ec);
    platform::FileLock lock;
    // Without the lock (a read-only folder, say) the update still goes ahead: losing a race is
    // better than refusing to simulate.
    if (lock.Lock(path_.string() + ".update", kUpdateLockTimeout)) {
        // Every writer holds this lock: what a killed one left is nobody's.
        platform::RemoveStaleTemporaries(path_);
    }
    // A newly created file is always saved, and synced, even when `change` reports no change.
    const bool created = !fs::exists(path_);
    State state = created ? State{} : Load(path_);
    Durability durability = Durability::Synced;
    const bool changed = change(state, durability);
    // Kept even when the save below fails, so this process goes on with the change.
    state_ = state;
    if (changed || created) {
        Save(path_, state, created ? Durability::Synced : durability);
    }
    // Restamping after our own write stops the next Refresh from reloading what this process just
    // saved.
    stamp_ = StampOf(path_);
}

} // namespace sim
