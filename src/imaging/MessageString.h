#pragma once

#include <cstdint>
#include <string>

#include "imaging/MessageAny.h"

struct tagMESSAGESTRING {
    int32_t id = 0;
};

// One numbered text, such as a status line. Keeps its own copy of the text.
class CMessageString : public CMessageAny, public std::string, public tagMESSAGESTRING {
public:
    CMessageString(int32_t messageId, std::string text)
        : std::string(std::move(text)), tagMESSAGESTRING{messageId} {}

    int32_t GetType() const override { return kMessageString; }
    int32_t GetId() const override { return id; }
    const std::string& GetText() const { return *this; }
};
