/*
 * Records one unit's pass through the factory line in the unit history. `Begin` reads the unit's
 * registers once and keeps them as the "before" state. Each `StepEnded` call reads them again and
 * stores the before and after values beside the step's measurements. `ClaimSerial` checks with the
 * result store that a serial number is not already taken, and `Finish` closes the run. Every read
 * goes through `ReadRegisters`, which keeps whatever it got before the first command error.
 */
#include "factory/FactoryRecord.h"

#include <cstdio>

#include "scsi/CmdError.h"

namespace factory {

namespace {

// Indexed by step − 1 for steps 1 to 6.
const char* const kStepNames[] = {"sensor check",   "serial number", "scale adjustment",
                                  "all adjustment", "analog check",  "hand-over"};

// Divides by 600, then multiplies by 25.4: a register value of 60 gives 2.54 mm and −600 gives
// −25.4 mm.
double Millimetres(int16_t value) {
    return value / 600.0 * 25.4;
}

// Takes up to 16 characters from index 8 of the identification text and drops trailing blanks. A
// text of 8 characters or fewer gives an empty model.
std::string Model(const std::string& identification) {
    std::string product = identification.size() > 8 ? identification.substr(8, 16) : "";
    while (!product.empty() && product.back() == ' ') {
        product.pop_back();
    }
    return product;
}

} // namespace

CFactoryRecord::CFactoryRecord(CScannerCorvane& scanner, results::Recorder& recorder)
    : scanner_(scanner), recorder_(recorder) {}

CFactoryRecord::Registers CFactoryRecord::ReadRegisters() {
    Registers r;
    try {
        r.serial = scanner_.GetSerialNumber();
        const uint16_t scale = scanner_.ReadFactoryScale();
        // Relative to 32768: a scale of 32768 gives 0 %, and 33096 gives about +1.001 %.
        r.scalePercent = (scale / 32768.0 - 1) * 100;
        char text[128];
        std::snprintf(text, sizeof text, "%u (%.6f %%)", scale, r.scalePercent);
        r.scale = text;
        // Only an identification containing "M500" has the three-position registration: seven
        // values instead of three.
        if (scanner_.IdentificationText().find("M500") != std::string::npos) {
            const auto g = scanner_.ReadThreePositionRegistration();
            r.registrationMm = {{"left.first", Millimetres(g.leftFirst)},
                                {"left.second", Millimetres(g.leftSecond)},
                                {"centre.first", Millimetres(g.centreFirst)},
                                {"centre.second", Millimetres(g.centreSecond)},
                                {"right.first", Millimetres(g.rightFirst)},
                                {"right.second", Millimetres(g.rightSecond)},
                                {"front to back", Millimetres(g.offset)}};
        } else {
            const auto g = scanner_.ReadRegistration();
            r.registrationMm = {{"centre.first", Millimetres(g.first)},
                                {"centre.second", Millimetres(g.second)},
                                {"front to back", Millimetres(g.offset)}};
        }
        // Joins the entries with single blanks and no leading blank, for example
        // "centre.first=2.540 centre.second=0.000 front to back=1.270".
        for (const auto& [name, mm] : r.registrationMm) {
            std::snprintf(text, sizeof text, "%s%s=%.3f", r.registration.empty() ? "" : " ",
                          name.c_str(), mm);
            r.registration += text;
        }
        // The reads run in order, so a failure here still keeps serial, scale and registration,
        // while one in `GetSerialNumber` leaves everything at its defaults.
        r.totalCount = std::to_string(scanner_.GetTotalCount());
    } catch (const CCmdError&) {
        // What could be read is kept.
    }
    return r;
}

void CFactoryRecord::Begin() {
    // Must run before any step, because later `StepEnded` calls compare against `before_`.
    before_ = ReadRegisters();
    recorder_.Begin(kFactoryJob, before_.serial, Model(scanner_.IdentificationText()),
                    scanner_.RevisionText());
}

std::string CFactoryRecord::ClaimSerial(const std::string& serial) {
    results::ResultStore* store = recorder_.Store();
    // Without a result store no serial number is refused.
    if (!store) {
        return {};
    }
    try {
        // Passes the unit's old serial number and this station, so the store can tell this unit's
        // own claim from another unit's.
        const auto owner = store->ClaimSerial(serial, before_.serial, recorder_.Current().station);
        if (owner) {
            return "the serial number " + serial + " was given to another unit at " +
                   owner->station + " on " + results::TimeText(owner->atMs) + " UTC";
        }
    } catch (const results::StoreError&) {
        // The store's own failures never stop the line.
    }
    return {};
}

void CFactoryRecord::StepEnded(int step, bool done) {
    // Calls outside 1 to 6 are ignored, which keeps the `kStepNames` index in range.
    if (step < 1 || step > 6) {
        return;
    }
    results::Step& s = recorder_.AddStep(kStepNames[step - 1], done);
    // A failed step is stored by name only; the unit is not read again.
    if (!done) {
        return;
    }
    if (step == 6) {
        // The unit has gone to the capture application: the line cleared its counters.
        s.written.push_back({"counters", before_.totalCount, "0"});
        return;
    }
    // Step 1 also reads the unit here, but nothing after the switch uses the values.
    const Registers after = ReadRegisters();
    switch (step) {
    case 2:
        // Updates the run's serial as well, so the stored run carries the number written and not
        // the one read in `Begin`.
        recorder_.Current().serial = after.serial;
        s.written.push_back({"serial number", before_.serial, after.serial});
        break;
    case 3:
        s.values.push_back({"scale rate", after.scalePercent, "%", "", {}});
        s.written.push_back({"factory scale", before_.scale, after.scale});
        break;
    case 4:
        for (const auto& [name, mm] : after.registrationMm) {
            s.values.push_back({"registration." + name, mm, "mm", "", {}});
        }
        s.written.push_back({"registration", before_.registration, after.registration});
        // The light-source result is not read back; only the fact that it was written and the unit
        // restarted is stored.
        s.written.push_back({"light-source correction", "", "written, unit restarted"});
        break;
    case 5:
        // Reaching step 5 as done means the check passed, so a fixed "OK" is stored.
        s.values.push_back({"analog check", 0, "", "OK", {}});
        break;
    default:
        break;
    }
}

void CFactoryRecord::Finish(bool handedOver) {
    recorder_.Finish(handedOver);
}

} // namespace factory
