/*
 * One-field entry window whose edit takes at most 8 characters. OK copies the text into text_ and
 * closes with kOk; Cancel rejects and leaves text_ as it was.
 */
#include "maintenance/ui/TempDescriptorIDDlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

CTempDescriptorIDDlg::CTempDescriptorIDDlg(QWidget* parent)
    : CDialogBase(parent, "Temp Descriptor ID") {
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(MakeLabel("Temp Descriptor ID :"));
    auto* edit = MakeEdit(1166);
    edit->setMaxLength(8);
    row->addWidget(edit);
    layout->addLayout(row);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* ok = MakeButton(1, "OK");
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, [this, edit] {
        // Copied only on OK, so Text() holds only confirmed input.
        text_ = S(edit->text());
        done(kOk);
    });
    auto* cancel = MakeButton(2, "Cancel");
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
}
