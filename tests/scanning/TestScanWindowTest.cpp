// The test-scan windows driven through their controls on the simulated scanner: the BMP file
// they save, the set-up's lists and messages, and a failed scan left on screen.

#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "../app/AppFixture.h"
#include "../app/ModalDriver.h"
#include "app/ui/CorvaneToolDlg.h"
#include "app/ui/ToolMain.h"
#include "scanning/ui/ScanningDlg.h"
#include "scanning/ui/TessopSettingDlg.h"
#include "calibration/Calibration.h"
#include "calibration/ScanCapture.h"
#include "results/ResultStore.h"
#include "sim/AnalogModel.h"
#include "sim/Device.h"
#include "sim/Records.h"
#include "sim/Sheet.h"
#include "support/Shell.h"
#include "ui/Prompt.h"

namespace {

// Each test gets a tool app in the admin role that is already connected to the simulated unit. The
// simulator's state is changed before the app is created and connects. Each test builds the dialog
// under test itself, after setting anything it wants that dialog to show.
class TestScanWindowTest : public apptest::ToolFixture {
protected:
    void SetUp() override {
        // A short scan area keeps pages small: 40 lines at 600 dpi.
        simulator->ChangeState([](sim::State& state) { state.geometry.maxLength = 40; });
        app = std::make_unique<CCorvaneToolApp>();
        app->PresetRole(RoleAdmin);
        // Connection is asserted here so that no test body runs against an unconnected scanner,
        // since a fatal failure in SetUp skips the test.
        ASSERT_TRUE(app->Scanner().ConnectWithNames({kAcceptedDeviceName}));
    }
    // Returns null when the widget has no child of type T with that object name.
    template <class T> T* Find(QWidget& w, const char* name) { return w.findChild<T*>(name); }
    // The unit's test scans in the history since `since` (the program's tests share it).
    std::vector<results::Run> HistorySince(int64_t since) {
        // Filtering by this unit's serial and a start time taken just before the action keeps
        // other tests' runs out. withSteps is needed because the tests read steps[0].
        results::Filter mine;
        mine.serial = app->Scanner().GetSerialNumber();
        mine.sinceMs = since;
        mine.withSteps = true;
        return results::OpenStore(results::DatabaseSetting())->List(mine);
    }

