/*
 * Implements the individual scanner commands of CScanner: identification and state queries, scan
 * set-up and image block transfer, analog and registration values, motors and lamps, device
 * control, the error log, the service and user data records and raw vendor and memory access. Each
 * method builds a command block, with VendorCdb, RegistrationCdb, CCDB_Read or the cdb helpers,
 * sizes or fills a CMsgBuffer and passes both to Execute, ReadInto, WriteFrom or Write. When no
 * settings pointer is given, the commands read or write the member record setting_. ReadImageBlock
 * sets endOfData_, and that flag is what ends the ReadImage loop. The "Quiet" variants, and
 * several set-up steps, swallow CCmdError.
 */
#include "scanner/Scanner.h"

#include <cstdio>

#include "config/TraceLog.h"
#include "imaging/MessageQueue.h"

namespace {

// Transfer type codes for CCDB_Read: the event block, the page-end status, the ejection flag and
// the service record. For the service record, qualifier 0 selects the service data and qualifier 1
// the user data.
constexpr uint8_t kReadEventBlock = 0x84;
constexpr uint8_t kReadPageEnd = 0x80;
constexpr uint8_t kReadEjection = 0xA1;
constexpr uint8_t kServiceRecord = 0x8C;
// The most event blocks DrainEvents reads before it stops, even with events still pending.
constexpr int kDrainAttempts = 100;
// Bytes per error-log record. Together with the 16-bit allocation limit below, this lets
// ReadErrorLog ask for at most 5461 records (0xFFFF / 12).
constexpr size_t kErrorLogRecord = 12;
constexpr uint32_t kMaxAllocation16 = 0xFFFF;

// Vendor command block: function code at byte 2, a 24-bit big-endian parameter at bytes 3–5 and
// the transfer length at bytes 6–8. For example, length 24 is stored as 00 00 18.
CCDB VendorCdb(uint8_t function, uint32_t parameter, uint32_t length) {
    CCDB c(cdb::kVendorFunction);
    c.SetByte(2, function);
    c.SetU24BE(3, parameter);
    c.SetU24BE(6, length);
    return c;
}

// Signed 32-bit division truncating toward zero; 0 for a zero resolution.
int32_t To1200(int32_t value, uint16_t resolution) {
    if (resolution == 0) {
        return 0;
    }
    // Widened to 64 bits so that value × 1200 cannot overflow. For example, 2550 pixels at 300 dpi
    // become 10200 units of 1/1200 inch.
    return static_cast<int32_t>(int64_t{value} * 1200 / resolution);
}

// Maps a scan mode to one side's byte in the Scan list. Modes 253, 254, 510 and 511 give 0xFE, 255
// gives 0xFF, and 0 gives the side index. Any other mode keeps its low byte, so 300 gives 0x2C.
uint8_t ScanByte(int32_t mode, uint8_t side) {
    switch (mode) {
    case 253:
    case 254:
    case 510:
    case 511:
        return 0xFE;
    case 255:
        return 0xFF;
    case 0:
        return side;
    default:
        return static_cast<uint8_t>(mode & 0xFF);
    }
}

} // namespace

// ---- identification and state ----

void CScanner::TestUnitReady() {
    Execute(CCDB(cdb::kTestUnitReady));
}

// Any CCmdError is swallowed, so the caller cannot tell whether the unit was ready.
void CScanner::TestUnitReadyQuiet() {
    try {
        TestUnitReady();
    } catch (const CCmdError&) {
    }
}

void CScanner::Inquiry(CMsgBuffer& buffer) {
    CCDB c(cdb::kInquiry);
    // The allocation length is the buffer's current size cut to one byte, so the caller sizes the
    // buffer first, at no more than 255 bytes.
    c.SetByte(4, static_cast<uint8_t>(buffer.GetSize()));
    ReadInto(c, buffer);
}

