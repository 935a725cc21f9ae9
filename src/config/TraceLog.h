#pragma once

#include "platform/LocalTime.h"

#include <cstdint>
#include <string>
#include <string_view>

// The diagnostic log. Off (every call does nothing) until SetLogFile names a file.
//
// Each record is a header, "yyyy/mm/dd hh:mm:ss.mmm   ID(threadid) : ", followed directly by
// the message; every line feed of the message not preceded by a carriage return is written as
// CR LF. The file is created owner-only and never through a symbolic link, and a record is
// written only into a regular file of our own, since it lives in the shared temporary folder.

constexpr std::string_view kLogFileName = "CorvaneTool.log";
constexpr size_t kLogFormatBuffer = 1024;

// Makes the path the log file (an empty path switches logging off) and deletes any existing
// file of that name (a symbolic link there is removed, never followed).
void SetLogFile(const std::string& path);
std::string LogFile();

// The start of the log at program start: when "General"\"WRITELOG" is non-zero, the log is
// CorvaneTool.log in the temporary folder and the previous run's log is deleted; otherwise
// logging stays off. Problems the platform layers report go into the log from then on.
void StartLog();

// Formats printf-style and appends one record; returns the formatted length. A message longer
// than 1,023 characters is cut there (and the length returned is that of the cut text). Only
// ever pass a literal as the format: texts from devices, files or translations go in as
// arguments.
int TraceLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Appends one record holding the text as it stands.
void LogWriteRaw(std::string_view text);

// The pieces of a record, for tests and for whoever needs the same layout.
using LogTime = platform::LocalTime;
std::string FormatLogHeader(const LogTime& time, uint32_t threadId);
// Inserts a carriage return before every line feed that has none.
std::string WidenLineEnds(std::string_view text);
