/*
 * Keeps one Run at a time for a job. Begin resets it and stamps its identity and start time,
 * AddStep appends steps, and Finish stamps the end and result and writes the run through a store
 * that Store opens on first use. Every store error is caught and passed to warn as text prefixed
 * "results: ", so the job never sees StoreError.
 */
#include "results/Recorder.h"

namespace results {

Recorder::Recorder(std::string setting, std::string role,
                   std::function<void(const std::string&)> warn)
    : setting_(std::move(setting)), role_(std::move(role)), station_(StationName()),
      warn_(std::move(warn)) {}

Recorder::~Recorder() = default;

ResultStore* Recorder::Store() {
    if (setting_ == kNoHistory) {
        return nullptr;
    }
    // failed_ stays set after the first failed open, so later calls return null without retrying
    // or warning again.
    if (!store_ && !failed_) {
        try {
            store_ = OpenStore(setting_);
        } catch (const StoreError& e) {
            failed_ = true;
            if (warn_) {
                warn_(std::string("results: ") + e.what());
            }
        }
    }
    return store_.get();
}

Run& Recorder::Begin(const std::string& job, const std::string& serial, const std::string& model,
                     const std::string& firmware) {
    run_ = Run{};
    run_.id = NewRunId();
    run_.job = job;
    run_.serial = serial;
    run_.model = model;
    run_.firmware = firmware;
    run_.station = station_;
    run_.role = role_;
    run_.startMs = NowMs();
    return run_;
}

Step& Recorder::AddStep(const std::string& name, bool passed) {
    run_.steps.push_back(Step{name, passed ? kPass : kFail, {}, {}});
    return run_.steps.back();
}

void Recorder::Finish(bool passed) {
    run_.endMs = NowMs();
    run_.result = passed ? kPass : kFail;
    if (ResultStore* store = Store()) {
        try {
            store->Record(run_);
        } catch (const StoreError& e) {
            if (warn_) {
                warn_(std::string("results: ") + e.what());
            }
        }
        // Conflicts are drained even when Record threw, so each is warned once either way.
        for (const SerialConflict& conflict : store->TakeConflicts()) {
            if (warn_) {
                warn_("results: " + ConflictText(conflict));
            }
        }
    }
}

} // namespace results
