#include "shared/SharedLibrary.h"

#include "platform/Folders.h"
#include "platform/Registry.h"

namespace {

constexpr long kKeyWasCreated = 3;
constexpr long kNotAString = -1;

bool TryLoad(std::unique_ptr<CLibrary>& library, const std::string& path) {
    if (!library->IsLoaded()) {
        library->Load(path);
    }
    return library->IsLoaded();
}

std::optional<std::string> MachineString(std::string_view key, std::string_view name) {
    std::string value;
    if (ReadMachineString(key, name, value) != 0) {
        return std::nullopt;
    }
    return value;
}

} // namespace

long ReadMachineString(std::string_view keyPath, std::optional<std::string_view> valueName,
                       std::string& value) {
    platform::Registry registry;
    bool created = false;
    if (const long error = registry.CreateKey(platform::Hive::LocalMachine, keyPath, &created);
        error != platform::kErrorSuccess) {
        return error;
    }
    if (created) {
        return kKeyWasCreated;
    }
    platform::RegValue stored;
    if (const long error = registry.QueryValue(platform::Hive::LocalMachine, keyPath,
                                               valueName.value_or(std::string_view()), stored);
        error != platform::kErrorSuccess) {
        return error;
    }
    if (stored.type != platform::kRegSz) {
        return kNotAString;
    }
    if (stored.data.size() + 1 > kMachineStringBuffer) {
        return platform::kErrorMoreData;
    }
    value = stored.Text();
    return 0;
}

// Each step runs only while nothing is loaded yet; a failed load just moves on.
std::unique_ptr<CLibrary> LoadSharedLibrary(const std::string& fileName) {
    auto library = std::make_unique<CLibrary>();
    auto done = [&]() { return library->IsLoaded() ? std::move(library) : nullptr; };

    // 1. A path is loaded as given, and nothing else is tried.
    if (fileName.find('/') != std::string::npos) {
        library->Load(fileName);
        return done();
    }
    // 2.-3. The library's own entry in "Shared Files".
    if (auto path = MachineString(kSharedFilesKey, fileName); path && TryLoad(library, *path)) {
        return done();
    }
    // 4. The shared folder, the key's default value.
    if (auto folder = MachineString(kSharedFilesKey, {});
        folder && TryLoad(library, *folder + "/" + fileName)) {
        return done();
    }
    // 5.-6. Below the program files folder, from the shell, then from the registry.
    const std::string sharedFiles = "/Kelvo Electronics/Shared Files/" + fileName;
    if (auto folder = platform::SpecialFolder(platform::kCsidlProgramFiles);
        folder && TryLoad(library, folder->string() + sharedFiles)) {
        return done();
    }
    if (auto folder = MachineString(kCurrentVersionKey, "ProgramFilesDir");
        folder && TryLoad(library, *folder + sharedFiles)) {
        return done();
    }
    // 7.-8. Directly below "Kelvo Electronics" in the common files folder.
    const std::string commonFiles = "/Kelvo Electronics/" + fileName;
    if (auto folder = platform::SpecialFolder(platform::kCsidlProgramFilesCommon);
        folder && TryLoad(library, folder->string() + commonFiles)) {
        return done();
    }
    if (auto folder = MachineString(kCurrentVersionKey, "CommonFilesDir");
        folder && TryLoad(library, *folder + commonFiles)) {
        return done();
    }
    // 9. The bare name, searched the system's way.
    library->Load(fileName);
    return done();
}
