// The Firm Load, Memory Dump, Restore and Hardware windows, driven through their controls
// against the simulated KX-M500, with message boxes and file dialogs answered by a script.

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "config/RegistrySettings.h"
#include "diagnostics/ui/HardwareDlg.h"
#include "firmware/MemoryDump.h"
#include "firmware/ui/DumpDialog.h"
#include "firmware/ui/FirmLoadDialog.h"
#include "scsi/MsgBuffer.h"
#include "sim/FlashPower.h"
#include "sim/Session.h"
#include "ui/DeviceWait.h"
#include "ui/Prompt.h"
#include "FirmwareFixture.h"

namespace {

using namespace firmtest;

// Answers each modal window that opens while `run` runs with `action`.
void WhileModal(const std::function<void(QWidget*)>& action, const std::function<void()>& run) {
    // Polls every 5 ms and hands whatever modal widget is active to `action`, so `action` may see
    // the same window on several ticks and must tolerate repeats. The timer only fires while `run`
    // processes events (for example through QTest::qWait), and it stops when this function returns
    // and it is destroyed.
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            action(modal);
        }
    });
    timer.start(5);
    run();
}

class WindowsTest : public FirmwareFixture {
protected:
    void SetUp() override {
        // The registry root must be set before any window reads or saves its profile values.
        SetRegistryRoot(kRegistryCompanyKey, kApplicationName);
        Connect();
    }

    // Shows the window and lets the event loop run until it has closed.
    static int RunUntilClosed(QDialog& dialog) {
        dialog.show();
        for (int i = 0; i < 20000 && dialog.isVisible(); ++i) {
            QTest::qWait(1);
        }
        EXPECT_FALSE(dialog.isVisible());
        return dialog.result();
    }
    // Controls are found by object name, which is their numeric id written in decimal, for example
    // "1043".
    template <class T = QWidget> static T* Find(QWidget& w, int id) {
        return w.findChild<T*>(QString::number(id));
    }
    static void Click(QWidget& w, int id) { Find<QPushButton>(w, id)->click(); }
    static void Type(QWidget& w, int id, const char* text) {
        Find<QLineEdit>(w, id)->setText(text);
    }

    // Answers the file dialogs and message boxes in order and records every prompt. File dialogs
    // and messages both count in Requests(), while MessageTexts() holds only the message texts.
    prompt::Script script;
};

// ---- Firm Load ----

TEST_F(WindowsTest, CancellingTheFileDialogSendsNothing) {
    simulator->device().ClearTrace();
    // No path: the file dialog counts as cancelled.
    script.AnswerFile(std::nullopt);
    CFirmLoadDialog dialog(scanner, false);
    EXPECT_EQ(RunUntilClosed(dialog), CDialogBase::kCancel);
    EXPECT_TRUE(simulator->device().Trace().empty());
    ASSERT_EQ(script.Requests().size(), 1u);
    EXPECT_EQ(script.Requests()[0].filter, "MOT File(*.MOT) (*.mot);;All Files(*.*) (*)");

    // A path to a file that does not exist, so the window refuses it before contacting the
    // scanner.
    script.AnswerFile((dir.path() / "gone.mot").string());
    CFirmLoadDialog missing(scanner, false);
    EXPECT_EQ(RunUntilClosed(missing), CDialogBase::kCancel);
    EXPECT_EQ(script.MessageTexts().back(),
              (dir.path() / "gone.mot").string() +
                  " is not available, cause garbled full path to file.");
    EXPECT_TRUE(simulator->device().Trace().empty());
}

TEST_F(WindowsTest, ADamagedFileShowsFailureLoading) {
    simulator->device().ClearTrace();
    // Two 32-byte records followed by a malformed S1 record, so the bad record is the file's third
    // line, which is what label 1043 must name.
    script.AnswerFile(WriteFile("bad.mot", Records(0x10000000, Payload(64, 1)) + "S1030000\n"));
    CFirmLoadDialog dialog(scanner, false);
    EXPECT_EQ(RunUntilClosed(dialog), CDialogBase::kCancel);
    ASSERT_EQ(script.Requests().size(), 2u);
    EXPECT_EQ(script.Requests()[1].text, "Failure Loading");
    EXPECT_EQ(script.Requests()[1].caption, "DudEraz");
    EXPECT_NE(Find<QLabel>(dialog, 1043)->text().toStdString().find("line 3"), std::string::npos);
    EXPECT_TRUE(simulator->device().Trace().empty());
}

