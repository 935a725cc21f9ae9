#pragma once

// The scanner's usage counters in its service data record, and what the counter window and
// m500ctl do with them.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

class CScanner;
class CServiceData;

enum class Counter : int {
    Total = 0,
    JamP01,
    JamP02,
    JamP03,
    Replacement1,
    Replacement2,
    Replacement3,
    RollerFeed,
};
inline constexpr int kCounterCount = 8;

// Offset of a counter in the service data record.
size_t CounterOffset(Counter counter);
// The change bit of a counter (the counter window's Set buttons).
uint32_t CounterBit(Counter counter);

struct CounterValues {
    std::array<uint32_t, kCounterCount> values{};
    uint32_t operator[](Counter c) const { return values[static_cast<int>(c)]; }
    uint32_t& operator[](Counter c) { return values[static_cast<int>(c)]; }
    // Roller feed count less the count at the last replacement of roller 1; 0 when the
    // replacement count is the larger (a record set by hand), never a wrapped-around number.
    uint32_t RollerCount() const {
        const uint32_t feed = (*this)[Counter::RollerFeed];
        const uint32_t replaced = (*this)[Counter::Replacement1];
        return feed > replaced ? feed - replaced : 0;
    }
};

// Every change bit: what "&Set" writes.
inline constexpr uint32_t kAllCounterBits = 0x1EF;

// The number a counter field holds: unsigned decimal digits (blanks around them allowed) up to
// 4,294,967,295; nothing for any other text, so such a counter stays as it is.
std::optional<uint32_t> ParseCounterText(std::string_view text);

CounterValues CountersFrom(const CServiceData& record);

// Reads the record; throws the scanner's CCmdError.
CounterValues ReadCounters(CScanner& scanner);

// Reads the record again, puts in each counter whose bit is set and which has a value, and
// writes the whole record back. Returns what the record holds now; `before` gets what it held.
// Throws on failure: a counter is never written from a record that could not be read.
CounterValues WriteCounters(CScanner& scanner, uint32_t changeBits,
                            const std::array<std::optional<uint32_t>, kCounterCount>& values,
                            CounterValues* before = nullptr);

// Copies the roller feed count into the three replacement counts (the roller count becomes 0)
// and writes the record. Returns what the record holds now; `before` gets what it held.
CounterValues ResetRollerCount(CScanner& scanner, CounterValues* before = nullptr);
