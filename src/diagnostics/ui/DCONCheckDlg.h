#pragma once

// "Dcon Check": the scanner's keys and sensors shown live (a worker reads the sensor word ten
// times a second; the window's timer shows it) with the main motor and the reading units' LEDs
// switched by hand, and the analog monitor one button away. All motor and LED commands run on
// the user-interface thread; the worker only reads. Closing stops and joins the worker, reads
// the pending events, then switches every LED off and stops the motors.

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <span>
#include <thread>

#include "diagnostics/Mechanism.h"
#include "diagnostics/ui/CheckPictures.h"
#include "ui/DialogBase.h"

class CScanner;

class CDCONCheckDlg : public CDialogBase {
    Q_OBJECT
public:
    explicit CDCONCheckDlg(CScanner& scanner, QWidget* parent = nullptr);
    ~CDCONCheckDlg() override;

    // The window the "&Analog..." button opens, the analog monitor unless replaced; without
    // one the button is disabled.
    using AnalogWindow = std::function<void(CScanner& scanner, QWidget& parent)>;
    static void SetAnalogWindow(AnalogWindow window);

    // The status bits and their pictures, those of the sensor check.
    static std::span<const SensorPicture> Pictures();

    uint32_t SensorWord() const { return sensorWord_; }
    // Shows the pictures for the last word the worker read (the 100 ms timer does this).
    void ShowSensors();
    bool MotorRunning() const { return mainMotor_.running != 0; }

protected:
    void OnInitDialog() override;

private:
    void StartWorker();
    void StopWorker();
    void Work();
    void ToggleMotor();
    void ChangeSpeed(int index);
    void ChangeDrive(int index);
    void ChangeDirection(int index);
    // Stops a running motor around a change and starts it again afterwards.
    void Restarting(const std::function<void()>& change);
    void ToggleLed(int id, int32_t& flag);

    CScanner& scanner_;
    // Built in this order, so destroyed LEDs first and the main motor last.
    CMainMotor mainMotor_;
    CPickMotor pickMotor_;
    CFlatBetMotor flatbedMotor_;
    CLED led_;

    std::atomic<uint32_t> sensorWord_{0};
    std::mutex stopMutex_;
    std::condition_variable stopWake_;
    bool stop_ = false; // under stopMutex_
    std::thread worker_;
};
