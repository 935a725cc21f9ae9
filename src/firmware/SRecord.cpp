#include "firmware/SRecord.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// -1 for a character that is not a hex digit.
constexpr std::array<int8_t, 256> kHexValue = [] {
    std::array<int8_t, 256> table{};
    table.fill(-1);
    for (int c = 0; c < 10; ++c) {
        table['0' + c] = static_cast<int8_t>(c);
    }
    for (int c = 0; c < 6; ++c) {
        table['A' + c] = static_cast<int8_t>(10 + c);
        table['a' + c] = static_cast<int8_t>(10 + c);
    }
    return table;
}();

// The byte of two hex digits, or -1.
int HexByte(const char* digits) {
    const int high = kHexValue[static_cast<uint8_t>(digits[0])];
    const int low = kHexValue[static_cast<uint8_t>(digits[1])];
    return (high | low) < 0 ? -1 : high * 16 + low;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view Trimmed(std::string_view line) {
    while (!line.empty() && IsBlank(line.back())) {
        line.remove_suffix(1);
    }
    while (!line.empty() && IsBlank(line.front())) {
        line.remove_prefix(1);
    }
    return line;
}

std::string NotRegularText(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a folder, not a file";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO, not a regular file";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device, not a regular file";
    }
    return "not a regular file";
}

} // namespace

CSRecordError::CSRecordError(size_t line, const std::string& reason)
    : std::runtime_error(line ? "line " + std::to_string(line) + ": " + reason : reason),
      line_(line), reason_(reason) {}

namespace {

// The fields of a data record line, its data still hex text inside the line.
struct LineFields {
    uint32_t address = 0;
    uint8_t expected = 0; // the complement of the data bytes' sum when they are right
    std::string_view hex;
};

RecordLine SplitLine(std::string_view line, LineFields& fields, std::string* why) {
    const auto malformed = [why](const char* reason) {
        if (why) {
            *why = reason;
        }
        return RecordLine::Malformed;
    };
    line = Trimmed(line);
    if (line.empty()) {
        return RecordLine::Skipped;
    }
    if (line.size() < 2 || (line[0] != 'S' && line[0] != 's')) {
        return malformed("not an S-record");
    }
    size_t addressDigits = 0;
    switch (line[1]) {
    case '1':
        addressDigits = 4;
        break;
    case '2':
        addressDigits = 6;
        break;
    case '3':
        addressDigits = 8;
        break;
    case '0':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
        return RecordLine::Skipped;
    default:
        return malformed("unknown record type");
    }
    // Type, byte count, address and checksum at least; the data are what lies between.
    if (line.size() < 4 + addressDigits + 2) {
        return malformed("record too short for its address and checksum");
    }
    if (line.size() % 2 != 0) {
        return malformed("odd number of hex digits");
    }
    const int count = HexByte(&line[2]);
    if (count < 0) {
        return malformed("byte count is not hex");
    }
    uint32_t address = 0;
    unsigned sum = static_cast<unsigned>(count);
    for (size_t i = 0; i < addressDigits; i += 2) {
        const int byte = HexByte(&line[4 + i]);
        if (byte < 0) {
            return malformed("address is not hex");
        }
        address = address << 8 | static_cast<uint32_t>(byte);
        sum += static_cast<unsigned>(byte);
    }
    const int checksum = HexByte(&line[line.size() - 2]);
    if (checksum < 0) {
        return malformed("checksum is not hex");
    }
    const size_t dataDigits = line.size() - 4 - addressDigits - 2;
    // The count covers address, data and checksum: a line that disagrees lost or gained digits.
    if (static_cast<size_t>(count) != addressDigits / 2 + dataDigits / 2 + 1) {
        return malformed("byte count does not match the line");
    }
    fields.address = address;
    fields.expected = static_cast<uint8_t>(sum + static_cast<unsigned>(checksum));
    fields.hex = line.substr(4 + addressDigits, dataDigits);
    return RecordLine::Data;
}

enum class ControlLine { None, Count, End, Malformed };

// S5/S6 (count of the data records before it) and S7/S8/S9 (end, with the start address): the
// line must be whole and its checksum right, since it decides whether the file is complete.
ControlLine SplitControlLine(std::string_view line, uint32_t& value, std::string* why) {
    line = Trimmed(line);
    if (line.size() < 2 || (line[0] != 'S' && line[0] != 's')) {
        return ControlLine::None;
    }
    size_t valueDigits = 0;
    ControlLine kind = ControlLine::None;
    switch (line[1]) {
    case '5':
        valueDigits = 4;
        kind = ControlLine::Count;
        break;
    case '6':
        valueDigits = 6;
        kind = ControlLine::Count;
        break;
    case '7':
        valueDigits = 8;
        kind = ControlLine::End;
        break;
    case '8':
        valueDigits = 6;
        kind = ControlLine::End;
        break;
    case '9':
        valueDigits = 4;
        kind = ControlLine::End;
        break;
    default:
        return ControlLine::None;
    }
    const auto malformed = [why](const char* reason) {
        if (why) {
            *why = reason;
        }
        return ControlLine::Malformed;
    };
    if (line.size() != 4 + valueDigits + 2) {
        return malformed(kind == ControlLine::End ? "end record of the wrong length"
                                                  : "count record of the wrong length");
    }
    unsigned sum = 0;
    value = 0;
    for (size_t i = 2; i < line.size(); i += 2) {
        const int byte = HexByte(&line[i]);
        if (byte < 0) {
            return malformed("record is not hex");
        }
        sum += static_cast<unsigned>(byte);
        if (i >= 4 && i < 4 + valueDigits) {
            value = value << 8 | static_cast<uint32_t>(byte);
        }
    }
    if (HexByte(&line[2]) != static_cast<int>(valueDigits / 2 + 1)) {
        return malformed("byte count does not match the line");
    }
    if ((sum & 0xFF) != 0xFF) {
        return malformed(kind == ControlLine::End ? "end record fails its checksum"
                                                  : "count record fails its checksum");
    }
    return kind;
}

// Appends the bytes of an even number of hex digits to `out`; false when one is not a digit or
// the bytes' sum does not match the expected checksum (out is then unchanged).
bool AppendDecoded(std::string_view hex, uint8_t expected, std::vector<uint8_t>& out) {
    const size_t before = out.size();
    out.resize(before + hex.size() / 2);
    uint8_t* to = out.data() + before;
    unsigned sum = 0;
    int bad = 0;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int byte = HexByte(&hex[i]);
        bad |= byte;
        *to++ = static_cast<uint8_t>(byte);
        sum += static_cast<unsigned>(byte);
    }
    if (bad < 0 || static_cast<uint8_t>(~sum) != expected) {
        out.resize(before);
        return false;
    }
    return true;
}

} // namespace

