#pragma once

// The registration data viewer: the scanner's one-position registration as two signed numbers
// (the off value and the negated on value, as stored). "&Set" stays disabled.

#include "ui/DialogBase.h"

class CScanner;

class CRegistDataDlg : public CDialogBase {
    Q_OBJECT
public:
    explicit CRegistDataDlg(CScanner& scanner, QWidget* parent = nullptr);

    static constexpr int kFirstValue = 1275, kSecondValue = 1167;

protected:
    void OnInitDialog() override;

private:
    CScanner& scanner_;
};
