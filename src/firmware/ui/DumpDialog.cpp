/*
 * Builds two Qt dialogs over the scanner. The first reads a block of device memory at a typed hex
 * address and shows it as a fixed-width listing. The second writes an address range to a file.
 * Every widget carries a numeric id and is found again through Control<T>(id), so ids used at
 * construction and at lookup must agree. Both dialogs load their remembered values in
 * OnInitDialog. The dump window writes them back in its destructor, and the save window writes
 * them only after a successful save.
 */
#include "firmware/ui/DumpDialog.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>
#include <filesystem>

#include "config/LocText.h"
#include "firmware/MemoryDump.h"
#include "firmware/ui/FirmLoadDialog.h"
#include "scsi/CmdError.h"
#include "scsi/MsgBuffer.h"
#include "scanner/Scanner.h"
#include "ui/Prompt.h"

namespace {

// Control ids for the dump window; each widget is tagged with its id when made and looked up by it
// later.
constexpr int kAddress = 1067;
constexpr int kLoad = 1064;
constexpr int kSave = 1065;
constexpr int kClose = 1052;
constexpr int kListing = 1066;

// Control ids for the save window.
constexpr int kSaveStart = 1129;
constexpr int kSaveEnd = 1131;
constexpr int kSaveButton = 1130;

// Profile section for the dump window; the save window stores its values under its English caption
// instead.
constexpr const char* kDumpSection = "DumpDialog";

} // namespace

CDumpDialog::CDumpDialog(CScanner& scanner, QWidget* parent)
    : CDialogBase(parent, "Memory Dump", "MS Sans Serif/14"), scanner_(scanner) {
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    auto* label = MakeLabel("&Address :");
    auto* address = MakeEdit(kAddress);
    label->setBuddy(address);
    row->addWidget(label);
    row->addWidget(address);
    row->addWidget(MakeLabel("h"));
    auto* load = MakeButton(kLoad, "&Load");
    auto* save = MakeButton(kSave, "&Save");
    auto* close = MakeButton(kClose, "&Close");
    row->addWidget(load);
    row->addWidget(save);
    row->addWidget(close);
    layout->addLayout(row);
    auto* listing = new QPlainTextEdit(this);
    listing->setObjectName(QString::number(kListing));
    listing->setReadOnly(true);
    listing->setLineWrapMode(QPlainTextEdit::NoWrap);
    // A fixed-pitch font keeps the hex columns of the listing aligned.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(14);
    listing->setFont(font);
    listing->setMinimumSize(420, 240);
    // The listing takes whatever the window grows or shrinks by.
    layout->addWidget(listing, 1);
    setSizeGripEnabled(true);

    connect(load, &QPushButton::clicked, this, [this] { Load(); });
    // A fresh save window is built for every click, so its OnInitDialog reloads the last range
    // from the profile each time it opens.
    connect(save, &QPushButton::clicked, this, [this] { CDumpSaveDlg(scanner_, this).exec(); });
    connect(close, &QPushButton::clicked, this, [this] { done(kCancel); });
}

CDumpDialog::~CDumpDialog() {
    // Values are written back only if OnInitDialog loaded them, so settings never read are not
    // written over.
    if (IsInitialized()) {
        SaveProfileLong(dumpSize_);
        SaveProfileString(startAddress_);
    }
}

void CDumpDialog::OnInitDialog() {
    LoadProfileLong(dumpSize_, kDumpSection, "Dump Memory Size", kDumpSizeDefault);
    LoadProfileString(startAddress_, kDumpSection, "Start Address", "");
    Control<QLineEdit>(kAddress)->setText(Q(startAddress_.value));
    // Opening the window shows the block at the remembered address at once; an empty remembered
    // address just clears the listing.
    Load();
}