void CScanner::ReadVendorPage(CMsgBuffer& buffer, uint8_t allocationLength) {
    CCDB c(cdb::kInquiryVendorPage);
    c.SetByte(4, allocationLength);
    // The buffer is resized to the allocation length before the read; the default is 0x1E (30)
    // bytes.
    buffer.SetSize(allocationLength);
    ReadInto(c, buffer);
}

void CScanner::SetMeasurementUnit() {
    // Mode Select with a 12-byte page carrying 1200 at bytes 8–9, the same base that To1200
    // converts window geometry to. A refusal is ignored.
    CMsgBuffer page(12);
    page.SetByte(4, 3);
    page.SetByte(5, 6);
    page.SetU16BE(8, 1200);
    try {
        WriteFrom(CCDB(cdb::kModeSelect), page);
    } catch (const CCmdError&) {
    }
}

void CScanner::ReceiveDiagnostic(CMsgBuffer& buffer) {
    // The diagnostic result is always 8 bytes; the buffer is resized to match.
    buffer.SetSize(8);
    ReadInto(CCDB(cdb::kReceiveDiagnosticResults), buffer);
}

bool CScanner::ReadDeviceEntry(int index, std::string& name, std::string& version) {
    CMsgBuffer data(24);
    // Vendor function 0xCF with the entry index written over bytes 4–5. The reply is 24 bytes: a
    // 16-byte name field, then an 8-byte version field. A failing command returns false and leaves
    // both strings unchanged.
    CCDB c = VendorCdb(0xCF, 0, 24);
    c.SetU16BE(4, static_cast<uint16_t>(index));
    try {
        ReadInto(c, data);
    } catch (const CCmdError&) {
        return false;
    }
    // Fixed fields: the texts end at a zero byte or at the end of their field.
    const auto text = [&data](size_t offset, size_t width) {
        std::string t;
        for (size_t i = offset; i < offset + width && data.GetByte(i) != 0; ++i) {
            t += static_cast<char>(data.GetByte(i));
        }
        return t;
    };
    name = text(0, 16);
    version = text(16, 8);
    return true;
}

uint32_t CScanner::ReadSensorStatus(CMsgBuffer& buffer) {
    buffer.SetSize(4);
    // Returns the four status bytes as one big-endian value; the buffer keeps the raw bytes too.
    ReadInto(VendorCdb(0x52, 0, 4), buffer);
    return buffer.GetU32BE(0);
}

void CScanner::ReadEventBlock(CMsgBuffer& buffer) {
    buffer.SetSize(8);
    ReadInto(CCDB_Read(kReadEventBlock, 0, 8), buffer);
}

void CScanner::ReadPageEndStatus() {
    // The 16-byte page-end status is read and discarded, and failures are ignored too.
    CMsgBuffer status(16);
    try {
        ReadInto(CCDB_Read(kReadPageEnd, 0, 16), status);
    } catch (const CCmdError&) {
    }
}

bool CScanner::IsSheetEjected() {
    CMsgBuffer status(1);
    ReadInto(CCDB_Read(kReadEjection, 0, 1), status);
    // True when bit 0 of the single status byte is set. A failing command throws rather than
    // returning false.
    return (status.GetByte(0) & 1) != 0;
}

void CScanner::ReadAdChannels(CMsgBuffer& buffer) {
    buffer.SetSize(16);
    ReadInto(VendorCdb(0x55, 0, 16), buffer);
}

void CScanner::DrainEvents() {
    // Reads event blocks until one sums to zero, at most 100 reads. A failing read ends the loop
    // silently, as does running out of attempts.
    CMsgBuffer block(8);
    try {
        for (int i = 0; i < kDrainAttempts; ++i) {
            ReadEventBlock(block);
            if (block.Sum() == 0) {
                return;
            }
        }
    } catch (const CCmdError&) {
    }
}

// ---- scan set-up and image transfer ----

