#pragma once

// The result lines that the pages of the check wizard append to, one list for one run of the
// wizard, shared between the pages' worker threads. A line is "key=value"; the key is the text
// before its first "=".

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CResultSet {
public:
    void Add(std::string line);
    std::vector<std::string> Lines() const;
    size_t Count() const;
    void Clear();

    // Removes every line that begins with `prefix` and then appends `line` (when given), as
    // one step that no other thread sees half done.
    void Replace(std::string_view prefix, std::optional<std::string> line);
    // The value of the first line whose key is `key`.
    std::optional<std::string> ValueOf(std::string_view key) const;
    // True when some line has the value `value`.
    bool HasValue(std::string_view value) const;

    static std::string_view KeyOf(std::string_view line);
    static std::string_view ValueOfLine(std::string_view line);

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};
