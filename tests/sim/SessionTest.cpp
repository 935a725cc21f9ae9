// The unit's working memory lasts between processes (devices on one state file) until the unit
// is reset or loses power.

#include <gtest/gtest.h>

#include <memory>

#include "sim/Device.h"
#include "sim/StateFile.h"
#include "sim/TestPattern.h"
#include "support/TempDir.h"
#include "tests/sim/SimTestSupport.h"

using platform::ScsiStatus;
using simtest::CodeOf;
using simtest::Execute;
using simtest::Hex;

namespace {

// The write and the read differ only in the opcode byte, so the read fetches the four bytes the
// write stored.
const std::vector<uint8_t> kRamWrite = Hex("3C 00 30 00 01 00 00 00 04 00");
const std::vector<uint8_t> kRamRead = Hex("3B 00 30 00 01 00 00 00 04 00");
// Both carry 0x14 = 20 bytes, the size of ScanModePage's list, whose byte 4 holds the 0x32 that
// kPageGet asks for.
const std::vector<uint8_t> kPageDefine = Hex("D6 10 00 00 14 00");
const std::vector<uint8_t> kPageGet = Hex("D5 10 32 00 14 00");

std::vector<uint8_t> ScanModePage() {
    std::vector<uint8_t> list(20, 0);
    list[4] = 0x32;
    list[5] = 0x0E;
    list[7] = 0x5A;
    return list;
}

// Process builds a Device on the state file and drops it when use returns, so each Process starts
// from a new Device on the same path.
class SessionTest : public testing::Test {
protected:
    // A process that uses the unit and ends.
    template <class Use> void Process(Use use) {
        sim::Device device(path);
        use(device);
    }

    testsupport::TempDir dir;
    std::filesystem::path path = dir / "kxsim.json";
};

TEST_F(SessionTest, WhatOneProcessSetUpTheNextFinds) {
    Process([](sim::Device& device) {
        ASSERT_EQ(Execute(device, kRamWrite, 0, {0xDE, 0xAD, 0xBE, 0xEF}).response.status,
                  ScsiStatus::Good);
        ASSERT_EQ(Execute(device, kPageDefine, 0, ScanModePage()).response.status,
                  ScsiStatus::Good);
        // A refused command leaves its sense for the next REQUEST SENSE.
        EXPECT_EQ(Execute(device, Hex("C0 00 00 00 00 00")).response.status,
                  ScsiStatus::CheckCondition);
    });
    Process([](sim::Device& device) {
        // REQUEST SENSE comes first in this process, so no other command can replace the refusal's
        // sense: key 5, ILLEGAL REQUEST, with ASC 0x20.
        const auto sense = Execute(device, Hex("03 00 00 00 12 00"), 18);
        ASSERT_EQ(sense.response.status, ScsiStatus::Good);
        EXPECT_EQ(sense.data[2] & 0x0F, 5);
        EXPECT_EQ(sense.data[12], 0x20);
        EXPECT_EQ(Execute(device, kRamRead, 4).data, Hex("DE AD BE EF"));
        EXPECT_EQ(Execute(device, kPageGet, 20).data, ScanModePage());
    });
}

TEST_F(SessionTest, AScanStartedByOneProcessIsReadByTheNext) {
    const auto startScan = [](sim::Device& device) {
        ASSERT_EQ(Execute(device, Hex("24 00 00 00 00 00 00 00 34 00"), 0,
                          simtest::WindowList({0, 600, 600, 1200, 20, 2, 8, 16}))
                      .response.status,
                  ScsiStatus::Good);
        ASSERT_EQ(Execute(device, Hex("1B 00 00 00 01 00"), 0, {0}).response.status,
                  ScsiStatus::Good);
    };
    // Writes the length into CDB bytes 6 to 8 by hand and appends only the bytes delivered, which
    // is the buffer less its residue.
    const auto read = [](sim::Device& device, uint32_t length, std::vector<uint8_t>& image) {
        auto cdb = Hex("28 00 00 00 00 00 00 00 00 00");
        cdb[6] = static_cast<uint8_t>(length >> 16);
        cdb[7] = static_cast<uint8_t>(length >> 8);
        cdb[8] = static_cast<uint8_t>(length);
        const auto answer = Execute(device, cdb, length);
        image.insert(image.end(), answer.data.begin(),
                     answer.data.end() - static_cast<ptrdiff_t>(answer.response.residue));
    };
    Process(startScan);
    // 600 pixels of 3 bytes by 10 lines, read in two processes.
    std::vector<uint8_t> image;
    // Each 3000-byte part is read by its own Process, so the second part starts from the position
    // the first left in the file.
    for (int part = 0; part < 2; ++part) {
        Process([&](sim::Device& device) { read(device, 3000, image); });
    }
    // The same page of a fresh unit, read whole in one process.
    std::filesystem::remove(path);
    std::vector<uint8_t> whole;
    Process([&](sim::Device& device) {
        startScan(device);
        read(device, 6000, whole);
    });
    ASSERT_EQ(whole.size(), 6000u);
    EXPECT_EQ(image, whole);
}

TEST_F(SessionTest, AResetOrAPowerCycleForgetsIt) {
    const struct {
        const char* name;
        void (*change)(sim::State&);
    } rows[] = {
        {"reset", [](sim::State& s) { sim::Restart(s, sim::FirmwareMode::Main, "reset"); }},
        {"power cycle",
         [](sim::State& s) {
             sim::Unplug(s);
             sim::Plug(s);
         }},
    };
    // Each row writes the memory again, so the second row does not depend on what the first one
    // left.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Process([](sim::Device& device) { Execute(device, kRamWrite, 0, {1, 2, 3, 4}); });
        // Applied to the file directly, between the two processes.
        sim::StateFile(path).Update([&](sim::State& state) {
            row.change(state);
            return true;
        });
        Process([](sim::Device& device) {
            EXPECT_EQ(Execute(device, kRamRead, 4).data, Hex("00 00 00 00"));
        });
    }
}

TEST_F(SessionTest, AWorkingMemoryThatDoesNotReadStartsAfresh) {
    Process([](sim::Device& device) { Execute(device, kRamWrite, 0, {1, 2, 3, 4}); });
    // The session text is replaced by JSON that the device does not take as its working memory;
    // the next read finds zeros.
    sim::StateFile(path).Update([](sim::State& state) {
        state.session = R"({"generation": 0, "ramRows": 5})";
        return true;
    });
    Process([](sim::Device& device) {
        EXPECT_EQ(Execute(device, kRamRead, 4).data, Hex("00 00 00 00"));
    });
}

} // namespace
