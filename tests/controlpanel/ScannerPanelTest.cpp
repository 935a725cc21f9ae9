/*
 * Tests the scanner-panel tool end to end. CScannerPanel lists units from the registered
 * still-image providers, loads the page plug-in for a chosen one and wraps its pages in a
 * CPropertySheet whose Apply button follows the page's changed signal. Other tests run the built
 * program as a child process to check its screenshots for each language and environment, and
 * inspect the plug-in's defined symbols. A local page that refuses its first apply drives the
 * sheet's accept and reject.
 */
#include "tools/scanner-panel/ScannerPanel.h"

#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "M300Fixture.h"
#include "tools/scanner-panel/PropertySheet.h"
#include "tools/scanner-panel/ScsiStillImage.h"
#include "sim/StillImageProvider.h"

namespace {

using cpltest::M300Test;

TEST_F(M300Test, PanelLoadsThePluginAndAppliesItsPage) {
    tools::CScannerPanel panel;
    ASSERT_EQ(panel.Scanners().size(), 1u);
    QString error;
    auto sheet = panel.MakeSheet(0, error);
    ASSERT_TRUE(sheet) << error.toStdString();
    ASSERT_EQ(sheet->PageCount(), 1);
    QWidget* page = sheet->Page(0);
    EXPECT_EQ(page->windowTitle(), "Maintenance");
    sheet->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
    EXPECT_EQ(page->findChild<QLabel*>("1004")->text(), "12345");
    // Apply starts disabled and is enabled by the change the radio click raises. It is disabled
    // again once applying has written 1,000,000.
    EXPECT_FALSE(sheet->ApplyButton()->isEnabled());

    QTest::mouseClick(page->findChild<QRadioButton*>("1003"), Qt::LeftButton);
    EXPECT_TRUE(sheet->ApplyButton()->isEnabled());
    QTest::mouseClick(sheet->ApplyButton(), Qt::LeftButton);
    EXPECT_EQ(User32(16), 1'000'000u);
    EXPECT_FALSE(sheet->ApplyButton()->isEnabled());
}

TEST_F(M300Test, RealUnitsAreFoundOnTheScsiBus) {
    // The unit only on the bus, as a real one is: the panel's own provider finds it.
    platform::StillImage::UnregisterProvider(simulator->stillImageProvider().get());
    auto units = std::make_shared<tools::CScsiStillImageProvider>();
    platform::StillImage::RegisterProvider(units);
    {
        tools::CScannerPanel panel;
        ASSERT_EQ(panel.Scanners().size(), 1u);
        EXPECT_EQ(panel.Scanners()[0].localName, u"KELVO KX-M300");
        QString error;
        auto sheet = panel.MakeSheet(0, error);
        ASSERT_TRUE(sheet) << error.toStdString();
        sheet->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
        QWidget* page = sheet->Page(0);
        EXPECT_EQ(page->findChild<QLabel*>("1004")->text(), "12345");
        QTest::mouseClick(page->findChild<QRadioButton*>("1003"), Qt::LeftButton);
        QTest::mouseClick(sheet->ApplyButton(), Qt::LeftButton);
        EXPECT_EQ(User32(16), 1'000'000u);
    }
    // Unregistered before the model change, so the check below queries the provider object
    // directly.
    platform::StillImage::UnregisterProvider(units.get());
    // Another model on the bus is not offered.
    simulator->ChangeState([](sim::State& state) { sim::SetModel(state, sim::kModelM500); });
    // A unit reporting another model yields an empty device list.
    EXPECT_TRUE(units->Devices().empty());
}

TEST_F(M300Test, OtherScannersHaveNoPages) {
    simulator->ChangeState([](sim::State& state) { sim::SetModel(state, sim::kModelM500); });
    tools::CScannerPanel panel;
    ASSERT_EQ(panel.Scanners().size(), 1u);
    QString error;
    // MakeSheet returns no sheet and fills error when the plug-in offers no page for the unit.
    EXPECT_FALSE(panel.MakeSheet(0, error));
    EXPECT_EQ(error, "This scanner has no property pages.");
}

TEST_F(M300Test, PanelSavesAPictureOfThePage) {
    const auto folder = dir / "shots";
    // Runs the built program against the fixture's state file in language 1041. Its output is
    // discarded, and only the exit code and the picture are checked.
    const std::string command = (testsupport::BuildPath("bin/scanner-panel").string() +
                                 " --simulate=" + (dir / "kxsim.json").string() +
                                 " --lang 1041 --screenshot=" + folder.string() + " >/dev/null");
    simulator.reset(); // the program uses the state file on its own
    ASSERT_EQ(std::system(command.c_str()), 0);
    // The picture is named after the locale for 1041, and both sides must exceed 200 by 300
    // pixels.
    QImage picture(QString::fromStdString((folder / "maintenance-page-ja_JP.png").string()));
    EXPECT_GT(picture.width(), 200);
    EXPECT_GT(picture.height(), 300);
}

TEST_F(M300Test, ARegionWithoutPagesOfItsOwnGetsItsLanguageThroughout) {
    simulator.reset(); // the program uses the state file on its own
    // The page as a user of `environment` sees it: the picture's name and its pixels.
    const auto shot = [&](const std::string& environment, const std::string& name) {
        const auto folder = dir / ("shots-" + name);
        const std::string command =
            "env -u LC_ALL -u LC_MESSAGES -u LANGUAGE " + environment + " " +
            testsupport::BuildPath("bin/scanner-panel").string() + " --simulate=" +
            (dir / "kxsim.json").string() + " --screenshot=" + folder.string() + " >/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0) << environment;
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        // Exactly one picture is expected. When none exists an empty image is returned, so
        // comparisons fail rather than indexing an empty list.
        EXPECT_EQ(names.size(), 1u) << environment;
        return names.empty() ? QImage() : QImage(QString::fromStdString((folder / names[0]).string()));
    };
    const QImage german = shot("LANG=de_DE.UTF-8", "de_DE");
    const QImage english = shot("LANG=en_US.UTF-8", "en_US");
    ASSERT_FALSE(german.isNull());
    EXPECT_NE(german, english);
    // Austria: the German page, with Qt's own buttons in German too, pixel for pixel.
    EXPECT_EQ(shot("LANG=de_AT.UTF-8", "de_AT"), german);
    // The de_AT run saves its picture under the de_DE name.
    EXPECT_TRUE(std::filesystem::exists(dir / "shots-de_AT" / "maintenance-page-de_DE.png"));
    // LANGUAGE comes before the locale.
    EXPECT_EQ(shot("LANGUAGE=de LANG=C.UTF-8", "language"), german);
    // Portugal: the Portuguese page we carry (Brazil's).
    EXPECT_FALSE(shot("LANG=pt_PT.UTF-8", "pt_PT").isNull());
    // The pt_PT run saves its picture under the pt_BR name.
    EXPECT_TRUE(std::filesystem::exists(dir / "shots-pt_PT" / "maintenance-page-pt_BR.png"));
}

TEST(Plugin, CarriesNothingOfTheServiceTool) {
    const std::string command =
        "nm -C --defined-only " + testsupport::BuildPath("bin/libKXMTCPL.so").string();
    // nm -C lists demangled symbols defined in the plug-in. The loop reads until fread returns 0,
    // and a non-zero pclose status means nm failed.
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string symbols;
    char buffer[4096];
    while (const size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) {
        symbols.append(buffer, n);
    }
    ASSERT_EQ(::pclose(pipe), 0);
    // " T " marks a symbol defined in the text section, so EnumStiPropPages must be defined there.
    EXPECT_NE(symbols.find(" T EnumStiPropPages"), std::string::npos);
    EXPECT_NE(symbols.find("CallPushButtonBridge"), std::string::npos) << "the shared locator";
    // Configuration, transport, scanner object and application stay in M500Tool.
    for (const char* name : {"CCmdError", "CScannerCorvane", "CCommandObject", "TraceLog(",
                             "LocTranslate", "CCorvaneToolApp", "GetProfileLong"}) {
        EXPECT_EQ(symbols.find(name), std::string::npos) << name;
    }
}

// A page of another plug-in: it refuses its first apply.
class StubbornPage : public QWidget {
    Q_OBJECT
public:
    // Counters let the test see how many applies and resets the sheet made.
    int applies = 0;
    int resets = 0;
signals:
    void changed();
public slots:
    // Returns false on the first call and true on every later one.
    bool apply() { return ++applies > 1; }
    void reset() { ++resets; }
};

TEST(PropertySheet, ARefusedApplyKeepsTheSheetOpen) {
    tools::CPropertySheet sheet("Scanner");
    auto* page = new StubbornPage;
    // AddPage accepts the page and refuses a null pointer.
    ASSERT_TRUE(sheet.AddPage(page));
    EXPECT_FALSE(sheet.AddPage(nullptr));
    sheet.show();
    // Emitting changed enables Apply. The first accept calls apply, which refuses, so the sheet
    // stays shown with Apply still enabled. The second accept succeeds and hides the sheet.
    emit page->changed();
    sheet.accept();
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_TRUE(sheet.ApplyButton()->isEnabled());
    sheet.accept();
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(page->applies, 2);

    sheet.show();
    // Reject calls reset on the page once.
    sheet.reject();
    EXPECT_EQ(page->resets, 1);
}

} // namespace

#include "ScannerPanelTest.moc"
