#pragma once

// The line's pass of one unit as a run of the unit history: the unit's registers before the
// line, each step with what it measured and wrote, the unit's registers after. Reading the unit
// for the record never changes what the line does: a read that fails leaves the value out.

#include <string>

#include "results/Recorder.h"
#include "scanner/Scanner.h"

namespace factory {

class CFactoryRecord {
public:
    CFactoryRecord(CScannerCorvane& scanner, results::Recorder& recorder);

    // Reads the unit's serial number and registers before the line.
    void Begin();
    // Refuses a serial number another unit already has: the reason, or empty when it may be
    // given.
    std::string ClaimSerial(const std::string& serial);
    // Step 1 to 6 ended (`done`: its mark is shown).
    void StepEnded(int step, bool done);
    // Stores the run: passed when the unit was handed over.
    void Finish(bool handedOver);

private:
    struct Registers {
        std::string serial;
        double scalePercent = 0;
        std::string scale;
        std::string registration;
        std::vector<std::pair<std::string, double>> registrationMm;
        std::string totalCount;
    };
    enum Part : unsigned { kSerial = 1, kScale = 2, kRegistration = 4, kTotalCount = 8 };
    Registers ReadRegisters(unsigned parts);

    CScannerCorvane& scanner_;
    results::Recorder& recorder_;
    Registers before_;
};

inline constexpr const char* kFactoryJob = "factory line";

} // namespace factory
