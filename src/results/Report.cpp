/*
 * Builds the unit page as one HTML string. UnitReport reverses the newest-first runs to oldest
 * first for the plots, the grid and the firmware table, while the runs table keeps the given
 * order. LinePlot and VerdictGrid each return one figure, or an empty string when there is nothing
 * to draw. Every piece of stored text passes through Escape before it enters markup or an
 * attribute.
 */
#include "results/Report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "results/RunText.h"

namespace results {

namespace {

// Escapes the four characters that would end a tag, start an entity or close a double-quoted
// attribute; every attribute written here is double-quoted.
std::string Escape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Formats with a fixed number of decimals: Fixed(3.14159) gives "3.14", Fixed(640, 0) gives "640".
std::string Fixed(double value, int decimals = 2) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Line n of a plot takes colour n modulo 8, so a ninth line repeats the first colour.
const char* const kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e",
                                "#9467bd", "#8c564b", "#e377c2", "#17becf"};

struct Line {
    std::string name;
    std::vector<double> values;
};

// Pixel geometry of every line plot: the plot area is 640-56-150 = 434 wide and 240-12-28 = 200
// high, with the legend in the 150 pixels on the right.
constexpr double kWidth = 640, kHeight = 240, kLeft = 56, kRight = 150, kTop = 12, kBottom = 28;

// A line plot: x is the index of each value, y its value; a legend on the right.
std::string LinePlot(const std::string& title, const std::vector<Line>& lines,
                     const std::string& xLabel) {
    // Starting at the infinities lets the first value set both bounds.
    double lo = INFINITY, hi = -INFINITY;
    size_t count = 0;
    for (const auto& line : lines) {
        for (const double v : line.values) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        count = std::max(count, line.values.size());
    }
    // No values in any line gives no figure at all, which also keeps the infinities out of the
    // scale.
    if (count == 0) {
        return {};
    }
    // A flat series is widened by one on each side, so y never divides by zero and the line sits
    // at mid-height.
    if (hi - lo < 1e-9) {
        lo -= 1;
        hi += 1;
    }
    const double w = kWidth - kLeft - kRight, h = kHeight - kTop - kBottom;
    // Spreads indexes over the width: with count 5, index 2 lands at 56 + 434*2/4 = 273; a single
    // value is centred at 56 + 217. Lines shorter than count fill only the left part.
    const auto x = [&](size_t i) { return kLeft + (count > 1 ? w * i / (count - 1) : w / 2); };
    // Puts hi at the top and lo at the bottom: with lo 0 and hi 10, the value 5 lands at 12 +
    // 200*5/10 = 112.
    const auto y = [&](double v) { return kTop + h * (hi - v) / (hi - lo); };
    std::string svg = "<figure><figcaption>" + Escape(title) + "</figcaption>\n" +
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Fixed(kWidth, 0) +
                      "\" height=\"" + Fixed(kHeight, 0) + "\" data-plot=\"" + Escape(title) +
                      "\">\n";
    svg += "<rect x=\"" + Fixed(kLeft) + "\" y=\"" + Fixed(kTop) + "\" width=\"" + Fixed(w) +
           "\" height=\"" + Fixed(h) + "\" fill=\"none\" stroke=\"#999\"/>\n";
    svg += "<text x=\"2\" y=\"" + Fixed(kTop + 10) + "\" font-size=\"10\">" + Fixed(hi, 3) +
           "</text><text x=\"2\" y=\"" + Fixed(kTop + h) + "\" font-size=\"10\">" + Fixed(lo, 3) +
           "</text>\n";
    svg += "<text x=\"" + Fixed(kLeft) + "\" y=\"" + Fixed(kHeight - 8) + "\" font-size=\"10\">" +
           Escape(xLabel) + "</text>\n";
    for (size_t n = 0; n < lines.size(); ++n) {
        const auto& line = lines[n];
        const char* colour = kColours[n % std::size(kColours)];
        std::string points;
        for (size_t i = 0; i < line.values.size(); ++i) {
            points += (i ? " " : "") + Fixed(x(i)) + "," + Fixed(y(line.values[i]));
        }
        svg += "<polyline fill=\"none\" stroke=\"" + std::string(colour) +
               "\" stroke-width=\"1.5\" data-name=\"" + Escape(line.name) + "\" data-values=\"" +
               SeriesText(line.values) + "\" points=\"" + points + "\"/>\n";
        // A polyline of one point draws nothing visible, so a single value gets a dot.
        if (line.values.size() == 1) {
            svg += "<circle r=\"3\" fill=\"" + std::string(colour) + "\" cx=\"" + Fixed(x(0)) +
                   "\" cy=\"" + Fixed(y(line.values[0])) + "\"/>\n";
        }
        // Legend entries stack 14 pixels apart, starting at the top right of the plot area.
        svg += "<text x=\"" + Fixed(kWidth - kRight + 8) + "\" y=\"" + Fixed(kTop + 12 + 14 * n) +
               "\" font-size=\"11\" fill=\"" + colour + "\">" + Escape(line.name) + "</text>\n";
    }
    return svg + "</svg></figure>\n";
}

// The verdicts: a row per run, a cell per step, green passed, red failed.
std::string VerdictGrid(const std::vector<Run>& chronological) {
    // Columns follow the first appearance of each step name, scanning the oldest runs first; a
    // name gets one column however many runs have it.
    std::vector<std::string> steps;
    for (const Run& run : chronological) {
        for (const Step& step : run.steps) {
            if (std::find(steps.begin(), steps.end(), step.name) == steps.end()) {
                steps.push_back(step.name);
            }
        }
    }
    if (steps.empty()) {
        return {};
    }
    // Uses 260 pixels for run labels, 90 per step column and 20 per row, plus one row for the
    // column headers; three steps and four runs give 540 by 110.
    const double cell = 90, row = 20, left = 260;
    const double width = left + cell * steps.size() + 10;
    const double height = row * (chronological.size() + 1) + 10;
    std::string svg = "<figure><figcaption>Check verdicts</figcaption>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      Fixed(width, 0) + "\" height=\"" + Fixed(height, 0) +
                      "\" data-plot=\"Check verdicts\">\n";
    for (size_t s = 0; s < steps.size(); ++s) {
        svg += "<text x=\"" + Fixed(left + cell * s + 2) + "\" y=\"14\" font-size=\"10\">" +
               Escape(steps[s]) + "</text>\n";
    }
    for (size_t r = 0; r < chronological.size(); ++r) {
        const Run& run = chronological[r];
        const double top = row * (r + 1);
        svg += "<text x=\"2\" y=\"" + Fixed(top + 14) + "\" font-size=\"10\">" +
               Escape(TimeText(run.startMs) + " " + run.job) + "</text>\n";
        for (const Step& step : run.steps) {
            // The column for the step's name always exists, because steps holds every name from
            // these runs. A name repeated within one run draws its cells over each other in the
            // same column.
            const auto s = static_cast<size_t>(std::find(steps.begin(), steps.end(), step.name) -
                                               steps.begin());
            // Any result other than "pass" is drawn red.
            const bool passed = step.result == kPass;
            svg += "<rect x=\"" + Fixed(left + cell * s) + "\" y=\"" + Fixed(top + 2) +
                   "\" width=\"" + Fixed(cell - 4) + "\" height=\"" + Fixed(row - 4) +
                   "\" fill=\"" + (passed ? "#4caf50" : "#e53935") + "\" data-run=\"" +
                   Escape(run.id) + "\" data-step=\"" + Escape(step.name) + "\" data-result=\"" +
                   Escape(step.result) + "\"/>\n";
        }
    }
    return svg + "</svg></figure>\n";
}

} // namespace

