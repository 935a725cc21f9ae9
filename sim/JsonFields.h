#pragma once

// Strict reading of the simulator's JSON files (state file, its sections, the flash health
// record): numbers are checked against the field's range before they are converted, so 70000
// never becomes 4464 in 16 bits, nor -1 4294967295, nor 1e20 anything at all; and the nesting
// of a document is bounded while it is parsed, so no reader or writer recurses out of its
// stack. Every refusal throws StateError naming the field by its path ("live.feedPeriodMs").

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace sim {

// Deeper than any section the simulator writes (about 6 levels).
constexpr int kMaxJsonDepth = 32;

// Parses `text`, refusing a document nested deeper than `maxDepth` (the message names the
// field where it went too deep) and JSON syntax errors.
nlohmann::ordered_json ParseBoundedJson(std::string_view text, int maxDepth = kMaxJsonDepth);

// A whole number from `min` to `max`, from a JSON number or from a text people write in hex
// ("0x1661"); anything else (a fraction, a text that is no number, another type) is refused.
int64_t WholeField(const nlohmann::ordered_json& value, const std::string& field, int64_t min,
                   int64_t max);

template <typename T> T WholeField(const nlohmann::ordered_json& value, const std::string& field) {
    constexpr uint64_t kTop = std::numeric_limits<T>::max();
    return static_cast<T>(
        WholeField(value, field, int64_t{std::numeric_limits<T>::min()},
                   kTop > uint64_t{INT64_MAX} ? INT64_MAX : static_cast<int64_t>(kTop)));
}

// A number from `min` to `max` (NaN and infinities refused).
double RealField(const nlohmann::ordered_json& value, const std::string& field, double min,
                 double max);

bool BoolField(const nlohmann::ordered_json& value, const std::string& field);

// An object's member by name: `value` itself, or nullptr when the object has none; throws
// when `object` is no object.
const nlohmann::ordered_json* Member(const nlohmann::ordered_json& object, const std::string& path,
                                     const char* name);

// A value as it reads in a message: its JSON text, cut short when long.
std::string Shown(const nlohmann::ordered_json& value);

// "path.name", or "name" at the top.
std::string FieldName(const std::string& path, std::string_view name);

} // namespace sim
