// Every window of the tool, in every language of its LOC file, shown as the operator sees it:
// each control's text fits the control (its size hint within its geometry), each control lies
// inside its parent, and no two controls side by side overlap.

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QFontInfo>
#include <QProgressBar>
#include <QRawFont>
#include <QPushButton>
#include <QSizeGrip>
#include <QTabBar>
#include <QTableWidget>
#include <QWizard>

#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "AppFixture.h"
#include "app/ui/CorvaneToolDlg.h"
#include "app/ui/ScannerCfgDlg.h"
#include "app/ui/StartDialogs.h"
#include "calibration/ui/AdjustmentDlg.h"
#include "calibration/ui/RegistDataDlg.h"
#include "calibration/ui/ScallingControlDialog.h"
#include "config/LocFile.h"
#include "config/LocText.h"
#include "diagnostics/ui/ADConDlg.h"
#include "diagnostics/ui/AnalogDlg.h"
#include "diagnostics/ui/CheckDeviceDlg.h"
#include "diagnostics/ui/CheckWizard.h"
#include "diagnostics/ui/DCONCheckDlg.h"
#include "diagnostics/ui/HardwareDlg.h"
#include "diagnostics/ui/MoniSnsDlg.h"
#include "diagnostics/ui/SensorCheckDlg.h"
#include "diagnostics/ui/TestDlg.h"
#include "factory/ui/FactoryQAMode.h"
#include "firmware/ui/DumpDialog.h"
#include "firmware/ui/FirmLoadDialog.h"
#include "maintenance/ui/CountersDlg.h"
#include "maintenance/ui/TempDescriptorIDDlg.h"
#include "results/ui/HistoryDlg.h"
#include "scanning/ui/TessopSettingDlg.h"
#include "ui/DeviceWait.h"
#include "ui/LocalizeWindow.h"
#include "ui/Prompt.h"
#include "ui/QtTranslations.h"
#include "ui/WaitDialog.h"

namespace {

QString Name(const QWidget* widget) {
    QString name = widget->metaObject()->className();
    if (!widget->objectName().isEmpty()) {
        name += " #" + widget->objectName();
    }
    if (auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        name += " \"" + button->text() + "\"";
    } else if (auto* label = qobject_cast<const QLabel*>(widget)) {
        name += " \"" + label->text().left(40) + "\"";
    } else if (auto* group = qobject_cast<const QGroupBox*>(widget)) {
        name += " \"" + group->title() + "\"";
    }
    return name;
}

QString Size(QSize size) {
    return QString("%1x%2").arg(size.width()).arg(size.height());
}

// Widgets whose children are parts of one control (a spin box's edit, a combo box's list, a
// table's viewport and bars, the tab widget's stack), not controls laid out side by side.
bool IsCompound(const QWidget* widget) {
    return qobject_cast<const QAbstractSpinBox*>(widget) ||
           qobject_cast<const QComboBox*>(widget) ||
           qobject_cast<const QAbstractScrollArea*>(widget) || qobject_cast<const QTabBar*>(widget);
}

bool InsideCompound(const QWidget* widget, const QWidget* window) {
    for (const QWidget* up = widget->parentWidget(); up && up != window; up = up->parentWidget()) {
        if (IsCompound(up)) {
            return true;
        }
    }
    return false;
}

// The text of `widget` that does not fit, or "".
QString TextFault(QWidget* widget) {
    const QSize size = widget->size();
    QSize needed;
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        if (button->text().isEmpty()) {
            return {};
        }
        needed = button->sizeHint();
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        if (label->text().isEmpty()) {
            return {};
        }
        needed = label->sizeHint();
        if (label->wordWrap()) {
            needed = QSize(0, label->heightForWidth(size.width()));
        }
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        if (group->title().isEmpty()) {
            return {};
        }
        needed = group->minimumSizeHint();
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        if (combo->currentText().isEmpty()) {
            return {};
        }
        // The chosen entry is in view; the list opens as wide as its widest entry.
        QComboBox chosen;
        chosen.setFont(combo->font());
        chosen.addItem(combo->currentText());
        needed = chosen.sizeHint();
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        // A field the tool fills in for reading (the main window's model and serial line): its
        // whole text is in view. Fields the operator types into scroll.
        if (!edit->isReadOnly() || edit->text().isEmpty()) {
            return {};
        }
        // The frame and the text margins, as QLineEdit draws them.
        constexpr int kFrameAndMargins = 2 * (2 + 2);
        const int advance = edit->fontMetrics().horizontalAdvance(edit->text());
        if (advance + kFrameAndMargins > edit->width()) {
            return "is " + QString::number(edit->width()) + " wide, its text " +
                   QString::number(advance);
        }
        return {};
    } else if (auto* tabs = qobject_cast<QTabBar*>(widget)) {
        for (int i = 0; i < tabs->count(); ++i) {
            if (tabs->tabRect(i).width() <
                tabs->fontMetrics().horizontalAdvance(tabs->tabText(i))) {
                return "tab \"" + tabs->tabText(i) + "\" is cut";
            }
        }
        return {};
    } else if (auto* header = qobject_cast<QHeaderView*>(widget)) {
        if (header->orientation() != Qt::Horizontal || !header->model()) {
            return {};
        }
        for (int i = 0; i < header->count(); ++i) {
            const QString text = header->model()->headerData(i, Qt::Horizontal).toString();
            const int advance = header->fontMetrics().horizontalAdvance(text);
            if (!header->isSectionHidden(i) && header->sectionSize(i) < advance) {
                return "column \"" + text + "\" is " + QString::number(header->sectionSize(i)) +
                       " wide, its caption " + QString::number(advance);
            }
        }
        return {};
    } else {
        return {};
    }
    if (needed.width() > size.width() || needed.height() > size.height()) {
        return "is " + Size(size) + ", its text needs " + Size(needed);
    }
    return {};
}