void CScanner::SetWindow(uint8_t windowId, const tagSETTING* settings) {
    // The geometry comes from the passed record or from setting_, but the base resolutions are
    // always checked in setting_.
    const tagSETTING& s = settings ? *settings : setting_;
    // Without geometry (boot mode, a bad vendor page) no window can be computed.
    if (s.xResolution == 0 || s.yResolution == 0 || setting_.baseXResolution == 0 ||
        setting_.baseYResolution == 0) {
        TraceLog("SetWindow: no geometry\n");
        throw CCmdError(std::string(kSoftwareErrorText));
    }
    CCDB_SetWindowData data;
    data.SetWindowId(windowId);
    data.SetXResolution(s.xResolution);
    data.SetYResolution(s.yResolution);
    data.SetBitsPerPixel(static_cast<uint8_t>(s.bitsPerSample));
    // One plane gives image composition 2; any other plane count gives 5.
    data.SetImageComposition(s.planes == 1 ? 2 : 5);
    data.SetWindowOption(setting_.windowOption != 0);
    data.SetUnitCode(s.unitCode);
    // Geometry is sent in 1/1200 inch. For example, a width of 2480 pixels at 300 dpi is sent as
    // 9920.
    data.SetWidth(static_cast<uint32_t>(To1200(s.width, s.xResolution)));
    data.SetLength(static_cast<uint32_t>(To1200(s.length, s.yResolution)));
    data.SetUpperLeftX(static_cast<uint32_t>(To1200(s.xOffset, s.xResolution)));
    data.SetUpperLeftY(static_cast<uint32_t>(To1200(s.yOffset, s.yResolution)));
    WriteFrom(CCDB_SetWindow(), data);
}

void CScanner::DefineScanMode() {
    CCDB_DefineScanModeData page;
    // Byte 6 is 2 for two-sided scanning and 0 otherwise.
    page.SetByte(6, setting_.twoSided ? 2 : 0);
    uint8_t b10 = page.GetByte(10);
    // Bit 0x20 of byte 10 is only ever added here, never cleared. Bit 0x10 is set for the flatbed
    // unit and cleared for any other unit.
    b10 = setting_.autoLength ? (b10 | 0x20) : b10;
    b10 = setting_.unitCode == kUnitFlatbed ? (b10 | 0x10) : (b10 & ~0x10);
    page.SetByte(10, b10);
    WriteFrom(CCDB(cdb::kDefineScanMode), page);
}

void CScanner::DefineFilterMode() {
    CCDB_DefineFilterScanModeData page;
    page.SetByte(7, setting_.filterOption);
    // dropOut[0..3] go to bytes 11–14. Bytes 17 and 18 take 64 when dropOut[4] or dropOut[5] is
    // set; otherwise they repeat dropOut[2] or dropOut[3].
    for (int i = 0; i < 4; ++i) {
        page.SetByte(11 + i, setting_.dropOut[i]);
    }
    page.SetByte(17, setting_.dropOut[4] ? 64 : setting_.dropOut[2]);
    page.SetByte(18, setting_.dropOut[5] ? 64 : setting_.dropOut[3]);
    WriteFrom(CCDB(cdb::kDefineScanMode), page);
}

void CScanner::DefineAddMode(bool keep) {
    CCDB_DefineAddScanModeData page;
    // With keep set, the page goes out as constructed; otherwise byte 6 carries the
    // additional-mode flag.
    if (!keep) {
        page.SetByte(6, setting_.additionalMode ? 1 : 0);
    }
    WriteFrom(CCDB(cdb::kDefineScanMode), page);
}

void CScanner::ResetScanMode() {
    try {
        // The current 20-byte scan mode page is read and written back with one change. A failure
        // of either step is ignored.
        CMsgBuffer page(20);
        ReadInto(CCDB(cdb::kGetScanMode), page);
        // Byte 10 of the page sent back takes byte 6 of the page read, bit 0x40 cleared.
        page.SetByte(10, page.GetByte(6) & ~0x40);
        WriteFrom(CCDB(cdb::kDefineScanMode), page);
    } catch (const CCmdError&) {
    }
}

