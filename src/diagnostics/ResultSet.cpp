/*
 * Every member holds the one mutex for its whole body, so each call sees and leaves the list
 * whole; Lines returns a copy the caller can walk without the lock.
 */
#include "diagnostics/ResultSet.h"

#include <algorithm>

void CResultSet::Add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
}

std::vector<std::string> CResultSet::Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

size_t CResultSet::Count() const {
    std::lock_guard lock(mutex_);
    return lines_.size();
}

void CResultSet::Clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

void CResultSet::Replace(std::string_view prefix, std::optional<std::string> line) {
    std::lock_guard lock(mutex_);
    // The prefix is plain text, not a key: "speed" also removes "speedMax=...", so a caller
    // meaning one key passes it with its "=".
    std::erase_if(lines_, [prefix](const std::string& l) { return l.starts_with(prefix); });
    if (line) {
        lines_.push_back(std::move(*line));
    }
}

std::optional<std::string> CResultSet::ValueOf(std::string_view key) const {
    std::lock_guard lock(mutex_);
    // Lines keep insertion order and keys may repeat; only the first match counts.
    for (const auto& line : lines_) {
        if (KeyOf(line) == key) {
            return std::string(ValueOfLine(line));
        }
    }
    return std::nullopt;
}

bool CResultSet::HasValue(std::string_view value) const {
    std::lock_guard lock(mutex_);
    return std::any_of(lines_.begin(), lines_.end(),
                       [value](const std::string& l) { return ValueOfLine(l) == value; });
}

std::string_view CResultSet::KeyOf(std::string_view line) {
    // A line without "=" is all key, since npos as length takes the rest of the line.
    return line.substr(0, line.find('='));
}

std::string_view CResultSet::ValueOfLine(std::string_view line) {
    const auto equals = line.find('=');
    // With no "=" the value is empty, so HasValue("") matches such lines as well as lines ending
    // in "=".
    return equals == std::string_view::npos ? std::string_view() : line.substr(equals + 1);
}
