/*
 * Scanner actions for the main window. It builds the status line from the total count and serial
 * number, and runs the factory initialisation sequence. It also overlays the sensor monitor's LED
 * values from the settings file on the scanner's live LED set and writes the set back.
 */
#include "app/MainCommands.h"

#include <charconv>
#include <optional>

#include "config/IniFile.h"
#include "config/LocText.h"
#include "platform/Profile.h"
#include "scanner/Scanner.h"

ScannerStatus ReadScannerStatus(CScanner& scanner) {
    ScannerStatus status;
    std::string serialText;
    // In boot mode neither read happens, so the line holds only the model text and the count stays
    // 0.
    if (!scanner.IsBootMode()) {
        // If a command error comes after the count was read, the count is kept and the serial
        // stays empty, so no serial text is appended.
        try {
            status.totalCount = static_cast<int32_t>(scanner.GetTotalCount());
            status.serialNumber = scanner.GetSerialNumber();
            if (!status.serialNumber.empty()) {
                serialText = LocTranslate("Serial No :") + " " + status.serialNumber;
            }
        } catch (const CCmdError&) {
        }
    }
    status.line = scanner.ModelText();
    if (!serialText.empty()) {
        status.line += "        " + serialText;
    }
    return status;
}

void InitializeScanner(CScanner& scanner) {
    scanner.InitializeFC();
    scanner.InitializeFD();
    scanner.ClearErrorLog();
    scanner.ClearServiceCounters();
}

namespace {

// A whole decimal integer within the LED range, blanks around it allowed.
std::optional<uint16_t> LedFromText(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    const auto first = text->find_first_not_of(" \t");
    if (first == std::string::npos) {
        return std::nullopt;
    }
    const auto last = text->find_last_not_of(" \t");
    int value = -1;
    const char* begin = text->data() + first;
    const char* end = text->data() + last + 1;
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    // Trailing characters, as in "12x", leave ptr short of end and are refused; "8192" is refused
    // for exceeding kLedMax.
    if (ec != std::errc() || ptr != end || value < 0 || value > kLedMax) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

} // namespace

void ApplySensorMonitorLeds(CScanner& scanner) {
    scanner.ReadAnalogValues();
    const platform::Profile file(SettingsFilePath());
    static constexpr const char* kKeys[2][3] = {{"Front.Red", "Front.Green", "Front.Blue"},
                                                {"Back.Red", "Back.Green", "Back.Blue"}};
    tagSETTING& settings = scanner.Settings();
    for (int side : {kFront, kBack}) {
        for (int colour : {kLedRed, kLedGreen, kLedBlue}) {
            if (const auto value =
                    LedFromText(file.Find(kSensorMonitorSection, kKeys[side][colour]))) {
                // Only the live LED set is overwritten; a missing or invalid key keeps the value
                // that ReadAnalogValues fetched.
                settings.led[kLedLive][side][colour] = *value;
            }
        }
    }
    scanner.WriteAnalogValues();
}