void CScanner::Scan(bool twoSided, int32_t mode) {
    // One byte per side, with the list length in CDB byte 4. For example, mode 0 two-sided sends
    // 00 01, and mode 254 two-sided sends FE FE.
    const uint8_t sides = twoSided ? 2 : 1;
    CMsgBuffer list(sides);
    for (uint8_t i = 0; i < sides; ++i) {
        list.SetByte(i, ScanByte(mode, i));
    }
    CCDB c(cdb::kScan);
    c.SetByte(4, sides);
    WriteFrom(c, list);
}

void CScanner::ScanWithSettings() {
    Scan(setting_.twoSided != 0, setting_.scanMode);
}

void CScanner::ReadImageBlock(CMsgBuffer& buffer) {
    // Cleared first so that a flag left over from the previous page never ends this one.
    endOfData_ = false;
    try {
        ReadInto(CCDB_Read(0, 0, static_cast<uint32_t>(buffer.GetSize())), buffer);
    } catch (CCmdError& error) {
        // Only the scanner's plain end of data ends a page: a jam or an open cover that also
        // reports an incorrect length is a failure.
        if (!error.IsIncorrectLength() || error.GetSenseKey() != 0) {
            throw;
        }
        // The residue is clamped to the buffer size. For example, a 1048576-byte request with
        // residue 1048000 leaves 576 bytes.
        const uint32_t residue =
            static_cast<uint32_t>(std::min<uint64_t>(error.GetInformation(), buffer.GetSize()));
        buffer.SetSize(buffer.GetSize() - residue);
        endOfData_ = true;
    }
}

void CScanner::ReadImage(CMessageQueue& queue) {
    // A page can hold no more than the scan area's lines; a scanner that keeps sending past
    // that (or settings without geometry) would otherwise be read for ever.
    const uint64_t lineBytes = static_cast<uint64_t>(std::max(setting_.bytesPerLine, 1));
    const uint64_t lines = static_cast<uint64_t>(std::max({MaxLength(), setting_.length, 1}));
    // The limit is the larger of the page's bytes and one block, plus one more block. For example,
    // 4000 bytes per line × 10000 lines gives a limit of 41,048,576.
    const uint64_t limit = std::max<uint64_t>(lineBytes * lines, kImageBlockSize) + kImageBlockSize;
    uint64_t total = 0;
    endOfData_ = false;
    while (!endOfData_) {
        // Each block moves into the queue as soon as it is read, so the last block may be short or
        // even empty.
        auto block = std::make_unique<CMsgBuffer>(kImageBlockSize, CMsgBuffer::Unfilled{});
        ReadImageBlock(*block);
        total += block->GetSize();
        queue.Post(std::move(block));
        // The limit only applies while the page has not ended, so a page that ends right at the
        // limit still succeeds. Blocks already posted stay in the queue when this throws.
        if (!endOfData_ && total >= limit) {
            TraceLog("ReadImage: %llu bytes without end of page\n",
                     static_cast<unsigned long long>(total));
            throw CCmdError(std::string("The scanner sent more image data than a page can hold."));
        }
    }
}

void CScanner::ObjectPosition(uint8_t code) {
    CCDB c(cdb::kObjectPosition);
    // Only the low three bits of the code are sent; for example, 9 is sent as 1.
    c.SetByte(1, code & 7);
    Execute(c);
}

bool CScanner::ObjectPositionQuiet(uint8_t code) {
    try {
        ObjectPosition(code);
        return true;
    } catch (const CCmdError&) {
        // Any CCmdError becomes false.
        return false;
    }
}

// ---- live analog values and adjustment values ----

