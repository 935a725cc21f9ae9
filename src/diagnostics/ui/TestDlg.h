#pragma once

// "Test": a bench of single scanner operations for factory and administrator users — restarts
// and reconnects, TEST UNIT READY and INQUIRY, timed memory reads, the serial number, the
// factory scale, the double-feed waveform, the power LED, the serial EEPROM — and the doors to
// the registration data and temporary descriptor windows. The actions run on the
// user-interface thread, except the reconnect test and the EEPROM reads, which run in the wait
// window.

#include <functional>
#include <vector>

#include "ui/DialogBase.h"

class CScannerCorvane;

class CTestDlg : public CDialogBase {
    Q_OBJECT
public:
    explicit CTestDlg(CScannerCorvane& scanner, QWidget* parent = nullptr);

    // The EEPROM image of the last successful read (empty before).
    const std::vector<uint8_t>& EepromImage() const { return eeprom_; }
    // Whether the power LED was last told to blink (one flag for the whole process).
    static bool PowerLedBlinking();

    // Windows of other subsystems behind "Regist Data" (13) and "Adjust" (1312); a button
    // without one is disabled.
    using Tool = std::function<void(CTestDlg&)>;
    static void RegisterTool(int buttonId, Tool tool);

    // The ids of the buttons, for tests.
    static constexpr int kTestButton = 1020, kAttempts = 1138, kReselect4 = 1021, kBoot4 = 1022,
                         kReselect = 1023, kBoot = 1024, kUnload = 1025, kResetProbe = 1026,
                         kUnitReady = 9, kUnitReadyResult = 1088, kInquiry = 10,
                         kInquiryResult = 1089, kReadBuffer = 11, kReadSize = 1161,
                         kReadSizeSpin = 1162, kReadCount = 1163, kReadCountSpin = 1164,
                         kTempDescriptor = 12, kBlinkLed = 1165, kRegistData = 13, kDfdWave = 1281,
                         kSerial = 1320, kSerialGet = 1319, kSerialSet = 1321, kScale = 1313,
                         kScaleSet = 1311, kScaleAdjust = 1312, kReadEeprom = 1317,
                         kSaveEeprom = 1335, kEraseEeprom = 1336, kCloseButton = 8;

protected:
    void OnInitDialog() override;

private:
    // Runs an action; a scanner failure ends it and its text is shown.
    void Run(const std::function<void()>& action);
    void Restart(bool boot, bool timed);
    void Unload();
    void ResetAndProbe();
    void ReconnectTest();
    void ShowAttempts(int left);
    void Reconnect(int flags);
    void TestUnitReady();
    void Inquiry();
    void TimedReads();
    void GetSerialNumber();
    void SetSerialNumber();
    void SetFactoryScale();
    void ShowFactoryScale();
    void SaveDoubleFeedWave();
    void BlinkPowerLed();
    bool ReadEeprom();
    void SaveEeprom();
    void EraseEeprom();

    CScannerCorvane& scanner_;
    std::vector<uint8_t> eeprom_;
};

inline constexpr const char* kFileWriteErrorText = "The file could not be written.";
