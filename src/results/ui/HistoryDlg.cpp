/*
 * Shows one unit's stored runs. The serial field and the Show button both call Refresh, which
 * reads the runs from the configured store into runs_ and adds one list row per run. Selecting a
 * row passes its index to ShowRun, which fills the detail pane. runs_ and the list rows are kept
 * in the same order, so a row index can pick its run directly.
 */
#include "results/ui/HistoryDlg.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "results/Export.h"
#include "results/ResultStore.h"

CHistoryDlg::CHistoryDlg(QWidget* parent, const std::string& serial)
    : CDialogBase(parent, "History") {
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(Tr("Serial number:"), this));
    serial_ = new QLineEdit(Q(serial), this);
    serial_->setObjectName("serial");
    row->addWidget(serial_);
    auto* show = new QPushButton(Tr("&Show"), this);
    show->setObjectName("show");
    row->addWidget(show);
    layout->addLayout(row);

    list_ = new QTreeWidget(this);
    list_->setObjectName("runs");
    list_->setRootIsDecorated(false);
    list_->setHeaderLabels(
        {Tr("Start (UTC)"), Tr("Station"), Tr("Job"), Tr("Role"), Tr("Result"), Tr("Time")});
    list_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // The stretch factors split the spare height between the list and the details in the ratio 2
    // to 3.
    layout->addWidget(list_, 2);
    details_ = new QTextEdit(this);
    details_->setObjectName("details");
    details_->setReadOnly(true);
    layout->addWidget(details_, 3);
    auto* close = new QPushButton(Tr("&Close"), this);
    close->setObjectName("2");
    layout->addWidget(close, 0, Qt::AlignRight);

    connect(show, &QPushButton::clicked, this, [this] { Refresh(); });
    connect(serial_, &QLineEdit::returnPressed, this, [this] { Refresh(); });
    // A null current item, as when the list is cleared, becomes row -1, and ShowRun then clears
    // the details.
    connect(list_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        ShowRun(item ? list_->indexOfTopLevelItem(item) : -1);
    });
    connect(close, &QPushButton::clicked, this, [this] { EndDialog(kCancel); });
    resize(720, 520);
    // The first refresh runs at once, so the serial passed in is shown when the dialog opens.
    Refresh();
}

size_t CHistoryDlg::Refresh() {
    // Everything is cleared first, so an empty serial, a station without history or a store error
    // never leaves an earlier unit's rows on view.
    list_->clear();
    details_->clear();
    runs_.clear();
    const std::string serial = S(serial_->text().trimmed());
    if (serial.empty()) {
        return 0;
    }
    const std::string setting = results::DatabaseSetting();
    if (setting == results::kNoHistory) {
        details_->setPlainText(Tr("No history is kept at this station."));
        return 0;
    }
    try {
        // A StoreError is shown in the details pane, and the count returned is 0.
        runs_ = results::OpenStore(setting)->Show(serial);
    } catch (const results::StoreError& e) {
        details_->setPlainText(Q(e.what()));
        return 0;
    }
    for (const auto& run : runs_) {
        auto* item = new QTreeWidgetItem(list_);
        item->setText(0, Q(results::TimeText(run.startMs)));
        item->setText(1, Q(run.station));
        item->setText(2, Q(run.job));
        item->setText(3, Q(run.role));
        item->setText(4, Q(run.result));
        item->setText(5, Q(results::DurationText(run)));
        // Only the result column of a run that did not pass turns red.
        if (!run.Passed()) {
            item->setForeground(4, QBrush(Qt::red));
        }
    }
    if (runs_.empty()) {
        details_->setPlainText(Tr("No runs of this unit are stored."));
    } else {
        // Making the first row current fires currentItemChanged, which shows that run's details.
        list_->setCurrentItem(list_->topLevelItem(0));
    }
    return runs_.size();
}

void CHistoryDlg::ShowRun(int row) {
    // Rejects -1 and any row past the end of runs_ by clearing the pane.
    if (row < 0 || static_cast<size_t>(row) >= runs_.size()) {
        details_->clear();
        return;
    }
    const auto& run = runs_[static_cast<size_t>(row)];
    std::string text = run.serial + "  " + run.model + "  " + run.firmware + "\n";
    for (const auto& step : run.steps) {
        text += step.name + ": " + step.result + "\n";
        for (const auto& value : step.values) {
            char number[64];
            // %g keeps six significant digits, so 1234567 prints as 1.23457e+06 and 0.5 prints as
            // 0.5.
            std::snprintf(number, sizeof number, "%g", value.number);
            // A value line reads, for example, "    gain = 1.5 dB (ok)"; the unit and the text are
            // left out when empty.
            text += "    " + value.name + " = " + number +
                    (value.unit.empty() ? "" : " " + value.unit) +
                    (value.text.empty() ? "" : " (" + value.text + ")") + "\n";
        }
        for (const auto& written : step.written) {
            // Each written record shows its before and after content on one line.
            text += "    " + written.name + ": " + written.before + " -> " + written.after + "\n";
        }
    }
    details_->setPlainText(Q(text));
}
