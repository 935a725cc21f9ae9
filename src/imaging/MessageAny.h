#pragma once

#include <cstdint>

#include "scsi/Message.h"

// Base of the messages that carry an id (the numbering of MessageIds.h).
class CMessageAny : public CMessage {
public:
    virtual int32_t GetId() const = 0;
};
