/*
 * Turns stored runs into JSON objects and into CSV text. ToJson nests steps, values and written
 * records as arrays, and gives each time both as TimeText and as raw milliseconds. ToCsv writes
 * one row per measured value or written record. It repeats the run's and the step's columns on
 * every row and pads with empty fields, so every row has all nineteen columns of the header.
 */
#include "results/Export.h"

#include <cstdio>

#include "results/RunText.h"

namespace results {

using nlohmann::json;

json ToJson(const Run& run) {
    json steps = json::array();
    for (const Step& step : run.steps) {
        json values = json::array();
        for (const Value& v : step.values) {
            json value = {{"name", v.name}, {"value", v.number}};
            // Unit, text and series are left out when empty, so a reader sees a missing key rather
            // than an empty string or array.
            if (!v.unit.empty()) {
                value["unit"] = v.unit;
            }
            if (!v.text.empty()) {
                value["text"] = v.text;
            }
            if (!v.series.empty()) {
                value["series"] = v.series;
            }
            values.push_back(value);
        }
        json written = json::array();
        for (const Written& w : step.written) {
            written.push_back({{"name", w.name}, {"before", w.before}, {"after", w.after}});
        }
        steps.push_back({{"name", step.name},
                         {"result", step.result},
                         {"values", values},
                         {"written", written}});
    }
    return {{"id", run.id},
            {"serial", run.serial},
            {"model", run.model},
            {"firmware", run.firmware},
            {"station", run.station},
            {"role", run.role},
            {"job", run.job},
            {"start", TimeText(run.startMs)},
            {"end", TimeText(run.endMs)},
            {"startMs", run.startMs},
            {"endMs", run.endMs},
            {"result", run.result},
            {"steps", steps}};
}

json ToJson(const std::vector<Run>& runs) {
    json all = json::array();
    for (const Run& run : runs) {
        all.push_back(ToJson(run));
    }
    return all;
}

namespace {

// Quotes a field only when it holds a comma, quote or line break, doubling any inner quotes. For
// example, a"b,c becomes "a""b,c".
std::string Field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return quoted + "\"";
}

std::string Number(double value) {
    char text[32];
    // Ten significant digits: 3.14159265358979 is written as 3.141592654.
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

} // namespace

std::string ToCsv(const std::vector<Run>& runs) {
    std::string csv = "run,serial,model,firmware,station,role,job,start,end,result,step,"
                      "step_result,kind,name,value,unit,text,before,after\r\n";
    for (const Run& run : runs) {
        const std::string head = Field(run.id) + "," + Field(run.serial) + "," + Field(run.model) +
                                 "," + Field(run.firmware) + "," + Field(run.station) + "," +
                                 Field(run.role) + "," + Field(run.job) + "," +
                                 TimeText(run.startMs) + "," + TimeText(run.endMs) + "," +
                                 Field(run.result) + ",";
        // A run without steps still gets one row, with its nine step columns empty.
        if (run.steps.empty()) {
            csv += head + ",,,,,,,,\r\n";
        }
        for (const Step& step : run.steps) {
            const std::string stepHead = head + Field(step.name) + "," + Field(step.result) + ",";
            // A step with neither values nor written records still gets one row, with its seven
            // detail columns empty.
            if (step.values.empty() && step.written.empty()) {
                csv += stepHead + ",,,,,,\r\n";
            }
            for (const Value& v : step.values) {
                // Value rows leave before and after empty. Written rows below leave value, unit
                // and text empty instead.
                csv += stepHead + "value," + Field(v.name) + "," + Number(v.number) + "," +
                       Field(v.unit) + "," + Field(v.text) + ",,\r\n";
            }
            for (const Written& w : step.written) {
                csv += stepHead + "written," + Field(w.name) + ",,,," + Field(w.before) + "," +
                       Field(w.after) + "\r\n";
            }
        }
    }
    return csv;
}

std::string DurationText(const Run& run) {
    char text[32];
    // The milliseconds between start and end are divided by 1000, so 12345 ms gives "12.3 s".
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(run.endMs - run.startMs) / 1000);
    return text;
}

} // namespace results
