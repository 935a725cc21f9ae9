#pragma once

// The command handlers of the scanner's command table, one per row.

#include "sim/Command.h"

namespace sim {

// Standard commands
Reply TestUnitReady(Unit& unit, const Command& command);
Reply RequestSense(Unit& unit, const Command& command);
Reply Inquiry(Unit& unit, const Command& command);

// READ(10) by data type
Reply ReadImageData(Unit& unit, const Command& command);

} // namespace sim