void CScanner::WriteAnalogValues(const tagSETTING* settings) {
    const tagSETTING& s = settings ? *settings : setting_;
    CCDB_AdjustData data;
    // For each of the three colour channels k: front gain and offset come from live slots 3–5 into
    // bytes 0–2 and 4–6, and the front LED value goes as 16 bits into bytes 8–13. The back side
    // uses slots 6–8 and bytes 20–34. ReadAnalogValues reads the same layout back.
    for (int k = 0; k < 3; ++k) {
        data.SetByte(0 + k, s.gain[kGroupLive][3 + k]);
        data.SetByte(4 + k, s.offset[kGroupLive][3 + k]);
        data.SetU16BE(8 + 2 * k, s.led[kLedLive][kFront][k]);
        data.SetByte(20 + k, s.gain[kGroupLive][6 + k]);
        data.SetByte(24 + k, s.offset[kGroupLive][6 + k]);
        data.SetU16BE(28 + 2 * k, s.led[kLedLive][kBack][k]);
    }
    WriteFrom(CCDB(cdb::kAnalogWrite), data);
}

void CScanner::ReadAnalogValues(tagSETTING* settings) {
    tagSETTING& s = settings ? *settings : setting_;
    CCDB_AdjustData data;
    ReadInto(CCDB(cdb::kAnalogRead), data);
    for (int k = 0; k < 3; ++k) {
        s.gain[kGroupLive][3 + k] = data.GetByte(0 + k);
        s.offset[kGroupLive][3 + k] = data.GetByte(4 + k);
        s.led[kLedLive][kFront][k] = data.GetU16BE(8 + 2 * k);
        s.gain[kGroupLive][6 + k] = data.GetByte(20 + k);
        s.offset[kGroupLive][6 + k] = data.GetByte(24 + k);
        s.led[kLedLive][kBack][k] = data.GetU16BE(28 + 2 * k);
    }
}

void CScanner::ReadAnalogWaveform(CMsgBuffer& buffer) {
    // A 128-byte waveform read through vendor function 0x29.
    buffer.SetSize(128);
    ReadInto(VendorCdb(0x29, 0, 128), buffer);
}

uint16_t CScanner::ReadFactoryScale() {
    CMsgBuffer data(2);
    // The factory scale is read with vendor function 0x43 and written with 0x44, both as a
    // big-endian 16-bit value.
    ReadInto(VendorCdb(0x43, 0, 2), data);
    return data.GetU16BE(0);
}

void CScanner::WriteFactoryScale(uint16_t value) {
    CMsgBuffer data(2);
    data.SetU16BE(0, value);
    SendFF(0x44, 0, data.Bytes());
}

namespace {
// Block selectors for registration reads (0x47) and writes (0x48): a 6-byte feeder record and a
// 36-byte three-position record.
constexpr uint16_t kFeederBlock = 0x0000;
constexpr uint16_t kThreePositionBlock = 0x0200;

// Starts from a vendor block with zero parameter and length. The block id is then written over
// bytes 4–5 and a 16-bit length over bytes 7–8.
CCDB RegistrationCdb(uint8_t function, uint16_t block, uint16_t length) {
    CCDB c = VendorCdb(function, 0, 0);
    c.SetU16BE(4, block);
    c.SetU16BE(7, length);
    return c;
}

int16_t S16(const CMsgBuffer& b, size_t offset) {
    // Reinterprets the big-endian value as signed, so 0xFFFE reads as -2.
    return static_cast<int16_t>(b.GetU16BE(offset));
}
} // namespace

CScanner::FeederRegistration CScanner::ReadRegistration() {
    CMsgBuffer data(6);
    ReadInto(RegistrationCdb(0x47, kFeederBlock, 6), data);
    return {S16(data, 0), S16(data, 2), S16(data, 4)};
}

void CScanner::WriteRegistration(const FeederRegistration& v) {
    CMsgBuffer data(6);
    data.SetU16BE(0, static_cast<uint16_t>(v.first));
    data.SetU16BE(2, static_cast<uint16_t>(v.second));
    data.SetU16BE(4, static_cast<uint16_t>(v.offset));
    TraceLog("Set Resist Data = %d - %d\n", v.second, v.first);
    TraceLog("Set lFBOffset Data = %d\n", v.offset);
    WriteFrom(RegistrationCdb(0x48, kFeederBlock, 6), data);
}

