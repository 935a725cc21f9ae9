#pragma once

#include <string>
#include <string_view>

// The diagnostic log. Off (every call does nothing) until SetLogFile names a file.
void SetLogFile(const std::string& path);

// Formats printf-style and appends one record; returns the formatted length. Only ever pass a
// literal as the format: texts from devices, files or translations go in as arguments.
int TraceLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Appends one record holding the text as it stands.
void LogWriteRaw(std::string_view text);
