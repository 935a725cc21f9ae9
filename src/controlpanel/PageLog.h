#pragma once

#include "platform/LocalTime.h"

// The control-panel library's own trace of its page life cycle, separate from the service
// tool's log. Off unless HKEY_LOCAL_MACHINE\SOFTWARE\Kelvo Electronics Inc.\KXCpl "writelog" is a
// non-zero REG_DWORD when the pages are enumerated. Each process writes its own UTF-16LE file in
// the temporary folder, "<pid hex>.<pid>.KXCPL.log", moved to "<file>.old" once it grows past
// 1,024,000 bytes. The file is never opened through a symbolic link and is created for its
// owner only.
//
// Messages are cut to the 1,024-character buffer (1,023 characters and the terminator), never
// in the middle of a surrogate pair.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

constexpr std::string_view kPageLogSwitchKey = "SOFTWARE\\Kelvo Electronics Inc.\\KXCpl";
constexpr std::string_view kPageLogSwitchValue = "writelog";
constexpr std::string_view kPageLogBaseName = "KXCPL.log";
constexpr uint64_t kPageLogLimit = 1'024'000; // bytes; a larger file is rotated first
constexpr size_t kPageLogBuffer = 1024;       // characters, terminator included

// Reads the switch; when tracing is on and not yet on, switches it on. Never switches it off.
void InitPageLog();
// Switches tracing off until the next InitPageLog finds the switch set.
void ClosePageLog();
bool PageLogEnabled();

// printf-style. Does nothing, not even formatting, while tracing is off. Texts from outside
// (device names) go in as arguments, never as the format.
void PageLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Appends one record (prefix, message, CR LF) to the file of `baseName` in the temporary folder.
void WritePageLogRecord(std::u16string_view message, std::string_view baseName);

// The pieces, for tests and for whoever needs the same layout.
using PageLogTime = platform::LocalTime;
std::string FormatPageLogPrefix(const PageLogTime& time, uint32_t threadId);
std::filesystem::path PageLogPath(std::string_view baseName);

// Where the debugger output goes (none by default: Linux has no debugger channel); tests watch
// it through this.
void SetPageLogDebugSink(std::function<void(std::u16string_view)> sink);
