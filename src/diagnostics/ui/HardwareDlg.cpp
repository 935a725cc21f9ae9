/*
 * Builds a dialog of nine register rows grouped into byte, word and double-word boxes from the
 * Rows table. Each row has an address field, a value field and buttons that read or write the
 * scanner register at that hex address. OnInitDialog fills addresses_ from the dialog's profile
 * section and puts the first nine into the address fields. OK copies the fields back, saves all
 * eleven entries and closes; Close ends without saving. Memory... opens the dump dialog modally on
 * the same scanner.
 */
#include "diagnostics/ui/HardwareDlg.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "config/LocText.h"
#include "config/RegistrySettings.h"
#include "firmware/ui/DumpDialog.h"
#include "scsi/CmdError.h"
#include "scanner/Scanner.h"
#include "ui/Prompt.h"

namespace {

constexpr int kMemory = 1089;
// These entries have no row: they are loaded into addresses_[9] and [10] and saved back untouched.
constexpr const char* kUnusedEntries[] = {"Address WORD(0)", "Address DWORD(0)"};

} // namespace

const std::array<CHardwareDlg::Row, 9>& CHardwareDlg::Rows() {
    using W = RegisterWidth;
    // Row order sets the order within each box and also the index into addresses_: entry i of this
    // table pairs with addresses_[i].
    static const std::array<Row, 9> rows = {{
        {W::Byte, 1026, 1027, 1028, 1029, "Address BYTE(0)"},
        {W::Word, 1030, 1031, 1032, 1033, "Address WORD(1)"},
        {W::Word, 1050, 1051, 1052, 1053, "Address WORD(2)"},
        {W::Word, 1054, 1055, 1056, 1057, "Address WORD(3)"},
        {W::Word, 1058, 1059, 1060, 1061, "Address WORD(4)"},
        {W::DWord, 1034, 1035, 1036, 1037, "Address DWORD(1)"},
        {W::DWord, 1038, 1039, 1040, 1041, "Address DWORD(2)"},
        {W::DWord, 1042, 1043, 1044, 1045, "Address DWORD(3)"},
        {W::DWord, 1046, 1047, 1048, 1049, "Address DWORD(4)"},
    }};
    return rows;
}

CHardwareDlg::CHardwareDlg(CScanner& scanner, QWidget* parent)
    : CDialogBase(parent, "Hardware"), scanner_(scanner) {
    auto* layout = new QVBoxLayout(this);
    // Each call builds one box holding only the rows of one width, in table order, numbering grid
    // lines from 0 in each box.
    const auto group = [&](const char* title, RegisterWidth width) {
        auto* box = new QGroupBox(Q(title), this);
        auto* grid = new QGridLayout(box);
        int line = 0;
        for (const Row& row : Rows()) {
            if (row.width != width) {
                continue;
            }
            auto* read = MakeButton(row.read, "R");
            auto* write = MakeButton(row.write, "W");
            grid->addWidget(MakeEdit(row.address), line, 0);
            grid->addWidget(MakeLabel("h"), line, 1);
            grid->addWidget(read, line, 2);
            grid->addWidget(write, line, 3);
            grid->addWidget(MakeEdit(row.value), line, 4);
            grid->addWidget(MakeLabel("h"), line, 5);
            // row refers into the static table, so the captured reference outlives the dialog.
            connect(read, &QPushButton::clicked, this, [this, &row] { Read(row); });
            connect(write, &QPushButton::clicked, this, [this, &row] { Write(row); });
            ++line;
        }
        layout->addWidget(box);
    };
    group("&BYTE", RegisterWidth::Byte);
    group("&WORD", RegisterWidth::Word);
    group("&DWORD", RegisterWidth::DWord);

    auto* buttons = new QHBoxLayout;
    auto* memory = MakeButton(kMemory, "&Memory...");
    auto* ok = MakeButton(kOk, "OK");
    auto* close = MakeButton(kCancel, "&Close");
    buttons->addWidget(memory);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    // The dump dialog runs modally and is destroyed when exec returns.
    connect(memory, &QPushButton::clicked, this, [this] { CDumpDialog(scanner_, this).exec(); });
    connect(ok, &QPushButton::clicked, this, [this] { Save(); });
    connect(close, &QPushButton::clicked, this, [this] { done(kCancel); });
}

void CHardwareDlg::OnInitDialog() {
    const std::string& section = EnglishCaption();
    for (size_t i = 0; i < Rows().size(); ++i) {
        // A missing entry leaves the address field empty.
        LoadProfileString(addresses_[i], section, Rows()[i].entry, "");
        Control<QLineEdit>(Rows()[i].address)->setText(Q(addresses_[i].value));
    }
    for (size_t i = 0; i < std::size(kUnusedEntries); ++i) {
        LoadProfileString(addresses_[Rows().size() + i], section, kUnusedEntries[i], "");
    }
}

void CHardwareDlg::Read(const Row& row) {
    // An address that does not parse as hex stops here, before any scanner command is sent.
    const auto address = ParseHexValue(S(Control<QLineEdit>(row.address)->text()));
    if (!address) {
        prompt::Message(this, LocTranslate("Invalid param"), std::string(kApplicationName));
        return;
    }
    try {
        // A failing command throws CCmdError; its text is shown and the value field keeps its old
        // text.
        const uint32_t value = ReadRegister(scanner_, row.width, *address);
        Control<QLineEdit>(row.value)->setText(Q(FormatHexValue(value, row.width)));
    } catch (const CCmdError& error) {
        prompt::Message(this, error.GetText(), "", prompt::Buttons::Ok, true);
    }
}

void CHardwareDlg::Write(const Row& row) {
    const auto address = ParseHexValue(S(Control<QLineEdit>(row.address)->text()));
    // The value is parsed only once the address has parsed; either failure gives the same message.
    const auto value =
        address ? ParseHexValue(S(Control<QLineEdit>(row.value)->text())) : std::nullopt;
    if (!address || !value) {
        prompt::Message(this, LocTranslate("Invalid param"), std::string(kApplicationName));
        return;
    }
    try {
        WriteRegister(scanner_, row.width, *address, *value);
    } catch (const CCmdError& error) {
        prompt::Message(this, error.GetText(), "", prompt::Buttons::Ok, true);
    }
}

void CHardwareDlg::Save() {
    for (size_t i = 0; i < Rows().size(); ++i) {
        // Only the nine shown rows are taken from the fields; entries 9 and 10 keep the text that
        // was loaded.
        addresses_[i].value = S(Control<QLineEdit>(Rows()[i].address)->text());
    }
    for (auto& address : addresses_) {
        SaveProfileString(address);
    }
    // The dialog closes with kOk only after every entry has been handed to SaveProfileString.
    done(kOk);
}
