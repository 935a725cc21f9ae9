#pragma once

// Qt's own texts (the wizard's and message boxes' buttons, the standard dialogs) in the
// program's language, from the translations Qt installs (qt6-translations-l10n), and the
// language's number formats for QLocale. Header-only: the scanner panel uses it too.

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QCoreApplication>

#include <cstdint>
#include <memory>

#include "platform/UserUiLanguage.h"

namespace ui {

// Keep the returned object as long as the application runs; nullptr when the language is
// English or Qt has no texts for it (Qt's own English texts then).
inline std::unique_ptr<QTranslator> InstallQtTranslations(uint16_t languageId) {
    const std::string name = platform::LocaleNameFromLanguageId(languageId);
    if (name.empty()) {
        return nullptr;
    }
    const QLocale locale(QString::fromStdString(name));
    QLocale::setDefault(locale);
    if (locale.language() == QLocale::English) {
        return nullptr;
    }
    auto texts = std::make_unique<QTranslator>();
    // "qt" covers every Qt module's catalogue; "qtbase" is the one most systems carry.
    for (const char* catalogue : {"qt", "qtbase"}) {
        if (texts->load(locale, catalogue, "_",
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            QCoreApplication::installTranslator(texts.get());
            return texts;
        }
    }
    return nullptr;
}

} // namespace ui
