/*
 * Base fixture for the control-panel tests: it installs a simulator whose state file lives in a
 * fresh temporary folder, sets its model, opens the still-image layer, requires that exactly one
 * device is listed, and keeps that device's information for pages to open. The trace is cleared
 * last, so set-up commands never count in a test. The helpers read and change the unit's two
 * 128-byte records as big-endian fields, and summarise the trace as opcodes or as writes to one
 * page.
 */
#pragma once

// A simulated KX-M300 registered with the Still Image service, its state in a fresh folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/StillImage.h"
#include "sim/Bytes.h"
#include "sim/Device.h"
#include "sim/Models.h"
#include "sim/Simulator.h"
#include "support/TempDir.h"

namespace cpltest {

class M300Test : public ::testing::Test {
protected:
    void SetUp() override {
        simulator = sim::Simulator::Install(dir / "kxsim.json");
        simulator->ChangeState([](sim::State& state) { sim::SetModel(state, sim::kModelM300); });
        std::unique_ptr<platform::StillImage> sti;
        ASSERT_EQ(platform::StillImage::CreateInstance(2, sti), platform::kSOk);
        std::vector<platform::StiDeviceInformation> devices;
        sti->GetDeviceList(1, 0, devices);
        ASSERT_EQ(devices.size(), 1u);
        device = devices.front();
        simulator->device().ClearTrace();
    }

    std::array<uint8_t, 128> UserRecord() { return simulator->ReadState().records.user; }
    std::array<uint8_t, 128> ServiceRecord() { return simulator->ReadState().records.service; }
    // Reads 4 big-endian bytes at offset, so bytes 00 00 00 4D give 77.
    uint32_t User32(size_t offset) { return sim::LoadBE(UserRecord(), offset, 4); }
    uint32_t Service32(size_t offset) { return sim::LoadBE(ServiceRecord(), offset, 4); }
    void SetUser(size_t offset, size_t width, uint32_t value) {
        simulator->ChangeState(
            [&](sim::State& state) { sim::StoreBE(state.records.user, offset, width, value); });
    }
    void SetRevision(const std::string& revision) {
        simulator->ChangeState([&](sim::State& state) { sim::SetRevision(state, revision); });
    }

    // Opcodes the unit received since the last ClearTrace.
    std::vector<uint8_t> Opcodes() {
        std::vector<uint8_t> opcodes;
        for (const auto& command : simulator->device().Trace()) {
            opcodes.push_back(command.cdb.at(0));
        }
        return opcodes;
    }
    // Writes of service page `page` since the last ClearTrace.
    int PageWrites(uint8_t page) {
        const auto trace = simulator->device().Trace();
        return static_cast<int>(std::count_if(trace.begin(), trace.end(), [&](const auto& c) {
            return c.cdb.at(0) == 0x2A && c.cdb.at(2) == 0x8C && c.cdb.at(5) == page;
        }));
    }

    testsupport::TempDir dir;
    std::unique_ptr<sim::Simulator> simulator;
    platform::StiDeviceInformation device;
};

} // namespace cpltest
