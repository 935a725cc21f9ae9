#pragma once

// What a run keeps of a file it wrote or loaded: its SHA-256.

#include <string>

namespace results {

// "sha256:<64 hex digits>" of the file; empty when it cannot be read.
std::string FileChecksum(const std::string& path);

} // namespace results
