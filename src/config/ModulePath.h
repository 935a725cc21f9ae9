#pragma once

#include <string>

// The program's full path, and its folder (the path cut before its last "/").
std::string GetModulePath();
std::string GetModuleFolder();

// The "FileVersion" and "LegalCopyright" strings of a file built by this project; "" for a file
// that has none.
std::string GetFileVersionString(const std::string& path);
std::string GetLegalCopyrightString(const std::string& path);
