/*
 * Opens a service run in the results history for one scanner and computes checksums of files. The
 * constructor reads the unit's identity before Begin, and a unit that refuses its serial number is
 * recorded with an empty one. FileChecksum hashes a file in 64 KiB chunks with libsodium's SHA-256
 * and returns "sha256:" followed by the hex digest.
 */
#include "tools/m500ctl/JobRecord.h"

#include <fstream>
#include <iostream>
#include <sodium.h>

#include "scsi/CmdError.h"
#include "scanner/Scanner.h"

namespace tools {

JobRecord::JobRecord(const Options& options, CScannerCorvane& scanner, const std::string& job)
    : recorder_(results::DatabaseSetting(options.resultsDb), "service",
                [](const std::string& why) { std::cerr << "m500ctl: " << why << "\n"; }) {
    std::string serial;
    try {
        serial = scanner.GetSerialNumber();
    } catch (const CCmdError&) {
        // A unit that does not say its number is still recorded.
    }
    const std::string& identification = scanner.IdentificationText();
    // The model is up to 16 characters from offset 8 of the identification text, with trailing
    // blanks removed; a text of 8 characters or fewer gives an empty model.
    std::string model = identification.size() > 8 ? identification.substr(8, 16) : "";
    while (!model.empty() && model.back() == ' ') {
        model.pop_back();
    }
    recorder_.Begin(job, serial, model, scanner.RevisionText());
}

std::string FileChecksum(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // An unreadable file or a failed libsodium start gives an empty string rather than an
    // exception.
    if (!in || sodium_init() < 0) {
        return {};
    }
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    char buffer[65536];
    // The last, short read sets the fail state, but gcount still holds its byte count, so that
    // tail is hashed before the loop ends.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(buffer),
                                  static_cast<unsigned long long>(in.gcount()));
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    // Two hex characters for each digest byte, plus the terminator that sodium_bin2hex writes.
    char hex[2 * sizeof digest + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return std::string("sha256:") + hex;
}

} // namespace tools
