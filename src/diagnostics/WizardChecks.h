#pragma once

// The checks of the check wizard's pages: sensors and keys, the ultrasonic sensor, the feed
// motor and the firmware versions, and the final verdict text. Each runs on its page's worker
// and keeps what the page's window shows live in atomics.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "diagnostics/CheckPage.h"

// Keys and sensors that the sensor checks require: stop, start, power, job, double-feed
// release, registration, and the right, middle and left registration sensors.
inline constexpr uint32_t kSensorCheckMask = 0xFA000007;
inline constexpr uint32_t kFeedSensorBit = 1u << 24;
// Sensor polling interval.
inline constexpr int kSensorPollMs = 10;

class CSensorCheckCore : public CCheckPageCore {
public:
    CSensorCheckCore(CResultSet& results, CScanner& scanner);
    ~CSensorCheckCore() override { WaitForCheck(); }
    bool AutoAdvance() const override { return true; }
    bool RecordSuccess() const override { return true; }
    int DoCheck() override;

    // For the window's pictures: the last status and the confirmed bits of the phase.
    uint32_t LastStatus() const { return status_; }
    uint32_t Confirmed() const { return confirmed_; }

private:
    std::atomic<uint32_t> status_{0};
    std::atomic<uint32_t> confirmed_{0};
};

class CUssCheckCore : public CCheckPageCore {
public:
    CUssCheckCore(CResultSet& results, CScanner& scanner);
    ~CUssCheckCore() override { WaitForCheck(); }
    bool AutoAdvance() const override { return true; }
    bool RecordSuccess() const override { return true; }
    int DoCheck() override;

    int Sonic() const { return sonic_; }
    int Noise() const { return noise_; }

private:
    std::atomic<int> sonic_{0};
    std::atomic<int> noise_{0};
};

class CMotorCheckCore : public CCheckPageCore {
public:
    CMotorCheckCore(CResultSet& results, CScanner& scanner);
    ~CMotorCheckCore() override { WaitForCheck(); }
    bool AutoAdvance() const override { return true; }
    int DoCheck() override;

    // The feed sensor as read, and whether it has been confirmed on since the motor started.
    bool FeedRaw() const { return raw_; }
    bool FeedSeen() const { return seen_; }

    // The main motor's drive: speed 600, forward, colour.
    static constexpr uint16_t kSpeed = 600;

private:
    std::atomic<bool> raw_{false};
    std::atomic<bool> seen_{false};
};

// The firmware components the scanner names, each checked against the settings file.
struct FirmwareLine {
    std::string name;
    std::string version;
    std::string expected;
    bool ok = false;
};
struct FirmwareReport {
    std::vector<FirmwareLine> lines;
    std::string text; // the page's status text
    bool failed = false;
};
// Reads the components (index 0 to 99, until the scanner has no more) and compares each with
// the "Firmware Version Check" section; "DFD SUB" is left out without the ultrasonic check.
FirmwareReport CheckFirmwareVersions(CScanner& scanner, bool withUss);

class CFirmwareCheckCore : public CCheckPageCore {
public:
    CFirmwareCheckCore(CResultSet& results, CScanner& scanner);
    ~CFirmwareCheckCore() override { WaitForCheck(); }
    bool AutoAdvance() const override { return true; }
    // Runs on the page's activation: records the verdict and shows the list.
    void CheckVersions();
};

// The final page: "Ver. <version>\n<part number> OK!" (or " NG!").
std::string FinalVerdictText(CScanner& scanner, bool allPassed);
