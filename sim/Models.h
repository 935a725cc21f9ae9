#pragma once

// The models the simulator can be: the KX-M500 (the default of a fresh state) and the KX-M300,
// whose control-panel page reads its service page 0 (the service record: counters and the last
// roller reset) and page 1 (the user record: a kept setting at 12, the maximum document length
// at 16, the reduction ratio code at 44, the power-off time in ms at 56).

#include <optional>
#include <span>
#include <string_view>

#include "sim/State.h"

namespace sim {

constexpr std::string_view kModelM500 = "KX-M500";
constexpr std::string_view kModelM300 = "KX-M300";

// The KX-M300's user record fields besides those of the KX-M500.
namespace user {
constexpr size_t kPowerOffTime = 56;
} // namespace user

std::span<const std::string_view> ModelNames();

// Turns the unit into `model` as it leaves the factory: identity, firmware revision (the model's
// default, or `revision`) and its user record. The service record (counters, serial number) is
// kept. False, with the state unchanged, for a model the simulator does not know or a revision
// that is not four characters.
bool SetModel(State& state, std::string_view model,
              std::optional<std::string_view> revision = std::nullopt);

// The firmware revision INQUIRY reports (four characters); false otherwise.
bool SetRevision(State& state, std::string_view revision);

} // namespace sim