// Every fault of the shown window, one line each.
std::vector<std::string> Faults(QWidget* window) {
    std::vector<std::string> faults;
    const auto add = [&](const QWidget* widget, const QString& what) {
        faults.push_back((Name(widget) + " " + what).toStdString());
    };
    const QList<QWidget*> all = window->findChildren<QWidget*>();
    for (QWidget* widget : all) {
        if (widget->isWindow() || !widget->isVisibleTo(window)) {
            continue;
        }
        const bool part = InsideCompound(widget, window);
        if (!part || qobject_cast<QHeaderView*>(widget)) {
            if (const QString fault = TextFault(widget); !fault.isEmpty()) {
                add(widget, fault);
            }
        }
        if (part) {
            continue;
        }
        QWidget* parent = widget->parentWidget();
        if (!parent->rect().contains(widget->geometry())) {
            add(widget, "reaches out of its parent " + Name(parent));
        }
        // Siblings after this one, so that each pair is looked at once.
        bool after = false;
        for (QObject* object : parent->children()) {
            if (object == widget) {
                after = true;
                continue;
            }
            auto* sibling = qobject_cast<QWidget*>(object);
            // The size grip sits in the window's corner, over whatever is there.
            if (!after || !sibling || sibling->isWindow() || !sibling->isVisibleTo(window) ||
                qobject_cast<QSizeGrip*>(sibling) || qobject_cast<QSizeGrip*>(widget)) {
                continue;
            }
            if (widget->geometry().intersects(sibling->geometry())) {
                add(widget, "overlaps " + Name(sibling));
            }
        }
    }
    return faults;
}

// M500_FIT_LOC names another LOC file to try (a translator's draft, or one with every text
// made longer); else the one the build makes.
std::filesystem::path LocFileToCheck() {
    const char* other = std::getenv("M500_FIT_LOC");
    return other ? std::filesystem::path(other) : testsupport::BuildPath("bin/M500 Tool.LOC");
}

struct WindowCase {
    const char* name;
    std::function<std::unique_ptr<QWidget>(CScannerCorvane&)> make;
};

template <class T, class... Args> std::unique_ptr<QWidget> Make(Args&&... args) {
    return std::make_unique<T>(std::forward<Args>(args)...);
}

