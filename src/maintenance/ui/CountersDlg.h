#pragma once

// The counter window: shows the scanner's usage counters and overwrites them, with the roller
// count reset and (for the administrator) the counts at the last roller replacements.
//
// It never writes what it did not read: after a failed read its fields stay empty and nothing
// can be written; every write reads the record first and is abandoned when that read fails;
// after a write or a reset the fields show the record as the scanner now holds it. A failed
// read, write or reset is shown with the scanner's text.

#include <functional>
#include <optional>
#include <string>

#include "ui/DialogBase.h"
#include "maintenance/Counters.h"

class CCountersDlg : public CDialogBase {
    Q_OBJECT
public:
    explicit CCountersDlg(QWidget* parent = nullptr);

    // Writes the counters of the change bits from their fields. True when written.
    bool SetCounters(uint32_t changeBits);
    // Copies the roller feed count into the replacement counts. True when written.
    bool ResetRollerCount();

protected:
    void OnInitDialog() override;

private:
    void Show(const CounterValues& values);
    void EnableWriting(bool enabled);
    void ShowFailure(const std::string& text);
    // Runs a change of the counters (given where to put the record it read), shows what the
    // unit holds then and keeps the change in the unit history. True when written.
    bool Recorded(const std::string& job,
                  const std::function<CounterValues(CounterValues*)>& change);
};
