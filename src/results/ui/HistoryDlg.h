#pragma once

// "History": one unit's runs from the unit history, newest first; a run's steps with their
// values and the records they wrote below the list.

#include <string>
#include <vector>

#include "results/Run.h"
#include "ui/DialogBase.h"

class QLineEdit;
class QTreeWidget;
class QTextEdit;

class CHistoryDlg : public CDialogBase {
    Q_OBJECT
public:
    // `serial`: the unit shown first (the connected unit's), editable.
    CHistoryDlg(QWidget* parent, const std::string& serial);

    // Reads the unit's runs again: how many there are.
    size_t Refresh();
    const std::vector<results::Run>& Runs() const { return runs_; }

private:
    void ShowRun(int row);

    QLineEdit* serial_ = nullptr;
    QTreeWidget* list_ = nullptr;
    QTextEdit* details_ = nullptr;
    std::vector<results::Run> runs_;
};
