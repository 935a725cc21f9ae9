#pragma once

// The test-scan set-up window: colour, resolution and sides for a test scan, the shading
// option, and the adjustments that the same set-up drives.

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

protected:
    void OnInitDialog() override;

private:
    int ShadingOption() const;

    QComboBox* resolution_ = nullptr;
    QComboBox* side_ = nullptr;
    QRadioButton* colour_ = nullptr;
    QRadioButton* grey_ = nullptr;
    CZyrArchiveString path_;
};