    std::unique_ptr<CCorvaneToolApp> app;
    // Answers the file prompts the dialogs raise with queued paths, with std::nullopt for a
    // cancelled prompt. It also records the prompts and message texts that the tests compare.
    prompt::Script script;
};

// Clicks the main window's button named 1127 and records the class of the modal window it opens.
// The driver callback runs on that window and clicks its button named 2, so the modal run returns
// and the click call comes back.
TEST_F(TestScanWindowTest, MainWindowOpensTheSetUp) {
    RegisterToolCommands();
    CCorvaneToolDlg main;
    main.show();
    auto* button = main.findChild<QPushButton*>("1127");
    ASSERT_TRUE(button->isEnabled());
    apptest::ModalDriver driver;
    QString opened;
    driver.Then([&](QWidget* window) {
        opened = window->metaObject()->className();
        QTest::mouseClick(window->findChild<QPushButton*>("2"), Qt::LeftButton);
    });
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(opened, "CTessopSettingDlg");
    // Pairs with the command registration at the start of the test, so later tests do not inherit
    // it.
    UnregisterMainCommands();
}

TEST_F(TestScanWindowTest, ListsOpenAsTheSetUpLeavesThem) {
    // The settings are changed before the dialog is built, so the selections checked below show
    // that the dialog reads them on opening.
    app->Scanner().Settings().xResolution = 300;
    app->Scanner().Settings().twoSided = 1;
    CTessopSettingDlg dialog;
    dialog.show();
    QStringList resolutions, sides;
    for (int i = 0; i < dialog.ResolutionList()->count(); ++i) {
        resolutions << dialog.ResolutionList()->itemText(i);
    }
    for (int i = 0; i < dialog.SideList()->count(); ++i) {
        sides << dialog.SideList()->itemText(i);
    }
    // Each list ends with one entry that joins several values with commas.
    EXPECT_EQ(resolutions, QStringList({"100", "200", "300", "600", "100,150,200,300,600"}));
    EXPECT_EQ(sides, QStringList({"Duplex", "Simplex", "Simplex,Duplex"}));
    EXPECT_EQ(dialog.ResolutionList()->currentText(), "300");
    EXPECT_EQ(dialog.SideList()->currentText(), "Duplex");
    EXPECT_TRUE(Find<QRadioButton>(dialog, "NoOption")->isChecked());
    EXPECT_TRUE(Find<QRadioButton>(dialog, "ColorRadio")->isChecked());
    EXPECT_FALSE(Find<QPushButton>(dialog, "Anapro")->isEnabled());

    // Index 3 is "600" and index 1 is "Simplex". Clicking the button named 1 writes them back as
    // xResolution 600 and twoSided 0.
    dialog.ResolutionList()->setCurrentIndex(3);
    dialog.SideList()->setCurrentIndex(1);
    QTest::mouseClick(dialog.findChild<QPushButton*>("1"), Qt::LeftButton);
    EXPECT_EQ(app->Scanner().Settings().xResolution, 600);
    EXPECT_EQ(app->Scanner().Settings().twoSided, 0);
}

TEST_F(TestScanWindowTest, TestScan2SavesTheSheetAsBmp) {
    sim::Sheet sheet;
    // The sheet's patterns are set so that every pixel's expected value can be recomputed below
    // with sim::SheetValue at the same 300 dpi.
    sheet.front = {{1.0, {200, 100, 50}}, {0, {}, sim::SheetPattern::Test}};
    sheet.back = {{0, {}, sim::SheetPattern::Edges, 8}};
    sheet.back[0].level = {30, 60, 90};
    simulator->LoadSheets({sheet});
    const auto path = dir.path() / "page.bmp";
    script.AnswerFile(path.string());
    // Taken before the scan so that HistorySince returns only this run.
    const int64_t since = results::NowMs();
    CTessopSettingDlg dialog;
    dialog.show();
    dialog.ResolutionList()->setCurrentIndex(2); // 300
    dialog.SideList()->setCurrentIndex(0);       // Duplex
    QTest::mouseClick(Find<QPushButton>(dialog, "TestScan2"), Qt::LeftButton);
    // The streamed text is only evaluated when the assertion fails, so front() is called only on a
    // non-empty list.
    ASSERT_TRUE(script.MessageTexts().empty()) << script.MessageTexts().front();

    const QImage image(QString::fromStdString(path.string()));
    ASSERT_FALSE(image.isNull());
    // At 300 dpi each side is 2592 pixels wide. The BMP puts the front at x 0..2591 and the back
    // to its right.
    ASSERT_EQ(image.width(), 2 * 2592) << "both sides side by side";
    // The set-up's 40 lines at 600 dpi become 20 lines at 300 dpi.
    ASSERT_EQ(image.height(), 20);
    size_t bad = 0;
    // Mismatches are counted rather than asserted per pixel, so a wrong page gives one failure.
    // For x = 3000 the side is 1 and the sheet column is 3000 - 2592 = 408.
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const int side = x < 2592 ? 0 : 1;
            const auto v = [&](int plane) {
                return sim::SheetValue(sheet, side, plane, x - side * 2592, y, 300);
            };
            const QRgb p = image.pixel(x, y);
            bad += qRed(p) != v(0) || qGreen(p) != v(1) || qBlue(p) != v(2);
        }
    }
    EXPECT_EQ(bad, 0u);
    // The unit's history names the page saved, by its checksum.
    const auto runs = HistorySince(since);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].job, "test scan");
    EXPECT_EQ(runs[0].result, "pass");
    ASSERT_EQ(runs[0].steps.at(0).written.size(), 1u);
    EXPECT_EQ(runs[0].steps[0].written[0].name, path.string());
    // sha256sum prints the 64 hex digits before the file name, so the first 64 characters are the
    // digest that the history stores after "sha256:".
    const std::string sum =
        testsupport::Shell("sha256sum " + path.string(), false).out.substr(0, 64);
    EXPECT_EQ(runs[0].steps[0].written[0].after, "sha256:" + sum);
    // The path is remembered for the next time.
    CZyrArchiveString remembered;
    // The chosen path is read back from the TessopFile key of the Tessop Setting section, with an
    // empty default.
    EXPECT_EQ(LoadProfileString(remembered, "Tessop Setting", "TessopFile", ""), path.string());
}

