#pragma once

// "AD Converter Monitor": the sixteen channels of the scanner's A/D converter ten times a
// second, each the rounded mean of the last few readings (the count is kept in the registry),
// and "DFD Adj", which switches the scanner's A/D monitor mode for the double-feed adjustment.
// Everything runs on the user-interface thread.

#include "config/Archive.h"
#include "diagnostics/AdConverter.h"
#include "ui/DialogBase.h"

class CScanner;

class CADConDlg : public CDialogBase {
    Q_OBJECT
public:
    explicit CADConDlg(CScanner& scanner, QWidget* parent = nullptr);
    // Saves the count and switches the monitor mode off when "DFD Adj" left it on.
    ~CADConDlg() override;

    int AverageCount() const { return averager_.Count(); }
    // One tick of the 100 ms timer: a reading, then the means.
    void Tick();

protected:
    void OnInitDialog() override;

private:
    void CountEdited(const QString& text);
    void ToggleMonitorMode();

    CScanner& scanner_;
    std::string section_;
    CZyrArchiveLong count_;
    CAdAverager averager_;
    bool monitorMode_ = false;
};
