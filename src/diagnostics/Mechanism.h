#pragma once

// The mechanism's drivers: each remembers the wanted drive (direction, speed, colour or grey)
// and sends the scanner's vendor mechanism command when it is started or stopped. Driver
// operations never report a failure: a failed command is written to the diagnostic log and
// the fields keep what was set. Without a scanner they change their fields and send nothing.

#include <cstdint>

class CScanner;

class CMotor {
public:
    static constexpr int32_t kSpeedMin = 0;
    static constexpr int32_t kSpeedMax = 65535;

    explicit CMotor(CScanner* scanner) : scanner_(scanner) {}
    virtual ~CMotor() { running = 0; }
    CMotor(const CMotor&) = delete;
    CMotor& operator=(const CMotor&) = delete;

    // Sends the start command also when the motor already runs: that applies a new speed or
    // direction. A speed outside 0..65535 is refused (logged, nothing sent), never wrapped.
    virtual void Start();
    virtual void Stop();
    virtual void SetReverse() { reverse = 1; }
    virtual void SetForward() { reverse = 0; }
    virtual void SetColorMode() { colour = 1; }
    virtual void SetGrayMode() { colour = 0; }

    int32_t running = 0;
    int32_t reverse = 0;
    int32_t speed = 0;
    int32_t colour = 1;

protected:
    // The subclass's start and stop commands.
    virtual void SendStart(CScanner& scanner) = 0;
    virtual void SendStop(CScanner& scanner) = 0;
    virtual const char* Name() const = 0;
    CScanner* scanner_;
};

// The main (transport) motor: speed 200 to begin with; destroyed running, it stops.
class CMainMotor final : public CMotor {
public:
    explicit CMainMotor(CScanner* scanner);
    ~CMainMotor() override;

protected:
    void SendStart(CScanner& scanner) override;
    void SendStop(CScanner& scanner) override;
    const char* Name() const override { return "main motor"; }
};

// The feed (pick-up) motor: its owner sets the speed; destroyed, it always stops.
class CPickMotor final : public CMotor {
public:
    explicit CPickMotor(CScanner* scanner) : CMotor(scanner) {}
    ~CPickMotor() override;

protected:
    void SendStart(CScanner& scanner) override;
    void SendStop(CScanner& scanner) override;
    const char* Name() const override { return "pick motor"; }
};

// The flatbed motor: runs without a speed; destroyed, it always stops.
class CFlatBetMotor final : public CMotor {
public:
    explicit CFlatBetMotor(CScanner* scanner) : CMotor(scanner) {}
    ~CFlatBetMotor() override;

protected:
    void SendStart(CScanner& scanner) override;
    void SendStop(CScanner& scanner) override;
    const char* Name() const override { return "flatbed motor"; }
};

// The image sensor's LEDs on the front and back reading units. The owner sets the flags and
// calls Apply; destroyed, it switches every LED off.
class CLED {
public:
    explicit CLED(CScanner* scanner) : scanner_(scanner) {}
    ~CLED();
    CLED(const CLED&) = delete;
    CLED& operator=(const CLED&) = delete;

    void Apply();
    // The lamp byte of the flags: 0x40/0x20/0x10 red/green/blue front, 0x04/0x02/0x01 back.
    uint8_t LampByte() const;

    int32_t red = 0;
    int32_t green = 0;
    int32_t blue = 0;
    int32_t front = 1;
    int32_t back = 1;

private:
    void Send(uint8_t lamps, const char* what);
    CScanner* scanner_;
};
