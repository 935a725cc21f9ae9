/*
 * Drives a scanner through the ASPI layer. Open loads the layer and probes every adapter and
 * target position with TEST UNIT READY and INQUIRY. It keeps the first position whose
 * identification matches an "ASPI\" accepted name and which was chosen, and adapter_ and target_
 * then address every command. Send fills an SRB, waits for it under a lock, reports the command to
 * the observer and throws a CCmdError on failure, with a host adapter text where one applies.
 * Close drops the layer and clears the position.
 */
#include "transport/Scsi.h"

#include "transport/CommandTrace.h"
#include "transport/DeviceChoice.h"

#include <algorithm>
#include <cstring>

#include "config/LocText.h"
#include "config/TraceLog.h"
#include "platform/Event.h"
#include "scsi/CmdError.h"

namespace srb = platform::aspi::srb;
using namespace platform::aspi;

namespace {

// "ADAPTER:TARGET", the name a user chooses a position by.
std::string PositionName(int adapter, int target) {
    // PositionName(0, 3) gives "0:3", the form DeviceChoiceName takes out of an ASPI description.
    return std::to_string(adapter) + ":" + std::to_string(target);
}

using Srb = std::array<uint8_t, srb::kSize>;

std::string TextField(std::span<const uint8_t> bytes) {
    std::string text(bytes.begin(), bytes.end());
    // Drops trailing spaces and NULs only: "MODEL   " becomes "MODEL", while leading spaces stay.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) {
        text.pop_back();
    }
    return text;
}

// What a failed host adapter status means for the user; null when the adapter has no part in
// the failure (the target's status and sense tell then).
const char* HostFailureText(uint8_t hostStatus) {
    switch (hostStatus) {
    case HASTAT_OK:
        return nullptr;
    case HASTAT_SEL_TO:
        return "The scanner is not connected.";
    case HASTAT_TIMEOUT:
        return "The scanner did not answer in time.";
    default:
        return "The connection to the scanner failed.";
    }
}

} // namespace

CScsi::~CScsi() {
    Close();
}

bool CScsi::LoadLayer() {
    // Loaded for every search, so that units plugged in since the last one are seen.
    layer_ = platform::LoadAspiLayer();
    // Bits 8 to 15 must equal SS_COMP; bits 0 to 7 hold the adapter count, so a low byte of 0x02
    // gives 2 adapters.
    const uint32_t info = layer_->GetASPI32SupportInfo();
    if (((info >> 8) & 0xFF) != SS_COMP) {
        TraceLog("ASPI: support information 0x%08X\n", info);
        Close();
        return false;
    }
    adapters_ = static_cast<int>(info & 0xFF);
    return true;
}

bool CScsi::InquiryAt(int adapter, int target, std::array<uint8_t, kInquiryLength>& data) {
    // Send addresses whatever position these hold, so probing moves the current position; a caller
    // that must keep one restores it.
    adapter_ = adapter;
    target_ = target;
    try {
        Execute(CCDB(cdb::kTestUnitReady));
    } catch (const CCmdError&) {
        // A unit that is not ready still answers INQUIRY.
    }
    CCDB inquiry(cdb::kInquiry);
    inquiry.SetByte(4, kInquiryLength);
    // Cleared so that a short answer cannot leave bytes of the previous position in the buffer.
    data.fill(0);
    try {
        Read(inquiry, data);
    } catch (const CCmdError&) {
        return false;
    }
    return true;
}

bool CScsi::ForEachPosition(
    const std::function<bool(int, int, std::string_view, std::span<const uint8_t>)>& visit) {
    std::array<uint8_t, kInquiryLength> data{};
    // Every pair below kPositions is probed, whatever adapter count LoadLayer read.
    for (int adapter = 0; adapter < kPositions; ++adapter) {
        for (int target = 0; target < kPositions; ++target) {
            if (!InquiryAt(adapter, target, data)) {
                continue;
            }
            // Only the identification bytes of the INQUIRY data take part in a comparison.
            const std::string_view id(reinterpret_cast<const char*>(data.data()) + kInquiryIdOffset,
                                      kInquiryLength - kInquiryIdOffset);
            // A visitor returning true stops the walk with adapter_ and target_ still on that
            // position, which is how Open keeps its match.
            if (visit(adapter, target, id, data)) {
                return true;
            }
        }
    }
    return false;
}

bool CScsi::Open() {
    SetOpenError(OpenFailure::None, {});
    if (!LoadLayer()) {
        SetOpenError(OpenFailure::NoService, "The ASPI layer is not available.");
        return false;
    }
    const bool found = ForEachPosition([this](int adapter, int target, std::string_view id, auto) {
        const std::string accepted = MatchAcceptedName(kAspiPrefix, id);
        // With no device chosen, IsChosenDevice is true for every position, so the first accepted
        // one wins.
        if (accepted.empty() || !transport::IsChosenDevice(PositionName(adapter, target))) {
            return false;
        }
        SetDeviceName(accepted);
        return true;
    });
    if (found) {
        return true;
    }
    // Cleared so that Send throws "not connected" rather than address the last position probed.
    adapter_ = -1;
    target_ = -1;
    std::string why = "No accepted scanner was found through ASPI.";
    if (const std::string problem = layer_->Problem(); !problem.empty()) {
        why += " " + problem;
    }
    SetOpenError(OpenFailure::NotFound, why);
    return false;
}