CScanner::ThreePositionRegistration CScanner::ReadThreePositionRegistration() {
    CMsgBuffer data(36);
    ReadInto(RegistrationCdb(0x47, kThreePositionBlock, 36), data);
    ThreePositionRegistration v;
    // The record stores the centre pair first, then left, then right. The offset sits at bytes
    // 32–33, and bytes 12–31 are not decoded.
    v.centreFirst = S16(data, 0);
    v.centreSecond = S16(data, 2);
    v.leftFirst = S16(data, 4);
    v.leftSecond = S16(data, 6);
    v.rightFirst = S16(data, 8);
    v.rightSecond = S16(data, 10);
    v.offset = S16(data, 32);
    return v;
}

void CScanner::WriteRegistration(const ThreePositionRegistration& v) {
    CMsgBuffer data(36);
    data.SetU16BE(0, static_cast<uint16_t>(v.centreFirst));
    data.SetU16BE(2, static_cast<uint16_t>(v.centreSecond));
    data.SetU16BE(4, static_cast<uint16_t>(v.leftFirst));
    data.SetU16BE(6, static_cast<uint16_t>(v.leftSecond));
    data.SetU16BE(8, static_cast<uint16_t>(v.rightFirst));
    data.SetU16BE(10, static_cast<uint16_t>(v.rightSecond));
    data.SetU16BE(32, static_cast<uint16_t>(v.offset));
    TraceLog("Set Left Resist Data = %d - %d\n", v.leftSecond, v.leftFirst);
    TraceLog("Set Center Resist Data = %d - %d\n", v.centreSecond, v.centreFirst);
    TraceLog("Set Right Resist Data = %d - %d\n", v.rightSecond, v.rightFirst);
    TraceLog("Set lFBOffset Data = %d\n", v.offset);
    WriteFrom(RegistrationCdb(0x48, kThreePositionBlock, 36), data);
}

void CScanner::SendBlockE9(uint16_t blockId, const CMsgBuffer& buffer) {
    CCDB c(cdb::kVendorE9);
    // Block id at bytes 4–5 and the buffer's full size as a 24-bit length at bytes 6–8.
    c.SetU16BE(4, blockId);
    c.SetU24BE(6, static_cast<uint32_t>(buffer.GetSize()));
    WriteFrom(c, buffer);
}

void CScanner::SendBlockE9Id3() {
    // Block 3 with a newly constructed 4-byte buffer.
    SendBlockE9(3, CMsgBuffer(4));
}

// ---- mechanism and lamps ----

void CScanner::SendFF(uint8_t function, uint32_t parameter, std::span<const uint8_t> out) {
    // The length field is always the span's size, so the command block and the data sent agree.
    Write(VendorCdb(function, parameter, static_cast<uint32_t>(out.size())), out);
}

void CScanner::ReadFF(uint8_t function, uint32_t parameter, CMsgBuffer& buffer) {
    // Transfers as many bytes as the buffer currently holds, so callers size it first.
    ReadInto(VendorCdb(function, parameter, static_cast<uint32_t>(buffer.GetSize())), buffer);
}

namespace {
CMsgBuffer MotorData(uint16_t speed, bool reverse, bool colour) {
    // Speed goes big-endian in bytes 0–1, then a flag byte (reverse 2, colour 1). For example,
    // speed 500 with reverse and colour gives 01 F4 03.
    CMsgBuffer d(3);
    d.SetU16BE(0, speed);
    d.SetByte(2, static_cast<uint8_t>((reverse ? 2 : 0) | (colour ? 1 : 0)));
    return d;
}
} // namespace

