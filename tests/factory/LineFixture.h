#pragma once

// One simulated unit on the line: a scanner, a settings file beside a test program path, a
// private registry, the current folder (where the result logs go) in a temporary folder, an
// instant clock shared with the unit, and the line's adjustments (the light source stood in).

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "config/RegistrySettings.h"
#include "factory/FactoryMode.h"
#include "platform/Clock.h"
#include "platform/ProgramPath.h"
#include "scanner/Scanner.h"
#include "sim/FactoryLine.h"
#include "sim/Records.h"
#include "sim/Simulator.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace linetest {

// A quick stand-in for the light-source adjustment, for tests about the other steps: it only
// talks to the unit, so the line goes on to its restart and the steps after it.
inline factory::FactoryProcedures WithLightSourceStandIn() {
    factory::FactoryProcedures p = factory::DefaultProcedures();
    p.lightSource = [](CScannerCorvane& scanner, int) { scanner.TestUnitReady(); };
    return p;
}

class LineFixture : public ::testing::Test {
public:
    LineFixture() {
        platform::SetProgramPathForTesting(dir.path() / "M500Tool");
        SetRegistryRoot(kRegistryCompanyKey, kApplicationName);
        simulator = std::make_unique<sim::Simulator>(dir.path() / "scanner.json");
        simulator->Register();
        simulator->SetClock(platform::InstalledClock());
        simulator->ChangeState([](sim::State& state) { sim::ArriveAsNextUnit(state, 1); });
        Settings("[Feeder]\nWaitTime=200\n");
        previous = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
        factory::InstalledProcedures() = factory::DefaultProcedures();
    }
    ~LineFixture() override {
        factory::InstalledProcedures() = factory::DefaultProcedures();
        std::filesystem::current_path(previous);
        scanner.Close();
        simulator.reset();
        platform::SetProgramPathForTesting({});
    }

    void Settings(const std::string& text) {
        std::ofstream(dir.path() / "M500Tool.ini", std::ios::app) << text;
    }
    void Connect() { ASSERT_TRUE(scanner.ConnectWithNames({"STI\\KELVO KX-M500 USB"})); }
    // A stand-in for the capture application that writes its arguments into "args.txt".
    std::string InstallApplication() {
        const auto app = dir.path() / "Mello3";
        std::ofstream(app) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '"
                           << (dir.path() / "args.txt").string() << "'\n";
        std::filesystem::permissions(app, std::filesystem::perms::owner_all);
        WriteProfileString("FactoryQAMode", "Selected Application", app.string());
        return app.string();
    }
    // What the operator does when asked: works the sensors, places a sheet.
    void Operate(const std::string& what) {
        simulator->ChangeState([&](sim::State& state) {
            if (what == "sensors") {
                sim::WalkSensors(state, platform::NowMs());
            } else if (what == "scale sheet") {
                sim::PlaceScaleChart(state);
            } else {
                sim::PlaceRegistrationCharts(state);
            }
        });
    }
    std::string ReadText(const std::string& name) const {
        std::ifstream in(dir.path() / name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    uint32_t TotalCount() {
        return sim::ServiceCounter(simulator->ReadState(), sim::service::kTotalCount);
    }

    platform::InstantClock clock;
    testsupport::TempDir dir;
    testsupport::TempDir registry;
    testsupport::ScopedEnv registryFolder{"M500_REGISTRY_DIR", registry.path().string()};
    std::unique_ptr<sim::Simulator> simulator;
    CScannerCorvane scanner;
    std::filesystem::path previous;
};

} // namespace linetest
