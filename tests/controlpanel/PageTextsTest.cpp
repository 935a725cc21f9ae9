/*
 * Checks the page's translation tables: sixteen languages keyed by Windows locale id, each with
 * its own caption. Every text must be present and differ from English, apart from the listed
 * exceptions. Each control label carries one mnemonic ampersand, and FindPageLanguage falls back
 * to a table for ids that have none of their own.
 */
#include "controlpanel/PageTexts.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

TEST(PageTexts, SixteenLanguagesWithTheirCaptions) {
    const std::map<uint16_t, std::string_view> captions = {
        {1028, "維修"},          {1031, "Wartung"},      {1033, "Maintenance"},
        {1034, "Mantenimiento"}, {1036, "Entretien"},    {1040, "Manutenzione"},
        {1041, "メンテナンス"},  {1042, "유지 관리"},    {1043, "Onderhoud"},
        {1046, "Manutenção"},    {1049, "Обслуживание"}, {1054, "การบำรุงรักษา"},
        {1055, "Bakım"},         {1066, "Bảo trì"},      {2052, "维护"},
        {3082, "Mantenimiento"},
    };
    ASSERT_EQ(PageLanguages().size(), captions.size());
    for (const auto& language : PageLanguages()) {
        ASSERT_TRUE(captions.count(language.id)) << language.id;
        EXPECT_EQ(language.Text(PageText::Caption), captions.at(language.id)) << language.id;
    }
}

TEST(PageTexts, EveryTextIsTranslated) {
    const PageLanguage& english = FindPageLanguage(1033);
    // Words that are the same in English and the language.
    const std::set<std::pair<uint16_t, PageText>> same = {
        {1034, PageText::No}, {3082, PageText::No}, {1040, PageText::No}};
    for (const auto& language : PageLanguages()) {
        for (size_t i = 0; i < kPageTextCount; ++i) {
            const auto text = static_cast<PageText>(i);
            SCOPED_TRACE(std::string(language.name) + " text " + std::to_string(i));
            EXPECT_FALSE(language.Text(text).empty());
            // English itself, the Percent and Ok texts, and the listed same words are exempt from
            // the difference check.
            if (language.id == 1033 || text == PageText::Percent || text == PageText::Ok ||
                same.count({language.id, text})) {
                continue;
            }
            EXPECT_NE(language.Text(text), english.Text(text));
        }
        // Every control text that has a mnemonic has one only.
        for (const auto text : {PageText::ResetButton, PageText::RatioLabel, PageText::PowerOff,
                                PageText::LengthLabel, PageText::Yes, PageText::No}) {
            // Exactly one ampersand, so each label has a single mnemonic character.
            EXPECT_EQ(std::count(language.Text(text).begin(), language.Text(text).end(), '&'), 1)
                << language.name << " " << language.Text(text);
        }
    }
}

TEST(PageTexts, LanguageFallback) {
    const struct {
        uint16_t asked;
        uint16_t found;
    } cases[] = {{1031, 1031}, {2055, 1031}, {3079, 1031}, {2058, 1034}, {3082, 3082},
                 {2057, 1033}, {1045, 1033}, {2052, 2052}, {1028, 1028}, {0, 1033}};
    for (const auto& c : cases) {
        EXPECT_EQ(FindPageLanguage(c.asked).id, c.found) << c.asked;
    }
}

} // namespace
