/*
 * Runs a firmware load from an S-record file behind a progress window. OnInitDialog asks for the
 * file, works out which flash areas it touches and asks before protected areas are overwritten. It
 * then begins a history record, starts a CFirmLoader and arms a 100 ms poll timer. Tick copies the
 * loader's progress into view_ and redraws the counts and bars only when they change, then hands
 * over to Finish once the loader has stopped. Finish reports any failure, may wait for a restarted
 * scanner, stores the record and ends the dialog. reject lets the window close only while the
 * loader is absent, finished or still abortable.
 */
#include "firmware/ui/FirmLoadDialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <climits>
#include <filesystem>
#include <optional>

#include "ui/ToolContext.h"
#include "config/LocText.h"
#include "config/TraceLog.h"
#include "firmware/FlashImage.h"
#include "firmware/SRecord.h"
#include "results/Checksum.h"
#include "results/ResultStore.h"
#include "scsi/CmdError.h"
#include "scanner/FlashMap.h"
#include "scanner/Scanner.h"
#include "ui/DeviceWait.h"
#include "ui/Prompt.h"

namespace {

// Control ids; the auto-reset box and the progress bars are tagged with them as object names.
constexpr int kAutoReset = 1002;
constexpr int kLoadingStatus = 1043;
constexpr int kWrittenText = 1042;
constexpr int kWrittenBar = 1041;
constexpr int kCompareStatus = 1044;
constexpr int kComparedText = 1045;
constexpr int kComparedBar = 1046;
constexpr int kAreasText = 1047; // which areas of the flash the file touches
// Timer id and period for polling the loader.
constexpr int kPollTimer = 1;
constexpr int kPollMs = 100;

int Clamped(uint64_t value) {
    // Qt labels and progress bars take int, so 64-bit counts are capped at INT_MAX.
    return static_cast<int>(std::min<uint64_t>(value, INT_MAX));
}

// The areas the file's data touch; none when the file cannot be read or laid out.
std::optional<FlashAreas> FileAreas(const std::string& path) {
    try {
        CAddressDataList records;
        ReadSRecordFile(records, path);
        const CCorvaneFlash map;
        // The flash image is laid out against the same map that TouchedAreas then inspects.
        return TouchedAreas(BuildFlashImage(records, map), map);
    } catch (const CSRecordError&) {
    } catch (const CCmdError&) {
    } catch (const std::bad_alloc&) {
    }
    return std::nullopt;
}

} // namespace

// Converts a pipe-separated list of name|pattern pairs into Qt's filter syntax. Example: "MOT
// File(*.MOT)|*.mot|All Files(*.*)|*.*||" becomes "MOT File(*.MOT) (*.mot);;All Files(*.*) (*)".
std::string FileDialogFilter(const std::string& filters) {
    std::string result;
    size_t at = 0;
    for (;;) {
        const size_t bar = filters.find('|', at);
        // Stops at the end of the string or at an empty name, which is how the closing "||" ends
        // the loop.
        if (bar == std::string::npos || bar == at) {
            break;
        }
        const size_t end = filters.find('|', bar + 1);
        const std::string name = filters.substr(at, bar - at);
        // With no closing bar, end is npos and the huge count makes substr take the rest of the
        // string as the pattern.
        std::string pattern = filters.substr(bar + 1, end - bar - 1);
        // In Qt, "*.*" would skip names without a dot, so it is widened to "*".
        if (pattern == "*.*") {
            pattern = "*";
        }
        // Pairs are joined with ";;", which Qt uses between filters.
        result += (result.empty() ? "" : ";;") + name + " (" + pattern + ")";
        if (end == std::string::npos) {
            break;
        }
        at = end + 1;
    }
    return result;
}

// The auto-reset box is hidden and disabled here; OnInitDialog shows and enables it only for an
// administrator.
CFirmLoadDialog::CFirmLoadDialog(CScannerCorvane& scanner, bool admin, QWidget* parent)
    : CDialogBase(parent, "Firm Load"), scanner_(scanner), admin_(admin) {
    auto* layout = new QVBoxLayout(this);
    auto* autoReset = new QCheckBox(Q("&Auto Reset"), this);
    autoReset->setObjectName(QString::number(kAutoReset));
    autoReset->hide();
    autoReset->setEnabled(false);
    layout->addWidget(autoReset);

    auto* grid = new QGridLayout;
    // Each phase gets a status label, a right-aligned "count / total" label, and a bar spanning
    // the row below them.
    const auto addPhase = [&](int row, int status, const char* text, int count, int bar) {
        auto* statusLabel = MakeLabel(text, status);
        statusLabel->setMinimumWidth(360);
        auto* countLabel = MakeLabel("0 / 0", count);
        countLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto* progress = new QProgressBar(this);
        progress->setObjectName(QString::number(bar));
        // A placeholder range of 0 to 1; Tick replaces it with the loader's real range.
        progress->setRange(0, 1);
        progress->setValue(0);
        progress->setTextVisible(false);
        grid->addWidget(statusLabel, row, 0);
        grid->addWidget(countLabel, row, 1);
        grid->addWidget(progress, row + 1, 0, 1, 2);
    };
    addPhase(0, kLoadingStatus, "Loading Status", kWrittenText, kWrittenBar);
    addPhase(2, kCompareStatus, "Compare Status", kComparedText, kComparedBar);
    layout->addLayout(grid);
    auto* areas = new QLabel(this);
    areas->setObjectName(QString::number(kAreasText));
    layout->addWidget(areas);
}

