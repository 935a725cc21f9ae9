/*
 * Converts between UTF-16 and UTF-8 by decoding each code point into a char32_t and encoding it
 * again, and compares names without regard to ASCII case. Invalid input follows the InvalidText
 * mode. In KeepBytes mode a byte that is not valid UTF-8 leaves Utf8ToUtf16 as 0xDC00|byte, and
 * Utf16ToUtf8 turns 0xDC80..0xDCFF back into that byte, so bytes survive a round trip.
 */
#include "platform/Text.h"

#include <cstdint>

namespace platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Picks 1 to 4 bytes by range, for example U+00E9 gives 0xC3 0xA9. Callers here never pass more
// than 0x10FFFF.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

std::string Utf16ToUtf8(std::u16string_view text, InvalidText invalid) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // A high and a low surrogate combine, for example 0xD83D 0xDE00 gives 0x10000 + (0x3D
            // << 10) + 0x200 = U+1F600.
            const char32_t c = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            AppendUtf8(out, c);
            ++i;
        } else if (invalid == InvalidText::KeepBytes && unit >= 0xDC80 && unit <= 0xDCFF) {
            out += static_cast<char>(unit & 0xFF); // a byte that was not valid UTF-8
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            AppendUtf8(out, kReplacement);
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

std::u16string Utf8ToUtf16(std::string_view text, InvalidText invalid) {
    std::u16string out;
    out.reserve(text.size());
    // The lead byte of a broken sequence; the bytes after it are looked at afresh.
    const auto broken = [&](uint8_t lead) {
        out += invalid == InvalidText::KeepBytes ? static_cast<char16_t>(0xDC00 | lead)
                                                 : static_cast<char16_t>(kReplacement);
    };
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<uint8_t>(text[i]);
        int extra = 0;
        char32_t c = 0;
        if (lead < 0x80) {
            c = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            c = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            c = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            c = lead & 0x07;
        } else {
            broken(lead);
            ++i;
            continue;
        }
        // Every continuation byte must lie inside the text, so a sequence cut off at the end is
        // broken.
        bool valid = i + static_cast<size_t>(extra) < text.size();
        for (int k = 1; valid && k <= extra; ++k) {
            const auto next = static_cast<uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                valid = false;
            } else {
                c = (c << 6) | (next & 0x3F);
            }
        }
        static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
        // Rejects overlong forms, values above U+10FFFF (leads 0xF5..0xF7) and encoded surrogates.
        // For example, 0xC0 0x80 decodes to 0, which is below 0x80. Only the lead is consumed, so
        // the 0x80 after it is then decoded as a broken byte of its own.
        if (!valid || c < kMinimum[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            broken(lead);
            ++i;
            continue;
        }
        // Code points above the BMP go out as a surrogate pair; U+1F600 becomes 0xD83D 0xDE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += 1 + extra;
    }
    return out;
}

// Only A–Z fold; bytes of multibyte UTF-8 compare exactly, so "É" and "é" differ.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) {
            return false;
        }
    }
    return true;
}

} // namespace platform
