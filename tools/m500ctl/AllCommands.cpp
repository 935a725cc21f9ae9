#include <iostream>

#include "tools/m500ctl/Commands.h"

namespace tools {

// A new command group registers here; its commands get the global options with it.
void AddAllCommands(CLI::App& app, Options& options) {
    options.acceptedNames = {"STI\\KELVO KX-M500 USB", "ASPI\\KELVO   KX-M500"};
    AddGlobalOptions(app, options);
    AddDeviceCommands(app, options);
    AddScannerCommands(app, options);
    AddAdjustCommand(app, options);
    AddCheckCommands(app, options);
    AddConfigCommand(app, &options);
    AddRoleCodeCommand(app, std::cin, std::cout);
    AddSimCommands(app, options);
    AddFirmwareCommands(app, options);
    AddScanCommands(app, options);
    AddChartCommand(app, options);
    AddMonitorCommands(app, options);
    AddFactoryCommand(app, options);
    AddResultsCommands(app, options);
}

} // namespace tools
