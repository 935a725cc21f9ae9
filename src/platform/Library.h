#pragma once

// CLibrary: one loaded module (dlopen), freed by its owner. A module that cannot be loaded
// leaves the handle empty; lookups on an empty handle find nothing.

#include <span>
#include <string>

class CLibrary {
public:
    using Handle = void*;

    CLibrary() = default;
    virtual ~CLibrary();
    CLibrary(const CLibrary&) = delete;
    CLibrary& operator=(const CLibrary&) = delete;

    // Frees what is held, then loads the file (a path, or a bare name searched the system's
    // way). False, with the handle empty, when it cannot be loaded.
    virtual bool Load(const std::string& fileName);
    virtual void Free();
    virtual void* GetProcAddress(const char* name) const;
    // These copy into the caller's buffer, cut to its size (always zero-terminated), and answer
    // false when there is no module, no such string or no room.
    virtual bool GetModuleFileName(std::span<char> buffer) const;
    virtual bool GetFileVersion(std::span<char> buffer) const;
    virtual bool GetLegalCopyright(std::span<char> buffer) const;
    // Takes over a handle from dlopen, only when none is held (false otherwise).
    virtual bool Attach(Handle handle);
    // Gives the handle up without freeing it.
    virtual Handle Detach();

    Handle GetHandle() const { return handle_; }
    bool IsLoaded() const { return handle_ != nullptr; }

    template <class Function> Function GetProc(const char* name) const {
        return reinterpret_cast<Function>(GetProcAddress(name));
    }

private:
    std::string ModuleFileName() const;
    bool VersionValue(const char* name, std::span<char> buffer) const;

    Handle handle_ = nullptr;
};
