#pragma once

// One job on one unit as the unit history keeps it: who ran what on which unit, when, where,
// and what came of it, with the values each step measured and the records it wrote.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace results {

// A value a step measured: a level per side and plane ("front.red.white"), an offset, a rate,
// a verdict ("OK"/"NG" in text). `series` holds a profile along the sensor line when there is one.
struct Value {
    std::string name;
    double number = 0;
    std::string unit;
    std::string text;
    std::vector<double> series;
    bool operator==(const Value&) const = default;
};

// A register or record a step wrote: its value before and after, as text (numbers, hex bytes,
// a file name and its checksum).
struct Written {
    std::string name;
    std::string before;
    std::string after;
    bool operator==(const Written&) const = default;
};

struct Step {
    std::string name;
    std::string result; // "pass", "fail"
    std::vector<Value> values;
    std::vector<Written> written;
    bool operator==(const Step&) const = default;
};

inline constexpr const char* kPass = "pass";
inline constexpr const char* kFail = "fail";

struct Run {
    std::string id; // unique across every station: sending it twice stores it once
    std::string serial;
    std::string model;
    std::string firmware; // the unit's firmware revision(s)
    std::string station;
    std::string role;    // the role's plain name ("factory", "service"), never its code word
    std::string job;     // "factory line", "adjust", "firmware load", ...
    int64_t startMs = 0; // milliseconds since 1970 (UTC)
    int64_t endMs = 0;
    std::string result; // "pass", "fail"
    std::vector<Step> steps;
    bool operator==(const Run&) const = default;

    bool Passed() const { return result == kPass; }
};

// What `results list` selects; empty fields select everything.
struct Filter {
    std::optional<std::string> serial;
    std::optional<int64_t> sinceMs;
    std::optional<std::string> station;
    bool failedOnly = false;
    bool withSteps = false; // only the runs themselves unless asked
};

// The station and time at which a serial number was first given to a unit.
struct SerialOwner {
    std::string serial;
    std::string station;
    int64_t atMs = 0;
    std::string runId;
    bool operator==(const SerialOwner&) const = default;
};

// A new run id: 128 random bits in hex.
std::string NewRunId();
// Milliseconds since 1970, now.
int64_t NowMs();
// "2026-12-13 14:05:09" (UTC) and back; the parser also takes a bare date. Nothing when the
// text is none of these.
std::string TimeText(int64_t ms);
std::optional<int64_t> ParseTime(const std::string& text);

// The model a unit names in its identification text: the product field, trailing blanks
// dropped ("KX-M500").
std::string ModelName(const std::string& identification);

} // namespace results
