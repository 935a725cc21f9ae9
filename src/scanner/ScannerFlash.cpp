/*
 * Moves data to and from the scanner's flash in chunks of at most 1024 bytes, each sent as an
 * addressed command whose address is the piece's start plus the bytes already handled. The write
 * and read loops post a progress line for each chunk, and the quiet write posts none.
 * WriteAdjustDataToScanner builds on these: it enters boot mode if needed, touches the unit, reads
 * the adjustment file (capped at the adjustment area's size) and splits it across the flash map's
 * blocks. For each block it overlaps, it erases, writes, waits, reads back and compares, throwing
 * CCmdError on any failure. WriteLightAdjustData logs the scanner's own light settings and sends a
 * record built from a chosen setting.
 */
#include "scanner/Scanner.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "config/LocText.h"
#include "config/TraceLog.h"
#include "platform/Clock.h"
#include "imaging/AddressData.h"

namespace {

// Bytes per flash command. A piece is sent as full steps plus a shorter tail, so 2500 bytes go as
// 1024, 1024 and 452.
constexpr uint32_t kFlashStep = 1024;
// Pause after EnterBootMode before the unit is touched again.
constexpr auto kBootModeSettle = std::chrono::milliseconds(2000);
// Pause between writing a block and reading it back for comparison.
constexpr auto kReadBackSettle = std::chrono::milliseconds(500);


// The title is translated and the rest is not. The address is printed in hex, and done is the
// count before the current chunk, so 2500 bytes show 0/2500, 1024/2500 and 2048/2500, never
// 2500/2500. snprintf cuts the suffix at 95 characters.
std::string StepText(const char* title, const char* verb, uint32_t address, size_t done,
                     size_t total) {
    char text[96];
    std::snprintf(text, sizeof text, "addres 0x%x , %s %zu/%zu[byte]", address, verb, done, total);
    return LocTranslate(title) + text;
}

} // namespace

// The erase command carries the address with a length of 0, so how much is erased is left to the
// device.
void CScanner::EraseFlashBlock(uint32_t address) { Execute(cdb::Addressed(cdb::kFlashErase, address, 0)); }

void CScanner::EraseFlashBlock(const CAddressData& piece) { EraseFlashBlock(piece.GetAddress()); }

// Shared by the loud and quiet writes. Empty data sends no command at all. Each chunk's address is
// the start plus the offset in 32 bits, and each write sends exactly its subspan.
void CScanner::WriteFlashSteps(uint32_t address, std::span<const uint8_t> data, bool withStatus) {
    size_t done = 0;
    while (done < data.size()) {
        const auto step = static_cast<uint32_t>(std::min<size_t>(data.size() - done, kFlashStep));
        const uint32_t stepAddress = address + static_cast<uint32_t>(done);
        Write(cdb::Addressed(cdb::kFlashWrite, stepAddress, step), data.subspan(done, step));
        if (withStatus) {
            // Progress names the chunk's own start address, not the piece's.
            PostStatus(StepText("Write Flash :", "write", stepAddress, done, data.size()));
        }
        done += step;
    }
}

void CScanner::WriteFlash(const CAddressData& piece) {
    WriteFlashSteps(piece.GetAddress(), piece.Data(), true);
}

void CScanner::WriteFlashQuiet(uint32_t address, const CMsgBuffer& buffer) {
    WriteFlashSteps(address, buffer.Bytes(), false);
}

// The size of the piece's existing buffer decides how many bytes are read, and an empty buffer
// reads nothing. Each chunk fills only its own slice of the buffer. Progress is always posted.
void CScanner::ReadFlash(CAddressData& piece) {
    auto& data = piece.Data();
    size_t done = 0;
    while (done < data.size()) {
        const auto step = static_cast<uint32_t>(std::min<size_t>(data.size() - done, kFlashStep));
        const uint32_t stepAddress = piece.GetAddress() + static_cast<uint32_t>(done);
        Read(cdb::Addressed(cdb::kFlashRead, stepAddress, step),
             std::span<uint8_t>(data.data() + done, step));
        PostStatus(StepText("Read Flash :", "read", stepAddress, done, data.size()));
        done += step;
    }
}

void CScanner::EraseAndWriteFlash(const CAddressData& piece) {
    EraseFlashBlock(piece);
    WriteFlash(piece);
}

// "MAIN" always gets the first fixed name. Any other part gets the second name only when
// identification_ is longer than 23 characters, and an empty string otherwise.
std::string CScanner::FirmwarePartName(const std::string& part) const {
    if (part == "MAIN") {
        return "MH4-????";
    }
    return identification_.size() > 23 ? "MG1-????" : "";
}

