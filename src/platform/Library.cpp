/*
 * Holds one handle from dlopen and answers lookups on it, each giving null or false when no handle
 * is held. Load and Attach fill the handle, Free and Detach empty it, and the destructor frees
 * whatever is still held. The module's file name comes from the dynamic linker's link map, and the
 * version strings are read through platform::FileVersionValue from that same file.
 */
#include "platform/Library.h"

#include "platform/ProgramPath.h"
#include "platform/VersionInfo.h"

#include <cstring>
#include <dlfcn.h>
#include <link.h>

namespace {

// Copies as much as fits and always ends with a zero, so a cut copy still answers true; only an
// empty buffer answers false. "abcdef" into four chars gives "abc".
bool CopyCut(const std::string& text, std::span<char> buffer) {
    if (buffer.empty()) {
        return false;
    }
    const size_t length = std::min(text.size(), buffer.size() - 1);
    std::memcpy(buffer.data(), text.data(), length);
    buffer[length] = '\0';
    return true;
}

} // namespace

CLibrary::~CLibrary() {
    CLibrary::Free();
}

bool CLibrary::Load(const std::string& fileName) {
    Free();
    // RTLD_NOW resolves every symbol at once, so a module with an unresolved one fails here rather
    // than at a later call.
    handle_ = ::dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
    return handle_ != nullptr;
}

void CLibrary::Free() {
    if (handle_) {
        ::dlclose(handle_);
        handle_ = nullptr;
    }
}

void* CLibrary::GetProcAddress(const char* name) const {
    return handle_ ? ::dlsym(handle_, name) : nullptr;
}

std::string CLibrary::ModuleFileName() const {
    if (!handle_) {
        return {};
    }
    link_map* map = nullptr;
    if (::dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0 || !map) {
        return {};
    }
    // The program itself has an empty name in the link map.
    return map->l_name && *map->l_name ? std::string(map->l_name)
                                       : platform::ProgramPath().string();
}

bool CLibrary::GetModuleFileName(std::span<char> buffer) const {
    const std::string name = ModuleFileName();
    return !name.empty() && CopyCut(name, buffer);
}

bool CLibrary::VersionValue(const char* name, std::span<char> buffer) const {
    const std::string file = ModuleFileName();
    if (file.empty()) {
        return false;
    }
    const std::string value = platform::FileVersionValue(file, name);
    return !value.empty() && CopyCut(value, buffer);
}

bool CLibrary::GetFileVersion(std::span<char> buffer) const {
    return VersionValue("FileVersion", buffer);
}

bool CLibrary::GetLegalCopyright(std::span<char> buffer) const {
    return VersionValue("LegalCopyright", buffer);
}

bool CLibrary::Attach(Handle handle) {
    if (handle_) {
        return false;
    }
    handle_ = handle;
    return true;
}

CLibrary::Handle CLibrary::Detach() {
    Handle handle = handle_;
    handle_ = nullptr;
    return handle;
}