const std::vector<WindowCase>& Windows() {
    static const std::vector<WindowCase> windows = {
        {"main window", [](CScannerCorvane&) { return Make<CCorvaneToolDlg>(); }},
        {"password", [](CScannerCorvane&) { return Make<CPasswordDialog>(); }},
        {"configuration", [](CScannerCorvane& s) { return Make<CConfig>(s); }},
        {"about", [](CScannerCorvane&) { return Make<CAboutDlg>(); }},
        {"scanner configuration", [](CScannerCorvane&) { return Make<CScannerCfgDlg>(); }},
        {"counters", [](CScannerCorvane&) { return Make<CCountersDlg>(); }},
        {"temp descriptor id", [](CScannerCorvane&) { return Make<CTempDescriptorIDDlg>(); }},
        {"wait", [](CScannerCorvane&) { return Make<CWaitDialog>(); }},
        {"device wait", [](CScannerCorvane& s) { return Make<CWaitDeviceArrival>(s); }},
        {"factory device wait",
         [](CScannerCorvane& s) {
             return Make<CFactoryWaitDeviceDlg>(s, std::vector<std::string>{"none"},
                                                std::vector<uint16_t>{});
         }},
        {"history", [](CScannerCorvane&) { return Make<CHistoryDlg>(nullptr, "KXM5-000001"); }},
        {"test scan set-up", [](CScannerCorvane&) { return Make<CTessopSettingDlg>(); }},
        {"memory dump", [](CScannerCorvane& s) { return Make<CDumpDialog>(s); }},
        {"dump save", [](CScannerCorvane& s) { return Make<CDumpSaveDlg>(s); }},
        {"firmware load", [](CScannerCorvane& s) { return Make<CFirmLoadDialog>(s, true); }},
        {"adjustment", [](CScannerCorvane& s) { return Make<CAdjustmentDlg>(s); }},
        {"scaling", [](CScannerCorvane& s) { return Make<CScallingControlDialog>(s, true); }},
        {"registration", [](CScannerCorvane& s) { return Make<CRegistDataDlg>(s); }},
        {"hardware", [](CScannerCorvane& s) { return Make<CHardwareDlg>(s); }},
        {"analog", [](CScannerCorvane& s) { return Make<CAnalogDlg>(s); }},
        {"analog USS", [](CScannerCorvane&) { return Make<CAnalogUSSExDlg>(); }},
        {"analog registers", [](CScannerCorvane&) { return Make<CAnalogRegistDlg>(); }},
        {"Dcon check", [](CScannerCorvane& s) { return Make<CDCONCheckDlg>(s); }},
        {"ADCon", [](CScannerCorvane& s) { return Make<CADConDlg>(s); }},
        {"check device", [](CScannerCorvane& s) { return Make<CCheckDeviceDlg>(s); }},
        {"sensor check", [](CScannerCorvane& s) { return Make<CSensorCheck>(s); }},
        {"start signal", [](CScannerCorvane&) { return Make<CStartSignalDialog>(); }},
        {"test", [](CScannerCorvane& s) { return Make<CTestDlg>(s); }},
        {"CMOS monitor", [](CScannerCorvane& s) { return Make<CMoniSnsDlg>(s); }},
        {"factory", [](CScannerCorvane& s) { return Make<CFactoryQAMode>(s); }},
        {"check wizard",
         [](CScannerCorvane& s) { return Make<CCheckWizard>(s, true, "KX-M500 checker"); }},
    };
    return windows;
}

class WindowFitTest : public apptest::ToolFixture {
protected:
    WindowFitTest() {
        std::filesystem::copy_file(LocFileToCheck(), dir.path() / "M500 Tool.LOC");
        EXPECT_TRUE(loc.Load(dir.path() / "M500 Tool.LOC"));
        // Long checks, pauses and monitor times do not start while the pictures are taken.
        AppendSettings("[Sensor Check]\nWaitTime=0\n[USS Check]\nWaitTime=0\n"
                       "[Motor Check]\nWaitTime=0\n[CMOS Check]\nWaitTime=0\n");
    }
    ~WindowFitTest() override {
        SetUiLanguageId(1033);
        UnloadLocFile();
        qtTexts.reset();
        QApplication::setFont(QFont());
    }

