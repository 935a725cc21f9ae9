#include "tools/m500ctl/Commands.h"

#include "sim/Simulator.h"

namespace tools {

void PrepareDevices(const Options& options) {
    // The simulated scanner stays registered for the rest of the process.
    static std::unique_ptr<sim::Simulator> simulator;
    if (!options.simulate || simulator) {
        return;
    }
    try {
        simulator = sim::Simulator::Install(*options.simulate);
    } catch (const sim::StateError& e) {
        throw Failure(kExitFileError, e.what());
    }
}

} // namespace tools
