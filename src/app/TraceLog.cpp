/*
 * Every logging entry point is empty here, so each call does nothing.
 */
#include "app/TraceLog.h"

void SetLogFile(const std::string&) {}
int TraceLog(const char*, ...) { return 0; }
void LogWriteRaw(std::string_view) {}
