#pragma once

#include <cstdint>

#include "imaging/MessageAny.h"

struct tagMESSAGELONG {
    int32_t id = 0;
    int32_t value = 0;
};

// One numbered 32-bit value: a scan setting, a progress step or a progress range.
class CMessageLong : public CMessageAny, public tagMESSAGELONG {
public:
    CMessageLong(int32_t messageId, int32_t messageValue)
        : tagMESSAGELONG{messageId, messageValue} {}

    int32_t GetType() const override { return kMessageLong; }
    int32_t GetId() const override { return id; }
    int32_t GetValue() const { return value; }
};
