// The settings-file reader on any bytes: it never crashes, and whatever it accepts it writes
// back in a form it reads again with the value just set.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/Diagnostics.h"
#include "platform/Registry.h"

namespace {

const std::filesystem::path& Folder() {
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-registry-XXXXXX");
        if (!mkdtemp(pattern.data())) {
            std::abort();
        }
        // Reports of damaged files would otherwise pile up waiting for a log.
        platform::SetProblemSink([](std::string_view) {});
        return std::filesystem::path(pattern);
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto& folder = Folder();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        std::filesystem::remove_all(entry.path(), ec);
    }
    platform::Registry registry(folder);
    const auto hive = platform::Hive::CurrentUser;
    {
        std::ofstream out(registry.HiveFile(hive), std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const auto keys = registry.SubKeys(hive, "Software");
    for (const auto& key : keys) {
        registry.Values(hive, "Software\\" + key);
    }
    platform::RegValue value;
    registry.QueryValue(hive, "Software\\Kelvo", "Key", value);
    // A change keeps what was there and reads back.
    const auto set = platform::RegValue::String(
        std::string(reinterpret_cast<const char*>(data), std::min<size_t>(size, 64)));
    if (registry.SetValue(hive, "Software\\Fuzz", "Value", set) == platform::kErrorSuccess) {
        platform::RegValue read;
        if (registry.QueryValue(hive, "Software\\Fuzz", "Value", read) != platform::kErrorSuccess ||
            !(read == set)) {
            std::abort();
        }
    }
    return 0;
}
