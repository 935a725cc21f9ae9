#pragma once

// Runs as JSON and as CSV (one line per value measured or record written, so a spreadsheet
// filters them without unpacking anything).

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "results/Run.h"

namespace results {

nlohmann::json ToJson(const Run& run);
nlohmann::json ToJson(const std::vector<Run>& runs);
std::string ToCsv(const std::vector<Run>& runs);
// A duration in seconds with one decimal ("12.3 s").
std::string DurationText(const Run& run);

} // namespace results
