#pragma once

// A tool set up in the test's own folder with its simulated scanner, and a scanner object
// connected to it, for the monitor and hand-tool tests.

#include <algorithm>
#include <vector>

#include "calibration/Calibration.h"
#include "calibration/ScanCapture.h"
#include "sim/Device.h"
#include "../app/AppFixture.h"

namespace monitortest {

class MonitorFixture : public apptest::ToolFixture {
protected:
    void SetUp() override { ASSERT_TRUE(scanner.ConnectWithNames({kAcceptedDeviceName})); }
    void TearDown() override { scanner.Close(); }

    // A colour set-up at 300 dpi whose lines sit mid-range, without the simulator's noise: the
    // saved LEDs (which the CMOS monitor makes live) at 150, live gains 60 and offsets 12.
    void PrepareLineScans() {
        simulator->ChangeState([](sim::State& s) { s.analog.noise = 0; });
        tagSETTING& s = scanner.Settings();
        s.planes = 3;
        s.xResolution = 300;
        for (int side : {kFront, kBack}) {
            std::fill(s.led[kLedSaved][side], s.led[kLedSaved][side] + 6, uint16_t{150});
        }
        std::fill(std::begin(s.gain[kGroupLive]), std::end(s.gain[kGroupLive]), 60);
        std::fill(std::begin(s.offset[kGroupLive]), std::end(s.offset[kGroupLive]), 12);
    }

    // Shading references for the current geometry, taken with the adjusted values at the
    // line set-up's levels.
    void TakeShadingReferences() {
        tagSETTING& s = scanner.Settings();
        std::fill(std::begin(s.gain[kGroupAdjusted]), std::end(s.gain[kGroupAdjusted]), 60);
        std::fill(std::begin(s.offset[kGroupAdjusted]), std::end(s.offset[kGroupAdjusted]), 12);
        s.scanMode = 253;
        CScannerCapture capture(scanner);
        CCalibration(scanner, capture).ShadingAdjustment();
    }

    // The commands with `opcode` the simulated scanner received since its trace was cleared.
    std::vector<sim::TracedCommand> Commands(int opcode) {
        std::vector<sim::TracedCommand> found;
        for (auto& c : simulator->device().Trace()) {
            if (c.cdb[0] == opcode) {
                found.push_back(std::move(c));
            }
        }
        return found;
    }

    CScannerCorvane scanner;
};

} // namespace monitortest
