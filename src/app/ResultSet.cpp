/*
 * Every member locks the one mutex, so a worker may add lines while another thread takes a copy of
 * them.
 */
#include "app/ResultSet.h"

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
