/*
 * Records a registration and scale adjustment: Begin snapshots the chart registers as JSON, and
 * Finish snapshots them again. Finish then writes the before and after texts, plus the derived
 * factory scale rate, into one recorder step. Command failures during either snapshot leave that
 * snapshot empty.
 */
#include "diagnostics/ChartRecord.h"

#include "scsi/CmdError.h"
#include "scanner/Scanner.h"

using nlohmann::json;

json ChartRegisters(CScanner& scanner) {
    const auto three = scanner.ReadThreePositionRegistration();
    const auto single = scanner.ReadRegistration();
    // The second register holds the "on" value negated, so a stored -12 is recorded as on 12.
    const auto pair = [](int16_t off, int16_t negatedOn) {
        return json{{"on", -negatedOn}, {"off", off}};
    };
    const uint16_t factory = scanner.ReadFactoryScale();
    const uint16_t user = scanner.GetUserScale();
    json single_ = pair(single.first, single.second);
    single_["fb"] = single.offset;
    return json{{"registration",
                 {{"single", single_},
                  {"left", pair(three.leftFirst, three.leftSecond)},
                  {"centre", pair(three.centreFirst, three.centreSecond)},
                  {"right", pair(three.rightFirst, three.rightSecond)},
                  {"fb", three.offset}}},
                {"scale", {{"factory", factory}, {"user", user}}}};
}

CChartRecord::CChartRecord(CScanner& scanner, results::Recorder& recorder, std::string adjustment)
    : scanner_(scanner), recorder_(recorder), adjustment_(std::move(adjustment)) {}

void CChartRecord::Begin() {
    std::string serial;
    try {
        serial = scanner_.GetSerialNumber();
        // When the serial read fails the registers are skipped, and before_ stays empty.
        before_ = ChartRegisters(scanner_);
    } catch (const CCmdError&) {
        // What could be read is kept.
    }
    recorder_.Begin("adjust " + adjustment_, serial,
                    results::ModelName(scanner_.IdentificationText()), scanner_.RevisionText());
}

void CChartRecord::Finish(bool passed, const std::string& failure) {
    json after;
    try {
        after = ChartRegisters(scanner_);
    } catch (const CCmdError&) {
        // Left out.
    }
    results::Step& step = recorder_.AddStep(adjustment_, passed);
    const auto text = [](const json& j, const char* key) {
        // A snapshot missing the key gives empty text, so a failed read shows as an empty side.
        return j.contains(key) ? j[key].dump() : std::string();
    };
    step.written = {{"registration", text(before_, "registration"), text(after, "registration")},
                    {"scale", text(before_, "scale"), text(after, "scale")}};
    if (after.contains("scale")) {
        // 32768 is taken as 100 %, so a factory scale of 32768 gives 0 % and 34406 gives about 5
        // %.
        step.values.push_back({"factory scale rate",
                               (after["scale"]["factory"].get<int>() / 32768.0 - 1) * 100,
                               "%",
                               "",
                               {}});
    }
    if (!failure.empty()) {
        step.values.push_back({"failure", 0, "", failure, {}});
    }
    recorder_.Finish(passed);
}
