#pragma once

// A simulated KX-M500 of a benchmark's own, in a state file of its name in the temporary
// folder, with a scanner object connected to it; everything is removed again at the end.

#include <filesystem>
#include <memory>
#include <string>

#include "scanner/Scanner.h"
#include "sim/Simulator.h"

namespace bench {

class SimulatedScanner {
public:
    explicit SimulatedScanner(const std::string& name)
        : stateFile_(std::filesystem::temp_directory_path() / ("m500-bench-" + name + ".json")) {
        std::filesystem::remove(stateFile_);
        simulator_ = sim::Simulator::Install(stateFile_);
        connected_ = scanner.ConnectWithNames({"STI\\KELVO KX-M500 USB"});
    }
    ~SimulatedScanner() {
        scanner.Close();
        simulator_.reset();
        std::filesystem::remove(stateFile_);
        std::filesystem::remove(std::filesystem::path(stateFile_.string() + ".flash"));
    }
    SimulatedScanner(const SimulatedScanner&) = delete;
    SimulatedScanner& operator=(const SimulatedScanner&) = delete;

    bool Connected() const { return connected_; }

    CScannerCorvane scanner;

private:
    std::filesystem::path stateFile_;
    std::unique_ptr<sim::Simulator> simulator_;
    bool connected_ = false;
};

} // namespace bench
