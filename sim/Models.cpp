/*
 * Switches a State between the two known models. SetModel builds the change on a copy and assigns
 * it only when both the model and the optional revision are accepted, so a refused call leaves the
 * state untouched. The M300 gets its identity fields, revision and a user record built here; the
 * M500 gets the identity and user record of a default State.
 */
#include "sim/Models.h"

#include "sim/Bytes.h"
#include "sim/Records.h"

namespace sim {

namespace {

constexpr std::string_view kModels[] = {kModelM500, kModelM300};

constexpr uint32_t kM300SleepMinutes = 15;
// 355,600 µm is 355.6 mm.
constexpr uint32_t kStandardLength = 355'600; // micrometres
constexpr uint16_t kUnitRatio = 32'768;       // 0 %
constexpr uint32_t kFourHoursMs = 14'400'000;
constexpr std::string_view kM300Revision = "1.20";

std::array<uint8_t, kRecordLength> M300UserRecord() {
    // The record starts zeroed, and every field not stored below stays zero.
    std::array<uint8_t, kRecordLength> record{};
    StoreBE(record, user::kSleep, 4, kM300SleepMinutes);
    StoreBE(record, user::kMaxDocumentLength, 4, kStandardLength);
    StoreBE(record, user::kUserScale, 2, kUnitRatio);
    StoreBE(record, user::kPowerOffTime, 4, kFourHoursMs);
    return record;
}

} // namespace

std::span<const std::string_view> ModelNames() {
    return kModels;
}

bool SetRevision(State& state, std::string_view revision) {
    // Only the length is checked: exactly four characters, as in "1.20".
    if (revision.size() != 4) {
        return false;
    }
    state.identity.revision = std::string(revision);
    return true;
}

bool SetModel(State& state, std::string_view model, std::optional<std::string_view> revision) {
    State changed = state;
    if (model == kModelM300) {
        // Identity fields other than these three, and every record other than the user record,
        // keep their current values.
        changed.identity.product = std::string(kModelM300);
        changed.identity.friendlyName = "KELVO KX-M300 USB";
        changed.identity.revision = std::string(kM300Revision);
        changed.records.user = M300UserRecord();
    } else if (model == kModelM500) {
        // The M500's values are taken from a default-constructed State rather than stored here.
        const State fresh;
        changed.identity = fresh.identity;
        changed.records.user = fresh.records.user;
    } else {
        return false;
    }
    // The revision is applied after the model's own, so it overrides it. For example, SetModel
    // with the M300 and "2.0" fails on the length and changes nothing.
    if (revision && !SetRevision(changed, *revision)) {
        return false;
    }
    state = std::move(changed);
    return true;
}

} // namespace sim
