/*
 * Builds the Check Device dialog: a two-column list of the scanner's devices and versions, an
 * editable serial number with a Set button, and an error log list that Update fills. OnInitDialog
 * fills the device list and the serial number once. Set validates and writes the serial number,
 * then reads it back. Every resize after initialisation splits both lists' columns in half. A
 * failed serial number read is ignored, while a failed write or log read ends in a message box.
 */
#include "diagnostics/ui/CheckDeviceDlg.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "config/LocText.h"
#include "diagnostics/DeviceCheck.h"
#include "scanner/Scanner.h"
#include "ui/Prompt.h"

namespace {
constexpr int kDeviceList = 1124;
constexpr int kSerialEdit = 1320;
constexpr int kSetButton = 1321;
constexpr int kErrorList = 1125;
constexpr int kUpdateButton = 1322;
constexpr int kCloseButton = 8;

QTreeWidget* MakeReportList(QWidget* parent, int id) {
    auto* list = new QTreeWidget(parent);
    list->setObjectName(QString::number(id));
    list->setRootIsDecorated(false);
    list->setColumnCount(2);
    list->setMinimumHeight(120);
    return list;
}

// Column 0 half the client width (rounded down), column 1 the rest.
void SplitColumns(QTreeWidget* list) {
    const int width = list->viewport()->width();
    list->setColumnWidth(0, width / 2);
    // Column 1 takes the odd pixel: a width of 301 gives 150 and 151.
    list->setColumnWidth(1, width - width / 2);
}

void AddRow(QTreeWidget* list, const std::string& first, const std::string& second) {
    // Because the item is created with the list as its parent, it is appended to the list and
    // owned by it.
    new QTreeWidgetItem(list, QStringList{Q(first), Q(second)});
}
} // namespace

CCheckDeviceDlg::CCheckDeviceDlg(CScanner& scanner, QWidget* parent)
    : CDialogBase(parent, "Check Device"), scanner_(scanner) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(MakeLabel("Device List :"));
    layout->addWidget(MakeReportList(this, kDeviceList));

    auto* serialLabel = MakeLabel("S&erial Number :");
    layout->addWidget(serialLabel);
    auto* serialRow = new QHBoxLayout;
    auto* serial = MakeEdit(kSerialEdit);
    serialLabel->setBuddy(serial);
    auto* set = MakeButton(kSetButton, "&Set");
    connect(set, &QPushButton::clicked, this, &CCheckDeviceDlg::SetSerialNumber);
    serialRow->addWidget(serial);
    serialRow->addWidget(set);
    layout->addLayout(serialRow);

    layout->addWidget(MakeLabel("Last Error Logs :"));
    layout->addWidget(MakeReportList(this, kErrorList));

    auto* buttons = new QHBoxLayout;
    auto* update = MakeButton(kUpdateButton, "&Update");
    connect(update, &QPushButton::clicked, this, &CCheckDeviceDlg::UpdateErrorLog);
    auto* close = MakeButton(kCloseButton, "&Close");
    connect(close, &QPushButton::clicked, this, [this] { EndDialog(kCancel); });
    buttons->addWidget(update);
    buttons->addStretch();
    buttons->addWidget(close);
    layout->addLayout(buttons);
    resize(360, 420);
}

void CCheckDeviceDlg::OnInitDialog() {
    auto* devices = Control<QTreeWidget>(kDeviceList);
    devices->setHeaderLabels({Tr("Device"), Tr("Version")});
    SplitColumns(devices);
    FillDeviceList();
    ShowSerialNumber();
    auto* errors = Control<QTreeWidget>(kErrorList);
    // The error list stays empty until Update is pressed.
    errors->clear();
    errors->setHeaderLabels({Tr("Error Code"), Tr("Time")});
    SplitColumns(errors);
}

void CCheckDeviceDlg::resizeEvent(QResizeEvent* event) {
    CDialogBase::resizeEvent(event);
    // Resizes before OnInitDialog are skipped; after it, every resize keeps both lists split in
    // half.
    if (IsInitialized()) {
        SplitColumns(Control<QTreeWidget>(kDeviceList));
        SplitColumns(Control<QTreeWidget>(kErrorList));
    }
}

void CCheckDeviceDlg::FillDeviceList() {
    auto* list = Control<QTreeWidget>(kDeviceList);
    list->clear();
    for (const DeviceListEntry& entry : ReadDeviceList(scanner_)) {
        AddRow(list, entry.name, entry.version);
    }
}

void CCheckDeviceDlg::ShowSerialNumber() {
    try {
        // On a failed read the edit keeps whatever text it had.
        Control<QLineEdit>(kSerialEdit)->setText(Q(scanner_.GetSerialNumber()));
    } catch (const CCmdError&) {
    }
}

void CCheckDeviceDlg::SetSerialNumber() {
    const std::string text = S(Control<QLineEdit>(kSerialEdit)->text());
    if (!IsStorableSerialNumber(text)) {
        prompt::Message(this, LocTranslate(kSerialNumberCharactersText), "", prompt::Buttons::Ok,
                        true);
    } else {
        try {
            WriteSerialNumber(scanner_, text);
        } catch (const CCmdError& e) {
            prompt::Message(this, e.GetText(), "", prompt::Buttons::Ok, true);
        }
    }
    // This runs in every case, so the edit ends up showing what the scanner holds after a refused,
    // failed or successful write.
    ShowSerialNumber();
}

void CCheckDeviceDlg::UpdateErrorLog() {
    auto* list = Control<QTreeWidget>(kErrorList);
    // The list is cleared first. If ReadErrorLog throws, no row has been added yet, so the list
    // stays empty.
    list->clear();
    try {
        for (const auto& record : scanner_.ReadErrorLog(64)) {
            AddRow(list, record.code, record.time);
        }
    } catch (const CCmdError& e) {
        prompt::Message(this, e.GetText(), "", prompt::Buttons::Ok, true);
    }
}
