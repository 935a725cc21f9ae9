/*
 * Prepares the simulated state for the production line. ArriveAsNextUnit rewrites a state into a
 * freshly arrived unit, NextUnitIndex reads the line number back from its serial number, and
 * PlugNextUnit puts that rewrite between an unplug and a plug through the Simulator. The placing
 * functions fill the feeder with test sheets, and WalkSensors writes a timed script that turns
 * each checked key and sensor on in turn.
 */
#include "sim/FactoryLine.h"

#include <cstdio>
#include <string>

#include "sim/LiveInputs.h"
#include "sim/PaperPath.h"
#include "sim/Records.h"
#include "sim/Simulator.h"
#include "sim/State.h"

namespace sim {

void ArriveAsNextUnit(State& state, int index) {
    state.records.service = DefaultServiceRecord();
    char serial[16];
    // The modulo keeps the number to six digits so it fits the buffer: index 42 gives "KX000042",
    // index 1000000 gives "KX000000".
    std::snprintf(serial, sizeof serial, "KX%06d", index % 1000000);
    SetSerialNumber(state, serial);
    // The run-in fed some sheets and logged a jam.
    SetServiceCounter(state, service::kTotalCount, 40u + static_cast<uint32_t>(index));
    SetServiceCounter(state, service::kRollerCount, 40u + static_cast<uint32_t>(index));
    SetServiceCounter(state, service::kJamCount, 1);
    // A new unit's rollers were never replaced.
    for (size_t roller = 0; roller < 3; ++roller) {
        SetServiceCounter(state, service::kReplacementCount + roller * service::kCountStride, 0);
        SetServiceCounter(state, service::kFurtherCount + roller * service::kCountStride, 0);
    }
    state.errorLog.clear();
    ErrorLogEntry jam;
    jam.year = 2026;
    jam.month = 1;
    jam.day = 1;
    jam.code = "P01 ";
    AddErrorLogEntry(state, jam);
    state.registration = Registration{};
    state.factoryScale = 32768;
    // Hidden values: a few dots of registration and up to 0.3 % of feed, repeatable per unit.
    const int spread = index % 7 - 3;
    for (int position = 0; position < kRegistPositionCount; ++position) {
        state.paperPath.truth[static_cast<size_t>(position)] = {10 * spread + 4 * position,
                                                                -8 * spread + position, spread};
    }
    state.paperPath.feedFactor = 1.0 + 0.001 * spread;
    state.events.clear();
    state.feederSheets = 0;
    state.sheets.clear();
    state.sensors = 0;
    state.live.sensorSteps.clear();
    state.live.stuckOn = state.live.stuckOff = 0;
    state.diagnosisCode = 0;
}

int NextUnitIndex(const State& state) {
    const std::string serial = SerialNumber(state);
    if (serial.size() != 8 || serial.compare(0, 2, "KX") != 0 ||
        serial.find_first_not_of("0123456789", 2) != std::string::npos) {
        return 1;
    }
    // Wraps after the largest six-digit number: "KX000041" gives 42, "KX999998" gives 999999, and
    // "KX999999" gives 1 again.
    return std::stoi(serial.substr(2)) % 999999 + 1;
}

void PlugNextUnit(Simulator& simulator, int index) {
    // The state is replaced only while the unit is unplugged, between the two SetPresent calls.
    simulator.SetPresent(false);
    simulator.ChangeState([index](State& state) { ArriveAsNextUnit(state, index); });
    simulator.SetPresent(true);
}

void PlaceScaleChart(State& state) {
    state.sheets = {ScaleChart()};
    state.feederSheets = 1;
}

void PlaceRegistrationCharts(State& state) {
    // The three-position models read the chart once per position.
    const size_t count = state.identity.product.find("M500") != std::string::npos ? 3 : 1;
    state.sheets.assign(count, RegistrationChart());
    Sheet white;
    white.lengthMm = 297;
    state.sheets.push_back(white);
    // The feeder count always equals the sheets placed, for example 4 on an M500: three charts and
    // the white sheet.
    state.feederSheets = static_cast<int>(state.sheets.size());
}

int WalkSensors(State& state, int64_t nowMs, int releasedMs, int onMs) {
    state.live.sensorStartMs = nowMs;
    state.live.sensorSteps = {{releasedMs, 0, 0, 0}};
    // The all-released step comes first, then one step for each set bit of kCheckedSensors,
    // highest bit first. The sensor word is cleared so the walk starts with nothing held.
    for (int bit = 31; bit >= 0; --bit) {
        const uint32_t mask = 1u << bit;
        if (kCheckedSensors & mask) {
            state.live.sensorSteps.push_back({onMs, mask, 0, 0});
        }
    }
    state.sensors = 0;
    return ScriptLength(state.live.sensorSteps);
}

} // namespace sim
