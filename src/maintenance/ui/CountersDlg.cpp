/*
 * Builds the counter window from the kRows table. Each row gets a label, an edit, an up-down and
 * its own Set button, and a roller count line with a Reset button goes in just before the first
 * replacement row. OnInitDialog reveals the administrator rows for that role, then reads the
 * record once and either shows it or disables every writing button. Set, the window-wide Set and
 * Reset each go through the free functions of Counters.h and show the record they return, so after
 * each write the fields follow the scanner.
 */
#include "maintenance/ui/CountersDlg.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <climits>

#include "ui/ToolContext.h"
#include "ui/Prompt.h"
#include "ui/UpDown.h"
#include "scanner/Scanner.h"

namespace {

// One window row: the counter, its label text, and the control ids of its edit, up-down and Set
// button. Later methods find the controls again through Control() by these ids. adminOnly rows
// start hidden and disabled.
struct CounterRow {
    Counter counter;
    const char* label;
    const char* labelName; // the label's object name, when it has one
    int edit;
    int upDown;
    int button;
    const char* buttonText;
    bool adminOnly;
};

// In the order the window lists them; the roller count and its reset sit after the jams.
constexpr CounterRow kRows[] = {
    {Counter::Total, "&Total Count :", nullptr, 1253, 1048, 1052, "Set(&R)", false},
    {Counter::JamP01, "P0&1 Jam Count :", nullptr, 1140, 1049, 3, "Set(&U)", false},
    {Counter::JamP02, "P0&2 Jam Count :", nullptr, 1141, 1050, 4, "Set(&V)", false},
    {Counter::JamP03, "P0&3 Jam Count :", nullptr, 1142, 1051, 5, "Set(&W)", false},
    {Counter::Replacement1, "Rep&lacement1 Count :", "1330", 1144, 1055, 7, "Set(&X)", true},
    {Counter::Replacement2, "Replacement2 C&ount :", "1331", 1145, 1056, 8, "Set(&Y)", true},
    {Counter::Replacement3, "Re&placement3 Count :", "1332", 1146, 1057, 9, "Set(&Z)", true},
    {Counter::RollerFeed, "Roller Feed Count :", "RollerFeedLabel", 1147, 1058, 11, "Set(&X)",
     true},
};
constexpr int kRollerCount = 1310;
constexpr int kResetButton = 10;
constexpr int kSetAllButton = 6;
constexpr int64_t kUpDownMax = INT_MAX;

} // namespace

CCountersDlg::CCountersDlg(QWidget* parent) : CDialogBase(parent, "Counter") {
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    int line = 0;
    const auto addRow = [&](const CounterRow& row) {
        auto* label = MakeLabel(row.label);
        if (row.labelName) {
            label->setObjectName(row.labelName);
        }
        auto* edit = MakeEdit(row.edit);
        auto* upDown = new CUpDown(row.upDown, edit, this);
        upDown->SetRange(0, kUpDownMax);
        auto* set = MakeButton(row.button, row.buttonText);
        connect(set, &QPushButton::clicked, this,
                [this, bit = CounterBit(row.counter)] { SetCounters(bit); });
        label->setBuddy(edit);
        grid->addWidget(label, line, 0);
        grid->addWidget(edit, line, 1);
        grid->addWidget(upDown, line, 2);
        grid->addWidget(set, line, 3);
        // Administrator rows start hidden and disabled for every user. OnInitDialog reveals them
        // before the first read, and this order matters because EnableWriting checks each button's
        // visibility.
        for (QWidget* w : std::initializer_list<QWidget*>{label, edit, upDown, set}) {
            w->setVisible(!row.adminOnly);
            w->setEnabled(!row.adminOnly);
        }
        ++line;
    };
    for (const auto& row : kRows) {
        if (row.counter == Counter::Replacement1) {
            grid->addWidget(MakeLabel("Roller Count :"), line, 0);
            auto* roller = MakeLabel("", kRollerCount);
            roller->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            grid->addWidget(roller, line, 1);
            auto* reset = MakeButton(kResetButton, "Reset(&Q)");
            connect(reset, &QPushButton::clicked, this, [this] { ResetRollerCount(); });
            grid->addWidget(reset, line, 3);
            ++line;
        }
        addRow(row);
    }
    layout->addLayout(grid);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* setAll = MakeButton(kSetAllButton, "&Set");
    connect(setAll, &QPushButton::clicked, this, [this] { SetCounters(kAllCounterBits); });
    auto* close = MakeButton(2, "&Close");
    connect(close, &QPushButton::clicked, this, [this] { done(kCancel); });
    buttons->addWidget(setAll);
    buttons->addWidget(close);
    layout->addLayout(buttons);
}

