#pragma once

// The page's texts in its 16 languages, carried by the library itself (the control-panel
// library has no LOC file). A language is chosen as the page's resources are: the exact
// language id, then its primary language with the default sublanguage, then 1033.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

enum class PageText : size_t {
    Caption,
    TotalLabel,    // "Total Scanning :"
    Unknown,       // 1004 and 1005 before the counters are read
    RollersLabel,  // "Current Rollers :"
    ResetButton,   // 1000
    RatioLabel,    // 1019
    Percent,       // the unit after the ratio
    PowerOff,      // 1018
    LengthLabel,   // 1011
    Standard,      // 1001
    Long1000,      // 1003
    Long3000,      // 1008
    CannotReset,   // string 102
    CannotChange,  // string 103
    ResetQuestion, // string 104
    Note200,       // strings 200 to 203: the notes on long documents
    Note201,
    Note202,
    Note203,
    Yes, // the message boxes' buttons
    No,
    Ok,
    Count
};

constexpr size_t kPageTextCount = static_cast<size_t>(PageText::Count);
constexpr size_t kFirstNote = static_cast<size_t>(PageText::Note200);
constexpr size_t kNoteCount = 4;
constexpr uint16_t kPageFallbackLanguage = 1033;

struct PageLanguage {
    uint16_t id;
    std::string_view name;       // for people reading the tables
    std::string_view fontFamily; // empty: the system's dialog font
    std::array<std::string_view, kPageTextCount> texts;

    std::string_view Text(PageText text) const { return texts[static_cast<size_t>(text)]; }
};

std::span<const PageLanguage> PageLanguages();
// The table for a language id, with the fallback above (never fails).
const PageLanguage& FindPageLanguage(uint16_t languageId);
