#pragma once

// The scanner configuration window ("INFRARED LIGHT(&P) ..."). The scanner object offers no
// configuration items for the KX-M500, so its item list stays empty and nothing is read or
// written; "&Close" ends it.

#include "ui/DialogBase.h"

class CScannerCfgDlg : public CDialogBase {
    Q_OBJECT
public:
    explicit CScannerCfgDlg(QWidget* parent = nullptr);
};