void CScanner::WriteAdjustDataToScanner(const std::filesystem::path& path) {
    const auto status = [this](const char* text) { PostStatus(text); };
    const auto fail = [](const char* text) { throw CCmdError(LocTranslate(text)); };

    LogWriteRaw("CScanner::WriteAdjustDataToScanner Start\r\n");
    // Boot mode is entered only when bootMode_ is false, followed by the settle pause.
    if (!bootMode_) {
        LogWriteRaw("change boot mode\r\n");
        status("Change Boot Mode...");
        EnterBootMode();
        platform::Sleep(kBootModeSettle);
        LogWriteRaw("change boot mode OK\r\n");
    }
    status("Touch Scanner...");
    TestUnitReadyQuiet();
    LogWriteRaw("touch scanner OK\r\n");

    std::ifstream file(path, std::ios::binary);
    if (!file) {
        // errno still holds the reason the open failed. The message is cut to 255 characters.
        std::string reason = std::strerror(errno);
        throw CCmdError(reason.substr(0, 255));
    }
    LogWriteRaw("AdjDataFile read OK\r\n");
    // The size is found by seeking to the end, and the rewind that follows is needed so the read
    // starts at byte 0.
    file.seekg(0, std::ios::end);
    const std::streamoff fileSize = file.tellg();
    file.seekg(0);
    // Both an empty file and a failed tellg (which gives -1) stop here.
    if (fileSize <= 0) {
        fail("no memory");
    }
    // Only what fits the adjustment area is ever read: a larger file is cut.
    const size_t size = std::min<size_t>(static_cast<size_t>(fileSize), CCorvaneFlash::kAdjustDataMaxSize);
    std::vector<uint8_t> data(size);
    LogWriteRaw("make AdjData OK\r\n");
    // Since size never exceeds the file size, this fails only on a short or broken read.
    if (!file.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(size))) {
        fail("adjust data file is not be read");
    }
    LogWriteRaw("read AdjDataFile OK\r\n");

    // FlashMap can return null, and that case throws before any flash is touched.
    CFlashMap* map = FlashMap();
    if (!map) {
        fail("no flash data");
    }
    const CAddressData image(CCorvaneFlash::kAdjustDataAddress, data);
    // The block list ends at the first index whose size is 0.
    for (int i = 0; map->BlockSize(i) != 0; ++i) {
        const CAddressData block(map->BlockAddress(i), static_cast<size_t>(map->BlockSize(i)));
        const size_t overlap = CAddressData::OverlapLength(block, image);
        if (overlap == 0) {
            continue;
        }
        // The part starts at the later of the two starts. With the image at 0x1000, a block at
        // 0x1200 and an overlap of 0x100, start is 0x1200 and offset is 0x200, so the part carries
        // image bytes 0x200 to 0x2FF.
        const uint32_t start = std::max(block.GetAddress(), image.GetAddress());
        const size_t offset = start - image.GetAddress();
        const CAddressData part(start, std::span(image.Data()).subspan(offset, overlap));
        status("Write Flash ...");
        // The erase uses the part's start address, which is the block's own address only when the
        // image begins at or before the block.
        EraseAndWriteFlash(part);
        LogWriteRaw("write flash OK\r\n");
        status("Read Flash ...");
        platform::Sleep(kReadBackSettle);
        // The read-back buffer is sized to the overlap, so ReadFlash reads exactly the bytes just
        // written.
        CAddressData readBack(start, overlap);
        ReadFlash(readBack);
        LogWriteRaw("read flash OK\r\n");
        status("Compare data...");
        // The vectors are compared byte for byte. The first mismatch throws, and blocks written
        // before it stay written.
        if (readBack.Data() != part.Data()) {
            fail("adjust data file doesn't correspond with read data");
        }
    }
    LogWriteRaw("CScanner::WriteAdjustDataToScanner End\r\n");
}

