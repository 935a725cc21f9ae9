#pragma once

// The folders the programs look in:
// - TempFolder: $TMPDIR, else /tmp.
// - WindowsFolder: $M500_WINDOWS_DIR, else <prefix>/share/kelvo (LOC files below it, and the
//   installed settings file that a user's first copy is made from).
// - UserConfigFolder: $XDG_CONFIG_HOME/kelvo, else ~/.config/kelvo (the user's own settings).
// - the shell's special folders: the program files folder is $M500_PROGRAM_FILES_DIR, else
//   <prefix>/lib; the common files folder is $M500_COMMON_FILES_DIR, else <prefix>/lib.
// <prefix> is the install prefix the programs were built for.

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

std::filesystem::path TempFolder();
std::filesystem::path WindowsFolder();
std::filesystem::path UserConfigFolder();

// The user's own folder for files with fixed names that would otherwise sit in the shared
// temporary folder (debug dumps, test-capture images): "kelvo-<uid>" in TempFolder(), made
// with mode 0700 when missing. Nothing when it cannot be made, or when what is there is not a
// folder of this user that only this user can enter (a link, another user's, open to others).
std::optional<std::filesystem::path> PrivateFolder();

// Creates or truncates a file for writing (mode 0600) without following a symbolic link at
// its name; -1 with errno set when it cannot.
int CreatePrivateFile(const std::filesystem::path& path);
// The whole of a file opened without following a symbolic link at its name; nothing when it
// cannot be opened or read.
std::optional<std::string> ReadPrivateFile(const std::filesystem::path& path);
// Appends the rest of an open file to `content`; false (errno set) when a read fails.
bool ReadRest(int fd, std::string& content);

constexpr int kCsidlProgramFiles = 0x26;
constexpr int kCsidlProgramFilesCommon = 0x2B;

// The shell's special-folder query; nothing for a folder id it does not know.
std::optional<std::filesystem::path> SpecialFolder(int csidl);

} // namespace platform