void CDumpDialog::Load() {
    const std::string text = S(Control<QLineEdit>(kAddress)->text());
    auto* listing = Control<QPlainTextEdit>(kListing);
    const auto address = ParseHexAddress(text);
    // Text that does not parse as a hex address clears the listing rather than leaving an older
    // block in view.
    if (!address) {
        listing->clear();
        return;
    }
    // Never more than the size the window shows, and never past 0xFFFFFFFF.
    const uint64_t room = (uint64_t{1} << 32) - *address;
    const auto size =
        static_cast<uint32_t>(std::min<uint64_t>(BoundedDumpSize(dumpSize_.value), room));
    CMsgBuffer buffer;
    try {
        // A command failure throws CCmdError; it is caught below without touching the listing.
        scanner_.ReadBuffer(*address, buffer, size);
    } catch (const CCmdError&) {
        return; // the listing stays as it was
    }
    listing->setPlainText(Q(FormatDumpListing(buffer.Bytes())));
    // The address is remembered only after a successful read, so the destructor saves the last
    // address that actually loaded.
    startAddress_.value = text;
}

CDumpSaveDlg::CDumpSaveDlg(CScanner& scanner, QWidget* parent)
    : CDialogBase(parent, "Restore"), scanner_(scanner) {
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(MakeEdit(kSaveStart));
    layout->addWidget(MakeLabel("h -"));
    layout->addWidget(MakeEdit(kSaveEnd));
    layout->addWidget(MakeLabel("h"));
    auto* save = MakeButton(kSaveButton, "&Save");
    auto* cancel = MakeButton(kCancel, "Cancel");
    layout->addWidget(save);
    layout->addWidget(cancel);
    connect(save, &QPushButton::clicked, this, [this] { Save(); });
    connect(cancel, &QPushButton::clicked, this, [this] { done(kCancel); });
}

void CDumpSaveDlg::OnInitDialog() {
    // The save window's settings are stored under its English caption.
    const std::string& section = EnglishCaption();
    LoadProfileString(startAddress_, section, "StartAddress", "");
    LoadProfileString(endAddress_, section, "EndAddress", "");
    LoadProfileString(initialDir_, section, "InitalDir", "");
    Control<QLineEdit>(kSaveStart)->setText(Q(startAddress_.value));
    Control<QLineEdit>(kSaveEnd)->setText(Q(endAddress_.value));
}

void CDumpSaveDlg::Save() {
    const auto start = ParseHexAddress(S(Control<QLineEdit>(kSaveStart)->text()));
    const auto end = ParseHexAddress(S(Control<QLineEdit>(kSaveEnd)->text()));
    // A range whose start or end does not parse is ignored without a message.
    if (!start || !end) {
        return;
    }
    // Equal start and end addresses pass this check.
    if (*end < *start) {
        prompt::Message(this, LocTranslate("The end address lies below the start address."));
        return;
    }
    // The suggested file name is built from the range and placed in the directory of the last
    // successful save.
    const std::string name = DumpFileName(*start, *end);
    const auto path = prompt::SaveFile(
        this, LocTranslate("Save"), initialDir_.value + name,
        FileDialogFilter(LocTranslate("Dat File(*.DAT)|*.Dat|All Files(*.*)|*.*||")));
    if (!path) {
        return;
    }
    // SaveDump reports whether the file was written and, if not, a problem text shown to the user.
    const DumpSaveResult result = SaveDump(scanner_, *start, *end, *path);
    if (!result.saved) {
        prompt::Message(this, LocTranslate("The dump was not saved.") + "\n" + result.problem);
        return;
    }
    const size_t slash = path->rfind('/');
    // The directory is kept with its trailing slash so that initialDir_ plus a file name forms a
    // path; a path whose only slash is the first character leaves the directory unchanged.
    if (slash != std::string::npos && slash > 0) {
        initialDir_.value = path->substr(0, slash + 1);
    }
    // Addresses are stored as eight upper-case hex digits; for example, a typed "1a0" is saved as
    // "000001A0".
    char text[16];
    std::snprintf(text, sizeof text, "%08X", *start);
    startAddress_.value = text;
    std::snprintf(text, sizeof text, "%08X", *end);
    endAddress_.value = text;
    SaveProfileString(startAddress_);
    SaveProfileString(endAddress_);
    SaveProfileString(initialDir_);
    // The window closes with kOk only after all three values are written to the profile.
    done(kOk);
}