void CScanner::MainMotor(uint16_t speed, bool reverse, bool colour) {
    SendFF(0x50, 0, MotorData(speed, reverse, colour).Bytes());
}
void CScanner::MainMotorStop() {
    // The stop commands send a newly constructed 3-byte record to the same function, without speed
    // or flags.
    SendFF(0x50, 0, CMsgBuffer(3).Bytes());
}
void CScanner::PickMotor(uint16_t speed, bool reverse, bool colour) {
    SendFF(0x5E, 0, MotorData(speed, reverse, colour).Bytes());
}
void CScanner::PickMotorStop() {
    SendFF(0x5E, 0, CMsgBuffer(3).Bytes());
}
void CScanner::FlatbedMotor(bool colour, bool reverse) {
    // The flatbed motor is always driven at speed 1.
    SendFF(0x5F, 0, MotorData(1, reverse, colour).Bytes());
}
void CScanner::FlatbedMotorStop() {
    SendFF(0x5F, 0, CMsgBuffer(3).Bytes());
}

void CScanner::SetLamps(uint8_t lamps, uint8_t mode) {
    // Five bytes: the lamp bits at byte 0 and the mode at byte 2.
    CMsgBuffer d(5);
    d.SetByte(0, lamps);
    d.SetByte(2, mode);
    SendFF(0x53, 0, d.Bytes());
}

void CScanner::SetAdMonitorMode(bool on) {
    // A single byte, 1 for on and 0 for off.
    const uint8_t d[1] = {static_cast<uint8_t>(on ? 1 : 0)};
    SendFF(0xC9, 0, d);
}

void CScanner::SetPowerLedBlink(bool on) {
    CMsgBuffer d(8);
    // Send(10) of 8 bytes with type 0x84; byte 2 is 2 to blink and 0 to stop.
    d.SetByte(2, on ? 2 : 0);
    WriteFrom(cdb::Typed(cdb::kSend10, 0x84, 0, 8), d);
}

// ---- device control, logs and memory ----

void CScanner::EnterBootMode() {
    Execute(VendorCdb(0x66, 0, 0));
}
void CScanner::RestartInBootMode() {
    // The hold is taken before the restart command, so it is already held when the unit drops
    // away.
    HoldThroughRestart();
    Execute(VendorCdb(0x65, 0, 0));
}
void CScanner::ResetScanner() {
    HoldThroughRestart();
    Execute(VendorCdb(0xC7, 0, 0));
}
void CScanner::InitializeFC() {
    Execute(VendorCdb(0xFC, 0, 0));
}
void CScanner::InitializeFD() {
    Execute(VendorCdb(0xFD, 0, 0));
}

std::vector<CScanner::ErrorLogRecord> CScanner::ReadErrorLog(int count) {
    // Rejects a zero or negative count, and any count whose bytes exceed the 16-bit allocation
    // length.
    if (count <= 0 || uint64_t(count) * kErrorLogRecord > kMaxAllocation16) {
        TraceLog("ReadErrorLog: %d records do not fit the allocation length\n", count);
        throw CCmdError(std::string(kSoftwareErrorText));
    }
    // For example, 10 records ask for 120 bytes.
    const auto length = static_cast<uint32_t>(count * kErrorLogRecord);
    CMsgBuffer data(length);
    CCDB c(cdb::kErrorLogRead);
    c.SetU16BE(7, static_cast<uint16_t>(length));
    size_t transferred = length;
    try {
        ReadInto(c, data);
    } catch (CCmdError& error) {
        // A log shorter than asked for ends with an incorrect-length report and the residue.
        if (!error.IsIncorrectLength() || error.GetSenseKey() != 0) {
            throw;
        }
        // The residue is clamped to the request. For example, 120 bytes asked with residue 96
        // leaves 24 bytes, which is two records.
        transferred = length - std::min<uint32_t>(error.GetInformation(), length);
    }
    std::vector<ErrorLogRecord> records;
    // The loop bound drops a trailing partial record.
    for (size_t offset = 0; offset + kErrorLogRecord <= transferred; offset += kErrorLogRecord) {
        ErrorLogRecord r;
        char text[32];
        // A zero year marks a record without a time. Otherwise year, month, day, hour, minute and
        // second come from bytes 0–6; byte 7 is not read.
        std::snprintf(text, sizeof text, "%04d", data.GetU16BE(offset));
        if (std::string_view(text) == "0000") {
            r.time = "No Time";
        } else {
            std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", data.GetU16BE(offset),
                          data.GetByte(offset + 2), data.GetByte(offset + 3),
                          data.GetByte(offset + 4), data.GetByte(offset + 5),
                          data.GetByte(offset + 6));
            r.time = text;
        }
        // Bytes 8–11 are copied as the four-character code, zero bytes included.
        for (size_t i = 8; i < 12; ++i) {
            r.code += static_cast<char>(data.GetByte(offset + i));
        }
        records.push_back(std::move(r));
    }
    return records;
}

