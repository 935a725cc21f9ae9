/*
 * Implements the motor and LED drivers: each call checks the scanner pointer, builds the vendor
 * command from the driver's public fields and sends it through Quietly. CMotor::Start and Stop
 * hold the shared logic and call the subclass's SendStart or SendStop, and the fields keep what
 * was set even when a command fails.
 */
#include "diagnostics/Mechanism.h"

#include "config/TraceLog.h"
#include "scsi/CmdError.h"
#include "scanner/Scanner.h"

namespace {

// Only CCmdError is caught and logged under `what`; any other exception still reaches the caller.
template <class Send> void Quietly(const char* what, Send send) {
    try {
        send();
    } catch (const CCmdError& error) {
        TraceLog("%s failed: %s\n", what, error.GetText().c_str());
    }
}

} // namespace

void CMotor::Start() {
    running = 1;
    if (!scanner_) {
        return;
    }
    // The range check comes before the cast in SendStart, so the uint16_t conversion there never
    // wraps a value.
    if (speed < kSpeedMin || speed > kSpeedMax) {
        TraceLog("%s start refused: speed %d is outside %d..%d\n", Name(), speed, kSpeedMin,
                 kSpeedMax);
        return;
    }
    Quietly(Name(), [this] { SendStart(*scanner_); });
}

void CMotor::Stop() {
    running = 0;
    if (scanner_) {
        Quietly(Name(), [this] { SendStop(*scanner_); });
    }
}

CMainMotor::CMainMotor(CScanner* scanner) : CMotor(scanner) {
    speed = 200;
}

// Only a running main motor is stopped; the pick and flatbed motors send a stop on every
// destruction.
CMainMotor::~CMainMotor() {
    if (running) {
        Stop();
    }
}

void CMainMotor::SendStart(CScanner& scanner) {
    scanner.MainMotor(static_cast<uint16_t>(speed), reverse != 0, colour != 0);
}
void CMainMotor::SendStop(CScanner& scanner) {
    scanner.MainMotorStop();
}

CPickMotor::~CPickMotor() {
    Stop();
}
void CPickMotor::SendStart(CScanner& scanner) {
    scanner.PickMotor(static_cast<uint16_t>(speed), reverse != 0, colour != 0);
}
void CPickMotor::SendStop(CScanner& scanner) {
    scanner.PickMotorStop();
}

CFlatBetMotor::~CFlatBetMotor() {
    Stop();
}
void CFlatBetMotor::SendStart(CScanner& scanner) {
    scanner.FlatbedMotor(colour != 0, reverse != 0);
}
void CFlatBetMotor::SendStop(CScanner& scanner) {
    scanner.FlatbedMotorStop();
}

// Example: front and back on with red and blue set gives 0x40|0x10|0x04|0x01 = 0x55; with both
// units off the byte is 0 whatever the colours.
uint8_t CLED::LampByte() const {
    uint8_t lamps = 0;
    if (front) {
        lamps |= (red ? 0x40 : 0) | (green ? 0x20 : 0) | (blue ? 0x10 : 0);
    }
    if (back) {
        lamps |= (red ? 0x04 : 0) | (green ? 0x02 : 0) | (blue ? 0x01 : 0);
    }
    return lamps;
}

void CLED::Apply() {
    Send(LampByte(), "lamps");
}

// Sends 0 directly, ignoring the flags, which keep what the owner set.
CLED::~CLED() {
    Send(0, "lamps off");
}

void CLED::Send(uint8_t lamps, const char* what) {
    if (scanner_) {
        Quietly(what, [this, lamps] { scanner_->SetLamps(lamps); });
    }
}
