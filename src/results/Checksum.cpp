#include "results/Checksum.h"

#include <filesystem>
#include <fstream>
#include <sodium.h>

namespace results {

std::string FileChecksum(const std::string& path) {
    // Only a regular file (or a link to one) is read back: opening a FIFO or a device the job
    // wrote to would wait for a writer, or read something else.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return {};
    }
    std::ifstream in(path, std::ios::binary);
    if (!in || sodium_init() < 0) {
        return {};
    }
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(buffer),
                                  static_cast<unsigned long long>(in.gcount()));
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    char hex[2 * sizeof digest + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return std::string("sha256:") + hex;
}

} // namespace results