// A full-size image: every block of the flash map, written and verified through the window.
TEST_F(WindowsTest, FirmLoadWritesAFullImageAndShowsBothBars) {
    const CCorvaneFlash map;
    std::string text = "S00600004844521B\n";
    std::vector<std::pair<uint32_t, Bytes>> blocks;
    // Blocks are taken from the flash map until BlockSize returns 0. Each block is seeded with its
    // index, so no two blocks hold the same bytes.
    for (int i = 0; map.BlockSize(i) != 0; ++i) {
        blocks.emplace_back(map.BlockAddress(i),
                            Payload(map.BlockSize(i), static_cast<uint8_t>(i)));
        text += Records(blocks.back().first, blocks.back().second, 64);
    }
    const std::string path = WriteFile("full.mot", text + "S70500000000FA\n");
    script.AnswerFile(path);
    // The image covers the data and adjustment areas too: the window asks, the user agrees.
    script.Answer(prompt::kYes);
    // The power stays on; a close while the scanner is written is refused with a warning.
    simulator->SetFaultOption("timing.flashWriteMs", 1);
    CFirmLoadDialog dialog(scanner, false);
    dialog.show();
    // With the second constructor argument false, the Auto Reset checkbox (1002) stays hidden. The
    // test with true shows it.
    EXPECT_TRUE(Find(dialog, 1002)->isHidden());
    // Waits until the loader has started changing the flash, the point after which a close must be
    // refused.
    while (dialog.isVisible() && !(dialog.Loader() && dialog.Loader()->IsCommitted())) {
        QTest::qWait(1);
    }
    dialog.reject();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(RunUntilClosed(dialog), CDialogBase::kOk);
    // Exactly two messages are expected: the question about the protected areas, answered Yes
    // above, and the warning given when the close was refused.
    ASSERT_EQ(script.MessageTexts().size(), 2u);
    EXPECT_NE(script.MessageTexts()[0].find("the data area (block 7) and the adjustment area"),
              std::string::npos);
    EXPECT_NE(script.MessageTexts()[1].find("The firmware is being written."), std::string::npos);
    EXPECT_EQ(Find<QLabel>(dialog, 1047)->text().toStdString(),
              "Areas touched: firmware blocks, data area (block 7), adjustment area (blocks 9 to "
              "19)");

    // Every block of the map is touched, so the range written and compared is the whole map,
    // 0x118000 bytes.
    const int total = 0x118000;
    EXPECT_EQ(Find<QLabel>(dialog, 1042)->text(), QString("%1 / %1").arg(total));
    EXPECT_EQ(Find<QLabel>(dialog, 1045)->text(), QString("%1 / %1").arg(total));
    EXPECT_EQ(Find<QProgressBar>(dialog, 1041)->value(), total);
    EXPECT_EQ(Find<QProgressBar>(dialog, 1046)->maximum(), total);
    EXPECT_EQ(Find<QLabel>(dialog, 1044)->text(), "Compare data completed.");
    for (const auto& [address, data] : blocks) {
        EXPECT_EQ(Flash(address, data.size()), data) << std::hex << address;
    }
    CZyrArchiveString lastFile;
    EXPECT_EQ(LoadProfileString(lastFile, "Firm Load", "LastFile", ""), path);
}

