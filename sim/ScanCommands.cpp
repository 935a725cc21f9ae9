// Scan set-up and image transfer: windows, scan-mode pages, SCAN, the sheet's moves and the
// page's image data.

#include "sim/Handlers.h"

#include <algorithm>
#include <array>

#include "sim/PaperPath.h"
#include "sim/Records.h"
#include "sim/Session.h"
#include "sim/State.h"
#include "sim/Sheet.h"
#include "sim/SheetReadout.h"

namespace sim {

namespace {

// The window parameter list's header; its bytes 6 and 7 must give the descriptor length.
constexpr size_t kWindowHeaderLength = 8;
// Window ids 0 and 1: at most two descriptors per SET WINDOW and two sides per SCAN.
constexpr size_t kMaxWindows = 2;
// GET SCAN MODE sends this many zero bytes before the stored page, and DEFINE SCAN MODE skips
// them.
constexpr size_t kScanModeHeaderLength = 4;
// Only bytes 0 to 8 are filled; the rest stay 0.
constexpr size_t kPageEndStatusLength = 16;

// Fields of a window descriptor (the window parameter list less its 8-byte header).
namespace window {
constexpr size_t kId = 0, kXResolution = 2, kYResolution = 4, kUpperLeftX = 6, kUpperLeftY = 10,
                 kWidth = 14, kLength = 18, kComposition = 25, kBitsPerPixel = 26, kUnitCode = 29;
// Composition codes: colour reads three planes, gray one.
constexpr uint8_t kGray = 2, kColour = 5;
// A flatbed window feeds no sheet, so PlanPage never places its page.
constexpr uint8_t kFeederUnit = 16, kFlatbedUnit = 32;
} // namespace window

// Scan-mode pages the unit knows, with their page lengths.
constexpr std::array<std::pair<uint8_t, uint8_t>, 5> kScanModePages{
    {{0x30, 0x0E}, {0x32, 0x0E}, {0x34, 0x54}, {0x36, 0x0E}, {0x37, 0x0E}}};

// Window-list bytes that ask for the unit's own adjustment modes instead of a window id.
constexpr uint8_t kFirstSpecialMode = 0xFD;

// Byte 3 of this stored page, the second byte after its code and length, selects the filter sensor
// order.
constexpr uint8_t kFilterPage = 0x36;

uint32_t Field(const WindowDescriptor& d, size_t offset, size_t width) {
    return LoadBE(d, offset, width);
}

// Pixels (or lines) of a window extent given in 1/divisor inch.
uint64_t Dots(uint32_t extent, uint32_t resolution, uint16_t divisor) {
    // Truncates: a length of 11 in 1/1200 inch at 300 dpi is 2 lines (3300 / 1200).
    return uint64_t{extent} * resolution / divisor;
}

bool ValidWindow(const WindowDescriptor& d, const Geometry& geometry, uint16_t divisor) {
    const auto inRange = [](uint32_t resolution) {
        return resolution >= kMinResolution && resolution <= kMaxResolution;
    };
    const uint32_t width = Field(d, window::kWidth, 4);
    const uint32_t length = Field(d, window::kLength, 4);
    const uint8_t composition = d[window::kComposition];
    const uint8_t bits = d[window::kBitsPerPixel];
    const uint8_t unitCode = d[window::kUnitCode];
    // baseX and baseY are tested here because the limits below divide by them.
    if (d[window::kId] >= kMaxWindows || !inRange(Field(d, window::kXResolution, 2)) ||
        !inRange(Field(d, window::kYResolution, 2)) || geometry.baseX == 0 || geometry.baseY == 0) {
        return false;
    }
    // The extents in 1/divisor inch may not exceed the largest document.
    const uint64_t maxWidth = uint64_t{geometry.maxWidth} * divisor / geometry.baseX;
    // geometry.maxLength in 1/baseY inch recast in 1/divisor inch: 2550 at base 300 with divisor
    // 1200 allows 10200.
    const uint64_t maxLength = uint64_t{geometry.maxLength} * divisor / geometry.baseY;
    // Every test must pass: nonzero extents within the limits, gray or colour, 8, 12 or 16 bits,
    // and the feeder or flatbed unit.
    return width > 0 && length > 0 && width <= maxWidth && length <= maxLength &&
           (composition == window::kGray || composition == window::kColour) &&
           (bits == 8 || bits == 12 || bits == 16) &&
           (unitCode == window::kFeederUnit || unitCode == window::kFlatbedUnit);
}

// The raw format of a page: the front window's geometry for every side, the sensor layout,
// and the order the filter scan-mode page asks for.
ReadoutFormat PageFormat(const Unit& unit, const std::vector<const WindowDescriptor*>& sides) {
    // Scan never passes an empty sides. The first window alone sets resolution, width, length,
    // planes and bits for every side, so a second window's own values do not change the format.
    const WindowDescriptor& first = *sides.front();
    const uint16_t divisor = unit.session.unitDivisor;
    ReadoutFormat format;
    format.xResolution = static_cast<uint16_t>(Field(first, window::kXResolution, 2));
    format.yResolution = static_cast<uint16_t>(Field(first, window::kYResolution, 2));
    format.width =
        static_cast<uint32_t>(Dots(Field(first, window::kWidth, 4), format.xResolution, divisor));
    // The window's full length; Scan then cuts it to the sheet or to the page plan.
    format.lines = Dots(Field(first, window::kLength, 4), format.yResolution, divisor);
    format.sides = static_cast<uint8_t>(sides.size());
    format.planes = first[window::kComposition] == window::kColour ? 3 : 1;
    format.bits = first[window::kBitsPerPixel];
    // The layout type byte of the service record, 2 on a fresh unit.
    format.layout = unit.state.records.service[service::kLayoutType];
    const auto filter = unit.session.scanModes.find(kFilterPage);
    format.sensorOrder = filter != unit.session.scanModes.end() && filter->second.size() > 3 &&
                         filter->second[3] == kSensorOrderFilter;
    return format;
}

// how is 1 for a page read to its end, 2 for a jam, and 3 for a page dropped by unload, paper out
// or an open cover. Only 1 counts the page and records its size; any how becomes byte 8 of the
// page end status. Once the page is dropped, later reads get a sequence error.
void EndPage(Session& session, uint8_t how) {
    if (session.page && how == 1) {
        ++session.pagesScanned;
        session.lastPageBytes = session.page->size;
    }
    session.lastPageEnd = how;
    session.page.reset();
}

} // namespace

// Every descriptor is checked before any is stored, so a rejected list leaves the earlier windows
// in place; a later descriptor with the same id replaces an earlier one. The list must be the
// header plus one or two whole descriptors and match the data sent exactly.
Reply SetWindow(Unit& unit, const Command& command) {
    const uint32_t length = command.U24(6);
    if (length < kWindowHeaderLength + kWindowDescriptorLength ||
        (length - kWindowHeaderLength) % kWindowDescriptorLength != 0) {
        return Reply::Check(Sense::InvalidField());
    }
    if ((length - kWindowHeaderLength) / kWindowDescriptorLength > kMaxWindows) {
        return Reply::Check(Sense::TooManyWindows());
    }
    if (command.dataOut.size() != length) {
        return Reply::Check(Sense::ParameterListLength());
    }
    const auto list = command.dataOut;
    // The descriptor length in header bytes 6 and 7 must equal the fixed length.
    if (LoadBE(list, 6, 2) != kWindowDescriptorLength) {
        return Reply::Check(Sense::InvalidFieldInParameterList());
    }
    std::vector<WindowDescriptor> windows;
    for (size_t at = kWindowHeaderLength; at < length; at += kWindowDescriptorLength) {
        WindowDescriptor descriptor;
        std::copy_n(list.begin() + static_cast<ptrdiff_t>(at), kWindowDescriptorLength,
                    descriptor.begin());
        if (!ValidWindow(descriptor, UnitGeometry(unit.state), unit.session.unitDivisor)) {
            return Reply::Check(Sense::InvalidFieldInParameterList());
        }
        windows.push_back(descriptor);
    }
    for (const auto& descriptor : windows) {
        unit.session.windows[descriptor[window::kId]] = descriptor;
    }
    return Reply::Good();
}

// Only a page that DEFINE SCAN MODE has stored can be read; any other code is an invalid field.
Reply GetScanMode(Unit& unit, const Command& command) {
    const auto page = unit.session.scanModes.find(command.Byte(2));
    if (page == unit.session.scanModes.end()) {
        return Reply::Check(Sense::InvalidField());
    }
    std::vector<uint8_t> data(kScanModeHeaderLength, 0);
    data.insert(data.end(), page->second.begin(), page->second.end());
    return SendData(command, data, command.Byte(4));
}

// Byte 1 must be 0x10. The list needs the 4-byte header, a known page code and exactly that page's
// length: page 0x34 needs 84 bytes after its code and length, 90 in all.
Reply DefineScanMode(Unit& unit, const Command& command) {
    if (command.Byte(1) != 0x10) { // page format
        return Reply::Check(Sense::InvalidField());
    }
    const size_t length = command.Byte(4);
    if (command.dataOut.size() != length) {
        return Reply::Check(Sense::ParameterListLength());
    }
    const auto list = command.dataOut;
    if (length < kScanModeHeaderLength + 2) {
        return Reply::Check(Sense::InvalidFieldInParameterList());
    }
    // The code's top two bits are ignored and cleared in the stored copy; a new page replaces any
    // stored page of that code.
    const uint8_t code = list[kScanModeHeaderLength] & 0x3F;
    const uint8_t pageLength = list[kScanModeHeaderLength + 1];
    const auto known = std::find_if(kScanModePages.begin(), kScanModePages.end(),
                                    [&](const auto& page) { return page.first == code; });
    if (known == kScanModePages.end() || known->second != pageLength ||
        length != kScanModeHeaderLength + 2 + pageLength) {
        return Reply::Check(Sense::InvalidFieldInParameterList());
    }
    std::vector<uint8_t> page(list.begin() + kScanModeHeaderLength, list.end());
    page[0] = code;
    unit.session.scanModes[code] = std::move(page);
    return Reply::Good();
}

// Each data byte names a side: window 0 or 1, a chart position (0xF6 to 0xF8), or a mode from 0xFD
// up, which uses the window of its side index. Every check runs before a sheet moves, so a refused
// SCAN leaves the feeder and counters unchanged.
Reply Scan(Unit& unit, const Command& command) {
    const size_t count = command.Byte(4);
    if (count == 0 || count > kMaxWindows) {
        return Reply::Check(Sense::InvalidField());
    }
    if (command.dataOut.size() != count) {
        return Reply::Check(Sense::ParameterListLength());
    }
    Session& session = unit.session;
    std::vector<const WindowDescriptor*> sides;
    for (size_t side = 0; side < count; ++side) {
        const uint8_t id = command.dataOut[side];
        // Rejected are 2 to 0xF5 and 0xF9 to 0xFC.
        if (id >= kMaxWindows && id < kFirstSpecialMode && !IsChartMode(id)) {
            return Reply::Check(Sense::InvalidFieldInParameterList());
        }
        // The adjustment modes and chart positions scan with the window of each side.
        const auto& window = session.windows[id < kMaxWindows ? id : side];
        if (!window) {
            return Reply::Check(Sense::CommandSequenceError());
        }
        sides.push_back(&*window);
    }
    State& state = unit.state;
    if (state.diagnosisCode != 0) {
        return Reply::Check(Sense::MechanismError());
    }
    if (state.faults.coverOpen) {
        return Reply::Check(Sense::CoverOpen());
    }
    // The first side decides flatbed, and the first byte decides the mode; the second side's byte
    // only picks its window.
    const bool flatbed = (*sides.front())[window::kUnitCode] == window::kFlatbedUnit;
    // The adjustment modes read the unit's own white reference: no sheet is fed.
    const uint8_t mode = command.dataOut[0];
    const bool adjustment = mode >= kFirstAdjustmentMode;
    Sheet sheet = Sheet::Endless();
    if (!flatbed && !adjustment) {
        if (state.feederSheets == 0) {
            return Reply::Check(Sense::NoPaper());
        }
        // With no sheet queued, the fed sheet is the endless one.
        if (!state.sheets.empty()) {
            sheet = std::move(state.sheets.front());
            state.sheets.erase(state.sheets.begin());
        }
        // Only a positive count goes down; a negative one passes the zero test above and stays, so
        // that feeder never empties.
        if (state.feederSheets > 0) {
            --state.feederSheets;
        }
        // Each fed sheet adds one to the total and roller counters.
        SetServiceCounter(state, service::kTotalCount,
                          ServiceCounter(state, service::kTotalCount) + 1);
        SetServiceCounter(state, service::kRollerCount,
                          ServiceCounter(state, service::kRollerCount) + 1);
    }
    // A page the host did not finish is dropped with its sheet.
    PageTransfer page;
    page.format = PageFormat(unit, sides);
    // A sheet shorter than the window ends the page early; a fed sheet lies in the page as the
    // unit's registration and feed put it.
    const int64_t sheetLines = sheet.Lines(page.format.yResolution);
    // Only a fed sheet is placed by PlanPage; a flatbed or adjustment page just cuts the window to
    // the sheet's length when it has one.
    if (!flatbed && !adjustment) {
        // The 4-byte upper-left Y is read as signed, so 0xFFFFFDA8 is -600.
        const PagePlan plan = PlanPage(
            state, mode, static_cast<int32_t>(Field(*sides.front(), window::kUpperLeftY, 4)),
            session.unitDivisor, page.format.lines, sheetLines, page.format.yResolution,
            page.format.sides == 2);
        page.format.lines = plan.lines;
        page.placement = plan.placement;
    } else if (sheetLines >= 0) {
        page.format.lines =
            std::min<uint64_t>(page.format.lines, static_cast<uint64_t>(sheetLines));
    }
    // The byte size follows the cut line count.
    page.size = page.format.PageBytes();
    page.sheet = std::move(sheet);
    // Gains, offsets and LEDs count from the scan that starts with them.
    page.mode = mode;
    page.analog = session.analog;
    // Replacing a pending page skips EndPage, so that page is neither counted nor shown in the
    // page end status.
    session.page = std::move(page);
    // READ EJECTION STATUS reports 0 while this is set.
    session.sheetInPath = !flatbed && !adjustment;
    return Reply::Good();
}

// Codes 0 (unload) and 4 (paper out) drop any page with how 3 and clear the sheet in path; 1
// (load) and 5 (feed) need paper. Feed takes the feeder's first sheet and discards it, and load
// moves none. All four check mechanism and cover first, and record the code as the light path
// position.
Reply ObjectPosition(Unit& unit, const Command& command) {
    enum : uint8_t { kUnload = 0, kLoad = 1, kPaperOut = 4, kFeed = 5 };
    const uint8_t code = command.Byte(1);
    if (code != kUnload && code != kLoad && code != kPaperOut && code != kFeed) {
        return Reply::Check(Sense::InvalidField());
    }
    const State& state = unit.state;
    if (state.diagnosisCode != 0) {
        return Reply::Check(Sense::MechanismError());
    }
    if (state.faults.coverOpen) {
        return Reply::Check(Sense::CoverOpen());
    }
    Session& session = unit.session;
    if (code == kUnload || code == kPaperOut) {
        if (session.page) {
            EndPage(session, 3);
        }
        session.sheetInPath = false;
        unit.state.lightPath.position = code;
        return Reply::Good();
    }
    // Loading and feeding need a sheet in the feeder. Loading leaves it there for SCAN to take;
    // feeding draws it into the transport, where it is held until moved out.
    if (state.feederSheets == 0) {
        return Reply::Check(Sense::NoPaper());
    }
    if (code == kFeed) {
        State& changed = unit.state;
        if (!changed.sheets.empty()) {
            changed.sheets.erase(changed.sheets.begin());
        }
        if (changed.feederSheets > 0) {
            --changed.feederSheets;
        }
    }
    unit.state.lightPath.position = code;
    return Reply::Good();
}

// Bytes 4 and 5 must be 0, and the host's buffer must hold the length in bytes 6 to 8. An open
// cover drops the page with how 3.
Reply ReadImageData(Unit& unit, const Command& command) {
    if (command.U16(4) != 0) {
        return Reply::Check(Sense::InvalidField());
    }
    Session& session = unit.session;
    if (!session.page) {
        return Reply::Check(Sense::CommandSequenceError());
    }
    State& state = unit.state;
    if (state.faults.coverOpen) {
        EndPage(session, 3);
        return Reply::Check(Sense::CoverOpen());
    }
    PageTransfer& page = *session.page;
    const uint32_t requested = command.U24(6);
    if (command.dataIn.size() < requested) { // the host has no room for what it asks
        return Reply::Check(Sense::InvalidField());
    }
    const uint64_t remaining = page.size - page.sent;

    // The readout is built on the page's first read and kept with it.
    if (!page.readout) {
        page.readout = std::make_shared<SheetReadout>(page.format, page.sheet, page.placement);
    }
    // An armed jam, or the sheet's own jam line, stops the sheet inside this read.
    JamFault& jam = state.faults.jam;
    uint64_t jamPoint = UINT64_MAX;
    // An armed jam stops the page after jam.after bytes, at most its size. The sheet's own jam
    // line counts only within the page's lines, at that line's first byte, and the earlier point
    // wins.
    if (jam.count > 0) {
        jamPoint = std::min<uint64_t>(static_cast<uint64_t>(jam.after), page.size);
    }
    const bool sheetJams = page.sheet.jamAtLine >= 0 &&
                           static_cast<uint64_t>(page.sheet.jamAtLine) < page.format.lines;
    if (sheetJams) {
        jamPoint = std::min<uint64_t>(jamPoint, static_cast<uint64_t>(page.sheet.jamAtLine) *
                                                    page.format.LineBytes());
    }
    // Only a read crossing the jam point jams: with 1000 sent, a 500-byte request and the point at
    // 1200, 200 bytes go out and the residue, when set, is 300. A read ending exactly at the point
    // succeeds, and the next nonempty read jams with nothing sent.
    if (jamPoint != UINT64_MAX && page.sent + requested > jamPoint) {
        const size_t sent = static_cast<size_t>(jamPoint - page.sent);
        page.readout->Fill(unit.state, unit.session, page.sent, command.dataIn.first(sent));
        Sense sense = Sense::PaperJam();
        if (jam.count > 0) {
            if (jam.incorrectLength) {
                sense.incorrectLength = true;
                sense.information = static_cast<uint32_t>(requested - sent);
            }
            // One armed jam is used up even when the sheet's own jam line stopped this read.
            --jam.count;
        }
        // Adds to the P01 counter at 32; sheetInPath stays set.
        SetServiceCounter(state, service::kJamCount, ServiceCounter(state, service::kJamCount) + 1);
        EndPage(session, 2); // the sheet stays jammed in the paper path
        return {sense, sent};
    }

    // A request that fits is good even when it takes the last byte; the page ends only on a later
    // read that gets less than it asks. Example: size 1000, 900 sent and 256 asked give 100 bytes
    // and a residue of 156. A zero-byte request never ends the page.
    const size_t sent = static_cast<size_t>(std::min<uint64_t>(requested, remaining));
    page.readout->Fill(unit.state, unit.session, page.sent, command.dataIn.first(sent));
    page.sent += sent;
    if (sent == requested) {
        return Reply::Good(sent);
    }
    // The page ended inside this read: the residue tells how much of the request is missing.
    EndPage(session, 1);
    session.sheetInPath = false;
    return {Sense::IncorrectLength(static_cast<uint32_t>(requested - sent)), sent};
}

// Bytes 0 to 3 count pages read to their end, 4 to 7 give the last such page's size capped at 2^32
// - 1, and byte 8 tells how the last page ended.
Reply ReadPageEndStatus(Unit& unit, const Command& command) {
    if (command.U16(4) != 0) {
        return Reply::Check(Sense::InvalidField());
    }
    const Session& session = unit.session;
    std::array<uint8_t, kPageEndStatusLength> data{};
    StoreBE(data, 0, 4, session.pagesScanned);
    StoreBE(data, 4, 4,
            static_cast<uint32_t>(std::min<uint64_t>(session.lastPageBytes, UINT32_MAX)));
    data[8] = session.lastPageEnd;
    return SendData(command, data, command.U24(6));
}

// One byte: 0 while a sheet is in the path, 1 otherwise.
Reply ReadEjectionStatus(Unit& unit, const Command& command) {
    if (command.U16(4) != 0) {
        return Reply::Check(Sense::InvalidField());
    }
    const std::array<uint8_t, 1> data{uint8_t(unit.session.sheetInPath ? 0 : 1)};
    return SendData(command, data, command.U24(6));
}

} // namespace sim