CFirmLoadDialog::~CFirmLoadDialog() {
    // The loader's destructor stops a load that has not begun and waits for its threads.
    loader_.reset();
}

void CFirmLoadDialog::OnInitDialog() {
    const std::string& section = EnglishCaption();
    // Both settings are loaded here so that SaveAutoReset and the last-file default have values
    // before anything else runs.
    LoadProfileLong(autoReset_, section, "AutoReset", 0);
    LoadProfileString(lastFile_, section, "LastFile", "");
    if (admin_) {
        auto* box = Control<QCheckBox>(kAutoReset);
        box->show();
        box->setEnabled(true);
    }

    std::error_code error;
    // The error_code overload keeps a bad stored path from throwing; the last file is offered only
    // if it still exists.
    const std::string initial =
        !lastFile_.value.empty() && std::filesystem::exists(lastFile_.value, error)
            ? lastFile_.value
            : std::string();
    const auto path = prompt::OpenFile(
        this, LocTranslate("Firm Load"), initial,
        FileDialogFilter(LocTranslate("MOT File(*.MOT)|*.mot|All Files(*.*)|*.*||")));
    if (!path) {
        // Cancelling the file dialog ends the window before any loader exists.
        EndDialog(kCancel);
        return;
    }
    // The chosen path is checked again, and a path that no longer exists ends the window with a
    // message.
    if (!std::filesystem::exists(*path, error)) {
        prompt::Message(
            this, *path + LocTranslate(" is not available, cause garbled full path to file."));
        EndDialog(kCancel);
        return;
    }
    // The file is remembered as soon as it is chosen, even if the user later declines the
    // protected-area question.
    lastFile_.value = *path;
    SaveProfileString(lastFile_);

    // The areas the file touches are shown, and writing the unit's calibration or data asks
    // first. A file that cannot be read is left to the loader, which says why.
    bool allowProtected = false;
    const auto areas = FileAreas(*path);
    if (areas) {
        Control<QLabel>(kAreasText)
            ->setText(Q(LocTranslate("Areas touched:") + " " + DescribeAreas(*areas)));
        // Only files that reach protected areas raise the question; declining ends the window
        // before any loader is made.
        if (areas->Protected()) {
            const std::string question =
                LocTranslate("This file overwrites the unit's calibration and data:") + " " +
                DescribeProtectedAreas(*areas) + ".\n" +
                LocTranslate("Load it and wipe the unit's calibration?");
            if (prompt::Message(this, question, LocTranslate("Firm Load"),
                                prompt::Buttons::YesNo) != prompt::kYes) {
                EndDialog(kCancel);
                return;
            }
            allowProtected = true;
        }
    }

    // The view is reset before each run so no progress from an earlier run is shown.
    view_ = FirmLoadView{};
    // A file that cannot be read never reaches the unit: no run, and nothing asked of the unit.
    if (areas) {
        BeginRecord(*path);
    }
    // A loader is made even when the areas could not be read, so that the loader reports why the
    // file failed.
    loader_ = std::make_unique<CFirmLoader>(scanner_, *path);
    loader_->AllowProtectedAreas(allowProtected);
    loader_->Start();
    // From here on, Tick drives the window every kPollMs milliseconds until the loader stops.
    SetTimer(kPollTimer, kPollMs, [this] { Tick(); });
    Control<QLabel>(kLoadingStatus)->setText(QString());
    if (autoReset_.value != 0) {
        // The box shows the stored choice; SaveAutoReset later stores whatever the box holds.
        Control<QCheckBox>(kAutoReset)->setChecked(true);
    }
}

void CFirmLoadDialog::Tick() {
    // Poll fills view_ and returns true when it has new progress; only then are the widgets
    // touched.
    if (loader_->Poll(view_)) {
        // The range is at least 1, because a Qt bar with minimum and maximum both 0 shows a busy
        // indicator instead of progress.
        const int range = std::max(Clamped(view_.range), 1);
        for (int bar : {kWrittenBar, kComparedBar}) {
            Control<QProgressBar>(bar)->setRange(0, range);
        }
        Control<QLabel>(kLoadingStatus)->setText(Q(view_.loadingStatus));
        Control<QLabel>(kCompareStatus)->setText(Q(view_.compareStatus));
        // Redraws one phase only when its count changed. The shown counters start at UINT64_MAX,
        // so the first poll draws even a count of 0.
        const auto show = [&](uint64_t count, uint64_t& shown, int text, int bar) {
            if (count != shown) {
                shown = count;
                Control<QLabel>(text)->setText(
                    QString("%1 / %2").arg(Clamped(count)).arg(Clamped(view_.range)));
                // The bar value is capped at the range so a count above the range still shows a
                // full bar.
                Control<QProgressBar>(bar)->setValue(std::min(Clamped(count), range));
            }
        };
        show(view_.written, shownWritten_, kWrittenText, kWrittenBar);
        show(view_.compared, shownCompared_, kComparedText, kComparedBar);
    }
    // Both the view and the loader must report the end; the timer is killed first so Finish runs
    // only once.
    if (!view_.running && loader_->IsFinished()) {
        KillTimer(kPollTimer);
        Finish();
    }
}