TEST_F(WindowsTest, AutoResetRestartsTheScannerBehindTheWarning) {
    // Shortens the waits for the device to come back after its restart.
    DeviceWaitTiming() = {1, 1, 1};
    CZyrArchiveLong setting;
    // Auto Reset is read from the profile, so it must be saved before the window is built.
    LoadProfileLong(setting, "Firm Load", "AutoReset", 0);
    setting.value = 1;
    SaveProfileLong(setting);
    script.AnswerFile(WriteFile("small.mot", Records(0x10000000, Payload(256, 4)) + kEndRecord));
    CFirmLoadDialog dialog(scanner, true);
    std::string warning;
    WhileModal(
        [&](QWidget* modal) {
            // The warning label appears on repeated timer ticks, so only the first text seen is
            // kept.
            if (auto* label = modal->findChild<QLabel*>("1134"); label && warning.empty()) {
                warning = label->text().toStdString();
            }
        },
        [&] { EXPECT_EQ(RunUntilClosed(dialog), CDialogBase::kOk); });
    EXPECT_FALSE(Find(dialog, 1002)->isHidden());
    EXPECT_TRUE(Find<QCheckBox>(dialog, 1002)->isChecked());
    // rfind with position 0 returning 0 checks that the text starts with this prefix.
    EXPECT_EQ(warning.rfind("<Attention>\nDo not turn off your computer", 0), 0u) << warning;
    EXPECT_FALSE(scanner.IsBootMode());
    EXPECT_EQ(scanner.RevisionText(), "1.00");
    EXPECT_EQ(Flash(0x10000000, 256), Payload(256, 4));
}

// The power goes in the middle of a load: the window says the unit runs its boot firmware and
// that loading again recovers it; a second load in the same session, on the same scanner
// object, then succeeds and the restart brings the unit back in its main firmware.
TEST_F(WindowsTest, AfterAPowerCutTheNextLoadInTheSameSessionRecoversTheUnit) {
    DeviceWaitTiming() = {1, 1, 1};
    const Bytes data = Payload(0x3000, 8);
    const std::string path = WriteFile("cut.mot", Records(0x10000000, data) + kEndRecord);
    // Only block 1 is touched (0x3000 bytes), so the load has one erase and 64 writes, and the cut
    // at step 20 lands in the middle of writing.
    ASSERT_TRUE(sim::ArmPowerCut(simulator->device().FlashPath(), 20));
    script.AnswerFile(path);
    {
        CFirmLoadDialog dialog(scanner, false);
        EXPECT_EQ(RunUntilClosed(dialog), CDialogBase::kCancel);
    }
    ASSERT_EQ(script.MessageTexts().size(), 1u);
    const std::string shown = script.MessageTexts()[0];
    EXPECT_EQ(shown.rfind("The firmware load did not finish: ", 0), 0u) << shown;
    EXPECT_NE(shown.find("\nThe scanner now runs its boot firmware.\nLoad the firmware file "
                         "again to recover it."),
              std::string::npos)
        << shown;
    EXPECT_TRUE(scanner.IsBootMode());
    // The flash no longer holds a whole main firmware, so only a new load can bring the unit back.
    EXPECT_FALSE(sim::MainFirmwareIntact(simulator->device().FlashPath()));

    // Administrator with "Auto Reset": the second load restarts the unit when it is done.
    CZyrArchiveLong setting;
    LoadProfileLong(setting, "Firm Load", "AutoReset", 0);
    setting.value = 1;
    SaveProfileLong(setting);
    script.AnswerFile(path);
    {
        CFirmLoadDialog dialog(scanner, true);
        EXPECT_EQ(RunUntilClosed(dialog), CDialogBase::kOk);
        // Whole blocks are written, so 0x3000 bytes of data in block 1 still count as 0x10000 =
        // 65536 bytes.
        EXPECT_EQ(Find<QLabel>(dialog, 1042)->text(), "65536 / 65536");
    }
    // The recovery load adds no message; the only one is still the power-cut report.
    EXPECT_EQ(script.MessageTexts().size(), 1u) << script.MessageTexts().back();
    EXPECT_FALSE(scanner.IsBootMode());
    EXPECT_EQ(scanner.RevisionText(), "1.00");
    EXPECT_EQ(Flash(0x10000000, data.size()), data);
}