TEST_F(TestScanWindowTest, ShadingDataOptionSavesTheReferencesWithoutScanning) {
    // The reference files live in the current directory and are removed first, so the size check
    // below proves that this run wrote each of them.
    const auto cwd = std::filesystem::current_path();
    const char* files[] = {"temaeshiro.txt", "temaekuro.txt", "okushiro,txt", "okukuro.txt",
                           "afterokushiro.txt"};
    for (const char* name : files) {
        std::filesystem::remove(cwd / name);
    }
    const auto path = dir.path() / "never.bmp";
    script.AnswerFile(path.string());
    CTessopSettingDlg dialog;
    dialog.show();
    dialog.ResolutionList()->setCurrentIndex(2); // 300
    dialog.SideList()->setCurrentIndex(0);       // Duplex
    Find<QRadioButton>(dialog, "OnlyGetShadingData")->setChecked(true);
    QTest::mouseClick(Find<QPushButton>(dialog, "TestScan2"), Qt::LeftButton);
    // Exactly these two messages are expected, in this order. No scan is expected: the BMP path
    // answered above must not exist afterwards.
    EXPECT_EQ(script.MessageTexts(),
              (std::vector<std::string>{"set front shade sheet", "remove shading Sheet"}));
    for (const char* name : files) {
        // file_size throws when the file is missing, which also fails the test.
        EXPECT_GT(std::filesystem::file_size(cwd / name), 0u) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(TestScanWindowTest, CancelledFileOrBadChoicesStartNothing) {
    CTessopSettingDlg dialog;
    dialog.show();
    // With the prompt cancelled, no message is expected and the simulator's feeder count must read
    // -1.
    script.AnswerFile(std::nullopt);
    QTest::mouseClick(Find<QPushButton>(dialog, "TestScan2"), Qt::LeftButton);
    EXPECT_EQ(simulator->ReadState().feederSheets, -1);
    EXPECT_TRUE(script.MessageTexts().empty());

    const auto path = (dir.path() / "x.bmp").string();
    // A path is queued before each of the next two clicks. Side index 2 is the joined
    // "Simplex,Duplex" entry and resolution index 4 is the joined resolution entry. Each gives its
    // own message, and neither writes the BMP.
    script.AnswerFile(path);
    dialog.SideList()->setCurrentIndex(2);
    QTest::mouseClick(Find<QPushButton>(dialog, "TestScan2"), Qt::LeftButton);
    script.AnswerFile(path);
    dialog.SideList()->setCurrentIndex(1);
    dialog.ResolutionList()->setCurrentIndex(4);
    QTest::mouseClick(Find<QPushButton>(dialog, "TestScan2"), Qt::LeftButton);
    EXPECT_EQ(script.MessageTexts(),
              (std::vector<std::string>{"invalid side", "invalid resolution"}));
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(TestScanWindowTest, FailedScanStaysOnScreenWithItsText) {
    simulator->JamDuringRead(1, 5000);
    const int64_t since = results::NowMs();
    TestScanJob job{300, true, true, kShadingNone, dir.path() / "jam.bmp"};
    // exec shows the dialog modally. The driver callback polls until Close is enabled, pumping
    // events so the dialog keeps updating, then reads the status line and clicks Close.
    CScanningDlg dialog(nullptr, job);
    apptest::ModalDriver driver;
    QString status;
    driver.Then([&](QWidget* window) {
        auto* close = window->findChild<QPushButton*>("Close");
        EXPECT_TRUE(apptest::ToolFixture::WaitUntil([&] {
            QCoreApplication::processEvents();
            return close->isEnabled();
        }));
        status = window->findChild<QLineEdit*>("Status")->text();
        QTest::mouseClick(close, Qt::LeftButton);
    });
    // exec returns kOk even though the scan failed. The failure shows only in the status text, the
    // missing file and the history.
    EXPECT_EQ(dialog.exec(), CDialogBase::kOk);
    // This is the text CCmdError gives for sense key 3 with ASC 0x80 and ASCQ 0x00.
    EXPECT_EQ(status, "Paper jammed in scanner; clear paper and continue.");
    EXPECT_FALSE(std::filesystem::exists(job.output));
    const auto runs = HistorySince(since);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].result, "fail");
    EXPECT_TRUE(runs[0].steps.at(0).written.empty());
}

// An analog adjustment from the set-up window leaves its run: the registers before and after
// are what the unit held and holds, the profile after is what a fresh line scan shows.
TEST_F(TestScanWindowTest, SetUpAnalogAdjustmentLeavesTheUnitsRegistersAndProfiles) {
    RegisterToolCommands();
    simulator->ChangeState([](sim::State& state) {
        sim::ApplyAnalogPreset(state.analog, sim::AnalogPreset::AgedLamp);
    });
    CScanner& scanner = app->Scanner();
    // Reads the unit's analog values into a copy of the settings and builds the JSON shape that
    // the history stores for before and after. Per side, that shape holds three gain and three
    // offset entries from the live group, plus the live LED's red, green and blue.
    const auto block = [&scanner] {
        tagSETTING held = scanner.Settings();
        scanner.ReadAnalogValues(&held);
        nlohmann::json sides;
        for (const auto& [name, side] : {std::pair{"front", 0}, {"back", 1}}) {
            // The front is read from entries 3..5 and the back from 6..8: side 1 gives first = 6,
            // so entries 6, 7 and 8.
            const int first = 3 + 3 * side;
            const auto three = [first](const uint8_t(&group)[9]) {
                return nlohmann::json{group[first], group[first + 1], group[first + 2]};
            };
            const auto& led = held.led[kLedLive][side];
            sides[name] = {{"gain", three(held.gain[kGroupLive])},
                           {"offset", three(held.offset[kGroupLive])},
                           {"led", {{"red", led[0]}, {"green", led[1]}, {"blue", led[2]}}}};
        }
        return sides;
    };
    // Read before the dialog opens, so it is the unit's state ahead of the adjustment.
    const auto before = block();
    const int64_t since = results::NowMs();
    CTessopSettingDlg dialog;
    dialog.show();
    QTest::mouseClick(Find<QPushButton>(dialog, "AnaproAdjustment"), Qt::LeftButton);
    // Any message shown during the adjustment is reported as a failure with its text.
    for (const auto& text : script.MessageTexts()) {
        ADD_FAILURE() << text;
    }
    const auto after = block();

    const auto runs = HistorySince(since);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].job, "adjust anapro");
    EXPECT_EQ(runs[0].result, "pass");
    EXPECT_EQ(runs[0].role, "admin");
    const auto& step = runs[0].steps.at(0);
    ASSERT_EQ(step.written.size(), 1u);
    // The stored before and after JSON must equal, as parsed values, what the unit held before and
    // holds now.
    EXPECT_EQ(nlohmann::json::parse(step.written[0].before), before);
    EXPECT_EQ(nlohmann::json::parse(step.written[0].after), after);
    // The brightest pixel of a fresh lamp line with what the unit holds.
    CScannerCapture capture(scanner);
    CCalibration calibration(scanner, capture);
    calibration.TakeUnitValues();
    const CSumBuf white = calibration.ScanReferenceLine(true);
    uint32_t brightest = 0;
    for (size_t x = 0; x < white.GetSize(); ++x) {
        brightest = std::max(brightest, white[x]);
    }
    double recorded = 0;
    int profiles = 0;
    // Only values named after.*.white count, and at least two are expected. Their highest point
    // must lie within 1% of the fresh line's brightest pixel, so a brightest of 4000 allows 3960
    // to 4040.
    for (const auto& v : step.values) {
        if (v.name.starts_with("after.") && v.name.ends_with(".white")) {
            recorded = std::max(recorded, *std::max_element(v.series.begin(), v.series.end()));
            ++profiles;
        }
    }
    EXPECT_GE(profiles, 2);
    EXPECT_NEAR(recorded, brightest, 0.01 * brightest);
}