void CFirmLoadDialog::Finish() {
    loader_->Join();
    // Join is done first so the result and failure details are final before they are read.
    const bool loaded = loader_->Result() != 0;
    if (!loaded) {
        switch (loader_->GetFailure()) {
        case CFirmLoader::Failure::File:
            prompt::Message(this, LocTranslate("Failure Loading"), "DudEraz");
            break;
        case CFirmLoader::Failure::Command:
            prompt::Message(this, loader_->FailureText());
            break;
        case CFirmLoader::Failure::Aborted:
        // An aborted run and a run with no recorded failure end without a message.
        case CFirmLoader::Failure::None:
            break;
        }
    }
    // The checkbox is stored whether or not the load succeeded.
    SaveAutoReset();
    // After a successful load the firmware-after text stays "(not restarted)" unless the restart
    // below brings back a normal unit; after a failure it is empty.
    std::string after = loaded ? "(not restarted)" : "";
    if (loaded && autoReset_.value != 0) {
        // The wait dialog returns 1 when the scanner has come back.
        CWaitDeviceArrival wait(scanner_, this);
        if (wait.exec() != 1) {
            prompt::Message(this, LocTranslate("The scanner did not come back after its restart."));
        } else if (scanner_.IsBootMode()) {
            prompt::Message(this, BootFirmwareText(LocTranslate(
                                      "The scanner came back in its boot firmware after its "
                                      "restart.")));
        } else {
            // Only a scanner back in its normal firmware supplies the revision recorded as the new
            // firmware.
            after = scanner_.RevisionText();
        }
    }
    // The record is stored before the window ends, with the outcome and the firmware after the
    // load.
    FinishRecord(loaded, after);
    EndDialog(loaded ? kOk : kCancel);
}

void CFirmLoadDialog::BeginRecord(const std::string& path) {
    // The recorder's callback shows its messages in this window.
    recorder_ = std::make_unique<results::Recorder>(
        results::DatabaseSetting(), RoleHistoryName(GetUserRole()), [this](const std::string& why) {
            prompt::Message(this, why, "", prompt::Buttons::Ok, true);
        });
    std::string serial;
    try {
        serial = scanner_.GetSerialNumber();
    } catch (const CCmdError&) {
        // A unit in its boot firmware does not say its number; it is still recorded.
    }
    firmwareBefore_ = scanner_.RevisionText();
    // The file is recorded by path and checksum.
    fileText_ = path + " " + results::FileChecksum(path);
    recorder_->Begin("firmware load", serial, results::ModelName(scanner_.IdentificationText()),
                     firmwareBefore_);
}

void CFirmLoadDialog::FinishRecord(bool loaded, const std::string& after) {
    // No recorder exists when the file's areas could not be read, so that run leaves no history.
    if (!recorder_) {
        return;
    }
    results::Step& step = recorder_->AddStep("firmware load", loaded);
    // Two written entries: the firmware before and after, and the file that was loaded.
    step.written = {{"firmware", firmwareBefore_, after}, {"firmware file", "", fileText_}};
    // A failure text, when there is one, is added to a failed step.
    if (!loaded && !loader_->FailureText().empty()) {
        step.values.push_back({"failure", 0, "", loader_->FailureText(), {}});
    }
    recorder_->Finish(loaded);
}

void CFirmLoadDialog::SaveAutoReset() {
    // The guard keeps a window that never initialised from storing a default value.
    if (IsInitialized()) {
        autoReset_.value = Control<QCheckBox>(kAutoReset)->isChecked() ? 1 : 0;
        SaveProfileLong(autoReset_);
    }
}

void CFirmLoadDialog::reject() {
    // Closing goes ahead when no loader was made, or when the loader has finished and Finish has
    // already killed the timer.
    if (!loader_ || (loader_->IsFinished() && !HasTimer(kPollTimer))) {
        CDialogBase::reject();
        return;
    }
    // RequestAbort returns true while the load can still be stopped.
    if (loader_->RequestAbort()) {
        return; // the load stops before it touches the scanner; the timer closes the window
    }
    prompt::Message(this,
                    LocTranslate("The firmware is being written. Closing now would leave the "
                                 "scanner unusable: the window closes when the load has ended."),
                    LocTranslate("Firm Load"));
}
