#pragma once

// What a job uses to leave its run in the unit history: the run is begun with the unit's
// identity, steps are added as they end, and Finish stores it. A store that cannot be opened
// or written never fails the job: the reason goes to `warn` once.

#include <functional>
#include <memory>
#include <string>

#include "results/ResultStore.h"

namespace results {

class Recorder {
public:
    // `setting`: the database setting (DatabaseSetting()); `role`: the role's plain name.
    Recorder(std::string setting, std::string role, std::function<void(const std::string&)> warn);
    ~Recorder();

    Run& Begin(const std::string& job, const std::string& serial, const std::string& model,
               const std::string& firmware);
    Run& Current() { return run_; }
    Step& AddStep(const std::string& name, bool passed);
    // Stores the run with its result and end time.
    void Finish(bool passed);
    // The store, opened on first use; none when it cannot be opened (warned).
    ResultStore* Store();

private:
    std::string setting_;
    std::string role_;
    std::string station_;
    std::function<void(const std::string&)> warn_;
    std::unique_ptr<ResultStore> store_;
    bool failed_ = false;
    Run run_;
};

} // namespace results
