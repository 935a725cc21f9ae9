/*
 * Locates the key file beside the program and reads its first line, reading at most
 * kKeyFileReadLimit bytes.
 */
#include "app/KeyFile.h"

#include <fstream>
#include <system_error>

#include "platform/ProgramPath.h"

std::filesystem::path KeyFilePath(const std::filesystem::path& program) {
    return platform::WithExtension(program, "KEY");
}

std::optional<std::string> ReadKeyFile(const std::filesystem::path& file) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) {
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string text(kKeyFileReadLimit, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Shrinks the buffer to what was read. A 10-byte file gives 10 characters; a longer file keeps
    // 256 bytes, so a first line longer than that is cut.
    text.resize(static_cast<size_t>(in.gcount()));
    const size_t end = text.find_first_of("\r\n");
    if (end != std::string::npos) {
        text.resize(end);
    }
    return text;
}