std::string UnitReport(const std::string& serial, const std::vector<Run>& runs) {
    // Oldest first, so the plots read left to right in time.
    std::vector<Run> chronological(runs.rbegin(), runs.rend());
    std::string html = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                       "<title>Unit " +
                       Escape(serial) +
                       "</title><style>body{font-family:sans-serif;margin:2em}"
                       "table{border-collapse:collapse}td,th{border:1px solid #ccc;"
                       "padding:2px 6px;font-size:12px}.fail{color:#c00}figure{margin:1em 0}"
                       "</style></head><body>\n";
    html += "<h1>Unit " + Escape(serial) + "</h1>\n";
    // An empty history still gives a whole page, with a note instead of the sections.
    if (runs.empty()) {
        return html + "<p>No runs of this unit are stored.</p></body></html>\n";
    }
    // runs is newest first, so the front is the latest run.
    const Run& latest = runs.front();
    html += "<p>" + Escape(latest.model) + ", " + std::to_string(runs.size()) +
            " runs, the latest " + Escape(TimeText(latest.startMs)) + " UTC at " +
            Escape(latest.station) + ": <b class=\"" + (latest.Passed() ? "pass" : "fail") + "\">" +
            Escape(latest.result) + "</b></p>\n";

    // Line profiles: every value with a profile, per run and step, before and after together.
    html += "<h2>Line profiles</h2>\n";
    bool anyProfile = false;
    for (const Run& run : chronological) {
        for (const Step& step : run.steps) {
            std::vector<Line> lines;
            for (const Value& v : step.values) {
                if (!v.series.empty()) {
                    lines.push_back({v.name, v.series});
                }
            }
            if (!lines.empty()) {
                anyProfile = true;
                html += LinePlot(TimeText(run.startMs) + " " + run.job + ": " + step.name, lines,
                                 "pixel along the sensor line");
            }
        }
    }
    if (!anyProfile) {
        html += "<p>No line profiles were recorded.</p>\n";
    }

    // Registration: each offset across the runs that measured it.
    std::map<std::string, Line> registration;
    for (const Run& run : chronological) {
        for (const Step& step : run.steps) {
            for (const Value& v : step.values) {
                // Takes values whose names begin with "registration.", a prefix test done by rfind
                // at position 0. The map orders the lines by name, which fixes their legend order
                // and colours. Each point's x is its place among the runs that measured that
                // offset, so runs without it leave no gap, and a run measuring it twice adds two
                // points.
                if (v.name.rfind("registration.", 0) == 0) {
                    auto& line = registration[v.name];
                    // The label takes the unit of the last value seen under that name.
                    line.name = v.name + " (" + v.unit + ")";
                    line.values.push_back(v.number);
                }
            }
        }
    }
    html += "<h2>Registration</h2>\n";
    if (registration.empty()) {
        html += "<p>No registration was measured.</p>\n";
    } else {
        std::vector<Line> lines;
        for (auto& [name, line] : registration) {
            lines.push_back(line);
        }
        html += LinePlot("Registration edges", lines, "run (oldest left)");
    }

    html += "<h2>Checks</h2>\n" + VerdictGrid(chronological);

    // Firmware: each revision the unit carried and since when.
    html += "<h2>Firmware history</h2>\n<table data-table=\"firmware\"><tr><th>since</th>"
            "<th>firmware</th><th>station</th><th>job</th></tr>\n";
    // previous starts empty, so the oldest run gives the first row unless its firmware is empty;
    // after that only changes add rows.
    std::string previous;
    for (const Run& run : chronological) {
        if (run.firmware != previous) {
            html += "<tr><td>" + Escape(TimeText(run.startMs)) + "</td><td>" +
                    Escape(run.firmware) + "</td><td>" + Escape(run.station) + "</td><td>" +
                    Escape(run.job) + "</td></tr>\n";
            previous = run.firmware;
        }
    }
    html += "</table>\n";

    html += "<h2>Runs</h2>\n<table><tr><th>start (UTC)</th><th>station</th><th>role</th>"
            "<th>job</th><th>result</th><th>written</th></tr>\n";
    // Newest first here, unlike the sections above.
    for (const Run& run : runs) {
        std::string written;
        for (const Step& step : run.steps) {
            // Each written record from every step joins one cell as a "name: before → after" line.
            for (const Written& w : step.written) {
                written += Escape(w.name) + ": " + Escape(w.before) + " &rarr; " + Escape(w.after) +
                           "<br>";
            }
        }
        html += "<tr><td>" + Escape(TimeText(run.startMs)) + "</td><td>" + Escape(run.station) +
                "</td><td>" + Escape(run.role) + "</td><td>" + Escape(run.job) +
                "</td><td class=\"" + (run.Passed() ? "pass" : "fail") + "\">" +
                Escape(run.result) + "</td><td>" + written + "</td></tr>\n";
    }
    return html + "</table></body></html>\n";
}

} // namespace results
