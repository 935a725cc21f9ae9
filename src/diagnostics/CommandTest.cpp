/*
 * Times repeated memory reads, parses numbers typed into fields, range-checks a factory scale
 * before it is written, and reads or writes the bench's files. Each function stands alone and
 * keeps no state.
 */
#include "diagnostics/CommandTest.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <limits>

#include "platform/AtomicFile.h"
#include "scanner/Scanner.h"

int64_t TimeBufferReads(CScanner& scanner, uint32_t size, uint32_t count) {
    // One buffer is reused for every read, so the timed span holds only the reads.
    CMsgBuffer buffer(size);
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < count; ++i) {
        scanner.ReadBuffer(kTimedReadAddress, buffer, size);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

std::string ElapsedText(int64_t milliseconds) {
    // This range check keeps the cast to int below from changing the value. For example,
    // 3000000000 ms shows "Cannot display".
    if (milliseconds < std::numeric_limits<int32_t>::min() ||
        milliseconds > std::numeric_limits<int32_t>::max()) {
        return "Cannot display";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%d [msec]", static_cast<int>(milliseconds));
    return text;
}

std::optional<uint16_t> FactoryScaleToWrite(int64_t value) {
    // The comparison is done in 64 bits before narrowing. Narrowed first, 97320 would wrap to
    // 31784 and pass.
    if (value < kMinFactoryScale || value > kMaxFactoryScale) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

std::optional<int64_t> FieldNumber(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return std::nullopt;
    }
    const auto last = text.find_last_not_of(" \t");
    const char* begin = text.data() + first;
    const char* end = text.data() + last + 1;
    const bool negative = *begin == '-';
    if (*begin == '+' || *begin == '-') {
        ++begin;
    }
    // Rejects a second sign, as in "+-5", and a sign with no digits.
    if (begin == end || *begin == '-' || *begin == '+') {
        return std::nullopt;
    }
    uint64_t magnitude = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, magnitude);
    // Any character left unparsed, such as the inner blank of "1 2", rejects the text. Only
    // overflow gets through, to be clamped below.
    if (ptr != end || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
        return std::nullopt;
    }
    constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
    if (ec == std::errc::result_out_of_range || magnitude > kMax) {
        return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    }
    const auto value = static_cast<int64_t>(magnitude);
    // For example, " -12 " gives −12. The magnitude here is at most INT64_MAX, so negating it
    // cannot overflow.
    return negative ? -value : value;
}

std::vector<uint8_t> ReadDoubleFeedWave(CScanner& scanner) {
    CMsgBuffer buffer;
    scanner.VendorRead(0x80, 0xFF, buffer, kDoubleFeedWaveLength);
    const auto bytes = buffer.Bytes();
    return {bytes.begin(), bytes.end()};
}

bool WriteWholeFile(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    // Written beside and renamed when whole: a failed write never leaves half a file.
    return platform::ReplaceFileContents(path, bytes);
}
