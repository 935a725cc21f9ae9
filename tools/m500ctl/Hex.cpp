/*
 * Turns typed text into bytes and numbers, and turns bytes into a hex dump. ParseHexBytes and the
 * number parsers throw std::invalid_argument on bad input rather than return a partial result.
 * HexDump builds each row's hex column with HexBytes.
 */
#include "tools/m500ctl/Hex.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace tools {

namespace {
// Gives 0 to 15 for a hex digit of either case and -1 for any other character.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}
} // namespace

std::vector<uint8_t> ParseHexBytes(std::string_view text) {
    std::vector<uint8_t> bytes;
    // high holds the first digit of a pair and is -1 between bytes: "0x12, AB" gives {0x12, 0xAB},
    // while "1 2" fails at the blank because a digit is pending.
    int high = -1;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // "0x" only in front of a byte: "0x0x12" is a typing error, not 12.
        const bool byteStart = i == 0 || std::isspace(static_cast<unsigned char>(text[i - 1])) ||
                               text[i - 1] == ',' || text[i - 1] == ':';
        if (byteStart && c == '0' && i + 1 < text.size() &&
            (text[i + 1] == 'x' || text[i + 1] == 'X')) {
            // Steps past both characters of the prefix.
            ++i;
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(c)) || c == ',' || c == ':') {
            if (high >= 0) {
                throw std::invalid_argument("odd number of hex digits");
            }
            continue;
        }
        const int d = HexDigit(c);
        if (d < 0) {
            throw std::invalid_argument(std::string("not a hex digit: '") + c + "'");
        }
        if (high < 0) {
            high = d;
        } else {
            bytes.push_back(static_cast<uint8_t>(high << 4 | d));
            high = -1;
        }
    }
    if (high >= 0) {
        throw std::invalid_argument("odd number of hex digits");
    }
    return bytes;
}

uint64_t ParseNumber(std::string_view text) {
    int base = 10;
    // The prefix needs something after it and the suffix something before it, so "0x" or "h" alone
    // is parsed as written and rejected; "4000h" gives 0x4000, which is 16384.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    } else if (text.size() > 1 && (text.back() == 'h' || text.back() == 'H')) {
        text.remove_suffix(1);
        base = 16;
    }
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The whole text must be consumed: "12ab" in decimal, a sign, or a value above UINT64_MAX
    // (result_out_of_range) all throw.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
        throw std::invalid_argument("not a number: " + std::string(text));
    }
    return value;
}

int64_t ParseSignedNumber(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    const uint64_t value = ParseNumber(negative ? text.substr(1) : text);
    // The result lies between -INT64_MAX and INT64_MAX, so INT64_MIN itself is rejected as too
    // large; a lone "-" fails in ParseNumber as an empty text.
    if (value > uint64_t{INT64_MAX}) {
        throw std::invalid_argument("too large");
    }
    return negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
}

std::string HexDump(std::span<const uint8_t> bytes) {
    std::string out;
    char buf[32];
    for (size_t row = 0; row < bytes.size(); row += 16) {
        // Each row starts with its offset as six hex digits, so the second row begins "000010:";
        // an empty span gives an empty string.
        std::snprintf(buf, sizeof buf, "%06zX:", row);
        out += buf;
        const auto line = bytes.subspan(row, std::min<size_t>(16, bytes.size() - row));
        std::string ascii;
        for (const uint8_t b : line) {
            // Bytes that are not printable show as '.'.
            ascii += std::isprint(b) ? static_cast<char>(b) : '.';
        }
        // A short last row is padded by three spaces for each missing byte before the ASCII
        // column.
        out += ' ' + HexBytes(line) + std::string(3 * (16 - line.size()), ' ');
        out += "  |" + ascii + "|\n";
    }
    return out;
}

} // namespace tools
