#pragma once

// What the scaling window does with the scanner, without the window: it reads both scale rates
// and the three-position registration, shows the registration in millimetres, writes what the
// user set, and makes the preview scan.
//
// Set and Reset write back exactly the values read for the fields the user left as shown, and
// keep the FB offset read, so a round trip through millimetres never changes a register.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "scanner/Scanner.h"

class CCalibration;
class CImage;

// The six registration fields in their order on the window: left on, left off, middle on,
// middle off, right on, right off.
inline constexpr size_t kRegistFieldCount = 6;
using RegistFields = std::array<std::string, kRegistFieldCount>;

struct ScalingValues {
    uint16_t factoryScale = 32768;
    uint16_t userScale = 32768;
    CScanner::ThreePositionRegistration regist;
};

// r × 254 / 6000 mm with "%.1f"; a magnitude below 0.1 shows as 0.
std::string RegistMmText(int32_t dots);
// mm × 600 × 10 / 254, truncated; nullopt for a text that is no number.
std::optional<int32_t> RegistDotsFromMm(const std::string& text);
// The spinners' limit: Resist Max × 254 / 6000 in whole millimetres.
int RegistSpinLimitMm(int32_t resistMax);
// One spinner step of 0.1 mm up (+1) or down (−1), within ±limit, as text.
std::string StepRegistMm(const std::string& text, int direction, int limitMm);

// The slider ranges: (1 ∓ max / 100) × 32768.
int ScaleSliderLow(int32_t maxPercent);
int ScaleSliderHigh(int32_t maxPercent);

class CScalingControl {
public:
    explicit CScalingControl(CScanner& scanner) : scanner_(scanner) {}

    // Reads the rates and the registration; false (nothing read) when the scanner object has
    // no device. Throws the scanner's command errors.
    bool Load();
    const ScalingValues& Values() const { return values_; }
    bool Loaded() const { return loaded_; }
    // The fields as Load shows them.
    RegistFields FieldTexts() const;

    // Writes the user and factory scale rates and the registration of the fields. A field whose
    // text is still the one shown keeps the value read; one that is no number refuses the whole
    // write (CCmdError "Software error") before anything is written.
    void Set(uint16_t factory, uint16_t user, const RegistFields& fields);
    // Both rates to 1.0 and the registration as shown.
    void Reset(const RegistFields& fields);

    // The preview: `resolution` dpi, the size entry (0 A4, 1 Letter, 2 Auto Size), both sides
    // captured and saved as "PreViewFront.bmp" and "PreViewBack.bmp" in the private folder.
    void PreviewScan(CCalibration& calibration, uint16_t resolution, int size, CImage& front,
                     CImage& back);

private:
    CScanner::ThreePositionRegistration RegistFrom(const RegistFields& fields) const;

    CScanner& scanner_;
    ScalingValues values_;
    bool loaded_ = false;
};
