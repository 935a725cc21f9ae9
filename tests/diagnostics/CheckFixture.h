#pragma once

// A scanner on its own simulated unit, a settings file beside a test program path, and a clock
// that moves on only by the waits the checks skip, shared with the simulated unit so that its
// scripted sensors and bytes play in the same time.

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/ProgramPath.h"
#include "scanner/Scanner.h"
#include "sim/LiveInputs.h"
#include "sim/Simulator.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace checktest {

inline constexpr uint32_t kRequired = 0xFA000007;
// The nine required bits, one after the other.
inline const std::vector<uint32_t>& RequiredBits() {
    static const std::vector<uint32_t> bits = {1u << 31, 1u << 30, 1u << 29, 1u << 28, 1u << 27,
                                               1u << 25, 1u << 2,  1u << 1,  1u << 0};
    return bits;
}

class CheckFixture : public ::testing::Test {
protected:
    CheckFixture() {
        platform::SetProgramPathForTesting(dir.path() / "M500Tool");
        simulator = std::make_unique<sim::Simulator>(dir.path() / "scanner.json");
        simulator->Register();
        simulator->SetClock(platform::InstalledClock());
        // No pauses between the phases unless a test asks for them.
        Settings("[Sensor Check]\nWaitTime=0\n[USS Check]\nWaitTime=0\n"
                 "[Motor Check]\nWaitTime=0\n[Firmware Version Check]\nWaitTime=0\n"
                 "MAIN=1.00\nBOOT=B0.1\nFPGA=2.10\nDFD SUB=1.02\n[CMOS Check]\nWaitTime=0\n");
    }
    ~CheckFixture() override {
        scanner.Close();
        simulator.reset();
        platform::SetProgramPathForTesting({});
    }

    void Settings(const std::string& text) {
        std::ofstream(dir.path() / "M500Tool.ini", std::ios::app) << text;
    }
    void Connect() { ASSERT_TRUE(scanner.ConnectWithNames({"STI\\KELVO KX-M500 USB"})); }

    // Plays `steps` from now on; the static word afterwards is `after`.
    void PlaySensors(std::vector<sim::SensorStep> steps, uint32_t after = 0) {
        simulator->ChangeState([&](sim::State& state) {
            state.sensors = after;
            state.live.sensorStartMs = platform::NowMs();
            state.live.sensorSteps = steps;
        });
    }
    // Released for `releasedMs`, then each required bit on for `onMs`, one after the other.
    static std::vector<sim::SensorStep> ReleaseThenEach(int releasedMs, int onMs,
                                                        uint32_t bounce = 0) {
        std::vector<sim::SensorStep> steps{{releasedMs, 0}};
        for (const uint32_t bit : RequiredBits()) {
            steps.push_back({onMs, bit, bounce & bit, 0});
        }
        return steps;
    }
    void SetWaveform(size_t byte, uint8_t value) {
        simulator->ChangeState([&](sim::State& state) { state.waveform[byte] = value; });
    }

    platform::InstantClock clock;
    testsupport::TempDir dir;
    testsupport::TempDir registry;
    testsupport::ScopedEnv registryFolder{"M500_REGISTRY_DIR", registry.path().string()};
    std::unique_ptr<sim::Simulator> simulator;
    CScannerCorvane scanner;
};

} // namespace checktest
