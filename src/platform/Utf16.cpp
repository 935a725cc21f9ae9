/*
 * Converts text between UTF-16 and UTF-8 one code point at a time, and no input makes it fail:
 * anything that cannot be decoded becomes U+FFFD. Utf16ToUtf8 joins surrogate pairs first and then
 * hands each code point to AppendUtf8. Utf8ToUtf16 decodes lead and continuation bytes itself and
 * splits code points above U+FFFF into surrogate pairs.
 */
#include "platform/Utf16.h"

namespace platform {

namespace {
// Writes one code point as 1 to 4 bytes, chosen by its size. For example, U+00E9 becomes 0xC3
// 0xA9, that is 0xC0 | 0x3 followed by 0x80 | 0x29.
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
} // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // A high surrogate followed by a low one is a single code point. D83D DE00 gives
            // 0x10000 + (0x3D << 10) + 0x200 = U+1F600, and the low unit is then skipped.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // A surrogate without its partner cannot be encoded, so it becomes U+FFFD.
            c = 0xFFFD;
        }
        AppendUtf8(out, c);
    }
    return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        char32_t c = 0xFFFD;
        size_t n = 1;
        if (b < 0x80) {
            c = b;
        } else if ((b >> 5) == 0x6) {
            n = 2;
            c = b & 0x1F;
        } else if ((b >> 4) == 0xE) {
            n = 3;
            c = b & 0x0F;
        } else if ((b >> 3) == 0x1E) {
            n = 4;
            c = b & 0x07;
        }
        if (n > 1) {
            // A sequence cut off by the end of the text gives U+FFFD and consumes only its lead
            // byte.
            if (i + n > text.size()) {
                c = 0xFFFD;
                n = 1;
            } else {
                for (size_t k = 1; k < n; ++k) {
                    const auto cont = static_cast<unsigned char>(text[i + k]);
                    // A byte that is not a continuation ends the sequence as U+FFFD. Setting n to
                    // k leaves that byte to be read again as the next lead.
                    if ((cont >> 6) != 0x2) {
                        c = 0xFFFD;
                        n = k;
                        break;
                    }
                    c = (c << 6) | (cont & 0x3F);
                }
            }
        }
        i += n;
        if (c >= 0x10000) {
            // U+1F600 minus 0x10000 is 0xF600, which is written as 0xD800 + 0x3D and 0xDC00 +
            // 0x200.
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

} // namespace platform
