// Qt's own texts (the standard buttons of message boxes and wizards, the file dialogs) follow
// the tool's language wherever Debian's Qt translations (qt6-translations-l10n) have it; the
// others keep Qt's English.

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include "ui/QtTranslations.h"

namespace {

TEST(QtTranslations, StandardButtonsFollowEveryLanguageQtHasTextsFor) {
    const struct {
        uint16_t language;
        const char* cancel; // nullptr: Qt has no texts for the language, its English stays
    } rows[] = {
        {1033, nullptr},      {1031, "Abbrechen"}, {1036, "Annuler"},   {1040, "Annulla"},
        {3082, "Cancelar"},   {1034, "Cancelar"},  {1043, "Annuleren"}, {1046, "Cancelar"},
        {1049, "Отмена"},     {1055, "İptal"},     {1066, nullptr},     {1054, nullptr},
        {1041, "キャンセル"}, {1042, "취소"},      {2052, "取消"},      {1028, "取消"},
    };
    for (const auto& row : rows) {
        const auto texts = ui::InstallQtTranslations(row.language);
        EXPECT_EQ(texts != nullptr, row.cancel != nullptr) << row.language;
        QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        const QString shown = box.button(QDialogButtonBox::Cancel)->text().remove('&');
        EXPECT_EQ(shown.toStdString(), row.cancel ? row.cancel : "Cancel") << row.language;
    }
    ui::InstallQtTranslations(1033);
}

} // namespace
