#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// Small readers for checking written files byte by byte.
inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline uint32_t U16At(const std::vector<uint8_t>& bytes, size_t offset) {
    return uint32_t{bytes.at(offset)} | uint32_t{bytes.at(offset + 1)} << 8;
}

inline uint32_t U32At(const std::vector<uint8_t>& bytes, size_t offset) {
    return U16At(bytes, offset) | U16At(bytes, offset + 2) << 16;
}

// Names in the folder other than the given one: leftovers of a failed write.
inline std::vector<std::filesystem::path> OtherFiles(const std::filesystem::path& folder,
                                                     const std::filesystem::path& keep) {
    std::vector<std::filesystem::path> others;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path() != keep) {
            others.push_back(entry.path());
        }
    }
    return others;
}