    void UseLanguage(uint32_t language) {
        SetUiLanguageId(language);
        UnloadLocFile();
        qtTexts.reset();
        qtTexts = ui::InstallQtTranslations(static_cast<uint16_t>(language));
        ApplyLocApplicationFont();
    }

    CLocText loc;
    std::unique_ptr<QTranslator> qtTexts;
    prompt::Script messages;
};

// Stops the wizard's running checks, which otherwise outlive its pages.
void StopChecks(QWidget* window) {
    if (auto* wizard = dynamic_cast<CCheckWizard*>(window)) {
        for (const int id : wizard->pageIds()) {
            static_cast<CCheckTemplatePropertyPage*>(wizard->page(id))->Core().SetSkip(true);
        }
    }
    if (auto* factory = dynamic_cast<CFactoryQAMode*>(window)) {
        factory->done(CFactoryQAMode::kResultClosed);
    }
}

// Each language's dialog font is installed and has a glyph for every character of the
// language's texts (no empty boxes in place of Thai, Vietnamese or Chinese letters).
TEST(WindowFit, EachLanguagesDialogFontHasItsGlyphs) {
    // The check can fail: the Latin face has no Chinese, the Thai face no Korean.
    EXPECT_FALSE(QRawFont::fromFont(QFont("DejaVu Sans")).supportsCharacter(U'保'));
    EXPECT_FALSE(QRawFont::fromFont(QFont("Loma")).supportsCharacter(U'한'));
    CLocText loc;
    ASSERT_TRUE(loc.Load(LocFileToCheck()));
    for (size_t i = 0; i < loc.LanguageIds().size(); ++i) {
        const std::string& language = loc.LanguageNames()[i];
        if (language == "English") {
            continue;
        }
        const std::string face = loc.Translate("MS Sans Serif/8", loc.LanguageIds()[i]);
        const QString family = QString::fromStdString(face.substr(0, face.find('/')));
        const QFont font(family, 8);
        EXPECT_EQ(QFontInfo(font).family(), family) << language << ": not installed";
        const QRawFont raw = QRawFont::fromFont(font);
        QString missing;
        for (const std::string& line : loc.Lines()) {
            if (line.rfind(language + "=", 0) != 0) {
                continue;
            }
            for (const uint c : QString::fromStdString(line.substr(language.size() + 1)).toUcs4()) {
                if (c > ' ' && !raw.supportsCharacter(c) && !missing.contains(QChar(c))) {
                    missing += QString::fromUcs4(reinterpret_cast<const char32_t*>(&c), 1);
                }
            }
        }
        EXPECT_TRUE(missing.isEmpty())
            << language << ": " << family.toStdString() << " lacks " << missing.toStdString();
    }
}

// The checks themselves: a button too narrow for its text, a label cut by its window's edge,
// a read-only field too narrow for its text and two controls on top of each other are found.
TEST(WindowFit, FindsCutTextsAndOverlaps) {
    QWidget window;
    window.resize(300, 200);
    auto* narrow = new QPushButton("A rather long caption", &window);
    narrow->setGeometry(10, 10, 40, 24);
    auto* outside = new QLabel("Outside", &window);
    outside->setGeometry(280, 10, 80, 20);
    auto* under = new QLabel("Under", &window);
    under->setGeometry(10, 12, 60, 20);
    auto* field = new QLineEdit("KX-M500        Serial No : KXM5-000001", &window);
    field->setReadOnly(true);
    field->setGeometry(10, 60, 80, 24);
    auto* apart = new QLabel("Apart", &window);
    apart->setGeometry(10, 150, 100, 20);
    window.show();
    QApplication::processEvents();
    std::ostringstream all;
    for (const auto& fault : Faults(&window)) {
        all << fault << "\n";
    }
    const std::string text = all.str();
    EXPECT_NE(text.find("\"A rather long caption\" is 40x24"), std::string::npos) << text;
    EXPECT_NE(text.find("\"Outside\" reaches out of its parent"), std::string::npos) << text;
    EXPECT_NE(text.find("\"A rather long caption\" overlaps QLabel \"Under\""), std::string::npos)
        << text;
    EXPECT_NE(text.find("QLineEdit is 80 wide"), std::string::npos) << text;
    EXPECT_EQ(text.find("Apart"), std::string::npos) << text;
}