TEST_F(TestScanWindowTest, TestScanSavesTheRawCaptureAsTiff) {
    RegisterToolCommands();
    // A sensor without dummy pixels: the raw page's columns are the sheet's.
    simulator->ChangeState(
        [](sim::State& state) { state.records.service[sim::service::kLayoutType] = 3; });
    sim::Sheet sheet;
    // A short sheet keeps the page small, and the TIFF's line count must equal sheet.Lines(300).
    sheet.lengthMm = 1.5;
    sheet.front = {{0, {}, sim::SheetPattern::Test}};
    sheet.back = {{0, {}, sim::SheetPattern::Ramp}};
    simulator->LoadSheets({sheet});
    // The path is given without an extension, yet both the saved file and the remembered path end
    // in .tif.
    const auto path = dir.path() / "raw";
    script.AnswerFile(path.string());
    CTessopSettingDlg dialog;
    dialog.show();
    auto* button = Find<QPushButton>(dialog, "TestScan");
    ASSERT_TRUE(button->isEnabled());
    dialog.ResolutionList()->setCurrentIndex(2); // 300
    dialog.SideList()->setCurrentIndex(1);       // Simplex
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(script.MessageTexts().empty()) << script.MessageTexts().front();
    ASSERT_FALSE(script.Requests().empty());
    EXPECT_EQ(script.Requests().front().filter, "Tiff File(*.TIF);;All Files(*.*)");

    const auto tif = dir.path() / "raw.tif";
    CZyrArchiveString remembered;
    EXPECT_EQ(LoadProfileString(remembered, "Tessop Setting", "TessopFile", ""), tif.string());
    TIFF* tiff = TIFFOpen(tif.c_str(), "r");
    ASSERT_NE(tiff, nullptr);
    uint32_t width = 0, lines = 0;
    uint16_t samples = 0, bits = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &lines);
    TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    EXPECT_EQ(width, 2592u) << "one side at 300 dpi";
    EXPECT_EQ(int64_t(lines), sheet.Lines(300));
    EXPECT_EQ(samples, app->Scanner().Settings().planes);
    EXPECT_EQ(bits, 16) << "the raw 12-bit levels";
    // Samples are interleaved per pixel, so sample p of column x is at samples * x + p.
    std::vector<uint16_t> row(size_t(width) * samples);
    size_t bad = 0;
    for (uint32_t y = 0; y < lines; ++y) {
        // TIFFReadScanline returns 1 on success.
        ASSERT_EQ(TIFFReadScanline(tiff, row.data(), y), 1);
        for (uint32_t x = 0; x < width; ++x) {
            for (int p = 0; p < samples; ++p) {
                // A one-sample page is compared with the sheet's grey plane; otherwise sample p is
                // compared with plane p. LevelOf turns a sheet value into the unit's level.
                const int plane = samples == 1 ? sim::kPlaneGrey : p;
                bad += row[samples * x + size_t(p)] !=
                       sim::LevelOf(sim::SheetValue(sheet, 0, plane, x, y, 300));
            }
        }
    }
    TIFFClose(tiff);
    EXPECT_EQ(bad, 0u) << "the front of the sheet, as the unit's levels";
    UnregisterMainCommands();
}

