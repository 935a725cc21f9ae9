#pragma once

// The application object of M500Tool: it owns the one scanner object for the whole run,
// settles the role and runs the unit loop. What it shows goes through CAppWindows, which the
// windows side implements (and tests may drive), so the loop itself needs no screen.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/Archive.h"
#include "config/UserRole.h"
#include "scanner/Scanner.h"
#include "ui/ToolContext.h"

inline constexpr const char* kAcceptedDeviceName = "STI\\KELVO KX-M500 USB";
// Linux has no Still Image service: a real unit is found through SCSI generic by this name.
inline constexpr const char* kAcceptedAspiName = "ASPI\\KELVO   KX-M500";
inline constexpr uint16_t kScannerUsbProductId = 0x1661;

class CAppWindows {
public:
    virtual ~CAppWindows() = default;
    // The password dialog: the text entered, nothing when it was not closed with OK.
    virtual std::optional<std::string> AskPassword() = 0;
    // After a code that selects no role.
    virtual void ShowWrongCode() = 0;
    // Connects to the first candidate, with the "No Devices Found." dialog between attempts.
    // False when the user gives up.
    virtual bool ConnectWithRescan(CScannerCorvane& scanner,
                                   const std::vector<std::string>& candidates) = 0;
    // Waits for the next unit: 1 connected, 2 ended by the user, 3 aborted, −1 failed.
    virtual int WaitForDevice(CScannerCorvane& scanner, const std::vector<std::string>& candidates,
                              const std::vector<uint16_t>& productIds) = 0;
    virtual void ShowMessage(const std::string& text, const std::string& caption) = 0;
    virtual int RunMainWindow() = 0;
    virtual int RunFactoryMode() = 0;
    // The wizard itself, once the scanner has passed the checks before it.
    virtual int RunCheckerWizard() = 0;
};

class CCorvaneToolApp final : public CToolContext {
public:
    // Becomes the application of the global accessors; passes the user's language on.
    CCorvaneToolApp();
    ~CCorvaneToolApp();
    CCorvaneToolApp(const CCorvaneToolApp&) = delete;
    CCorvaneToolApp& operator=(const CCorvaneToolApp&) = delete;

    // The whole start-up; the program ends when it returns (always false).
    bool InitInstance(CAppWindows& windows);

    // Key file, then "General"\"Key", then the password dialog until a code matches or the
    // dialog is cancelled. Stores the role and logs it by name (never the code word).
    UserRole DetermineUserRole(CAppWindows& windows);

    // A role given before start-up (the simulator's --role, tests); start-up then asks for no
    // code. Only while no role is set.
    bool PresetRole(UserRole role);

    void RunUnitLoop(CAppWindows& windows);
    // The scanner checks before the wizard, then the wizard: 2 when the scanner reports a
    // hardware error.
    int RunCheckerWizard(CAppWindows& windows);

    CScannerCorvane& Scanner() override { return scanner_; }
    UserRole Role() const override { return role_; }
    const std::string& ProfileSection() const { return profileSection_; }
    // Units connected by the loop so far.
    int UnitsConnected() const { return unitsConnected_; }

private:
    void LogRole();

    CScannerCorvane scanner_;
    std::string profileSection_;
    CZyrArchiveLong writeLog_;
    UserRole role_ = RoleNone;
    bool preset_ = false;
    int unitsConnected_ = 0;
};
