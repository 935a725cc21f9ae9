#pragma once

// The state file that binds processes to one simulated scanner. Reads are cheap: a stat per
// command, and a reload only when another writer replaced the file. Writes replace the file
// atomically (temporary file in the same folder, fsync, rename) under a short update lock, so
// a reader never sees half a file and two writers never lose each other's changes.

#include <filesystem>
#include <functional>
#include <sys/types.h>

#include "sim/State.h"

namespace sim {

// $XDG_STATE_HOME/kelvo/kxsim.json, or ~/.local/state/kelvo/kxsim.json.
std::filesystem::path DefaultStatePath();

class StateFile {
public:
    // Loads the file, creating it (and its folder) with the defaults when it is missing.
    // Throws StateError when it cannot be read or created.
    explicit StateFile(std::filesystem::path path);

    const std::filesystem::path& Path() const { return path_; }
    // The lock a locked device holds, beside the state file.
    std::filesystem::path DeviceLockPath() const { return path_.string() + ".lock"; }

    // The state as last loaded or written by this object.
    State& Current() { return state_; }
    // Reloads when the file changed since this object last saw it. A file that does not parse
    // right now (half-way through a hand edit) keeps the last good state.
    void Refresh();
    // Reads the newest state, lets `change` edit it and saves it when `change` returns true.
    // Throws StateError when the file cannot be read or written.
    void Update(const std::function<bool(State&)>& change);
    // How a change is saved: synced to the disk, or only replaced (what the unit would lose at
    // a power failure anyway, such as an event taken from its queue).
    enum class Durability { Synced, Replaced };
    void Update(const std::function<bool(State&, Durability&)>& change);

    static State Load(const std::filesystem::path& path);
    static void Save(const std::filesystem::path& path, const State& state,
                     Durability durability = Durability::Synced);

private:
    struct Stamp {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = -1;
        timespec modified{};
        bool operator==(const Stamp& other) const;
    };
    static Stamp StampOf(const std::filesystem::path& path);

    std::filesystem::path path_;
    State state_;
    Stamp stamp_;
};

} // namespace sim
