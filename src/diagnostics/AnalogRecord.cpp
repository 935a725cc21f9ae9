/*
 * Records an analog adjustment into the results recorder. Begin captures the identity and the
 * registers, the caller supplies or reads the line profiles before and after, and Finish rereads
 * the registers and stores one step. Each read from the scanner catches command failures, so the
 * record keeps whatever was read.
 */
#include "diagnostics/AnalogRecord.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "calibration/Calibration.h"
#include "scsi/CmdError.h"
#include "scanner/Scanner.h"

namespace {

constexpr const char* kSideNames[] = {"front", "back"};
constexpr const char* kPlaneNames[] = {"red", "green", "blue"};

// The number is the brightest pixel for a white line and the darkest for a dark one. An empty line
// leaves the number at its default.
results::Value Profile(const std::string& name, const std::vector<uint32_t>& line, bool white) {
    results::Value value;
    value.name = name;
    value.unit = "level";
    value.series.assign(line.begin(), line.end());
    if (!line.empty()) {
        value.number = white ? *std::max_element(line.begin(), line.end())
                             : *std::min_element(line.begin(), line.end());
    }
    return value;
}

} // namespace

std::string UnitAnalogText(CScanner& scanner) {
    // Reads the registers into a copy of the scanner's settings record.
    tagSETTING held = scanner.Settings();
    scanner.ReadAnalogValues(&held);
    nlohmann::json sides = nlohmann::json::object();
    for (int side : {kFront, kBack}) {
        // With front as 0 and back as 1, the indexes kSideNames uses, front takes group entries 3
        // to 5 and back takes 6 to 8.
        const int first = 3 + 3 * side;
        const auto three = [first](const uint8_t(&group)[9]) {
            return std::vector<int>{group[first], group[first + 1], group[first + 2]};
        };
        const auto& led = held.led[kLedLive][side];
        sides[kSideNames[side]] = {
            {"gain", three(held.gain[kGroupLive])},
            {"offset", three(held.offset[kGroupLive])},
            {"led", {{"red", led[kLedRed]}, {"green", led[kLedGreen]}, {"blue", led[kLedBlue]}}}};
    }
    return sides.dump();
}

void AddProfiles(results::Step& step, const std::string& when,
                 const std::vector<LineProfile>& profiles) {
    for (const LineProfile& p : profiles) {
        const std::string name = when + "." + p.side + "." + p.plane;
        step.values.push_back(Profile(name + ".dark", p.dark, false));
        step.values.push_back(Profile(name + ".white", p.white, true));
    }
}

CAnalogRecord::CAnalogRecord(CScanner& scanner, CCalibration& calibration,
                             results::Recorder& recorder, std::string adjustment)
    : scanner_(scanner), calibration_(calibration), recorder_(recorder),
      adjustment_(std::move(adjustment)) {}

void CAnalogRecord::Begin() {
    std::string serial;
    // A failed serial read also skips the registers, since both sit in one try block. A failed
    // register read keeps the serial number.
    try {
        serial = scanner_.GetSerialNumber();
        registersBefore_ = UnitAnalogText(scanner_);
    } catch (const CCmdError&) {
        // What could be read is kept.
    }
    recorder_.Begin("adjust " + adjustment_, serial,
                    results::ModelName(scanner_.IdentificationText()), scanner_.RevisionText());
}

const std::vector<LineProfile>& CAnalogRecord::ReadBefore() {
    try {
        before_ = ReadLineProfiles(calibration_, scanner_.Settings().planes);
    } catch (const CCmdError&) {
        // Cleared so that a failed read records no profiles rather than stale ones.
        before_.clear();
    }
    return before_;
}

void CAnalogRecord::SetAfter(std::vector<LineProfile> profiles) {
    after_ = std::move(profiles);
    haveAfter_ = true;
}

void CAnalogRecord::Finish(bool passed, const std::string& failure) {
    std::string registersAfter;
    try {
        registersAfter = UnitAnalogText(scanner_);
        // Profiles are read only when SetAfter was never called. A failed register read skips this
        // read too.
        if (!haveAfter_) {
            after_ = ReadLineProfiles(calibration_, scanner_.Settings().planes);
        }
    } catch (const CCmdError&) {
        // What could be read is kept.
    }
    results::Step& step = recorder_.AddStep(adjustment_, passed);
    AddProfiles(step, "before", before_);
    AddProfiles(step, "after", after_);
    if (!failure.empty()) {
        step.values.push_back(results::Value{"failure", 0, "", failure, {}});
    }
    // An empty text stands for a register read that failed.
    step.written.push_back(results::Written{"analog registers", registersBefore_, registersAfter});
    recorder_.Finish(passed);
}
