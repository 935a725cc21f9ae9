#pragma once

// Small helpers for driving the simulated scanner in tests.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <sstream>
#include <string_view>
#include <vector>

#include "platform/ScsiCommand.h"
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
