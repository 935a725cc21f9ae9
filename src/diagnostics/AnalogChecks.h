#pragma once

// The factory's pass/fail checks of the analog block (vendor function 0x29): the registration
// sensors' analog values and the ultrasonic sensor's noise level against the "CheckAnalog"
// ranges of the settings file, each check appending a line to its factory log.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

class CScanner;

struct AnalogRange {
    int min = 0;
    int max = 255;
    bool Holds(int value) const { return min <= value && value <= max; }
};

// The most blocks one factory check reads.
inline constexpr int kMaxCheckTrial = 1000;

struct AnalogCheckSettings {
    int checkTrial = 3;
    AnalogRange regiMid, regiLeft, regiRight, ussNoise;
    // From the "CheckAnalog" section of the settings file; a value outside its range (CheckTrial
    // 1 to kMaxCheckTrial, the bytes 0 to 255) throws SettingsValueError.
    static AnalogCheckSettings Load();
};

// Bytes of the analog block.
namespace analog {
constexpr size_t kBlockLength = 128;
constexpr size_t kSonic = 7, kNoise = 8, kSonicPaper = 10, kUssFlags = 11;
constexpr size_t kThreshold = 33;
constexpr size_t kLumMid = 37, kLumLeft = 38, kLumRight = 39;
constexpr size_t kValueMid = 41, kValueLeft = 42, kValueRight = 43;
constexpr size_t kRegistFlags = 44;
} // namespace analog

// Appends one line to a factory result log; a log that cannot be opened is skipped. The file is
// never reached through a symbolic link.
void AppendFactoryLog(const std::filesystem::path& file, const std::string& line);

inline constexpr const char* kRegistLogName = "AnalogRegistLog.log";
inline constexpr const char* kUssLogName = "AnalogUSSLog.log";

struct AnalogCheckOptions {
    AnalogCheckSettings settings;
    // Where the logs go (the current folder), and whether they are written at all
    // ("Factory Mode"\"NoFactoryLog" off).
    std::filesystem::path logFolder = ".";
    bool writeLog = true;
    // Shows one failure (text, caption) to the operator; called on the caller's thread.
    std::function<void(const std::string& text, const std::string& caption)> report;
    // Options from the settings file and the registry, reporting through `report`.
    static AnalogCheckOptions
    Load(std::function<void(const std::string&, const std::string&)> report);
};

// 0 pass, 1 fail. A block shorter than 128 bytes fails.
int RegistAnalogCheck(CScanner& scanner, std::span<const uint8_t> block,
                      const AnalogCheckOptions& options);
int UssAnalogCheck(CScanner& scanner, std::span<const uint8_t> block,
                   const AnalogCheckOptions& options);
// Reads "CheckTrial" blocks and checks each; 1 at the first failure or command failure.
int AnalogCheck(CScanner& scanner, const AnalogCheckOptions& options);

// The scanner's serial number from the service data record (bytes 108 to 123, at most 16
// characters). Throws the command failure of the read.
std::string ServiceSerialNumber(CScanner& scanner);
