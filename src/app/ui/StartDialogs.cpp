/*
 * Builds the start-up windows and holds the connect loop. CPasswordDialog keeps the entered text
 * only when OK ends it. CConfig retries the scanner connection and shows itself between attempts;
 * its Rescan button resets the scanner and ends the window with kOk, so the loop tries again.
 * CAboutDlg fills its version label only when it is initialised.
 */
#include "app/ui/StartDialogs.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <filesystem>

#include "config/LocText.h"
#include "config/ModulePath.h"
#include "config/TraceLog.h"
#include "ui/Prompt.h"
#include "scanner/Scanner.h"

namespace {

// An "OK" (1) and "Cancel" (2) row.
QHBoxLayout* OkCancelRow(CDialogBase& dialog, QPushButton* ok, QPushButton* cancel) {
    // Only Cancel is wired here, to reject(); the caller connects OK itself. With cancel null, as
    // the about box passes, the row holds OK alone.
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(ok);
    if (cancel) {
        row->addWidget(cancel);
        QObject::connect(cancel, &QPushButton::clicked, &dialog, [&dialog] { dialog.reject(); });
    }
    return row;
}

} // namespace

// ---- CPasswordDialog ----

CPasswordDialog::CPasswordDialog(QWidget* parent) : CDialogBase(parent, "Password") {
    auto* layout = new QVBoxLayout(this);
    // Not in the original window: a new user could not tell what to type.
    layout->addWidget(MakeLabel("Enter the code word of your role:"));
    auto* edit = MakeEdit(1019);
    edit->setEchoMode(QLineEdit::Password);
    edit->setMinimumWidth(220);
    layout->addWidget(edit);
    auto* ok = MakeButton(1, "OK");
    ok->setDefault(true);
    ok->setAutoDefault(true);
    // text_ is written only on OK, so after Cancel Text() keeps what it held before, which is
    // empty for a new window.
    connect(ok, &QPushButton::clicked, this, [this, edit] {
        text_ = S(edit->text());
        done(kOk);
    });
    layout->addLayout(OkCancelRow(*this, ok, MakeButton(2, "Cancel")));
}

// ---- CConfig ----

CConfig::CConfig(CScannerCorvane& scanner, QWidget* parent)
    : CDialogBase(parent, "Config"), scanner_(scanner) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(MakeLabel("No Devices Found."));
    auto* error = new QLabel(this);
    error->setObjectName("ConnectError");
    error->setWordWrap(true);
    error->hide();
    layout->addWidget(error);
    auto* rescan = MakeButton(1000, "&Rescan");
    connect(rescan, &QPushButton::clicked, this, [this] { Rescan(); });
    layout->addWidget(rescan, 0, Qt::AlignHCenter);
}

// Each pass tries ConnectWithNames, and on a throw closes the half-open device before the window
// shows. A plain false leaves failure empty, which hides the error label. Example: a CCmdError,
// then Rescan with a successful Reset, then a connect that returns true gives two attempts and
// returns true.
bool CConfig::ConnectWithRescan() {
    for (;;) {
        std::string failure;
        try {
            if (scanner_.ConnectWithNames(candidates_)) {
                return true;
            }
        } catch (const CCmdError& e) {
            // A unit that answers but fails its identification: say why and keep looking.
            failure = e.GetText();
            scanner_.Close();
        } catch (const std::exception& e) {
            failure = LocTranslate(kSoftwareErrorText);
            TraceLog("connect failed: %s\n", e.what());
            scanner_.Close();
        }
        auto* error = findChild<QLabel*>("ConnectError");
        error->setText(Q(failure));
        error->setVisible(!failure.empty());
        // Only Rescan ends the window with kOk here; any other way out ends the loop with false.
        if (exec() != kOk) {
            return false;
        }
    }
}

void CConfig::Rescan() {
    try {
        // A failed Reset leaves the window open, so the operator can press Rescan again without a
        // new connect attempt.
        scanner_.Reset();
    } catch (const CCmdError&) {
        return; // the window stays open
    }
    done(kOk);
}

// ---- CAboutDlg ----

CAboutDlg::CAboutDlg(QWidget* parent) : CDialogBase(parent, "M500 Tool") {
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setObjectName("128");
    icon->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(32, 32));
    top->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->addWidget(MakeLabel("Service Tool for KX-M500", 1111));
    texts->addWidget(MakeLabel("", 1307));
    top->addLayout(texts);
    layout->addLayout(top);
    auto* ok = MakeButton(1, "OK");
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, [this] { done(kOk); });
    layout->addLayout(OkCancelRow(*this, ok, nullptr));
}

// The error_code overload makes exists() report a bad path as false instead of throwing. The
// version label then stays empty and only the message appears.
void CAboutDlg::OnInitDialog() {
    const std::string program = GetModulePath();
    std::error_code error;
    if (!std::filesystem::exists(program, error)) {
        prompt::Message(this,
                        LocTranslate("Error, can not get version infomaton, cause garbled full "
                                     "path to application."));
        return;
    }
    Control<QLabel>(1307)->setText(
        Q(LocTranslate("Version") + " " + GetFileVersionString(program) + "\n" +
          GetLegalCopyrightString(program)));
}
