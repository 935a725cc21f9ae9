#pragma once

// Our registry: typed values under keys of two hives, HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE.
//
// Each hive is one text file in the export format of the registry editor, in UTF-8:
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CURRENT_USER\Software\Kelvo Electronics Inc.\Corvane-ServiceTool\M500 Tool\General]
//   "WRITELOG"=dword:00000001
//   "Key"="some text"
//   @="the default value"
//
// Texts holding control characters are kept as hex(1) (UTF-16LE, as the editor writes them);
// REG_EXPAND_SZ as hex(2); every other type as hex(N) with its bytes untouched.
//
// The files live in $M500_REGISTRY_DIR, else $XDG_CONFIG_HOME/kelvo, else ~/.config/kelvo,
// named HKEY_CURRENT_USER.reg and HKEY_LOCAL_MACHINE.reg. Names of keys and values compare
// without regard to case; a key keeps the spelling it was created with. A key or value name
// with a control character (a line break would split the file's lines) is refused with
// kErrorInvalidParameter; data of every type may hold any byte.
//
// A process reads each hive file once and keeps its text with an index of its keys (values are
// read from their lines when asked for); before each call it compares the file's inode, size
// and times with those of the text it holds, and reads the file again only when another
// process has replaced or changed it. It holds the file it read open, so that the inode number
// cannot be reused by a later file.
//
// Every change takes the hive's lock file, starts from the file as it is now (values written
// meanwhile by another process are kept), writes a temporary file, syncs it and renames it
// over the old one: a reader or a crash sees the old file or the new one, never half of one.
// A file that cannot be parsed (no header, a bad key line) is renamed to
// "<file>.damaged-<time>", reported (stderr and the program's log) and the hive starts empty;
// it is never emptied in place. A single value line that cannot be read (cut short, such as
// dword with fewer than eight digits, or malformed) reads as absent, so its default is used; it
// is reported once per process with its key and line, and a read never changes the file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

enum class Hive { CurrentUser, LocalMachine };

// Value types, numbered as the registry numbers them.
constexpr uint32_t kRegNone = 0;
constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegExpandSz = 2;
constexpr uint32_t kRegBinary = 3;
constexpr uint32_t kRegDword = 4;
constexpr uint32_t kRegMultiSz = 7;
constexpr uint32_t kRegQword = 11;

// Results, with the system's error numbers so that callers can pass them on unchanged.
constexpr long kErrorSuccess = 0;
constexpr long kErrorFileNotFound = 2;      // no such key or value
constexpr long kErrorAccessDenied = 5;      // the hive file cannot be read or written
constexpr long kErrorLockViolation = 33;    // another process held the hive's lock too long
constexpr long kErrorInvalidParameter = 87; // a key or value name holds a control character
constexpr long kErrorMoreData = 234;

struct RegValue {
    uint32_t type = kRegNone;
    // kRegSz, kRegExpandSz: the UTF-8 text (no terminator); kRegDword: 4 bytes, little-endian;
    // every other type: the bytes as stored.
    std::vector<uint8_t> data;

    static RegValue String(std::string_view text, uint32_t type = kRegSz);
    static RegValue Dword(uint32_t value);
    static RegValue Raw(uint32_t type, std::vector<uint8_t> bytes);

    std::string Text() const { return std::string(data.begin(), data.end()); }
    // The value as a number, read little-endian from the first four bytes (zero-padded).
    uint32_t Number() const;
    bool operator==(const RegValue&) const = default;
};

class Registry {
public:
    Registry(); // the folder of the environment, see above
    explicit Registry(std::filesystem::path folder);

    static std::filesystem::path DefaultFolder();
    std::filesystem::path HiveFile(Hive hive) const;

    // Key paths are below the hive, separated by backslashes: "Software\\Kelvo ...".
    // Opens `key`, creating it and its parents when absent; `created` tells which happened.
    long CreateKey(Hive hive, std::string_view key, bool* created = nullptr);
    bool KeyExists(Hive hive, std::string_view key) const;

    // An empty value name is the key's default (unnamed) value.
    long QueryValue(Hive hive, std::string_view key, std::string_view name, RegValue& value) const;
    long SetValue(Hive hive, std::string_view key, std::string_view name, const RegValue& value);
    long DeleteValue(Hive hive, std::string_view key, std::string_view name);

    // Direct subkeys (their last path component) and the values of a key, in file order.
    std::vector<std::string> SubKeys(Hive hive, std::string_view key) const;
    std::vector<std::pair<std::string, RegValue>> Values(Hive hive, std::string_view key) const;

    // Called after the new file is written and synced, just before it replaces the old one;
    // tests use it to stop a process in the middle of a save.
    static void SetBeforeReplaceHook(std::function<void()> hook);
    // Called with the path each time a hive file is opened to be read (tests count them).
    static void SetOpenHook(std::function<void(const std::filesystem::path&)> hook);

private:
    std::filesystem::path folder_;
};

} // namespace platform