// ---- Memory Dump and Restore ----

class DumpWindowsTest : public WindowsTest {
protected:
    void SetUp() override {
        WindowsTest::SetUp();
        pattern = Payload(0x200, 5);
        // The pattern sits at the start of RAM, so address 0x30000010 in the tests below reads
        // pattern bytes from offset 16.
        scanner.WriteBuffer(sim::kRamBase, CMsgBuffer(pattern),
                            static_cast<uint32_t>(pattern.size()));
    }
    Bytes pattern;
};

TEST_F(DumpWindowsTest, ListsTheConfiguredSizeFromTheTypedAddress) {
    CZyrArchiveLong size;
    LoadProfileLong(size, "DumpDialog", "Dump Memory Size", 256);
    // With a dump size of 20, the address 0x30000010 lists pattern bytes 16 to 35.
    size.value = 20;
    SaveProfileLong(size);
    CDumpDialog dialog(scanner);
    dialog.show();
    EXPECT_EQ(Find<QPlainTextEdit>(dialog, 1066)->toPlainText(), ""); // no address yet
    Type(dialog, 1067, "0x30000010");
    Click(dialog, 1064);
    const std::string listing = Find<QPlainTextEdit>(dialog, 1066)->toPlainText().toStdString();
    // The window's listing equals FormatDumpListing of the same bytes, except that the two
    // characters at position 47 become a line break.
    EXPECT_EQ(
        listing,
        FormatDumpListing(Bytes(pattern.begin() + 16, pattern.begin() + 36)).replace(47, 2, "\n"));
    // Text that is not hex ("G") clears the listing instead of reading memory.
    Type(dialog, 1067, "10G0");
    Click(dialog, 1064);
    EXPECT_EQ(Find<QPlainTextEdit>(dialog, 1066)->toPlainText(), "");
    // The 0x prefix, plain hex and the h suffix are all accepted forms of an address.
    Type(dialog, 1067, "30000010h");
    Click(dialog, 1064);
    Click(dialog, 1052);
    EXPECT_EQ(dialog.result(), CDialogBase::kCancel);
    dialog.close();
}

TEST_F(DumpWindowsTest, SaveWritesTheRangeAndRemembersIt) {
    const auto file = dir.path() / "out" / "dump.dat";
    std::filesystem::create_directories(file.parent_path());
    script.AnswerFile(file.string());
    CDumpSaveDlg dialog(scanner);
    dialog.show();
    Type(dialog, 1129, "30000100");
    Type(dialog, 1131, "30000080");
    // 0x30000100 to 0x30000080 runs backwards, so it is refused with one message and the window
    // stays open.
    Click(dialog, 1130); // end below start: refused with a message
    EXPECT_EQ(script.MessageTexts().size(), 1u);
    EXPECT_TRUE(dialog.isVisible());
    Type(dialog, 1129, "0x30000080");
    Type(dialog, 1131, "30000100h");
    Click(dialog, 1130);
    EXPECT_EQ(dialog.result(), CDialogBase::kOk);
    ASSERT_EQ(script.Requests().size(), 2u);
    // The second request is the save dialog, offered a name built as start_end.dat.
    EXPECT_EQ(script.Requests()[1].text, "30000080_30000100.dat");
    std::ifstream in(file, std::ios::binary);
    // The end address is exclusive: 0x30000080 to 0x30000100 saves 0x80 bytes, pattern offsets
    // 0x80 to 0xFF.
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}),
              Bytes(pattern.begin() + 0x80, pattern.begin() + 0x100));
    CZyrArchiveString start, end, folder;
    EXPECT_EQ(LoadProfileString(start, "Restore", "StartAddress", ""), "30000080");
    EXPECT_EQ(LoadProfileString(end, "Restore", "EndAddress", ""), "30000100");
    // The folder is remembered with a trailing separator.
    EXPECT_EQ(LoadProfileString(folder, "Restore", "InitalDir", ""),
              file.parent_path().string() + "/");
}

// ---- Hardware ----

