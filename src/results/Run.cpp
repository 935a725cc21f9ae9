/*
 * Provides run identifiers, millisecond UTC time and its text form, profile series as text, and
 * the model field of an identification string.
 */
#include "results/Run.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <sys/random.h>

#include "results/RunText.h"

namespace results {

std::string NewRunId() {
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom may return fewer bytes than asked, so the loop continues from got. A failure
        // or a zero return switches to std::random_device, which refills all 16 bytes.
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0) {
            // Without the kernel's generator: the clock and the process's own generator.
            std::random_device device;
            for (auto& byte : bytes) {
                byte = static_cast<unsigned char>(device());
            }
            break;
        }
        got += static_cast<size_t>(n);
    }
    std::string id;
    char hex[3];
    for (const unsigned char byte : bytes) {
        std::snprintf(hex, sizeof hex, "%02x", byte);
        id += hex;
    }
    return id;
}

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string TimeText(int64_t ms) {
    // Division truncates the milliseconds, so 1999 ms shows as second 1.
    const time_t seconds = static_cast<time_t>(ms / 1000);
    struct tm t {};
    gmtime_r(&seconds, &t);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &t);
    return text;
}

std::optional<int64_t> ParseTime(const std::string& text) {
    struct tm t {};
    int used = 0;
    // %n is not counted in the return, so 3 means the date matched, and used is where the date
    // ended.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &t.tm_year, &t.tm_mon, &t.tm_mday, &used) != 3) {
        return std::nullopt;
    }
    if (static_cast<size_t>(used) < text.size()) {
        int more = 0;
        // The separator is one or more blanks or T's, then the time. Any text after the seconds
        // rejects the whole string.
        if (std::sscanf(text.c_str() + used, "%*[ T]%2d:%2d:%2d%n", &t.tm_hour, &t.tm_min,
                        &t.tm_sec, &more) != 3 ||
            static_cast<size_t>(used + more) != text.size()) {
            return std::nullopt;
        }
    }
    // Second 60 passes, for a leap second. The day is checked only against 31, and timegm carries
    // a day past the month's end into the next month.
    if (t.tm_mon < 1 || t.tm_mon > 12 || t.tm_mday < 1 || t.tm_mday > 31 || t.tm_hour > 23 ||
        t.tm_min > 59 || t.tm_sec > 60) {
        return std::nullopt;
    }
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    return static_cast<int64_t>(timegm(&t)) * 1000;
}

std::string SeriesText(const std::vector<double>& series) {
    std::string text;
    char number[32];
    for (const double value : series) {
        // %.17g prints enough digits that strtod reads back the same double.
        std::snprintf(number, sizeof number, "%.17g", value);
        if (!text.empty()) {
            text += ' ';
        }
        text += number;
    }
    return text;
}

std::vector<double> ParseSeries(const std::string& text) {
    std::vector<double> series;
    const char* p = text.c_str();
    while (*p) {
        char* end = nullptr;
        const double value = std::strtod(p, &end);
        // Parsing stops at the first token that is not a number. strtod skips the blanks between
        // numbers, and empty text gives an empty series.
        if (end == p) {
            break;
        }
        series.push_back(value);
        p = end;
    }
    return series;
}

std::string ModelName(const std::string& identification) {
    // Takes up to 16 characters from offset 8; an identification of 8 characters or fewer gives an
    // empty model.
    std::string model = identification.size() > 8 ? identification.substr(8, 16) : "";
    while (!model.empty() && model.back() == ' ') {
        model.pop_back();
    }
    return model;
}

} // namespace results
