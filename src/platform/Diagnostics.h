#pragma once

#include <functional>
#include <string_view>

namespace platform {

// Problems that the platform layers cannot hide from the user (a settings store that had to be
// set aside, for example). Each report goes to stderr at once and to the sink, if one is set; a
// report made before the sink exists is handed to it when it is set, so the diagnostic log of
// the program, which starts after the first settings are read, still gets it.
void ReportProblem(std::string_view text);
void SetProblemSink(std::function<void(std::string_view)> sink);

} // namespace platform
