/*
 * Translation is the identity here: every source text comes back unchanged.
 */
#include "app/LocText.h"

std::string LocTranslate(std::string_view source) { return std::string(source); }