void CScanner::ClearErrorLog() {
    Execute(CCDB(cdb::kErrorLogClear));
}

void CScanner::ReadServiceData(CServiceData& buffer) {
    // Service and user records share transfer type 0x8C and differ by qualifier; their lengths
    // come from the record classes.
    ReadInto(CCDB_Read(kServiceRecord, 0, CServiceData::kLength), buffer);
}
void CScanner::WriteServiceData(const CServiceData& buffer) {
    WriteFrom(cdb::Typed(cdb::kSend10, kServiceRecord, 0, CServiceData::kLength), buffer);
}
void CScanner::ReadUserData(CServiceUserData& buffer) {
    ReadInto(CCDB_Read(kServiceRecord, 1, CServiceUserData::kLength), buffer);
}
void CScanner::WriteUserData(const CServiceUserData& buffer) {
    WriteFrom(cdb::Typed(cdb::kSend10, kServiceRecord, 1, CServiceUserData::kLength), buffer);
}

void CScanner::VendorRead(uint8_t function, uint32_t parameter, CMsgBuffer& buffer,
                          uint32_t length) {
    // The buffer is resized first, so exactly `length` bytes are asked for.
    buffer.SetSize(length);
    ReadFF(function, parameter, buffer);
}

void CScanner::VendorWrite(uint8_t function, uint32_t parameter, const CMsgBuffer& data,
                           uint32_t length) {
    // Sends at most `length` bytes, and never more than the buffer holds.
    SendFF(function, parameter, data.Bytes().first(std::min<size_t>(length, data.GetSize())));
}

void CScanner::ReadBuffer(uint32_t address, CMsgBuffer& buffer, uint32_t length) {
    buffer.SetSize(length);
    ReadInto(cdb::Addressed(cdb::kBufferRead, address, length), buffer);
}

void CScanner::WriteBuffer(uint32_t address, const CMsgBuffer& data, uint32_t length) {
    const auto bytes = data.Bytes().first(std::min<size_t>(length, data.GetSize()));
    // The command's length field is the clamped byte count, not the `length` requested.
    Write(cdb::Addressed(cdb::kBufferWrite, address, static_cast<uint32_t>(bytes.size())), bytes);
}

uint8_t CScanner::ReadMemory8(uint32_t address) {
    // Memory reads and writes are buffer transfers of 1, 2 or 4 bytes at the address, with values
    // big-endian.
    CMsgBuffer b;
    ReadBuffer(address, b, 1);
    return b.GetByte(0);
}
uint16_t CScanner::ReadMemory16(uint32_t address) {
    CMsgBuffer b;
    ReadBuffer(address, b, 2);
    return b.GetU16BE(0);
}
uint32_t CScanner::ReadMemory32(uint32_t address) {
    CMsgBuffer b;
    ReadBuffer(address, b, 4);
    return b.GetU32BE(0);
}
void CScanner::WriteMemory8(uint32_t address, uint8_t value) {
    CMsgBuffer b(1);
    b.SetByte(0, value);
    WriteBuffer(address, b, 1);
}
void CScanner::WriteMemory16(uint32_t address, uint16_t value) {
    CMsgBuffer b(2);
    b.SetU16BE(0, value);
    WriteBuffer(address, b, 2);
}
void CScanner::WriteMemory32(uint32_t address, uint32_t value) {
    CMsgBuffer b(4);
    b.SetU32BE(0, value);
    WriteBuffer(address, b, 4);
}
