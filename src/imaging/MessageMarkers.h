#pragma once

#include "scsi/Message.h"

// The stream markers: messages whose type is their whole meaning.

// A request to begin; the scan pipeline waits for it before it starts a page.
class CMessageStart final : public CMessage {
public:
    int32_t GetType() const override { return kMessageStart; }
};

// The end of a stream. Every producer ends with one, also after an error, so that a consumer
// blocked in a waiting Get always finishes.
class CMessageEnd final : public CMessage {
public:
    int32_t GetType() const override { return kMessageEnd; }
};

// Opens one group of messages (a page, a phase of a download).
class CMessagePageStart final : public CMessage {
public:
    int32_t GetType() const override { return kMessagePageStart; }
};

// Closes one group of messages; the scan pipeline sends it after the last data of each page.
class CMessagePageEnd final : public CMessage {
public:
    int32_t GetType() const override { return kMessagePageEnd; }
};
