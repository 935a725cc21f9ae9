#pragma once

// What a run keeps of a file it wrote or loaded: its SHA-256.

#include <string>

namespace results {

// "sha256:<64 hex digits>" of the file; empty when it cannot be read or is no regular file
// (a FIFO, a device).
std::string FileChecksum(const std::string& path);

} // namespace results
