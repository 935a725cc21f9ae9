#pragma once

#include <string>

#include "ui/DialogBase.h"

// The "Temp Descriptor ID" entry: at most 8 characters.
class CTempDescriptorIDDlg : public CDialogBase {
    Q_OBJECT
public:
    explicit CTempDescriptorIDDlg(QWidget* parent = nullptr);
    const std::string& Text() const { return text_; }

private:
    std::string text_;
};
