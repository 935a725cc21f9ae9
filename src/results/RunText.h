#pragma once

// Helpers both database back ends share.

#include <string>
#include <vector>

namespace results {

// A profile as text: numbers separated by blanks, exact on reading back.
std::string SeriesText(const std::vector<double>& series);
std::vector<double> ParseSeries(const std::string& text);

} // namespace results
