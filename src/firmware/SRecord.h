#pragma once

// Motorola S-record files: one record per line, "S1"/"S2"/"S3" data records with a 16-, 24- or
// 32-bit address, the data bytes and a checksum. The reader checks every line before anything
// is sent to a scanner, so a damaged file is refused as a whole.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "imaging/AddressData.h"

// What ParseRecordLine made of a line.
enum class RecordLine {
    Data,      // an S1, S2 or S3 record, its data still hex text
    Skipped,   // blank, or a header, count or end record (S0, S5 to S9)
    Malformed, // anything else: the file is damaged
};

// A file that cannot be loaded: it cannot be read, or one of its lines is damaged (`Line` is
// then its 1-based number, else 0).
class CSRecordError : public std::runtime_error {
public:
    CSRecordError(size_t line, const std::string& reason);
    size_t Line() const { return line_; }
    const std::string& Reason() const { return reason_; }

private:
    size_t line_;
    std::string reason_;
};

// Takes a data record apart: address, expected data checksum, hex text and hex length; the
// data stay undecoded. A data record too short for its address and checksum, with an odd
// number of digits, a byte count that disagrees with the line or a non-hex address is
// Malformed; `why` then says what is wrong. Any line not Data leaves the record empty.
RecordLine ParseRecordLine(CAddressData& record, std::string_view line, std::string* why = nullptr);

// Decodes the hex text into the data once and checks the checksum (also of a record without
// data). False when a character is not a hex digit or the checksum does not match.
bool DecodeRecordData(CAddressData& record);

// Reads every data line of the text into decoded records and returns the number of data bytes.
// A line whose address carries on where the previous record ended is appended to that record,
// so the list holds the file's contiguous runs in file order (a later record still wins where
// two overlap).
// A file is whole only with its end record (S7, S8 or S9), with nothing but blank lines after
// it; a count record (S5, S6), where present, must equal the number of data records before it.
// Throws CSRecordError at the first damaged line, or (line 0) when the end record is missing.
size_t ReadSRecordText(CAddressDataList& list, std::string_view text);
// The same for a file. Only a regular file (or a link to one) is opened; anything else, or a
// file that cannot be read, throws CSRecordError with line 0 and the reason without the path.
size_t ReadSRecordFile(CAddressDataList& list, const std::filesystem::path& path);
