/*
 * Shows the scanner's registration pair in two edit fields. The constructor builds the fields, a
 * Set button and a Close button that ends the dialog with kCancel. OnInitDialog reads the values
 * once, when the window opens.
 */
#include "calibration/ui/RegistDataDlg.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

#include "scanner/Scanner.h"
#include "ui/Prompt.h"

CRegistDataDlg::CRegistDataDlg(CScanner& scanner, QWidget* parent)
    : CDialogBase(parent, "Regist Data"), scanner_(scanner) {
    auto* layout = new QGridLayout(this);
    layout->addWidget(MakeEdit(kFirstValue), 0, 0);
    layout->addWidget(MakeEdit(kSecondValue), 0, 1);
    auto* set = new QPushButton(Tr("&Set"), this);
    set->setObjectName("Set");
    // Set is never enabled or connected.
    set->setEnabled(false);
    auto* close = MakeButton(8, "&Close");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(set);
    buttons->addWidget(close);
    layout->addLayout(buttons, 1, 0, 1, 2);
    connect(close, &QPushButton::clicked, this, [this] { EndDialog(kCancel); });
}

void CRegistDataDlg::OnInitDialog() {
    try {
        const auto values = scanner_.ReadRegistration();
        Control<QLineEdit>(kFirstValue)->setText(QString::number(values.first));
        Control<QLineEdit>(kSecondValue)->setText(QString::number(values.second));
    } catch (const CCmdError& e) {
        prompt::Message(this, e.GetText(), "", prompt::Buttons::Ok, true);
    }
}
