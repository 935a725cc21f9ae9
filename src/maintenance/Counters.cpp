#include "maintenance/Counters.h"

#include "scanner/Scanner.h"

namespace {
constexpr size_t kOffsets[kCounterCount] = {4, 32, 36, 40, 68, 76, 84, 28};
constexpr uint32_t kBits[kCounterCount] = {0x001, 0x002, 0x004, 0x008, 0x020, 0x040, 0x080, 0x100};
} // namespace

size_t CounterOffset(Counter counter) { return kOffsets[static_cast<int>(counter)]; }

uint32_t CounterBit(Counter counter) { return kBits[static_cast<int>(counter)]; }

CounterValues CountersFrom(const CServiceData& record) {
    CounterValues v;
    for (int i = 0; i < kCounterCount; ++i) {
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
                            const std::array<std::optional<uint32_t>, kCounterCount>& values) {
    CServiceData record;
    scanner.ReadServiceData(record);
    for (int i = 0; i < kCounterCount; ++i) {
        if ((changeBits & kBits[i]) && values[i]) {
            record.SetU32BE(kOffsets[i], *values[i]);
        }
    }
    scanner.WriteServiceData(record);
    return CountersFrom(record);
}

CounterValues ResetRollerCount(CScanner& scanner) {
    CServiceData record;
    scanner.ReadServiceData(record);
    const uint32_t rollerFeed = record.GetU32BE(CounterOffset(Counter::RollerFeed));
    for (Counter c : {Counter::Replacement1, Counter::Replacement2, Counter::Replacement3}) {
        record.SetU32BE(CounterOffset(c), rollerFeed);
    }
    scanner.WriteServiceData(record);
    return CountersFrom(record);
}
