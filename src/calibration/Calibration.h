#pragma once

// The analog adjustments of the scanner object: offset, gain and LEDs of the analog front end,
// the lamp-and-analog adjustment that the image captures run first, the shading references
// with their level checks, and the sensor connect check.
//
// Every adjustment works on the scanner object's settings record and measures through a
// capture (the line-average scan). Its progress goes to the scanner object's status queue,
// its details to the log. A failure throws CCmdError; the adjustments bound their loops and
// keep their registers within their ranges, so none of them runs for ever or writes a negative
// register.

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "imaging/SumBuf.h"

class CScanner;
struct ScaleMeasurement;

// The measuring scan of the adjustments: scan with the scanner object's current settings,
// average the lines and remove the sensor's dummy pixels. With `prepare` the whole scan set-up
// (scan mode, windows, analog values) is sent first; without it the scanner keeps the values
// it was last sent. Flag bit value 4 scans in the line-scan mode 509.
class CAdjustCapture {
public:
    static constexpr int kLineScanFlag = 4;

    virtual ~CAdjustCapture() = default;
    virtual CSumBuf ScanAverageLine(bool prepare, int flags) = 0;
    // Sends the live analog values of the settings record to the scanner, so that it keeps
    // what an adjustment found (or, after a failure, what it had before) without another scan.
    virtual void SendAnalogValues() {}
};

// A light source with several channels, each with a target and a settings parameter per side.
class CLight {
public:
    virtual ~CLight() = default;
    virtual int FrontTarget(int index) const = 0;
    virtual int BackTarget(int index) const = 0;
    virtual int FrontParameterId(int index) const = 0;
    virtual int BackParameterId(int index) const = 0;
};

// The six LEDs of a side: red, green, blue and the opposite red, green and blue.
class CLEDAdjustment final : public CLight {
public:
    static constexpr int kChannelCount = 6;

    CLEDAdjustment();
    int FrontTarget(int index) const override;
    int BackTarget(int index) const override;
    int FrontParameterId(int index) const override;
    int BackParameterId(int index) const override;
    void SetTargets(int index, int front, int back);

private:
    struct Channel {
        int32_t frontTarget = 0;
        int32_t backTarget = 0;
        int32_t frontId = 0;
        int32_t backId = 0;
    };
    std::array<Channel, kChannelCount> channels_{};
};

// What a lamp measurement found, per side: the highest level of each plane (gray: plane 0),
// the highest of all and the side's combined level (colour: the weakest plane its drop colour
// keeps). Levels are above the dark line; a pixel darker than its dark value counts as 0.
struct LampLevels {
    std::array<std::array<uint32_t, 3>, 2> plane{};
    std::array<uint32_t, 2> highest{};
    std::array<uint32_t, 2> combined{};
    // A pixel of the plane read full scale with the lamp on.
    std::array<std::array<bool, 3>, 2> clipped{};
};

class CCalibration {
public:
    // How a message box is shown (the connect check's); without one the text is only logged.
    using MessageSink = std::function<void(const std::string& text, const std::string& caption)>;

    static constexpr int kGainPassLimit = 32;
    // The gain adjustment's white level on the feeder, and how near it a channel must come (per
    // cent).
    static constexpr int kFeederGainTarget = 3685;
    static constexpr int kGainTolerance = 2;
    static constexpr int kLedPassLimit = 32;

    CCalibration(CScanner& scanner, CAdjustCapture& capture);

    void SetMessageSink(MessageSink sink) { messageSink_ = std::move(sink); }
    // Where the adjustment's message boxes go (empty: only logged).
    const MessageSink& GetMessageSink() const { return messageSink_; }

    // ---- line captures ----
    CSumBuf ScanAdjustLine();
    CSumBuf ScanAnaproLine();
    // One capture of the test scan's shading references: the averaged line with the lamp on
    // (light) or off, 12 bits, full width, both sides on the feeder. The settings record is as
    // it was afterwards.
    CSumBuf ScanReferenceLine(bool light);

    // ---- offset, gain and LEDs ----
    void OffsetAdjust(int trial);
    void SensorOffsetAdjustment();
    void GainAdjust(int gmin, int gmax);
    void SensorGainAdjustment();
    void AnaproAdjust();
    // Front and back saturation levels.
    std::array<uint32_t, 2> MeasureSaturation();
    void MeasureBlack(int frontOffset, int backOffset);
    void LEDIterate(int frontTarget, int backTarget, int frontId, int backId);
    void LEDAdjustment();
    void AllLedsOff();

    // ---- the lamp-and-analog adjustment ----
    // True, or a sensor error when a side or plane the capture uses stays dark or clips with
    // the values found (the scanner and the settings record then keep what they had).
    bool AdjustLampAnapro();
    void LampOffsetStep();
    void LampLightStep();
    void LampGainStep();
    // Kind 0 with the current LEDs and planes, 1 gray and 2 colour with every LED at full.
    LampLevels MeasureLamp(int kind);

    // ---- shading and checks ----
    void ShadingAdjustment();
    void SensorConnectCheck();

    // ---- the sensor adjustment: LEDs, analog front end, shading ----
    void SensorAdjustment();

    // ---- registration and scale rate, measured on a chart sheet ----
    // Registration at `count` chart positions (3, else 1), written to the scanner. The
    // registration read at the start is written back on every failure. RegistAdjust.cpp.
    void RegistAdjust(int count);
    // Three positions when the scanner's identification names an "M500", else one.
    void RegistAdjustForAll();
    // The factory scale rate from the scale chart's length, written to the scanner with the
    // user scale rate at 1.0; on every failure both rates read at the start are written back.
    // ScaleAdjust.cpp.
    void ScaleRateAdjust();
    // The scale chart captured and measured with the scale rates as the scanner has them.
    ScaleMeasurement MeasureScaleChart();

    // The levels of the last dark measurement: channels 0 to 2 (front, back, third channel).
    const std::array<uint32_t, 3>& MeasuredLevels() const { return measuredLevels_; }

    // Takes the gains, offsets and LED values the scanner holds as the live and adjusted values
    // of the settings record, so that every adjustment starts from what the unit has.
    void TakeUnitValues();

private:
    // One adjustment: on success its live values are sent to the scanner (the outermost one
    // only); on failure the settings record and the scanner get back what they had.
    class Job;
    friend class Job;

    // Two-sided on the feeder, both resolutions the X resolution, 12 bits, full width, 8 lines,
    // option fields 0, and the given scan mode.
    void AdjustScanSetup(int32_t scanMode);
    // The same without the scan mode and option fields, with its own line count.
    void LineScanSetup(int32_t lines);
    void Apply(int32_t id, int32_t value);
    // The live offset and gain of channels 0, 1 and 2, in that order.
    void SetLiveChannels(int32_t offset, int32_t gain);
    void SetAllLeds(int32_t value);
    void ApplyDropOutToLiveLeds();
    void LogLampResult(const char* name);

    CScanner& scanner_;
    CAdjustCapture& capture_;
    MessageSink messageSink_;
    std::array<uint32_t, 3> measuredLevels_{};
    int jobDepth_ = 0;
};
