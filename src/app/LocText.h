#pragma once

#include <string>
#include <string_view>

// The translation of an English source text into the current language, or the source itself.
std::string LocTranslate(std::string_view source);
