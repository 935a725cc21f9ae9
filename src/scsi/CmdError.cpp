/*
 * Builds scanner command errors from an SRB, sense bytes, a 4-byte code or a text, and turns each
 * into user text. GetText picks the form by record size. An 80-byte record is read through its
 * status and sense fields, and any other size falls back to the message. The context is appended
 * in both cases.
 */
#include "scsi/CmdError.h"

#include <algorithm>
#include <cstdio>

#include "config/LocText.h"
#include "scsi/BigEndian.h"

namespace {

constexpr uint8_t kStatusCompleted = 1;
constexpr uint8_t kStatusError = 4;

// Text for a sense key and its 16-bit ASC/ASCQ, or empty when the scanner's table has none.
std::string_view SenseText(uint8_t key, uint16_t code) {
    switch (key) {
    case 3: // medium error
        switch (code) {
        case 0x8000:
        case 0x8002:
            return "Paper jammed in scanner; clear paper and continue.";
        case 0x8001:
            return "Scanner cover is open.";
        case 0x3A00:
            return "No page was found in the feeder.";
        case 0x6000:
            return "Lamp was over.";
        default:
            return {};
        }
    case 4: // hardware error
        return "Scanner hardware problem.";
    case 5: // illegal request
        switch (code) {
        case 0x2400:
            return "Invalid cdb";
        case 0x2000:
            return "Invalid operation code";
        case 0x1A00:
            return "Paramater list length error.";
        case 0x2600:
            return "Invalid field in parameter list.";
        case 0x2C00:
            return "Command sequence error.";
        case 0x2C01:
            return "Too many Windows specified.";
        case 0x3A00:
            return "No page was found in the feeder.";
        default:
            return {};
        }
    default:
        return "Unknown error.";
    }
}

} // namespace

// A code record is four bytes, most significant first, and GetCode reads it back.
CCmdError::CCmdError(uint32_t code) : record_(4) { big_endian::Store32(record_, 0, code); }

CCmdError::CCmdError(std::string message) : message_(std::move(message)) {}

CCmdError CCmdError::FromSrb(std::span<const uint8_t> srb) {
    CCmdError error;
    error.record_.resize(kSrbSize);
    // A shorter SRB leaves the rest of the record zero.
    std::copy_n(srb.begin(), std::min(srb.size(), kSrbSize), error.record_.begin());
    return error;
}

CCmdError CCmdError::FromSense(std::span<const uint8_t> sense) {
    CCmdError error;
    error.record_.resize(kSrbSize);
    // Marked as an error so GetText looks the sense up. All other SRB bytes stay zero.
    error.record_[kStatusOffset] = kStatusError;
    std::copy_n(sense.begin(), std::min(sense.size(), kSenseRoom),
                error.record_.begin() + kSenseOffset);
    return error;
}

// Sense bytes 3 to 6 as one big-endian value, or 0 for records that are not SRBs.
uint32_t CCmdError::GetInformation() const {
    return uint32_t{SenseByte(3)} << 24 | uint32_t{SenseByte(4)} << 16 |
           uint32_t{SenseByte(5)} << 8 | SenseByte(6);
}

uint32_t CCmdError::GetCode() const {
    return GetSize() == 4 ? big_endian::Load32(record_, 0) : 0;
}

uint8_t CCmdError::GetByte(size_t offset) const {
    if (offset >= record_.size()) {
        throw CCmdError(std::string(kSoftwareErrorText));
    }
    return record_[offset];
}

std::string CCmdError::GetText() const {
    std::string text;
    if (GetSize() == kSrbSize) {
        const uint8_t status = record_[kStatusOffset];
        // Only the completed and error statuses go on to the sense lookup, and any other status
        // gives the generic text.
        if (status != kStatusCompleted && status != kStatusError) {
            text = LocTranslate("Unknown error.");
        } else {
            const std::string_view known = SenseText(GetSenseKey(), GetAscAscq());
            if (!known.empty()) {
                text = LocTranslate(known);
            } else {
                // Numbers print in decimal; for example, key 3 with ASC 0x11 and ASCQ 0 reads
                // "Unknown error. 3-17-0".
                char buffer[64];
                std::snprintf(buffer, sizeof buffer, "Unknown error. %u-%u-%u",
                              unsigned{GetSenseKey()}, unsigned{GetAsc()}, unsigned{GetAscq()});
                text = buffer;
            }
        }
    } else {
        // Code records and empty records land here too, so they show the message text or the
        // generic one.
        text = LocTranslate(message_.empty() ? std::string_view("Unknown error.") : message_);
    }
    if (!context_.empty()) {
        text += " - ";
        text += context_;
    }
    return text;
}

const char* CCmdError::what() const noexcept {
    // The text is kept in what_, so the pointer stays valid until the next call or the error's
    // destruction. Because what() is noexcept, a throw from GetText yields the fixed text instead.
    try {
        what_ = GetText();
        return what_.c_str();
    } catch (...) {
        return "Unknown error.";
    }
}
