// Feeds arbitrary text to the S-record reader. Whatever the input, the reader either refuses
// it with a reason (and the line, unless the file as a whole is wrong: no end record) or returns records whose bytes add up to the count it reports, and a
// record written back out as a line reads in again as the same bytes.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "firmware/SRecord.h"

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

std::string S3(const CAddressData& record) {
    std::string line = "S3";
    unsigned sum = 0;
    char hex[3];
    const auto add = [&](unsigned byte) {
        std::snprintf(hex, sizeof hex, "%02X", byte & 0xFF);
        line += hex;
        sum += byte & 0xFF;
    };
    add(static_cast<unsigned>(record.GetDataLength() + 5));
    for (int shift = 24; shift >= 0; shift -= 8) {
        add(record.GetAddress() >> shift);
    }
    for (const uint8_t b : record.Data()) {
        add(b);
    }
    std::snprintf(hex, sizeof hex, "%02X", ~sum & 0xFF);
    return line + hex;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CAddressDataList list;
    size_t total = 0;
    try {
        total = ReadSRecordText(list, text);
    } catch (const CSRecordError& e) {
        // Line 0 is a refusal of the whole file, which has no line to name.
        Check(e.Line() >= 1 || std::string_view(e.what()).find("end record") != std::string_view::npos,
              "a refusal names its line, or that the end record is missing");
        return 0;
    }
    size_t sum = 0;
    for (const auto& record : list) {
        Check(record->IsDecoded(), "every record is decoded");
        sum += record->GetDataLength();
        // Records of up to 250 bytes fit one S3 line: they must read back unchanged.
        if (record->GetDataLength() <= 250) {
            CAddressData again;
            Check(ParseRecordLine(again, S3(*record)) == RecordLine::Data, "own line parses");
            Check(DecodeRecordData(again), "own line decodes");
            Check(again.GetAddress() == record->GetAddress(), "address survives");
            Check(again.Data() == record->Data(), "bytes survive");
        }
    }
    Check(sum == total, "the reported count is the bytes returned");
    return 0;
}
