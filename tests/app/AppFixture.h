#pragma once

// A tool set up in a test's own folder: a program path whose settings file holds the hashes
// of test-only code words, an empty registry, and a simulated KX-M500 of its own.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/CorvaneToolApp.h"
#include "config/RegistrySettings.h"
#include "app/RoleCodes.h"
#include "platform/ProgramPath.h"
#include "scanner/Scanner.h"
#include "sim/Simulator.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace apptest {

// The test-only code word of a role.
inline std::string TestWord(UserRole role) {
    return "test-word-" + std::string(RoleKey(role));
}

class ToolFixture : public ::testing::Test {
protected:
    ToolFixture() {
        platform::SetProgramPathForTesting(dir.path() / "M500Tool");
        std::ofstream ini(dir.path() / "M500Tool.ini");
        ini << "[Role Codes]\n";
        for (const UserRole role : kCodedRoles) {
            ini << RoleCodeLine(role, TestWord(role), HashStrength::Minimal) << "\n";
        }
        SetRegistryRoot(kRegistryCompanyKey, kApplicationName);
        simulator = sim::Simulator::Install(dir.path() / "scanner.json");
    }
    ~ToolFixture() override {
        simulator.reset();
        platform::SetProgramPathForTesting({});
    }

    void AppendSettings(const std::string& text) {
        std::ofstream(dir.path() / "M500Tool.ini", std::ios::app) << text;
    }

    std::filesystem::path KeyFile() const { return dir.path() / "M500Tool.KEY"; }

    // True when the simulated scanner answers the vendor commands (its vendor page); without
    // them the counters, serial numbers and initialisation cannot be shown.
    bool SimulatorHasVendorCommands() {
        CScannerCorvane probe;
        if (!probe.ConnectWithNames({kAcceptedDeviceName})) {
            return false;
        }
        bool answered = true;
        try {
            CMsgBuffer page(0x1E);
            probe.ReadVendorPage(page);
        } catch (const CCmdError&) {
            answered = false;
        }
        probe.Close();
        return answered;
    }

    // Waits (up to a generous limit) until `done` holds; returns whether it did.
    static bool WaitUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 1000 && !done(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }

    testsupport::TempDir dir;
    testsupport::TempDir registry;
    testsupport::ScopedEnv registryFolder{"M500_REGISTRY_DIR", registry.path().string()};
    std::unique_ptr<sim::Simulator> simulator;
};

} // namespace apptest
