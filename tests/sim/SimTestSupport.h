#pragma once

// Small helpers for driving the simulated scanner in tests.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <sstream>
#include <string_view>
#include <vector>

#include "platform/ScsiCommand.h"
#include "sim/Bytes.h"
#include "sim/Clock.h"
#include "sim/Device.h"

namespace simtest {

// "12 00 00 00 24 00" -> bytes
inline std::vector<uint8_t> Hex(std::string_view text) {
    std::vector<uint8_t> bytes;
    std::istringstream in{std::string(text)};
    unsigned value = 0;
    while (in >> std::hex >> value) {
        bytes.push_back(static_cast<uint8_t>(value));
    }
    return bytes;
}

struct Result {
    platform::ScsiResponse response;
    std::vector<uint8_t> data;
};

// Runs one command: `dataIn` bytes of room for data from the device, or `dataOut` to send.
inline Result Execute(sim::Device& device, const std::vector<uint8_t>& cdb, size_t dataIn = 0,
                      const std::vector<uint8_t>& dataOut = {}) {
    Result result;
    result.data.assign(dataIn, 0);
    platform::ScsiRequest request;
    request.cdb = cdb;
    if (dataIn > 0) {
        request.direction = platform::DataDirection::In;
        request.dataIn = result.data;
    } else if (!dataOut.empty()) {
        request.direction = platform::DataDirection::Out;
        request.dataOut = dataOut;
    }
    result.response = device.Execute(request);
    return result;
}

// The Still Image packed command record: direction, CDB, CDB length, 0, data length, data-out
// bytes.
inline std::vector<uint8_t> Packed(uint32_t direction, const std::vector<uint8_t>& cdb,
                                   uint32_t dataLength, const std::vector<uint8_t>& dataOut = {}) {
    std::vector<uint8_t> record(std::max<size_t>(28, 24 + dataOut.size()), 0);
    sim::StoreLE(record, 0, 4, direction);
    std::copy(cdb.begin(), cdb.end(), record.begin() + 4);
    sim::StoreLE(record, 14, 2, static_cast<uint32_t>(cdb.size()));
    sim::StoreLE(record, 20, 4, dataLength);
    std::copy(dataOut.begin(), dataOut.end(), record.begin() + 24);
    return record;
}

// A window for SET WINDOW, extents in 1/1200 inch.
struct Window {
    uint8_t id = 0;
    uint16_t xResolution = 600;
    uint16_t yResolution = 600;
    uint32_t width = 10208; // 5104 pixels at 600 dpi
    uint32_t length = 2000; // 1000 lines at 600 dpi
    uint8_t composition = 2;
    uint8_t bits = 8;
    uint8_t unitCode = 16;
};

// The 52-byte window parameter list.
inline std::vector<uint8_t> WindowList(const Window& window) {
    std::vector<uint8_t> list(52, 0);
    list[7] = 44;
    list[8] = window.id;
    sim::StoreBE(list, 10, 2, window.xResolution);
    sim::StoreBE(list, 12, 2, window.yResolution);
    sim::StoreBE(list, 22, 4, window.width);
    sim::StoreBE(list, 26, 4, window.length);
    list[33] = window.composition;
    list[34] = window.bits;
    list[37] = window.unitCode;
    return list;
}

// Sense key, ASC and ASCQ of a response, for readable comparisons.
struct SenseCode {
    int key, asc, ascq;
    bool operator==(const SenseCode&) const = default;
};
inline SenseCode CodeOf(const platform::ScsiResponse& response) {
    if (response.sense.size() < 14) {
        return {-1, -1, -1};
    }
    return {response.sense[2] & 0x0F, response.sense[12], response.sense[13]};
}
inline SenseCode CodeOf(const sim::Sense& sense) {
    return {sense.key, sense.asc, sense.ascq};
}
inline std::ostream& operator<<(std::ostream& out, const SenseCode& code) {
    return out << code.key << "/" << std::hex << code.asc << "/" << code.ascq << std::dec;
}

// A clock that only notes the waits it was asked for.
class RecordingClock final : public sim::Clock {
public:
    void Sleep(std::chrono::milliseconds duration) override {
        std::lock_guard lock(mutex_);
        sleeps_.push_back(duration);
    }
    std::vector<std::chrono::milliseconds> Sleeps() {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }

private:
    std::mutex mutex_;
    std::vector<std::chrono::milliseconds> sleeps_;
};

} // namespace simtest
