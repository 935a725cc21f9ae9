// Builds the LOC file the programs read (UTF-16LE with byte-order mark, CR LF line ends) from
// UTF-8 fragments kept one per subsystem, so that texts are written and merged as plain text.
// Usage: locgen OUTPUT FRAGMENT...
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "platform/Text.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: locgen OUTPUT FRAGMENT...\n";
        return 1;
    }
    std::string text;
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::cerr << "locgen: cannot read " << argv[i] << "\n";
            return 1;
        }
        std::string part((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
