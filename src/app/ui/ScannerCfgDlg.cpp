/*
 * Builds the configuration window: an empty item list and a Close button that ends the window with
 * kCancel. Nothing in it reads or changes the scanner.
 */
#include "app/ui/ScannerCfgDlg.h"

#include <QComboBox>
#include <QPushButton>
#include <QVBoxLayout>

CScannerCfgDlg::CScannerCfgDlg(QWidget* parent) : CDialogBase(parent, "Scanner Configration") {
    auto* layout = new QVBoxLayout(this);
    auto* items = new QComboBox(this);
    items->setObjectName("1234");
    items->setMinimumWidth(220);
    layout->addWidget(items);
    auto* close = MakeButton(8, "&Close");
    connect(close, &QPushButton::clicked, this, [this] { done(kCancel); });
    layout->addWidget(close, 0, Qt::AlignRight);
}