TEST_F(WindowsTest, HardwareRowsReadAndWriteTheScannersMemory) {
    CHardwareDlg dialog(scanner);
    dialog.show();
    // Memory is big-endian here. Writing 11223344 at 0x30000000 puts the bytes 11 22 33 44, so the
    // word at +2 reads 3344.
    Type(dialog, 1034, "30000000"); // DWORD 1
    Type(dialog, 1037, "11223344");
    Click(dialog, 1036);
    Type(dialog, 1030, "30000002"); // WORD 1
    Click(dialog, 1031);
    EXPECT_EQ(Find<QLineEdit>(dialog, 1033)->text(), "3344");
    // Typing 12345 keeps 0x2345, which makes the bytes 11 22 23 45. The byte at +3 then reads 45
    // and the whole DWORD reads 11222345.
    Type(dialog, 1033, "12345"); // cut to 16 bits
    Click(dialog, 1032);
    Type(dialog, 1026, "30000003"); // BYTE
    Click(dialog, 1027);
    EXPECT_EQ(Find<QLineEdit>(dialog, 1029)->text(), "45");
    Type(dialog, 1038, "30000000"); // DWORD 2
    Click(dialog, 1039);
    EXPECT_EQ(Find<QLineEdit>(dialog, 1041)->text(), "11222345");
    EXPECT_TRUE(script.MessageTexts().empty());

    // Bad text is refused before anything is sent; a refused command shows the scanner's text.
    simulator->device().ClearTrace();
    // A 0x prefix is refused in this field, and 12G4 is not hex. Both are caught before anything
    // reaches the scanner, each with "Invalid param".
    Type(dialog, 1050, "0x10");
    Click(dialog, 1051);
    Type(dialog, 1054, "30000000");
    Type(dialog, 1057, "12G4");
    Click(dialog, 1056);
    EXPECT_TRUE(simulator->device().Trace().empty());
    ASSERT_EQ(script.Requests().size(), 2u);
    for (const auto& request : script.Requests()) {
        EXPECT_EQ(request.text, "Invalid param");
        EXPECT_EQ(request.caption, "M500 Tool");
    }
    // 0x50000000 is refused by the scanner itself. Its message has no caption and stays on top,
    // and the typed value is left as it was.
    Type(dialog, 1042, "50000000");
    Type(dialog, 1045, "AB");
    Click(dialog, 1043);
    ASSERT_EQ(script.Requests().size(), 3u);
    EXPECT_EQ(script.Requests()[2].caption, "");
    EXPECT_TRUE(script.Requests()[2].topmost);
    EXPECT_EQ(Find<QLineEdit>(dialog, 1045)->text(), "AB");

    // Button 1 saves every row's address to the profile; row 1042 is the one saved as DWORD(3).
    Click(dialog, 1);
    EXPECT_EQ(dialog.result(), CDialogBase::kOk);
    CZyrArchiveString saved;
    EXPECT_EQ(LoadProfileString(saved, "Hardware", "Address DWORD(1)", ""), "30000000");
    EXPECT_EQ(LoadProfileString(saved, "Hardware", "Address DWORD(3)", ""), "50000000");

    CHardwareDlg again(scanner);
    again.show();
    EXPECT_EQ(Find<QLineEdit>(again, 1034)->text(), "30000000");
    Type(again, 1034, "40000000");
    // Button 2 closes without saving, so the profile still holds the address saved by the first
    // window.
    Click(again, 2); // "&Close" keeps nothing
    EXPECT_EQ(LoadProfileString(saved, "Hardware", "Address DWORD(1)", ""), "30000000");
}

TEST_F(WindowsTest, HardwareMemoryButtonOpensTheDump) {
    CHardwareDlg dialog(scanner);
    dialog.show();
    std::string opened;
    WhileModal(
        [&](QWidget* modal) {
            opened = modal->metaObject()->className();
            Find<QPushButton>(*modal, 1052)->click();
        },
        [&] { Click(dialog, 1089); });
    EXPECT_EQ(opened, "CDumpDialog");
}

} // namespace