std::vector<FoundDevice> CScsi::ListDevices() {
    std::vector<FoundDevice> found;
    if (!LoadLayer()) {
        return found;
    }
    // Listing probes through InquiryAt, which moves the position; the position held before is put
    // back afterwards.
    const int keepAdapter = adapter_;
    const int keepTarget = target_;
    ForEachPosition([&](int adapter, int target, std::string_view id,
                        std::span<const uint8_t> data) {
        // Vendor (bytes 8-15), product (16-31) and revision (32-35) of the INQUIRY data, as in
        // "ASPI 0:3: VENDOR MODEL 1.00".
        found.push_back({"ASPI " + PositionName(adapter, target) + ": " +
                             TextField(data.subspan(8, 8)) + " " + TextField(data.subspan(16, 16)) +
                             " " + TextField(data.subspan(32, 4)),
                         MatchAcceptedName(kAspiPrefix, id)});
        return false;
    });
    adapter_ = keepAdapter;
    target_ = keepTarget;
    return found;
}

void CScsi::Close() {
    layer_.reset();
    adapter_ = -1;
    target_ = -1;
    adapters_ = 0;
}

int CScsi::Send(uint8_t directionFlag, const CCDB& cdb, std::span<uint8_t> data) {
    if (!layer_ || adapter_ < 0 || target_ < 0) {
        throw CCmdError(std::string("The scanner is not connected."));
    }
    Srb request{};
    request[srb::kCmd] = SC_EXEC_SCSI_CMD;
    request[srb::kHaId] = static_cast<uint8_t>(adapter_);
    request[srb::kFlags] = directionFlag | SRB_EVENT_NOTIFY;
    request[srb::kTarget] = static_cast<uint8_t>(target_);
    request[srb::kLun] = 0;
    const auto length = static_cast<uint32_t>(data.size());
    for (int i = 0; i < 4; ++i) {
        // Buffer length, least significant byte first: 36 is stored as 0x24, 0, 0, 0.
        request[srb::kBufLen + i] = static_cast<uint8_t>(length >> (8 * i));
    }
    request[srb::kSenseLen] = kSenseLength;
    // Checked against MaxCdbLength, 16 unless overridden, before copying; a longer block is
    // refused, not cut.
    if (cdb.GetSize() > MaxCdbLength()) {
        throw CCmdError("The command block is " + std::to_string(cdb.GetSize()) +
                        " bytes long; ASPI carries at most " + std::to_string(MaxCdbLength()) +
                        ".");
    }
    const size_t cdbLength = cdb.GetSize();
    request[srb::kCdbLen] = static_cast<uint8_t>(cdbLength);
    std::memcpy(request.data() + srb::kCdb, cdb.GetData(), cdbLength);

    platform::Event done;
    {
        std::lock_guard lock(lock_);
        // The lock keeps one command in flight across threads; only SS_PENDING means the layer
        // finishes later and signals done, and any other status is final at once.
        if (layer_->SendASPI32Command(request, data, &done) == SS_PENDING) {
            done.Wait();
        }
    }
    // An empty buffer reports no data phase, even for Execute's SRB_DIR_IN.
    const auto phase = data.empty()                   ? transport::DataPhase::None
                       : directionFlag == SRB_DIR_OUT ? transport::DataPhase::Out
                                                      : transport::DataPhase::In;
    // Length and data are the whole buffer in either direction.
    transport::CommandRecord record{cdb.Bytes(), phase, data.size(), data};
    if (request[srb::kStatus] == SS_COMP && request[srb::kHaStat] == HASTAT_OK) {
        transport::ReportCommand(record);
        // Success returns target_ * 256 + 1, for example 769 for target 3.
        return target_ * 256 + 1;
    }
    CCmdError error = CCmdError::FromSrb(request);
    // Host adapter text is added only for SS_ERR with a host status other than HASTAT_OK.
    if (request[srb::kStatus] == SS_ERR) {
        if (const char* why = HostFailureText(request[srb::kHaStat])) {
            error.SetContext(LocTranslate(why));
        }
    }
    record.data = {};
    record.error = &error;
    transport::ReportCommand(record);
    throw error;
}

int CScsi::Read(const CCDB& cdb, std::span<uint8_t> memory) {
    return Send(SRB_DIR_IN, cdb, memory);
}

int CScsi::Write(const CCDB& cdb, std::span<const uint8_t> memory) {
    // The layer only reads an outgoing buffer; the SRB carries one pointer for both directions.
    return Send(SRB_DIR_OUT, cdb,
                std::span<uint8_t>(const_cast<uint8_t*>(memory.data()), memory.size()));
}

int CScsi::Execute(const CCDB& cdb) {
    return Send(SRB_DIR_IN, cdb, {});
}

void CScsi::Reset() {
    if (!layer_ || adapters_ <= 0) {
        return;
    }
    int answered = 0;
    // Stops once adapters_ adapters have answered the host adapter inquiry or kMaxAdapterIds ids
    // were tried. Each answering adapter's bus is rescanned synchronously without checking the
    // result, and the current position is left as it is.
    for (int id = 0; id < kMaxAdapterIds && answered < adapters_; ++id) {
        Srb inquiry{};
        inquiry[srb::kCmd] = SC_HA_INQUIRY;
        inquiry[srb::kHaId] = static_cast<uint8_t>(id);
        layer_->SendASPI32Command(inquiry, {}, nullptr);
        if (inquiry[srb::kStatus] != SS_COMP) {
            continue;
        }
        Srb rescan{};
        rescan[srb::kCmd] = SC_RESCAN_SCSI_BUS;
        rescan[srb::kHaId] = static_cast<uint8_t>(id);
        layer_->SendASPI32Command(rescan, {}, nullptr);
        ++answered;
    }
}
