// Builds the LOC file the programs read (UTF-16LE with byte-order mark, CR LF line ends) from
// UTF-8 fragments kept one per subsystem, so that texts are written and merged as plain text.
// Usage: locgen OUTPUT FRAGMENT...
// A block marked with the comment line "' Kept in English: <reason>" directly above its
// "English=" line stays in English on purpose; it must have no translation lines.
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/Text.h"

namespace {

constexpr std::string_view kKeptInEnglish = "' Kept in English:";

// The first fault of the fragment's marked blocks ("LINE: what"), or "" when there is none.
std::string MarkedBlockFault(const std::string& part) {
    std::istringstream lines(part);
    std::string line;
    int number = 0;
    enum { kOutside, kMarked, kKeptBlock } state = kOutside;
    while (std::getline(lines, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const bool comment = !line.empty() && (line[0] == '\'' || line[0] == ';');
        if (state == kMarked) {
            if (line.rfind("English=", 0) != 0) {
                return std::to_string(number) + ": \"" + std::string(kKeptInEnglish) +
                       "\" must stand directly above an \"English=\" line";
            }
            state = kKeptBlock;
            continue;
        }
        if (line.empty()) {
            state = kOutside;
        } else if (line.rfind(kKeptInEnglish, 0) == 0) {
            state = kMarked;
        } else if (state == kKeptBlock && !comment) {
            return std::to_string(number) + ": a text kept in English has a translation line";
        }
    }
    if (state == kMarked) {
        return std::to_string(number) + ": \"" + std::string(kKeptInEnglish) +
               "\" ends the fragment";
    }
    return {};
}

// Where each English text was first met ("FILE:LINE"): the programs read only the first block of
// a text, so a second one would be translations nobody sees.
using FirstBlocks = std::map<std::string, std::string, std::less<>>;

// The first English text of the fragment met before ("LINE: what"), or "" when there is none.
std::string RepeatedTextFault(const std::string& part, const std::string& file,
                              FirstBlocks& first) {
    std::istringstream lines(part);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.rfind("English=", 0) != 0) {
            continue;
        }
        const auto [where, added] = first.try_emplace(line, file + ":" + std::to_string(number));
        if (!added) {
            return std::to_string(number) + ": \"" + line + "\" is already in " + where->second;
        }
    }
    return {};
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: locgen OUTPUT FRAGMENT...\n";
        return 1;
    }
    std::string text;
    FirstBlocks first;
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::cerr << "locgen: cannot read " << argv[i] << "\n";
            return 1;
        }
        std::string part((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (const std::string fault = MarkedBlockFault(part); !fault.empty()) {
            std::cerr << "locgen: " << argv[i] << ":" << fault << "\n";
            return 1;
        }
        if (const std::string fault = RepeatedTextFault(part, argv[i], first); !fault.empty()) {
            std::cerr << "locgen: " << argv[i] << ":" << fault << "\n";
            return 1;
        }
        // Every block ends with an empty line, also the last one of a fragment.
        while (!part.empty() && (part.back() == '\n' || part.back() == '\r')) {
            part.pop_back();
        }
        if (part.empty()) {
            continue;
        }
        for (char c : part) {
            if (c == '\r') {
                continue;
            }
            if (c == '\n') {
                text += '\r';
            }
            text += c;
        }
        text += "\r\n\r\n";
    }
    const std::u16string wide = u"\uFEFF" + platform::Utf8ToUtf16(text);
    std::string bytes;
    bytes.reserve(wide.size() * 2);
    for (char16_t unit : wide) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::cerr << "locgen: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
