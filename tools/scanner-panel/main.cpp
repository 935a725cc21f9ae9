// scanner-panel: the scanners of the Still Image service and their property pages.
//   scanner-panel [--simulate[=STATEFILE]] [--lang LCID] [--screenshot=FOLDER]

#include <CLI/CLI.hpp>
#include <QApplication>
#include <QDir>

#include <iostream>
#include <memory>

#include "platform/UserUiLanguage.h"
#include "platform/VersionInfo.h"
#include "sim/Simulator.h"
#include "tools/scanner-panel/PropertySheet.h"
#include "tools/scanner-panel/ScannerPanel.h"
#include "tools/scanner-panel/ScsiStillImage.h"
#include "ui/QtTranslations.h"

namespace {

// A page language: the LCID the page plug-ins are built for, paired with the Qt locale name that
// also names the screenshot file.
struct Language {
    uint16_t id;
    const char* locale;
};

// The languages of the page plug-ins we carry.
constexpr Language kLanguages[] = {
    {1028, "zh_TW"}, {1031, "de_DE"}, {1033, "en_US"}, {1034, "es"},
    {1036, "fr_FR"}, {1040, "it_IT"}, {1041, "ja_JP"}, {1042, "ko_KR"},
    {1043, "nl_NL"}, {1046, "pt_BR"}, {1049, "ru_RU"}, {1054, "th_TH"},
    {1055, "tr_TR"}, {1066, "vi_VN"}, {2052, "zh_CN"}, {3082, "es_ES"},
};

// Only an exact id matches, and it returns null for an id not in the table; the --lang check turns
// that null into an error message.
const Language* FindLanguage(uint16_t id) {
    for (const auto& language : kLanguages) {
        if (language.id == id) {
            return &language;
        }
    }
    return nullptr;
}

// The pages' language for a user's language id: the same id, else the first we carry of the
// same language (de_AT shows the German pages, pt_PT the Portuguese ones), else none.
const Language* PageLanguage(uint16_t id) {
    if (const Language* same = FindLanguage(id)) {
        return same;
    }
    for (const auto& language : kLanguages) {
        // The low ten bits of an LCID are its primary language. For example, de_AT is 3079
        // (0x0C07) and de_DE is 1031 (0x0407), which both give 0x007, so the German entry is
        // returned. Spanish 3082 matches exactly, but another Spanish id gets 1034 "es", which
        // comes first in the table.
        if ((language.id & 0x3FF) == (id & 0x3FF)) {
            return &language;
        }
    }
    return nullptr;
}

// Saves a picture of the first scanner's property sheet into `folder` and ends.
int SaveScreenshot(tools::CScannerPanel& panel, const std::string& folder, const char* locale) {
    QString error;
    // Index 0 is the first scanner; on failure, MakeSheet leaves the reason in `error`.
    auto sheet = panel.MakeSheet(0, error);
    if (!sheet) {
        std::cerr << "scanner-panel: " << error.toStdString() << "\n";
        return 2;
    }
    // Showing the sheet and processing events lets it lay out; adjustSize then fits it to its
    // contents, and the second processEvents applies that size before grab() renders it.
    sheet->show();
    QApplication::processEvents();
    sheet->adjustSize();
    QApplication::processEvents();
    QDir().mkpath(QString::fromStdString(folder));
    const QString file =
        QString::fromStdString(folder) + "/maintenance-page-" + QString(locale) + ".png";
    const bool saved = sheet->grab().save(file);
    sheet->hide();
    std::cout << "scanner-panel: " << (saved ? "saved " : "cannot save ") << file.toStdString()
              << "\n";
    // Exit codes are 0 when saved, 2 when no sheet could be made, and 5 when the picture cannot be
    // written.
    return saved ? 0 : 5;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App cli{"scanner-panel: the scanners and their property pages (the KX-M300's "
                 "\"Maintenance\" page)"};
    cli.set_version_flag("--version", platform::VersionText("scanner-panel"));
    std::string simulate;
    // expected(0, 1) lets --simulate be given with no value, in which case `simulate` stays empty;
    // sim->count() still tells whether the option was given.
    auto* sim = cli.add_option("--simulate", simulate,
                               "Use the simulated scanner, its state kept in STATEFILE "
                               "(default: $XDG_STATE_HOME/kelvo/kxsim.json)")
                    ->expected(0, 1)
                    ->type_name("STATEFILE");
    unsigned language = 0;
    cli.add_option("--lang", language,
                   "Show the pages in this language (LCID: 1028 1031 1033 1034 1036 1040 1041 "
                   "1042 1043 1046 1049 1054 1055 1066 2052 3082)")
        ->check([](const std::string& text) {
            try {
                // std::stoul throws on text that is not a number, which the catch below reports
                // instead of letting the parse fail.
                return FindLanguage(static_cast<uint16_t>(std::stoul(text)))
                           ? std::string()
                           : "no pages in language " + text;
            } catch (const std::exception&) {
                return "a language id (LCID) expected: " + text;
            }
        });
    std::string screenshots;
    cli.add_option("--screenshot", screenshots,
                   "Save a picture of the first scanner's property sheet into FOLDER and end")
        ->type_name("FOLDER");
    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return cli.exit(e);
    }

    // The override is set before UserUiLanguage() reads the language, so both the pages and Qt's
    // texts follow --lang.
    if (language != 0) {
        platform::SetUserUiLanguageOverride(static_cast<uint16_t>(language));
    }
    const uint16_t userLanguage = platform::UserUiLanguage();
    const Language* chosen = PageLanguage(userLanguage);
    QApplication app(argc, argv);
    // Qt's own buttons ("OK", "Cancel", "Apply") in the pages' language.
    const auto qtTexts = ui::InstallQtTranslations(chosen ? chosen->id : userLanguage);

    std::unique_ptr<sim::Simulator> simulator;
    std::shared_ptr<tools::CScsiStillImageProvider> units;
    // Only one device source is set up: the simulator, or the SCSI provider registered with the
    // Still Image service.
    if (sim->count() > 0) {
        try {
            simulator = sim::Simulator::Install(simulate);
        } catch (const sim::StateError& e) {
            std::cerr << "scanner-panel: " << e.what() << "\n";
            return 5;
        }
    } else {
        // Real units: the KX-M300s among the SCSI generic devices.
        units = std::make_shared<tools::CScsiStillImageProvider>();
        platform::StillImage::RegisterProvider(units);
    }

    int rc = 0;
    {
        // The braces end the panel's life before the provider is unregistered below.
        tools::CScannerPanel panel;
        if (!screenshots.empty()) {
            // The screenshot is named en_US when no carried page language matches.
            rc = SaveScreenshot(panel, screenshots, chosen ? chosen->locale : "en_US");
        } else {
            panel.show();
            rc = app.exec();
        }
    }
    // `units` stays null in simulator mode, so unregistering happens only for the provider
    // registered above.
    if (units) {
        platform::StillImage::UnregisterProvider(units.get());
    }
    return rc;
}
