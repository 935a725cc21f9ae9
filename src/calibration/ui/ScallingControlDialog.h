#pragma once

// The scaling window ("Scaling Control"): the factory and user scale rates on two sliders, the
// three-position registration in millimetres with spinners, "&Set" and "Rese&t" to write them,
// the scale rate (administrator) and registration adjustments in the adjustment window, and a
// two-sided preview scan shown zoomed and scrollable. Every change is read back from the
// scanner.

#include <array>
#include <memory>

#include "calibration/AdjustmentJob.h"
#include "calibration/ScalingControl.h"
#include "imaging/Image.h"
#include "ui/DialogBase.h"

class QLabel;
class QSlider;

class CScallingControlDialog : public CDialogBase {
    Q_OBJECT
public:
    CScallingControlDialog(CScanner& scanner, bool administrator, QWidget* parent = nullptr);

    // Control ids.
    static constexpr int kFactorySlider = 1308, kFactoryText = 1309, kUserSlider = 1310,
                         kUserText = 1311, kFrontPreview = 1322, kBackPreview = 1332, kZoom = 1325,
                         kResolution = 1234, kSize = 1235;
    // Edit and spinner of each registration field, in the order of RegistFields.
    static constexpr std::array<std::array<int, 2>, kRegistFieldCount> kRegistControls{
        {{1329, 1327}, {1167, 1328}, {1330, 1331}, {1168, 1335}, {1336, 1337}, {1169, 1338}}};

    // Buttons without an id, by object name.
    static constexpr const char* kSetButton = "Set";
    static constexpr const char* kResetButton = "Reset";
    static constexpr const char* kScaleButton = "ScaleAdjust";
    static constexpr const char* kRegistButton = "RegistAdjust";
    static constexpr const char* kScanButton = "Scan";
    static constexpr const char* kCloseButton = "Close";

    // The preview images of the last scan.
    const CImage& FrontImage() const { return front_; }
    const CImage& BackImage() const { return back_; }

protected:
    void OnInitDialog() override;

private:
    void LoadValues();
    RegistFields Fields() const;
    void Set();
    void Reset();
    void RunAdjustment(const AdjustmentRequest& request);
    void Scan();
    void ShowPreviews();
    void ShowSliderText(int slider, int text);

    CScanner& scanner_;
    bool administrator_;
    CScalingControl control_;
    CImage front_;
    CImage back_;
};
