/*
 * Checks that LocalizeWindow translates a Qt dialog's title and the texts of its child widgets
 * from a localization file, and that ApplyLocDialogFont sets the dialog's font from the same file.
 * SetUp writes a small file with a language table and source/translation pairs, selects language
 * 1031 and calls UnloadLocFile; TearDown removes the file, restores 1033 and unloads again, so
 * each test starts from the texts written here.
 */
#include "ui/LocalizeWindow.h"

#include "config/LocText.h"

#include "support/LocFixture.h"

#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

class LocalizeWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Blank lines separate the blocks: the first maps language ids to column names, and each
        // later block gives a source text under English with its translation under German.
        testsupport::WriteLocFile(
            "M500 Tool.LOC", "1033=English\r\n1031=German\r\n\r\n"
                             "English=Config\r\nGerman=Konfiguration\r\n\r\n"
                             "English=No Devices Found.\r\nGerman=Keine Geräte gefunden.\r\n\r\n"
                             "English=&Rescan\r\nGerman=&Erneut suchen\r\n\r\n"
                             "English=Options\r\nGerman=Optionen\r\n\r\n"
                             "English=Auto\r\nGerman=Automatisch\r\n\r\n"
                             // A translation that is itself a source text:
                             // translating twice would show "Falsch".
                             "English=Once\r\nGerman=Twice\r\n\r\n"
                             "English=Twice\r\nGerman=Falsch\r\n\r\n"
                             "English=MS Sans Serif/8\r\nGerman=DejaVu Sans/11\r\n");
        SetUiLanguageId(1031);
        UnloadLocFile();
    }
    void TearDown() override {
        std::filesystem::remove("M500 Tool.LOC");
        SetUiLanguageId(1033);
        UnloadLocFile();
    }
};

TEST_F(LocalizeWindowTest, TranslatesCaptionAndEveryChildTextOnce) {
    QDialog dialog;
    dialog.setWindowTitle("Config");
    // Widgets added to these layouts are reparented to the dialog, which deletes them when it goes
    // out of scope.
    auto* layout = new QVBoxLayout(&dialog);
    auto* label = new QLabel("No Devices Found.");
    auto* rescan = new QPushButton("&Rescan");
    // After localizing, the button is looked up again by this object name.
    rescan->setObjectName("1000");
    auto* group = new QGroupBox("Options");
    auto* groupLayout = new QVBoxLayout(group);
    auto* nested = new QCheckBox("Auto");
    auto* once = new QLabel("Once");
    groupLayout->addWidget(nested);
    groupLayout->addWidget(once);
    auto* untranslated = new QLineEdit("STI\\KELVO KX-M500 USB");
    auto* empty = new QLabel();
    layout->addWidget(label);
    layout->addWidget(rescan);
    layout->addWidget(group);
    layout->addWidget(untranslated);
    layout->addWidget(empty);
    // A window of its own inside the dialog is left to localize itself.
    auto* child = new QDialog(&dialog);
    child->setWindowTitle("Config");

    LocalizeWindow(&dialog);

    EXPECT_EQ(dialog.windowTitle(), "Konfiguration");
    EXPECT_EQ(label->text(), "Keine Geräte gefunden.");
    EXPECT_EQ(dialog.findChild<QPushButton*>("1000")->text(), "&Erneut suchen");
    EXPECT_EQ(group->title(), "Optionen");
    EXPECT_EQ(nested->text(), "Automatisch");
    EXPECT_EQ(once->text(), "Twice");
    // A text with no entry, and an empty text, stay as they are.
    EXPECT_EQ(untranslated->text(), "STI\\KELVO KX-M500 USB");
    EXPECT_TRUE(empty->text().isEmpty());
    // The nested dialog keeps its title even though that title has an entry.
    EXPECT_EQ(child->windowTitle(), "Config");
}

TEST_F(LocalizeWindowTest, DialogFontIsApplied) {
    QDialog dialog;
    ApplyLocDialogFont(&dialog);
    // The translated font entry gives the family and the point size, separated by a slash.
    EXPECT_EQ(dialog.font().family(), "DejaVu Sans");
    EXPECT_EQ(dialog.font().pointSize(), 11);
}

} // namespace
