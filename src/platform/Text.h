#pragma once

#include <string>
#include <string_view>

namespace platform {

// Texts are UTF-8 inside the programs; UTF-16 only where a file format says so.
//
// What becomes of what is not valid: by default unpaired surrogates and broken UTF-8 sequences
// become U+FFFD. Where a text must come back byte for byte (names and data stored as UTF-16),
// each byte that is not part of valid UTF-8 travels as a lone low surrogate U+DC80..U+DCFF,
// which valid UTF-8 cannot encode, and such a surrogate becomes its byte again.
enum class InvalidText { Replace, KeepBytes };
std::string Utf16ToUtf8(std::u16string_view text, InvalidText invalid = InvalidText::Replace);
std::u16string Utf8ToUtf16(std::string_view text, InvalidText invalid = InvalidText::Replace);

// Comparison without regard to the case of ASCII letters, as names of registry keys, values,
// profile sections and keys are compared.
bool EqualsNoCase(std::string_view a, std::string_view b);

} // namespace platform
