#pragma once

// "Check Device": the scanner's internal devices with their versions, its serial number (which
// the technician can change) and, on "&Update", its error log with the time of each error.
// Everything runs on the user-interface thread.

#include "ui/DialogBase.h"

class CScanner;
class QTreeWidget;

class CCheckDeviceDlg : public CDialogBase {
    Q_OBJECT
public:
    explicit CCheckDeviceDlg(CScanner& scanner, QWidget* parent = nullptr);

protected:
    void OnInitDialog() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void FillDeviceList();
    void ShowSerialNumber();
    void SetSerialNumber();
    void UpdateErrorLog();

    CScanner& scanner_;
};

// The text shown when a serial number holds other than printable ASCII characters.
inline constexpr const char* kSerialNumberCharactersText =
    "The serial number may hold only the letters A to Z and a to z, digits, spaces and the "
    "printable signs of ASCII.";
