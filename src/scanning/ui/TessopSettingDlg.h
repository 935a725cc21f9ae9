#pragma once

// The test-scan set-up window: colour, resolution and sides for a test scan, the shading
// option, and the adjustments that the same set-up drives.

#include <filesystem>
#include <functional>
#include <string>

#include "config/Archive.h"
#include "ui/DialogBase.h"

class QComboBox;
class QRadioButton;

class CTessopSettingDlg : public CDialogBase {
    Q_OBJECT
public:
    explicit CTessopSettingDlg(QWidget* parent = nullptr);

    // The resolution list's entries (the sorted list as the window fills it).
    QComboBox* ResolutionList() const { return resolution_; }
    QComboBox* SideList() const { return side_; }

    // "TestScan2": asks for the file and runs the scan in the progress window.
    void TestScan2();
    // Puts the chosen resolution and sides into the scanner object.
    void ReadSetup();
    // "&Test Scan": one side only; asks for the TIFF file and runs the raw capture through the
    // job registered for "TestScan", which finds the chosen file in TestScanFile().
    void TestScan();
    const std::filesystem::path& TestScanFile() const { return testScanFile_; }

    // The job behind an adjustment button (by its name: "AllAdjust", "LightAdjustment",
    // "AnaproAdjustment", "ShadingAdjust", "TestScan", "ConnectCheck", "Anapro"), supplied by
    // the calibration windows; it runs with the set-up chosen in the window. A button without
    // one stays disabled.
    using Adjustment = std::function<void(CTessopSettingDlg&)>;
    static void RegisterAdjustment(const std::string& button, Adjustment adjustment);

protected:
    void OnInitDialog() override;

private:
    int ShadingOption() const;

    QComboBox* resolution_ = nullptr;
    QComboBox* side_ = nullptr;
    QRadioButton* colour_ = nullptr;
    QRadioButton* grey_ = nullptr;
    CZyrArchiveString path_;
    std::filesystem::path testScanFile_;
};
