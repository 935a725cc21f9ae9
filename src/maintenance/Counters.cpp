/*
 * Maps each Counter to a byte offset in the scanner's service-data record and to a bit of a change
 * mask. Reading, writing and the roller reset each read the whole record, change only counter
 * fields, write the whole record back and return the counters from the record as written.
 * ParseCounterText turns user text into a counter value.
 */
#include "maintenance/Counters.h"

#include <charconv>

#include "scanner/Scanner.h"

namespace {
// Both tables are indexed by the Counter's integer value, so their order must follow the enum.
constexpr size_t kOffsets[kCounterCount] = {4, 32, 36, 40, 68, 76, 84, 28};
constexpr uint32_t kBits[kCounterCount] = {0x001, 0x002, 0x004, 0x008, 0x020, 0x040, 0x080, 0x100};
} // namespace

size_t CounterOffset(Counter counter) {
    return kOffsets[static_cast<int>(counter)];
}

uint32_t CounterBit(Counter counter) {
    return kBits[static_cast<int>(counter)];
}

std::optional<uint32_t> ParseCounterText(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    // Spaces and tabs are trimmed at both ends only; "1 2" still fails below.
    text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    // A digit must come first, so signs are refused.
    if (text.front() < '0' || text.front() > '9') {
        return std::nullopt;
    }
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Overflow such as "4294967296" and trailing text such as "12a" both give nullopt.
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

CounterValues CountersFrom(const CServiceData& record) {
    CounterValues v;
    for (int i = 0; i < kCounterCount; ++i) {
        // Counter fields are big-endian 32-bit words.
        v.values[i] = record.GetU32BE(kOffsets[i]);
    }
    return v;
}

CounterValues ReadCounters(CScanner& scanner) {
    CServiceData record;
    scanner.ReadServiceData(record);
    return CountersFrom(record);
}

CounterValues WriteCounters(CScanner& scanner, uint32_t changeBits,
                            const std::array<std::optional<uint32_t>, kCounterCount>& values,
                            CounterValues* before) {
    CServiceData record;
    scanner.ReadServiceData(record);
    if (before) {
        *before = CountersFrom(record);
    }
    for (int i = 0; i < kCounterCount; ++i) {
        // Only counters whose bit is set and that have a value change; the rest of the record goes
        // back as read.
        if ((changeBits & kBits[i]) && values[i]) {
            record.SetU32BE(kOffsets[i], *values[i]);
        }
    }
    scanner.WriteServiceData(record);
    return CountersFrom(record);
}

CounterValues ResetRollerCount(CScanner& scanner, CounterValues* before) {
    CServiceData record;
    scanner.ReadServiceData(record);
    if (before) {
        *before = CountersFrom(record);
    }
    // The three replacement counters are set to the current roller-feed count.
    const uint32_t rollerFeed = record.GetU32BE(CounterOffset(Counter::RollerFeed));
    for (Counter c : {Counter::Replacement1, Counter::Replacement2, Counter::Replacement3}) {
        record.SetU32BE(CounterOffset(c), rollerFeed);
    }
    scanner.WriteServiceData(record);
    return CountersFrom(record);
}
