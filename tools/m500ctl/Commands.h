#pragma once

#include <CLI/CLI.hpp>

namespace tools {

// m500ctl config list|get|set: the tool's registry settings.
void AddConfigCommand(CLI::App& app);

} // namespace tools
