#pragma once

#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "scsi/Message.h"

// The text of failures that are the program's own fault rather than the scanner's.
inline constexpr std::string_view kSoftwareErrorText = "Software error";

// A failed scanner command. Its record holds the status: an 80-byte SRB (status at 1, host
// adapter status at 22, sense data at 64), a 4-byte code, or nothing (a message text). Thrown by
// value, caught by reference; as a message it travels with type 4.
class CCmdError : public CMessage, public std::exception {
public:
    static constexpr size_t kSrbSize = 80;
    static constexpr size_t kSenseOffset = 64;
    static constexpr size_t kSenseRoom = kSrbSize - kSenseOffset;
    static constexpr size_t kStatusOffset = 1;
    static constexpr size_t kHostStatusOffset = 22;

    CCmdError() = default;
    explicit CCmdError(uint32_t code);
    explicit CCmdError(std::string message);

    // The whole SRB of a failed ASPI command (only its first 80 bytes are kept).
    static CCmdError FromSrb(std::span<const uint8_t> srb);
    // Sense bytes of a failed command; more than fit into the record are cut.
    static CCmdError FromSense(std::span<const uint8_t> sense);

    int32_t GetType() const override { return kMessageCmdError; }

    // The status record.
    size_t GetSize() const { return record_.size(); }
    std::span<const uint8_t> Bytes() const { return record_; }
    // One byte of the record; "Software error" past its end.
    uint8_t GetByte(size_t offset) const;

    uint8_t GetSenseKey() const { return SenseByte(2) & 0x0F; }
    uint8_t GetAsc() const { return SenseByte(12); }
    uint8_t GetAscq() const { return SenseByte(13); }
    uint16_t GetAscAscq() const { return static_cast<uint16_t>(GetAsc() << 8 | GetAscq()); }
    uint32_t GetInformation() const;
    bool IsIncorrectLength() const { return GetSize() == kSrbSize && (SenseByte(2) & 0x20) != 0; }
    bool Is(uint8_t key, uint8_t asc, uint8_t ascq) const {
        return GetSenseKey() == key && GetAsc() == asc && GetAscq() == ascq;
    }
    bool Is(uint8_t key, uint16_t ascAscq) const {
        return GetSenseKey() == key && GetAscAscq() == ascAscq;
    }
    // The status byte of an SRB record, 0 for the other forms.
    uint8_t GetStatus() const { return GetSize() == kSrbSize ? record_[kStatusOffset] : 0; }
    // The 32-bit code of a code record, 0 for the other forms.
    uint32_t GetCode() const;

    // The user-visible text, translated, with the context appended.
    std::string GetText() const;
    void SetContext(std::string context) { context_ = std::move(context); }
    const std::string& GetContext() const { return context_; }
    const std::string& GetMessage() const { return message_; }

    const char* what() const noexcept override;

private:
    uint8_t SenseByte(size_t index) const {
        return GetSize() == kSrbSize ? record_[kSenseOffset + index] : 0;
    }

    std::vector<uint8_t> record_;
    std::string message_;
    std::string context_;
    mutable std::string what_;
};
