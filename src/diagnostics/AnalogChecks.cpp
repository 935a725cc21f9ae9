/*
 * Runs the factory's analog checks on blocks read from the scanner and judges the registration and
 * noise bytes against ranges from the settings file. AnalogCheck reads CheckTrial blocks and
 * passes each block to both checks. Each check may append the serial number and the block's values
 * to its log, then reports every value out of range through the options' callback. A failed serial
 * read or a failed report both count as a failure, and so does a failed command.
 */
#include "diagnostics/AnalogChecks.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

#include "config/Archive.h"
#include "config/IniFile.h"
#include "config/LocText.h"
#include "scsi/CmdError.h"
#include "scsi/MsgBuffer.h"
#include "scsi/PageData.h"
#include "scanner/Scanner.h"

namespace {

constexpr const char* kSection = "CheckAnalog";
constexpr size_t kSerialOffset = 108;
constexpr size_t kSerialLength = 16;

// Missing keys give the full 0 to 255 range. A minimum above the maximum makes every value fail
// Holds.
AnalogRange Range(const char* minKey, const char* maxKey) {
    return {ReadIniIntInRange(kSection, minKey, 0, 0, 255),
            ReadIniIntInRange(kSection, maxKey, 255, 0, 255)};
}

// snprintf cuts the text at 127 characters, and every format here takes exactly three ints.
std::string Format(const char* format, int a, int b, int c) {
    char text[128];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

// Without a callback, failures still count but nothing is shown.
void Report(const AnalogCheckOptions& options, const std::string& text) {
    if (options.report) {
        options.report(text, LocTranslate("Analog Check Error"));
    }
}

// The serial number for a log line; a failed read is reported and leaves the line unwritten.
std::optional<std::string> SerialForLog(CScanner& scanner, const AnalogCheckOptions& options) {
    // Only command failures are caught here; any other exception reaches the caller.
    try {
        return ServiceSerialNumber(scanner);
    } catch (const CCmdError& e) {
        Report(options, e.GetText());
        return std::nullopt;
    }
}

// Appends the serial number and `tail` to the check's log (when logs are written): 1 when the
// serial number could not be read (reported, nothing written), else 0.
int LogCheck(CScanner& scanner, const AnalogCheckOptions& options, const char* file,
             const char* tail) {
    // With logging off the serial number is never read, so its read cannot fail a check.
    if (!options.writeLog) {
        return 0;
    }
    const auto serial = SerialForLog(scanner, options);
    if (!serial) {
        return 1;
    }
    AppendFactoryLog(options.logFolder / file, *serial + tail);
    return 0;
}

} // namespace

// O_APPEND makes each write land at the current end of the file. The 0644 mode applies only when
// the file is created.
void AppendFactoryLog(const std::filesystem::path& file, const std::string& line) {
    const int fd =
        ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    const char* data = line.data();
    size_t left = line.size();
    // Loops over partial writes and retries a write interrupted by a signal. Any other error, or a
    // write of zero bytes, abandons the rest of the line.
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            break;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    ::close(fd);
}

AnalogCheckSettings AnalogCheckSettings::Load() {
    AnalogCheckSettings s;
    // The defaults hold when a key is missing: 3 trials, and each byte may be anything from 0 to
    // 255.
    s.checkTrial = ReadIniIntInRange(kSection, "CheckTrial", 3, 1, kMaxCheckTrial);
    s.regiMid = Range("RegiMidAnalogMin", "RegiMidAnalogMax");
    s.regiLeft = Range("RegiLeftAnalogMin", "RegiLeftAnalogMax");
    s.regiRight = Range("RegiRightAnalogMin", "RegiRightAnalogMax");
    s.ussNoise = Range("UssNoiseMin", "UssNoiseMax");
    return s;
}

AnalogCheckOptions
AnalogCheckOptions::Load(std::function<void(const std::string&, const std::string&)> report) {
    AnalogCheckOptions options;
    options.settings = AnalogCheckSettings::Load();
    CZyrArchiveLong noLog;
    // A missing value counts as 0, so logs are written unless NoFactoryLog is set to something
    // other than 0.
    options.writeLog = LoadProfileLong(noLog, "Factory Mode", "NoFactoryLog", 0) == 0;
    options.report = std::move(report);
    return options;
}

std::string ServiceSerialNumber(CScanner& scanner) {
    CServiceData record;
    scanner.ReadServiceData(record);
    // The record must reach byte 123. A shorter one throws CCmdError, so callers handle it like a
    // failed command.
    if (record.GetSize() < kSerialOffset + kSerialLength) {
        throw CCmdError(LocTranslate("Software error"));
    }
    std::string serial;
    // Stops at the first zero byte, so a field of "ABC" followed by zeros gives "ABC".
    for (size_t i = 0; i < kSerialLength && record.GetByte(kSerialOffset + i) != 0; ++i) {
        serial += static_cast<char>(record.GetByte(kSerialOffset + i));
    }
    return serial;
}

int RegistAnalogCheck(CScanner& scanner, std::span<const uint8_t> block,
                      const AnalogCheckOptions& options) {
    using namespace analog;
    // A short block fails at once, with no log line and no report.
    if (block.size() < kBlockLength) {
        return 1;
    }
    char line[128];
    // Appended after the serial number, this gives a log line such as "<serial>\tL(a)=b, C(c)=d,
    // R(e)=f".
    std::snprintf(line, sizeof line, "\tL(%d)=%d, C(%d)=%d, R(%d)=%d\n", block[kLumLeft],
                  block[kValueLeft], block[kLumMid], block[kValueMid], block[kLumRight],
                  block[kValueRight]);
    // A serial number that could not be read already fails the check. The ranges are still tested
    // below.
    int result = LogCheck(scanner, options, kRegistLogName, line);
    const auto& s = options.settings;
    const struct {
        size_t byte;
        AnalogRange range;
        const char* format;
    } checks[] = {{kValueMid, s.regiMid, "Mid Regi NG : %d (%d - %d)"},
                  {kValueLeft, s.regiLeft, "Left Regi NG : %d (%d - %d)"},
                  {kValueRight, s.regiRight, "Right Regi NG : %d (%d - %d)"}};
    // All three values are tested and reported; a failure does not stop the loop. For example, 30
    // against 40 to 200 reports "Mid Regi NG : 30 (40 - 200)".
    for (const auto& check : checks) {
        const int value = block[check.byte];
        if (!check.range.Holds(value)) {
            Report(options, Format(check.format, value, check.range.min, check.range.max));
            result = 1;
        }
    }
    return result;
}

int UssAnalogCheck(CScanner& scanner, std::span<const uint8_t> block,
                   const AnalogCheckOptions& options) {
    using namespace analog;
    if (block.size() < kBlockLength) {
        return 1;
    }
    char line[32];
    std::snprintf(line, sizeof line, "\t%d\n", block[kNoise]);
    int result = LogCheck(scanner, options, kUssLogName, line);
    const AnalogRange& range = options.settings.ussNoise;
    // Bytes widen to int for the check and for the %d format.
    if (!range.Holds(block[kNoise])) {
        Report(options, Format("USS NG : %d (%d - %d)", block[kNoise], range.min, range.max));
        result = 1;
    }
    return result;
}

int AnalogCheck(CScanner& scanner, const AnalogCheckOptions& options) {
    if (options.settings.checkTrial < 1) {
        return 1; // a check that measured nothing has passed nothing
    }
    try {
        // Each trial reads a fresh block. Both checks run on it before the result is judged, so
        // both logs get their line and both failures are reported.
        for (int n = options.settings.checkTrial; n > 0; --n) {
            CMsgBuffer block(analog::kBlockLength);
            scanner.ReadAnalogWaveform(block);
            const auto bytes = block.Bytes();
            const int regist = RegistAnalogCheck(scanner, bytes, options);
            const int uss = UssAnalogCheck(scanner, bytes, options);
            if (uss != 0 || regist != 0) {
                return 1;
            }
        }
        return 0;
    } catch (const CCmdError&) {
        return 1;
    }
}
