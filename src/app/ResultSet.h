#pragma once

// The result lines that the pages of the check wizard append to, one list for one run of the
// wizard, shared between the pages' worker threads.

#include <mutex>
#include <string>
#include <vector>

class CResultSet {
public:
    void Add(std::string line);
    std::vector<std::string> Lines() const;
    size_t Count() const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};
