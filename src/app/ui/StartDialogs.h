#pragma once

// The small windows of start-up: the password dialog, "No Devices Found." with its rescan
// (CConfig) and the about box.

#include <string>
#include <vector>

#include "ui/DialogBase.h"

class CScannerCorvane;

class CPasswordDialog : public CDialogBase {
    Q_OBJECT
public:
    explicit CPasswordDialog(QWidget* parent = nullptr);
    // The text entered when the window was closed with OK.
    const std::string& Text() const { return text_; }

private:
    std::string text_;
};

class CConfig : public CDialogBase {
    Q_OBJECT
public:
    explicit CConfig(CScannerCorvane& scanner, QWidget* parent = nullptr);

    // The device names the program accepts.
    std::vector<std::string>& Candidates() { return candidates_; }

    // Connects to the first accepted device, showing "No Devices Found." after each failed
    // attempt (with the failure's text when the scanner answered with an error); "&Rescan"
    // tries again. False when the window is closed otherwise.
    bool ConnectWithRescan();

private:
    void Rescan();

    CScannerCorvane& scanner_;
    std::vector<std::string> candidates_;
};

class CAboutDlg : public CDialogBase {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);

protected:
    void OnInitDialog() override;
};
