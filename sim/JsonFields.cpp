/*
 * Reads the simulator's JSON with checks, and throws StateError naming the field's dotted path on
 * any refusal. ParseBoundedJson parses through a callback that records the path of member names
 * and "[]" steps, and stops once containers nest to the limit. WholeField, RealField and BoolField
 * check one value's type and range before converting it. Readers find a field with Member, name it
 * with FieldName or their own path text, then pass it to one of these; Shown shortens a value for
 * the messages.
 */
#include "sim/JsonFields.h"

#include <cmath>
#include <vector>

#include "sim/State.h"

namespace sim {

using json = nlohmann::ordered_json;

namespace {

// The path to where a document went too deep: its first few steps, enough to find it.
std::string DeepPath(const std::vector<std::string>& steps) {
    // Only the first three steps are shown. For example, steps {"live", "sensorSteps", "[]", "ms"}
    // give "live.sensorSteps[]...".
    constexpr size_t kShown = 3;
    std::string path;
    for (size_t i = 0; i < steps.size() && i < kShown; ++i) {
        // A "[]" step attaches without a dot, and so does the first step, so an element reads
        // "sensorSteps[]" rather than "sensorSteps.[]".
        path += steps[i] == "[]" || path.empty() ? steps[i] : "." + steps[i];
    }
    if (steps.size() > kShown) {
        path += "...";
    }
    // With no steps, the top-level container itself was too deep (maxDepth 0).
    return path.empty() ? "the document" : path;
}

} // namespace

std::string Shown(const json& value) {
    constexpr size_t kLongest = 40;
    // The value is dumped compactly with indent -1. The replace handler substitutes invalid UTF-8
    // in strings instead of letting dump throw while an error message is being built. Longer text
    // is cut to 40 characters plus "...", so the result is at most 43 characters.
    std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
    if (text.size() > kLongest) {
        text.resize(kLongest);
        text += "...";
    }
    return text;
}

json ParseBoundedJson(std::string_view text, int maxDepth) {
    // steps[i]: how the document goes from the container at depth i to its child (a member's
    // name, or "[]" for an element).
    std::vector<std::string> steps;
    // The parser reports a container's start at the depth of its parent, where the top level is 0,
    // and a key at the depth of its object, which is one more. So steps.resize(at) drops what was
    // left by earlier siblings before the step for this level is set. Trace with maxDepth 2 and
    // {"a":{"b":[1]}}: key a gives [a], key b gives [a,b], and the array starts at depth 2, so the
    // error reads "a.b: nested deeper than 2 levels".
    const json::parser_callback_t bound = [&](int depth, json::parse_event_t event, json& parsed) {
        const size_t at = static_cast<size_t>(depth);
        switch (event) {
        case json::parse_event_t::key:
            steps.resize(at);
            if (at > 0) {
                steps[at - 1] = parsed.get<std::string>();
            }
            break;
        case json::parse_event_t::object_start:
        case json::parse_event_t::array_start:
            steps.resize(at);
            if (depth >= maxDepth) {
                throw StateError(DeepPath(steps) + ": nested deeper than " +
                                 std::to_string(maxDepth) + " levels");
            }
            if (event == json::parse_event_t::array_start) {
                steps.push_back("[]");
            }
            break;
        default:
            break;
        }
        // Returning true keeps every parsed value. The callback only watches, and stops parsing by
        // throwing.
        return true;
    };
    try {
        return json::parse(text, bound);
    } catch (const json::exception& e) {
        // Syntax errors reported by the library come back as StateError carrying the library's
        // message.
        throw StateError(e.what());
    }
}

// The range check is inclusive at both ends. Fractions, including 1.0, parse as floats and match
// no integer branch, so they are refused as the wrong type.
int64_t WholeField(const json& value, const std::string& field, int64_t min, int64_t max) {
    int64_t number = 0;
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        size_t used = 0;
        long long parsed = 0;
        try {
            // Base 0 reads "0x1661" as hex and a leading 0 as octal ("010" is 8). std::stoll also
            // skips leading spaces and takes a sign.
            parsed = std::stoll(text, &used, 0);
        } catch (const std::logic_error&) {
            // Both std::invalid_argument and std::out_of_range derive from logic_error. Setting
            // used to npos turns text that is no number, and text that is too large, into the same
            // "is not a number" refusal.
            used = std::string::npos;
        }
        // When used is shorter than the text, there is trailing text, as in "12ms", and the value
        // is refused.
        if (text.empty() || used != text.size()) {
            throw StateError(field + ": \"" + text + "\" is not a number");
        }
        number = parsed;
    } else if (value.is_number_unsigned()) {
        const uint64_t unsignedNumber = value.get<uint64_t>();
        // The library keeps non-negative integers as unsigned. Values above INT64_MAX are refused
        // here before the cast could wrap them negative, and the message uses Shown because the
        // value fits no int64_t.
        if (unsignedNumber > uint64_t{INT64_MAX}) {
            throw StateError(field + ": " + Shown(value) + " is out of range " +
                             std::to_string(min) + ".." + std::to_string(max));
        }
        number = static_cast<int64_t>(unsignedNumber);
    } else if (value.is_number_integer()) {
        number = value.get<int64_t>();
    } else {
        throw StateError(field + ": wrong type, a whole number expected, not " + Shown(value));
    }
    if (number < min || number > max) {
        throw StateError(field + ": " + std::to_string(number) + " is out of range " +
                         std::to_string(min) + ".." + std::to_string(max));
    }
    return number;
}

double RealField(const json& value, const std::string& field, double min, double max) {
    if (!value.is_number()) {
        throw StateError(field + ": wrong type, a number expected, not " + Shown(value));
    }
    const double number = value.get<double>();
    // The isfinite test is needed because NaN fails every comparison and would otherwise pass the
    // range check. The bounds are dumped as JSON so they read in the same format as the value.
    if (!std::isfinite(number) || number < min || number > max) {
        throw StateError(field + ": " + Shown(value) + " is out of range " + json(min).dump() +
                         ".." + json(max).dump());
    }
    return number;
}

bool BoolField(const json& value, const std::string& field) {
    if (!value.is_boolean()) {
        throw StateError(field + ": wrong type, true or false expected, not " + Shown(value));
    }
    return value.get<bool>();
}

// The returned pointer points into `object` and is valid only while `object` lives unchanged. An
// empty path is named "the document" in the message.
const json* Member(const json& object, const std::string& path, const char* name) {
    if (!object.is_object()) {
        throw StateError((path.empty() ? std::string("the document") : path) +
                         ": an object {...} is expected");
    }
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

// For example, "live" and "feedPeriodMs" give "live.feedPeriodMs".
std::string FieldName(const std::string& path, std::string_view name) {
    return path.empty() ? std::string(name) : path + "." + std::string(name);
}

} // namespace sim
