#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The current UI language id; 1033 until the application sets the user's language.
uint32_t UiLanguageId();
void SetUiLanguageId(uint32_t languageId);

// Locates and loads the LOC file, trying in order "./<application name>.LOC",
// "./ServiceTool.LOC", the same two names in the program's folder, and
// <Windows folder>/Virudev/ServiceTool.LOC. True when one loaded.
bool LoadLocFile();
// Forgets the loaded table (the next translation loads it again).
void UnloadLocFile();

// The translation of an English source text into the current language, or the source itself.
// Loads the LOC file on the first request (and again on later ones while none was found).
std::string LocTranslate(std::string_view source);

// The dialog font for the current language: the translation of `source` ("face/points"), its
// face up to the first "/" and the number after it (8 when there is no "/").
struct DialogFont {
    std::string faceName;
    int pointSize = 8;
};
DialogFont LocDialogFont(std::string_view source = "MS Sans Serif/8");
