#pragma once

// "Firm Load": the user picks an S-record file; the loader (FirmLoader.h) checks it whole,
// switches the scanner to its boot firmware, writes every touched flash block and compares it.
// Two progress bars show writing and comparing. The window polls the loader every 100 ms and
// never closes while the scanner is being written: a user who tries is told to wait. After a
// successful load with "Auto Reset" it restarts the scanner and waits for its return.

#include <memory>
#include <string>

#include "config/Archive.h"
#include "firmware/FirmLoader.h"
#include "results/Recorder.h"
#include "ui/DialogBase.h"

class CScannerCorvane;

class CFirmLoadDialog : public CDialogBase {
    Q_OBJECT
public:
    // `admin`: the administrator may choose the restart after the load.
    CFirmLoadDialog(CScannerCorvane& scanner, bool admin, QWidget* parent = nullptr);
    ~CFirmLoadDialog() override;

    // Escape and the close box: stop a load that has not reached the scanner yet; while the
    // scanner is being written, a warning instead.
    void reject() override;

    // The loader while it runs (tests watch it).
    const CFirmLoader* Loader() const { return loader_.get(); }

protected:
    void OnInitDialog() override;

private:
    void Tick();
    void Finish();
    void SaveAutoReset();
    // The load's run in the unit history: begun when the load starts, stored when it ends.
    void BeginRecord(const std::string& path);
    void FinishRecord(bool loaded, const std::string& after);

    CScannerCorvane& scanner_;
    bool admin_;
    CZyrArchiveLong autoReset_;
    CZyrArchiveString lastFile_;
    std::unique_ptr<CFirmLoader> loader_;
    FirmLoadView view_;
    uint64_t shownWritten_ = UINT64_MAX;
    uint64_t shownCompared_ = UINT64_MAX;
    std::unique_ptr<results::Recorder> recorder_;
    std::string firmwareBefore_;
    std::string fileText_;
};

// "Text(*.X)|*.x|All Files(*.*)|*.*||" as a file dialog's filter ("Text(*.X) (*.x);;...").
std::string FileDialogFilter(const std::string& filters);
