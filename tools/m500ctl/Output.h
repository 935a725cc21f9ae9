#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace tools {

// JSON text for printing. Texts from the unit or the settings need not be UTF-8: invalid bytes
// become U+FFFD instead of failing the command after it has done its work.
inline std::string JsonText(const nlohmann::json& value) {
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace tools