TEST_F(WindowFitTest, EveryWindowInEveryLanguageShowsEachTextWhole) {
    CCorvaneToolApp app;
    app.PresetRole(RoleAdmin);
    ASSERT_TRUE(app.Scanner().ConnectWithNames({kAcceptedDeviceName}));
    ASSERT_EQ(loc.LanguageIds().size(), 15u);
    size_t shown = 0;
    for (const uint32_t language : loc.LanguageIds()) {
        UseLanguage(language);
        const std::string languageName = loc.LanguageName(language);
        for (const WindowCase& c : Windows()) {
            std::unique_ptr<QWidget> window = c.make(app.Scanner());
            // As the operator sees it: the size the window gives itself.
            window->show();
            QApplication::processEvents();
            // A window that ended by itself at its start (nothing for it to do here) has
            // nothing to show.
            if (window->isVisible()) {
                ++shown;
                // Pictures to look at, when M500_FIT_PICTURES names a folder.
                if (const char* folder = std::getenv("M500_FIT_PICTURES")) {
                    window->grab().save(QString("%1/%2-%3.png")
                                            .arg(folder)
                                            .arg(language)
                                            .arg(QString(c.name).replace(' ', '-')));
                }
                for (const std::string& fault : Faults(window.get())) {
                    ADD_FAILURE() << languageName << ", " << c.name << ": " << fault;
                }
            }
            StopChecks(window.get());
            window->hide();
            window.reset();
            QApplication::processEvents();
        }
    }
    // All but the few that end at once when there is nothing to wait for.
    EXPECT_GE(shown, (Windows().size() - 3) * loc.LanguageIds().size());
}

// The check wizard's every page, as it opens, in every language.
TEST_F(WindowFitTest, EveryCheckWizardPageInEveryLanguageShowsEachTextWhole) {
    CCorvaneToolApp app;
    ASSERT_TRUE(app.Scanner().ConnectWithNames({kAcceptedDeviceName}));
    for (const uint32_t language : loc.LanguageIds()) {
        UseLanguage(language);
        CCheckWizard wizard(app.Scanner(), true, "KX-M500 checker");
        wizard.show();
        ASSERT_GE(wizard.pageIds().size(), 5u);
        std::set<QString> titles;
        for (const int id : wizard.pageIds()) {
            for (const int other : wizard.pageIds()) {
                static_cast<CCheckTemplatePropertyPage*>(wizard.page(other))->Core().SetSkip(false);
            }
            wizard.setStartId(id);
            wizard.restart();
            QApplication::processEvents();
            // As the operator's Skip: the page's check sees the stop and ends; the page then
            // shows its last news, laid out. A page that went on by itself is brought back,
            // as the screenshot run does.
            auto* page = static_cast<CCheckTemplatePropertyPage*>(wizard.page(id));
            page->Core().SetSkip(true);
            page->Core().WaitForCheck();
            QApplication::processEvents();
            if (wizard.currentId() != id) {
                auto* next = static_cast<CCheckTemplatePropertyPage*>(wizard.currentPage());
                next->Core().SetSkip(true);
                wizard.back();
                next->Core().WaitForCheck();
                QApplication::processEvents();
            }
            QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            titles.insert(wizard.currentPage()->title());
            for (const std::string& fault : Faults(&wizard)) {
                ADD_FAILURE() << loc.LanguageName(language) << ", check wizard page \""
                              << wizard.currentPage()->title().toStdString() << "\": " << fault;
            }
        }
        EXPECT_GE(titles.size(), 5u) << loc.LanguageName(language) << ": pages looked at";
        StopChecks(&wizard);
        wizard.hide();
        QApplication::processEvents();
    }
}

} // namespace