// A null settings pointer means the scanner's own setting_ is used. The log always shows setting_,
// not the chosen settings.
void CScanner::WriteLightAdjustData(const tagSETTING* settings) {
    const tagSETTING& own = setting_;
    const tagSETTING& s = settings ? *settings : setting_;

    TraceLog("SAVE ADJUSTMENT DATA ----------------->\n");
    struct Named {
        int set;
        const char* heading;
    };
    const Named sets[] = {{kLedGray, "\tGray\n"},
                          {kLedRedDropOut, "\tRedDropOut\n"},
                          {kLedGreenDropOut, "\tGreenDropOut\n"},
                          {kLedBlueDropOut, "\tBlueDropOut\n"},
                          {kLedRedEmphasis, "\tRedEmphasis\n"},
                          {kLedEmboss, "\tEmboss\n"}};
    for (const auto& n : sets) {
        LogWriteRaw(n.heading);
        for (int side : {kFront, kBack}) {
            LogWriteRaw(side == kFront ? "\t\tFront\n" : "\t\tBack\n");
            const auto& v = own.led[n.set][side];
            TraceLog("\t\t\tRed = %d\n", v[kLedRed]);
            TraceLog("\t\t\tGreen = %d\n", v[kLedGreen]);
            TraceLog("\t\t\tBlue = %d\n", v[kLedBlue]);
            // Only the low byte of YG is logged, matching what the record stores.
            TraceLog("\t\t\tYG = %d\n", v[kLedYG] & 0xFF);
        }
    }
    TraceLog("\tGain Gray  Front (%d)\n", own.gain[kGroupGray][0]);
    TraceLog("\tGain Gray  Back  (%d)\n", own.gain[kGroupGray][1]);
    TraceLog("\tGain Red   Front (%d)\n", own.gain[kGroupRed][0]);
    TraceLog("\tGain Green Front (%d)\n", own.gain[kGroupGreen][0]);
    TraceLog("\tGain Blue  Front (%d)\n", own.gain[kGroupBlue][0]);
    TraceLog("\tGain Red Emphasis Front (%d)\n", own.gain[kGroupRedEmphasis][0]);
    TraceLog("\tGain Emboss Front (%d)\n", own.gain[kGroupEmboss][0]);
    TraceLog("\tOffset Gray  Front (%d)\n", own.offset[kGroupGray][0]);
    TraceLog("\tOffset Gray  Back  (%d)\n", own.offset[kGroupGray][1]);
    TraceLog("\tOffset Red   Front (%d)\n", own.offset[kGroupRed][0]);
    TraceLog("\tOffset Green Front (%d)\n", own.offset[kGroupGreen][0]);
    TraceLog("\tOffset Blue  Front (%d)\n", own.offset[kGroupBlue][0]);
    TraceLog("\tOffset Red Emphasis Front (%d)\n", own.offset[kGroupRedEmphasis][0]);
    TraceLog("\tOffset Emboss Front (%d)\n", own.offset[kGroupEmboss][0]);
    TraceLog("SAVE ADJUSTMENT DATA <-----------------\n");

    // The record is laid out at fixed byte offsets, with LED values as big-endian 16-bit words and
    // gains and offsets as single bytes.
    CCDB_LightAdjMode record;
    const auto& gray = s.led[kLedGray];
    // Index k covers the first three LED entries, with front values at offsets 0, 2 and 4 and back
    // values at 6, 8 and 10.
    for (int k = 0; k < 3; ++k) {
        record.SetU16BE(0 + 2 * k, gray[kFront][k]);
        record.SetU16BE(6 + 2 * k, gray[kBack][k]);
    }
    record.SetByte(12, s.gain[kGroupGray][0]);
    record.SetByte(14, s.gain[kGroupGray][1]);
    record.SetByte(16, s.offset[kGroupGray][0]);
    record.SetByte(18, s.offset[kGroupGray][1]);
    // The drop-out LED values always come from the scanner's own settings.
    record.SetU16BE(20, own.led[kLedRedDropOut][kFront][kLedRed]);
    record.SetU16BE(22, own.led[kLedGreenDropOut][kFront][kLedGreen]);
    record.SetU16BE(24, own.led[kLedBlueDropOut][kFront][kLedBlue]);
    record.SetU16BE(26, own.led[kLedRedDropOut][kBack][kLedRed]);
    record.SetU16BE(28, own.led[kLedGreenDropOut][kBack][kLedGreen]);
    record.SetU16BE(30, own.led[kLedBlueDropOut][kBack][kLedBlue]);
    const int colourGroups[3] = {kGroupRed, kGroupGreen, kGroupBlue};
    // For each colour k: gains go to 32, 36 and 40, offsets to 44, 48 and 52, red-emphasis LEDs to
    // 56, 58 and 60, and emboss LEDs to 116, 118 and 120.
    for (int k = 0; k < 3; ++k) {
        record.SetByte(32 + 4 * k, s.gain[colourGroups[k]][0]);
        record.SetByte(44 + 4 * k, s.offset[colourGroups[k]][0]);
        record.SetU16BE(56 + 2 * k, s.led[kLedRedEmphasis][kFront][k]);
        record.SetU16BE(116 + 2 * k, s.led[kLedEmboss][kFront][k]);
    }
    record.SetByte(68, s.gain[kGroupRedEmphasis][0]);
    record.SetByte(72, s.offset[kGroupRedEmphasis][0]);
    record.SetByte(128, s.gain[kGroupEmboss][0]);
    record.SetByte(132, s.offset[kGroupEmboss][0]);
    // Only the low byte of each YG value fits its one-byte slot.
    record.SetByte(144, static_cast<uint8_t>(gray[kFront][kLedYG] & 0xFF));
    record.SetByte(146, static_cast<uint8_t>(gray[kBack][kLedYG] & 0xFF));
    record.SetByte(160, static_cast<uint8_t>(s.led[kLedRedEmphasis][kFront][kLedYG] & 0xFF));
    SendFF(0x1F, 0, record.Bytes());
}