RecordLine ParseRecordLine(CAddressData& record, std::string_view line, std::string* why) {
    LineFields fields;
    const RecordLine kind = SplitLine(line, fields, why);
    record = CAddressData();
    if (kind == RecordLine::Data) {
        record.SetAddress(fields.address);
        record.SetChecksum(fields.expected);
        record.SetHexText(std::string(fields.hex));
    }
    return kind;
}

bool DecodeRecordData(CAddressData& record) {
    if (record.IsDecoded()) {
        return true;
    }
    // A record without data still carries a checksum, and it is checked too.
    record.SetDecoded(true);
    const std::string& hex = record.GetHexText();
    if (hex.size() % 2 != 0 || !AppendDecoded(hex, record.GetChecksum(), record.Data())) {
        record.Data().clear();
        return false;
    }
    // The text has served its purpose; the decoded flag and hex length stay.
    record.SetHexText(std::string());
    return true;
}

size_t ReadSRecordText(CAddressDataList& list, std::string_view text) {
    size_t total = 0;
    size_t lineNumber = 0;
    size_t dataRecords = 0;
    bool ended = false;
    std::string why;
    LineFields fields;
    while (!text.empty()) {
        ++lineNumber;
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (ended) {
            // Whatever follows the end record was never meant to be loaded, or the file is two
            // files run together: either way it is not what the maker built.
            if (!Trimmed(line).empty()) {
                throw CSRecordError(lineNumber, "text after the end record");
            }
            continue;
        }
        uint32_t value = 0;
        switch (SplitControlLine(line, value, &why)) {
        case ControlLine::None:
            break;
        case ControlLine::Malformed:
            throw CSRecordError(lineNumber, why);
        case ControlLine::Count:
            if (value != dataRecords) {
                throw CSRecordError(lineNumber, "count record says " + std::to_string(value) +
                                                    " data records, the file has " +
                                                    std::to_string(dataRecords) + " before it");
            }
            continue;
        case ControlLine::End:
            ended = true;
            continue;
        }
        switch (SplitLine(line, fields, &why)) {
        case RecordLine::Skipped:
            continue;
        case RecordLine::Malformed:
            throw CSRecordError(lineNumber, why);
        case RecordLine::Data:
            break;
        }
        // A record that carries on where the last one ended joins it: a file is mostly one
        // run of addresses, and a few long pieces are far cheaper to keep than a million
        // short ones. Order is kept, so a later record still wins where two overlap.
        CAddressData* piece = list.empty() ? nullptr : list.back().get();
        if (!piece || piece->GetEndAddress() != fields.address) {
            list.push_back(std::make_unique<CAddressData>());
            piece = list.back().get();
            piece->SetAddress(fields.address);
            piece->SetDecoded(true);
        }
        if (!AppendDecoded(fields.hex, fields.expected, piece->Data())) {
            throw CSRecordError(lineNumber, "data are not hex or fail the checksum");
        }
        total += fields.hex.size() / 2;
        ++dataRecords;
    }
    // A file cut at a line boundary reads like a whole one up to its last line; only the end
    // record says the maker's file is all there.
    if (!ended) {
        throw CSRecordError(0, "no end record: the file may be cut short");
    }
    // A record without data at a fresh address leaves an empty piece behind.
    std::erase_if(list, [](const auto& piece) { return piece->GetDataLength() == 0; });
    return total;
}

size_t ReadSRecordFile(CAddressDataList& list, const std::filesystem::path& path) {
    const auto fail = [](const std::string& reason) { throw CSRecordError(0, reason); };
    // Looked at before it is opened: opening a FIFO without a writer would wait for good.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        fail(std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        fail(NotRegularText(info.st_mode));
    }
    // Non-blocking in case it was swapped for a FIFO since; the type is checked again below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        fail(std::strerror(errno));
    }
    std::string text;
    std::string problem;
    if (::fstat(fd, &info) != 0) {
        problem = std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        problem = NotRegularText(info.st_mode);
    } else {
        text.resize(static_cast<size_t>(info.st_size));
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                problem = n < 0 ? std::strerror(errno) : "the file got shorter while it was read";
                break;
            }
            done += static_cast<size_t>(n);
        }
    }
    ::close(fd);
    if (!problem.empty()) {
        fail(problem);
    }
    return ReadSRecordText(list, text);
}
