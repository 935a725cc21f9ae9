#pragma once

// What a window needs of the running tool: the one scanner object and the user's role. The
// application installs itself here when it starts, so windows never reach into it. Kept in this
// header alone, so the application's core (no Qt) can install itself without linking windows.

#include <cassert>

#include "config/UserRole.h"
#include "scanner/Scanner.h"

class CToolContext {
public:
    virtual CScannerCorvane& Scanner() = 0;
    virtual UserRole Role() const = 0;

protected:
    CToolContext() = default;
    ~CToolContext() = default;
    CToolContext(const CToolContext&) = default;
    CToolContext& operator=(const CToolContext&) = default;
};

namespace tool_context {
inline CToolContext* installed = nullptr;
} // namespace tool_context

// One context at a time; nullptr removes it.
inline void InstallToolContext(CToolContext* context) {
    assert(context == nullptr || tool_context::installed == nullptr);
    tool_context::installed = context;
}

// The running tool's scanner object; only while a context is installed.
inline CScannerCorvane& GetScanner() {
    assert(tool_context::installed != nullptr);
    return tool_context::installed->Scanner();
}

// The user's role; RoleNone while no tool runs.
inline UserRole GetUserRole() {
    return tool_context::installed ? tool_context::installed->Role() : RoleNone;
}
