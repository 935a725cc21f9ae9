#pragma once

// One unit's history as a page a quality engineer reads at a glance: one self-contained HTML
// file (no scripts, no links) with SVG plots of the line profiles before and after the analog
// adjustments, the registration across the runs, the check verdicts and the firmware history.
// Each plotted line carries its data (`data-name`, `data-values`), so the page can be checked
// and its numbers copied.

#include <string>
#include <vector>

#include "results/Run.h"

namespace results {

// `runs` newest first, as ResultStore::Show gives them.
std::string UnitReport(const std::string& serial, const std::vector<Run>& runs);

} // namespace results
