#pragma once

#include <string>
#include <string_view>

namespace platform {

// Texts are UTF-8 inside the programs; UTF-16 only where a file format says so. Unpaired
// surrogates and broken UTF-8 sequences become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

// Comparison without regard to the case of ASCII letters, as names of registry keys, values,
// profile sections and keys are compared.
bool EqualsNoCase(std::string_view a, std::string_view b);

} // namespace platform
