/*
 * Lists the registry settings the tool knows in one constexpr table, each row giving section,
 * entry, whether the value is a DWORD, and a number or text default. KnownSettings exposes the
 * table in its declared order, and FindKnownSetting searches it row by row. The string_views point
 * at literals with static storage, so any view taken from a row stays valid for the whole run.
 * Every text row carries numberDefault 0 and an empty textDefault. Every number default lies
 * between 0 and 8191, so each fits a DWORD and the int32_t of GetProfileLong.
 */
#include "config/SettingsCatalog.h"

#include "platform/Text.h"

namespace {

// clang-format off
constexpr KnownSetting kSettings[] = {
    {"General", "WRITELOG", true, 0, ""},
    {"General", "Key", false, 0, ""},
    {"Scanner", "Log File", false, 0, ""},
    {"Scanner", "Checker Log File", false, 0, ""},
    {"Scanner", "OffsetTarget", true, 70, ""},
    {"Scanner", "GainTarget1", true, 3904, ""},
    {"Scanner", "GainTarget2", true, 3904, ""},
    {"Scanner", "SP1Target2", true, 3072, ""},
    {"Scanner", "SensorCheckLevelA", true, 2000, ""},
    {"Scanner", "SensorCheckLevelB", true, 600, ""},
    {"Scanner", "SP1 Max", true, 852, ""},
    {"Scanner", "SP1 Min", true, 113, ""},
    {"Scanner", "Gain Max", true, 255, ""},
    {"Scanner", "Gain Min", true, 0, ""},
    {"Scanner", "Offset Max", true, 255, ""},
    {"Scanner", "Offset Min", true, 10, ""},
    {"Scanner", "SP1 Default", true, 434, ""},
    {"Scanner", "Gain Default", true, 15, ""},
    {"Scanner", "Offset Default", true, 3, ""},
    {"Scanner", "LED Default", true, 1023, ""},
    {"Scanner", "Resist Max", true, 100, ""},
    {"Scanner", "Resist Detect Height", true, 10, ""},
    {"Scanner", "Scale Max", true, 3, ""},
    {"Scanner", "User Scale Max", true, 3, ""},
    {"Scanner", "XResolution", true, 600, ""},
    {"Scanner", "YResolution", true, 600, ""},
    {"Scanner", "Window Width Default", true, 5104, ""},
    {"Scanner", "Window Length Default", true, 1000, ""},
    {"Scanner", "Scanning Side", true, 1, ""},
    {"Scanner", "Spp Default Value", true, 1, ""},
    {"Scanner", "Compo Default Value", true, 2, ""},
    {"Scanner", "RGB Defalut Value", true, 16, ""},
    {"Scanner", "DFD Default Target", true, 96, ""},
    {"Scanner", "DFD Default Thickness", true, 100, ""},
    {"Scanner", "DFD Default Paper", true, 150, ""},
    {"Scanner", "DFD Default Receive Light", true, 107, ""},
    {"Scanner", "DFD Default Target Light Range", true, 2, ""},
    {"Scanner", "GainTarget", true, 3000, ""},
    {"Scanner", "SensorGrayStartLevelFront", true, 200, ""},
    {"Scanner", "SensorGrayStartLevelBack", true, 200, ""},
    {"Scanner", "SensorColorStartLevelFront", true, 200, ""},
    {"Scanner", "SensorColorStartLevelBack", true, 200, ""},
    {"Scanner", "SensorTargetRange", true, 3, ""},
    {"Scanner", "LED ADJ STEP", true, 64, ""},
    {"Scanner", "Offset ADJ Max Data", true, 200, ""},
    {"Scanner", "Offset ADJ Min Data", true, 10, ""},
    {"Scanner", "VBOffsetMin", true, 10, ""},
    {"Scanner", "Gain Offset loop", true, 2, ""},
    {"Scanner", "FrontFBRedDefaultGain", true, 1, ""},
    {"Scanner", "BackFBBlueGrayEvenDefaultGain", true, 1, ""},
    {"Scanner", "FBGreenGrayOddDefaultGain", true, 1, ""},
    {"Scanner", "SensorSaturateRateGrayFront", true, 80, ""},
    {"Scanner", "SensorSaturateRateGrayBack", true, 80, ""},
    {"Scanner", "SensorSaturateRateColorFront", true, 100, ""},
    {"Scanner", "SensorSaturateRateColorBack", true, 100, ""},
    {"Scanner", "AdjustScanLine", true, 64, ""},
    {"Scanner", "Scan Length", true, 0, ""},
    {"Scanner", "GetRawImage", true, 0, ""},
    {"Scanner", "GetShadingImage", true, 1, ""},
    {"Scanner", "GrayGainMin", true, 35, ""},
    {"Scanner", "RedGainMin", true, 35, ""},
    {"Scanner", "GreenGainMin", true, 35, ""},
    {"Scanner", "BlueGainMin", true, 35, ""},
    {"Scanner", "RedEmphaGainMin", true, 35, ""},
    {"Scanner", "EmbossGainMin", true, 35, ""},
    {"Scanner", "DebugRegistAdjust", true, 0, ""},
    {"Scanner", "DebugScaleAdjust", true, 0, ""},
    {"Scanner", "BlackDataLevelCheck", true, 1, ""},
    {"Scanner", "BlackDataLevelCheckMin", true, 1, ""},
    {"Scanner", "BlackDataLevelCheckMax", true, 8190, ""},
    {"Scanner", "WhiteDataLevelCheck", true, 1, ""},
    {"Scanner", "WhiteDataLevelCheckMin", true, 100, ""},
    {"Scanner", "WhiteDataLevelCheckMax", true, 8190, ""},
    {"Scanner", "IgnorePixelsFront", true, 0, ""},
    {"Scanner", "IgnorePixelsBack", true, 0, ""},
    {"Scanner", "WhiteTargetVal", true, 4094, ""},
    {"Scanner", "ConnectCheckLEDValue", true, 8191, ""},
    {"Scanner", "ConnectCheckLevelMinFeeder", true, 1200, ""},
    {"Scanner", "ConnectCheckLevelMinFlatBet", true, 1400, ""},
    {"Factory Mode", "NoFactoryLog", true, 0, ""},
    {"FactoryQAMode", "Selected Application", false, 0, ""},
    {"DumpDialog", "Dump Memory Size", true, 256, ""},
    {"DumpDialog", "Start Address", false, 0, ""},
    {"MoniSns", "Ugoke", true, 0, ""},
    {"Firm Load", "AutoReset", true, 0, ""},
    {"Firm Load", "LastFile", false, 0, ""},
    {"Restore", "StartAddress", false, 0, ""},
    {"Restore", "EndAddress", false, 0, ""},
    {"Restore", "InitalDir", false, 0, ""},
    {"Hardware", "Address BYTE(0)", false, 0, ""},
    {"Hardware", "Address WORD(0)", false, 0, ""},
    {"Hardware", "Address WORD(1)", false, 0, ""},
    {"Hardware", "Address WORD(2)", false, 0, ""},
    {"Hardware", "Address WORD(3)", false, 0, ""},
    {"Hardware", "Address WORD(4)", false, 0, ""},
    {"Hardware", "Address DWORD(0)", false, 0, ""},
    {"Hardware", "Address DWORD(1)", false, 0, ""},
    {"Hardware", "Address DWORD(2)", false, 0, ""},
    {"Hardware", "Address DWORD(3)", false, 0, ""},
    {"Hardware", "Address DWORD(4)", false, 0, ""},
    {"Sensor Check", "MonitoringTime", true, 10, ""},
    {"Sensor Check", "ChataCount", true, 3, ""},
    {"AD Converter Monitor", "Chata Count", true, 1, ""},
};
// clang-format on

} // namespace

// A view over the array itself, nothing is copied; its length is fixed at compile time, and rows
// come in declaration order, grouped by section starting with "General" and then "Scanner".
std::span<const KnownSetting> KnownSettings() {
    return kSettings;
}

// Entry names are matched as spelled in the table apart from case, so renaming a row here stops it
// from matching values stored under the old spelling. The cost is one comparison pair per row
// until a match.
std::optional<KnownSetting> FindKnownSetting(std::string_view section, std::string_view entry) {
    for (const auto& setting : kSettings) {
        // Both names must match: ("scanner", "sp1 max") finds the "SP1 Max" row with numberDefault
        // 852, while ("Scanner", "SP1Max") finds nothing, since the space differs.
        if (platform::EqualsNoCase(setting.section, section) &&
            platform::EqualsNoCase(setting.entry, entry)) {
            // The first matching row wins and is returned by value; its views still refer to the
            // table's literals.
            return setting;
        }
    }
    // Also the result when the section matches but the entry does not.
    return std::nullopt;
}
