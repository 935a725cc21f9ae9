#pragma once

// A simulated scanner with the adjustment charts in its feeder and hidden registration and
// feed values set by the test, for the chart adjustments and the windows that run them.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "calibration/Calibration.h"
#include "calibration/ScanCapture.h"
#include "platform/Clock.h"
#include "scanner/Scanner.h"
#include "sim/PaperPath.h"
#include "sim/Simulator.h"
#include "support/TempDir.h"

namespace caltest {

class ChartFixture : public testing::Test {
protected:
    void SetUp() override {
        simulator_ = sim::Simulator::Install(dir_ / "scanner.json");
        scanner_.SetLockTimeout(1000);
    }
    void TearDown() override { scanner_.Close(); }

    // Connects to a unit whose identification names `product`.
    void Connect(const std::string& product = "KX-M500") {
        scanner_.Close();
        simulator_->ChangeState([&](sim::State& state) { state.identity.product = product; });
        ASSERT_TRUE(scanner_.ConnectWithNames({"STI\\KELVO KX-M500 USB"}))
            << scanner_.ConnectError();
    }
    // `count` copies of a chart in the feeder, and nothing after them.
    void LoadCharts(const sim::Sheet& chart, int count) {
        simulator_->ChangeState([&](sim::State& state) {
            state.sheets.assign(static_cast<size_t>(count), chart);
            state.feederSheets = count;
        });
    }
    void SetTruth(int position, const sim::RegistrationTruth& truth) {
        simulator_->ChangeState([&](sim::State& state) {
            state.paperPath.truth[static_cast<size_t>(position)] = truth;
        });
    }
    void SetFeedFactor(double factor) {
        simulator_->ChangeState([&](sim::State& state) { state.paperPath.feedFactor = factor; });
    }
    sim::State State() const { return simulator_->ReadState(); }

    platform::InstantClock clock_;
    testsupport::TempDir dir_;
    std::unique_ptr<sim::Simulator> simulator_;
    CScannerCorvane scanner_;
    CScannerCapture capture_{scanner_};
    CCalibration calibration_{scanner_, capture_};
};

} // namespace caltest