void CCountersDlg::OnInitDialog() {
    if (GetUserRole() == RoleAdmin) {
        for (const auto& row : kRows) {
            if (!row.adminOnly) {
                continue;
            }
            // labelName is looked up by object name; every adminOnly row in kRows has one, set in
            // the constructor.
            for (QWidget* w : {Control(row.button), Control(row.upDown), Control(row.edit),
                               findChild<QWidget*>(row.labelName)}) {
                w->show();
                w->setEnabled(true);
            }
        }
    }
    try {
        Show(ReadCounters(GetScanner()));
    } catch (const CCmdError& e) {
        // The row buttons, Set and Reset are disabled; Close stays usable.
        EnableWriting(false);
        ShowFailure(e.GetText());
    }
}

void CCountersDlg::Show(const CounterValues& values) {
    for (const auto& row : kRows) {
        auto* edit = Control<QLineEdit>(row.edit);
        // The roller feed count is only ever entered, never shown.
        if (row.counter != Counter::RollerFeed) {
            edit->setText(QString::number(values[row.counter]));
        }
        // Clearing the modified flag marks every field, the roller feed one included, as matching
        // the record just shown.
        edit->setModified(false);
    }
    // RollerCount() stops at 0. Feed 5000 with replacement1 3000 shows 2000; feed 1000 with
    // replacement1 3000 shows 0.
    Control<QLabel>(kRollerCount)->setText(QString::number(values.RollerCount()));
}

void CCountersDlg::EnableWriting(bool enabled) {
    for (const auto& row : kRows) {
        // The button of a hidden administrator row stays disabled even when writing is enabled.
        Control<QWidget>(row.button)
            ->setEnabled(enabled && Control<QWidget>(row.button)->isVisible());
    }
    Control<QWidget>(kSetAllButton)->setEnabled(enabled);
    Control<QWidget>(kResetButton)->setEnabled(enabled);
}

void CCountersDlg::ShowFailure(const std::string& text) {
    prompt::Message(this, text, "", prompt::Buttons::Ok, true);
}

bool CCountersDlg::SetCounters(uint32_t changeBits) {
    // Every field is parsed, whatever the change bits, and WriteCounters uses only the ones whose
    // bit is set. A field that ParseCounterText rejects gives no value, so that counter keeps what
    // the record holds. The roller feed field, which Show never fills, therefore changes the
    // record only when a number is typed in it.
    std::array<std::optional<uint32_t>, kCounterCount> values;
    for (const auto& row : kRows) {
        values[static_cast<int>(row.counter)] =
            ParseCounterText(S(Control<QLineEdit>(row.edit)->text()));
    }
    try {
        Show(WriteCounters(GetScanner(), changeBits, values));
        return true;
    } catch (const CCmdError& e) {
        ShowFailure(e.GetText());
        return false;
    }
}

bool CCountersDlg::ResetRollerCount() {
    try {
        // The leading :: calls the free function from Counters.h rather than this member, which
        // would call itself.
        Show(::ResetRollerCount(GetScanner()));
        return true;
    } catch (const CCmdError& e) {
        ShowFailure(e.GetText());
        return false;
    }
}
