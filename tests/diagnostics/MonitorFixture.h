#pragma once

// A tool set up in the test's own folder with its simulated scanner, and a scanner object
// connected to it, for the monitor and hand-tool tests.

#include <vector>

#include "sim/Device.h"
#include "../app/AppFixture.h"

namespace monitortest {

class MonitorFixture : public apptest::ToolFixture {
protected:
    void SetUp() override { ASSERT_TRUE(scanner.ConnectWithNames({kAcceptedDeviceName})); }
    void TearDown() override { scanner.Close(); }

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
