#pragma once

// A simulated KX-M500 in a test's own folder, a scanner object connected to it, and S-record
// files written for the test. Fixed waits (the restart delay, the settle time) are skipped.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "firmware/FirmLoader.h"
#include "platform/Clock.h"
#include "scanner/Scanner.h"
#include "sim/Device.h"
#include "sim/Flash.h"
#include "sim/Simulator.h"
#include "support/TempDir.h"

namespace firmtest {

using Bytes = std::vector<uint8_t>;

inline constexpr const char* kDeviceName = "STI\\KELVO KX-M500 USB";

// One S3 record line.
inline std::string S3(uint32_t address, const Bytes& data) {
    Bytes fields{static_cast<uint8_t>(data.size() + 5), static_cast<uint8_t>(address >> 24),
                 static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8),
                 static_cast<uint8_t>(address)};
    fields.insert(fields.end(), data.begin(), data.end());
    unsigned sum = 0;
    std::string line = "S3";
    char hex[3];
    for (const uint8_t b : fields) {
        std::snprintf(hex, sizeof hex, "%02X", b);
        line += hex;
        sum += b;
    }
    std::snprintf(hex, sizeof hex, "%02X", ~sum & 0xFF);
    return line + hex;
}

// Data records of `recordLength` bytes each for `data` at `address`.
inline std::string Records(uint32_t address, const Bytes& data, size_t recordLength = 32) {
    std::string text;
    for (size_t i = 0; i < data.size(); i += recordLength) {
        const size_t n = std::min(recordLength, data.size() - i);
        text += S3(address + static_cast<uint32_t>(i),
                   Bytes(data.begin() + static_cast<ptrdiff_t>(i),
                         data.begin() + static_cast<ptrdiff_t>(i + n))) +
                "\n";
    }
    return text;
}

// The end record that makes a file whole.
inline constexpr const char* kEndRecord = "S70500000000FA\n";

// Bytes that differ from the simulator's factory pattern and from erased flash.
inline Bytes Payload(size_t size, uint8_t seed) {
    Bytes data(size);
    uint32_t x = 0x9E3779B9u * (seed + 1u);
    for (auto& b : data) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return data;
}

struct LoadOutcome {
    FirmLoadView view;
    int result = 0;
    CFirmLoader::Failure failure = CFirmLoader::Failure::None;
    std::string error; // the command error's text
    std::string fileProblem;
    std::string outside;
    bool bootFirmware = false; // the loader found the unit in its boot firmware afterwards
    std::string failureText;   // what the user is shown for a command failure
};

class FirmwareFixture : public ::testing::Test {
protected:
    FirmwareFixture() { simulator = sim::Simulator::Install(dir.path() / "scanner.json"); }
    ~FirmwareFixture() override {
        scanner.Close();
        simulator.reset();
    }

    void Connect() {
        scanner.Close();
        ASSERT_TRUE(scanner.ConnectWithNames({kDeviceName})) << scanner.ConnectError();
    }

    std::string WriteFile(const std::string& name, const std::string& text) {
        const auto path = dir.path() / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    LoadOutcome Load(const std::string& path, bool allowProtected = false) {
        CFirmLoader loader(scanner, path);
        loader.AllowProtectedAreas(allowProtected);
        LoadOutcome outcome;
        loader.Start();
        loader.Join();
        loader.Poll(outcome.view);
        outcome.result = loader.Result();
        outcome.failure = loader.GetFailure();
        if (const auto error = loader.Error()) {
            outcome.error = error->GetText();
        }
        outcome.fileProblem = loader.FileProblem();
        outcome.outside = loader.OutsideText();
        outcome.bootFirmware = loader.RunsBootFirmware();
        outcome.failureText = loader.FailureText();
        return outcome;
    }

    // What the flash holds, read behind the scanner's back.
    Bytes Flash(uint32_t address, size_t length) {
        Bytes out(length);
        sim::FlashMemory flash(simulator->device().FlashPath());
        EXPECT_TRUE(flash.Read(address, out, sim::FlashFault{}));
        return out;
    }

    // The commands the unit received with this opcode (and, for FF, this vendor function).
    std::vector<sim::TracedCommand> Sent(uint8_t opcode, int function = -1) {
        std::vector<sim::TracedCommand> found;
        for (auto& command : simulator->device().Trace()) {
            if (command.cdb[0] == opcode && (function < 0 || command.cdb[2] == function)) {
                found.push_back(command);
            }
        }
        return found;
    }

    static uint32_t AddressOf(const sim::TracedCommand& command) {
        return uint32_t{command.cdb[2]} << 24 | uint32_t{command.cdb[3]} << 16 |
               uint32_t{command.cdb[4]} << 8 | command.cdb[5];
    }

    platform::InstantClock clock;
    testsupport::TempDir dir;
    std::unique_ptr<sim::Simulator> simulator;
    CScannerCorvane scanner;
};

} // namespace firmtest
