#pragma once

// The production line around the simulated unit: the next unit that arrives after a hand-over
// (its own serial number, counters and error log from its run-in, stored adjustments not yet
// made), the test sheets an operator places in the feeder, and an operator who works every key
// and sensor for the sensor check.

#include <cstdint>

namespace sim {

struct State;
class Simulator;

// Turns the state into the line's unit number `index` (1, 2, ...) as it arrives: serial number
// "KX" followed by `index` in six digits, counters and an error log left by its run-in, its
// registration and scale still the board's defaults, its own hidden registration and feed (each
// unit a little different, within what the adjustments accept), and an empty feeder.
void ArriveAsNextUnit(State& state, int index);
// The line number of the unit after the one in `state` (1 when its serial number is not the
// line's).
int NextUnitIndex(const State& state);
// Unplugs the unit there is, puts the next one in its place and plugs it in.
void PlugNextUnit(Simulator& simulator, int index);

// The operator places the scale chart into the feeder (for the scale adjustment), or the
// registration chart once for each position the model measures followed by a white sheet that
// the light-source adjustment holds in the transport (for all adjustment).
void PlaceScaleChart(State& state);
void PlaceRegistrationCharts(State& state);

// The keys and sensors the sensor check requires.
inline constexpr uint32_t kCheckedSensors = 0xFA000007;
// From `nowMs` on: everything released for `releasedMs`, then each checked key and sensor on
// for `onMs`, one after the other. The milliseconds the walk lasts.
int WalkSensors(State& state, int64_t nowMs, int releasedMs = 800, int onMs = 100);

} // namespace sim