TEST_F(TestScanWindowTest, TestScanIsOneSidedAndNonFeederUnitsScanOneSide) {
    RegisterToolCommands();
    CTessopSettingDlg dialog;
    dialog.show();
    dialog.SideList()->setCurrentIndex(0); // Duplex
    // The trace is cleared right before the click, so an empty trace afterwards shows that the
    // refused duplex test scan sent nothing to the device.
    simulator->device().ClearTrace();
    QTest::mouseClick(Find<QPushButton>(dialog, "TestScan"), Qt::LeftButton);
    EXPECT_EQ(script.MessageTexts(), std::vector<std::string>{"Duplex is not support"});
    EXPECT_EQ(script.Requests().size(), 1u) << "no file is asked for";
    EXPECT_TRUE(simulator->device().Trace().empty()) << "nothing is sent";
    UnregisterMainCommands();

    // Uses a flatbed unit with two-sided set. Opening the dialog disables the side list, shows
    // Simplex and resets twoSided to 0, and clicking the button named 1 keeps it at 0.
    app->Scanner().Settings().unitCode = kUnitFlatbed;
    app->Scanner().Settings().twoSided = 1;
    CTessopSettingDlg flatbed;
    flatbed.show();
    EXPECT_FALSE(flatbed.SideList()->isEnabled());
    EXPECT_EQ(flatbed.SideList()->currentText(), "Simplex");
    EXPECT_EQ(app->Scanner().Settings().twoSided, 0);
    QTest::mouseClick(flatbed.findChild<QPushButton*>("1"), Qt::LeftButton);
    EXPECT_EQ(app->Scanner().Settings().twoSided, 0) << "the set-up read back is one side";
}

} // namespace
