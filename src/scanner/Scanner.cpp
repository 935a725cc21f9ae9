/*
 * The scanner object's device side: it picks one of two command backends (sti_ or aspi_), connects
 * while giving way to a program that holds the named restart hold, identifies the unit from its
 * inquiry and vendor pages, and keeps named integer and text values that are loaded from and saved
 * to the "Scanner" profile section. Read, Write and Execute all go through Backend(), and any
 * CCmdError they raise passes through EnrichError, which adds diagnosis text and throws it again.
 * Identify runs inside Connect and fills the settings from the vendor page and the named values,
 * so those values must be set before connecting.
 */
#include "scanner/Scanner.h"

#include <algorithm>
#include <iterator>
#include <cstdio>

#include "config/LocText.h"
#include "config/TraceLog.h"
#include "imaging/MessageLong.h"
#include "imaging/MessageQueue.h"

namespace {

constexpr const char* kSection = "Scanner";
// The inquiry buffer is 36 bytes; the identification field covers bytes 8 to 35 (8 + 28 = 36), and
// the four revision bytes at 32 to 35 are the last four bytes of that field.
constexpr size_t kInquiryLength = 36;
constexpr size_t kIdentificationLength = 28;

// Each guard stops a diagnosis from running into itself through the failure of its own
// diagnosis command. Per thread: a worker's diagnosis must not make another thread's failure
// pass without one.
thread_local bool t_checkingHardware = false;
// Each guard is set only by its own caller, so a hardware check under way does not stop an error
// from getting its diagnosis text, and the reverse.
thread_local bool t_enrichingError = false;

struct HardwareErrorText {
    uint32_t code;
    const char* text;
};
// Codes not listed here count as unknown; EnrichError shows an unknown nonzero code as hex
// instead.
constexpr HardwareErrorText kHardwareErrors[] = {
    {0xE20, "Main Motor Error"},       {0xE30, "Pickup Motor Error"},
    {0xE33, "Shading Error"},          {0xE35, "FlatBet Motor Error"},
    {0xE44, "USS Non Response Error"}, {0xE86, "EEPROM Error"},
};

// A linear search; it returns null for 0 and for any code not in the table.
const char* HardwareErrorFor(uint32_t code) {
    for (const auto& e : kHardwareErrors) {
        if (e.code == code) {
            return e.text;
        }
    }
    return nullptr;
}

// A device text of a fixed-width field: up to its first zero byte, never past the field.
std::string FieldText(std::span<const uint8_t> field) {
    // For example, a field holding "AB", a zero byte and then padding gives "AB"; a field with no
    // zero byte gives the whole field.
    const auto end = std::find(field.begin(), field.end(), uint8_t{0});
    return std::string(field.begin(), end);
}

// All-blank text returns early, so the length below is never computed from npos; for "  KX  ",
// first is 2 and last is 3, which keeps 2 characters.
std::string Trim(std::string text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Entries with saved false are still loaded and can still be read, but SaveScannerSettings never
// writes them back.
struct LongDefault {
    const char* name;
    int32_t value;
    bool saved;
};
// The "Scanner" values, in the order they are loaded.
constexpr LongDefault kLongDefaults[] = {
    {"OffsetTarget", 70, true},           {"GainTarget1", 3904, true},
    {"GainTarget2", 3904, true},          {"SP1Target2", 3072, true},
    {"SensorCheckLevelA", 2000, true},    {"SensorCheckLevelB", 600, true},
    {"SP1 Max", 852, true},               {"SP1 Min", 113, true},
    {"Gain Max", 255, true},              {"Gain Min", 0, true},
    {"Offset Max", 255, true},            {"Offset Min", 10, true},
    {"SP1 Default", 434, true},           {"Gain Default", 15, true},
    {"Offset Default", 3, true},          {"LED Default", 1023, true},
    {"Resist Max", 100, true},            {"Resist Detect Height", 10, true},
    {"Scale Max", 3, true},               {"User Scale Max", 3, true},
    {"XResolution", 600, true},           {"YResolution", 600, true},
    {"Window Width Default", 5104, true}, {"Window Length Default", 1000, true},
    {"Scanning Side", 1, true},           {"Spp Default Value", 1, true},
    {"Compo Default Value", 2, true},     {"RGB Defalut Value", 16, true},
    {"DFD Default Target", 96, false},    {"DFD Default Thickness", 100, false},
    {"DFD Default Paper", 150, false},    {"DFD Default Receive Light", 107, false},
    {"DFD Default Target Light Range", 2, false},
};

} // namespace

// Each named integer starts with its table value as both its default and its current value, so
// SettingValue answers correctly before any profile is loaded.
CScanner::CScanner()
    : sti_(*this), aspi_(*this), statusQueue_(std::make_unique<CMessageQueue>(false)),
      commandQueue_(std::make_unique<CMessageQueue>(false)),
      rawDataQueue_(std::make_unique<CMessageQueue>(false)),
      imageQueue_(std::make_unique<CMessageQueue>(false)) {
    for (const auto& d : kLongDefaults) {
        RegistryLong entry{d.name, d.value, d.saved, {}};
        entry.value.value = d.value;
        registryLongs_.push_back(std::move(entry));
    }
    registryTexts_.push_back({"Log File", {}});
    registryTexts_.push_back({"Checker Log File", {}});
}

CScanner::~CScanner() {
    // The engine's threads use this object: they end before it does.
    FlushScan();
}

// ---- transport ----

std::string CScanner::GetAcceptedName(size_t index) {
    // An index past the list gives an empty name rather than failing.
    return index < acceptedNames_.size() ? acceptedNames_[index] : std::string();
}

// Follows the choice Connect last made; Open, Close, Reset and the transfers all use the same
// backend.
CCommandObject& CScanner::Backend() {
    if (useStillImage_) {
        return sti_;
    }
    return aspi_;
}

bool CScanner::Open() { return Backend().Open(); }

void CScanner::Close() { Backend().Close(); }

void CScanner::Reset() { Backend().Reset(); }

// Only the still-image backend is asked; otherwise 0xFFFF is returned without any device call.
uint32_t CScanner::QueryDriverValue() { return useStillImage_ ? sti_.QueryDriverValue() : 0xFFFF; }

std::vector<FoundDevice> CScanner::ListDevices() {
    // Still-image devices come first in the combined list.
    auto found = sti_.ListDevices();
    auto more = aspi_.ListDevices();
    found.insert(found.end(), more.begin(), more.end());
    return found;
}

int CScanner::Read(const CCDB& cdb, std::span<uint8_t> memory) {
    try {
        return Backend().Read(cdb, memory);
    } catch (CCmdError& error) {
        // EnrichError ends by throwing the error with any context added, so that is what the
        // caller receives.
        EnrichError(error);
        throw;
    }
}

int CScanner::Write(const CCDB& cdb, std::span<const uint8_t> memory) {
    try {
        return Backend().Write(cdb, memory);
    } catch (CCmdError& error) {
        EnrichError(error);
        throw;
    }
}

int CScanner::Execute(const CCDB& cdb) {
    try {
        return Backend().Execute(cdb);
    } catch (CCmdError& error) {
        EnrichError(error);
        throw;
    }
}

// ---- connection and identity ----

void CScanner::HoldThroughRestart() {
    if (!restartHold_.IsOwned() &&
        restartHold_.Create(kRestartHoldName) != platform::NamedMutex::Result::Created) {
        // Only the program that has the unit restarts it, so this is a leftover of one that
        // lost the unit: its restart is no reason to stop this one.
        TraceLog("restart hold not taken\n");
    }
}

bool CScanner::Connect(int flags) {
    // Cleared on every attempt, so ConnectError and ConnectFailure describe only the current one.
    restartBusy_ = false;
    // Each pass waits for the restart hold to be free, opens a backend, then checks the hold
    // again; if another program took the hold in between, the unit is closed and the loop waits
    // once more.
    for (;;) {
        // Another program restarting the unit gets it back first.
        if (!restartHold_.IsOwned() &&
            !platform::NamedMutex::WaitUntilFree(kRestartHoldName,
                                                 std::chrono::milliseconds(lockTimeoutMs_))) {
            restartBusy_ = true;
            return false;
        }
        // Set before Open so that Backend() points at the still-image backend; it is cleared only
        // when that Open fails and the other backend is tried.
        useStillImage_ = true;
        if (sti_.Open()) {
            openedDeviceName_ = sti_.GetDeviceName();
        } else {
            useStillImage_ = false;
            if (!aspi_.Open()) {
                return false;
            }
            openedDeviceName_ = aspi_.GetDeviceName();
        }
        // The unit may have been let go by a program that restarts it and reconnects: if so,
        // hand it back and wait for the end of that restart.
        if (restartHold_.IsOwned() ||
            platform::NamedMutex::WaitUntilFree(kRestartHoldName, std::chrono::milliseconds(0))) {
            break;
        }
        // Closing gives the unit up, so the program restarting it can reconnect before this one
        // tries again.
        Close();
    }
    SetDeviceName(openedDeviceName_);
    // A failed identification leaves the hold with the caller, who tries again.
    Identify(flags);
    // The hold is let go only after Identify returns; if Identify throws, Release is skipped.
    restartHold_.Release();
    return true;
}

std::string CScanner::ConnectError() const {
    if (restartBusy_) {
        return LocTranslate("the scanner is busy with a firmware load");
    }
    const std::string& sti = sti_.GetOpenError();
    const std::string& aspi = aspi_.GetOpenError();
    if (sti.empty()) {
        return aspi;
    }
    // When both backends failed, their messages are joined with one space.
    return aspi.empty() ? sti : sti + " " + aspi;
}

OpenFailure CScanner::ConnectFailure() const {
    if (restartBusy_) {
        return OpenFailure::Busy;
    }
    const OpenFailure sti = sti_.GetOpenFailure();
    const OpenFailure aspi = aspi_.GetOpenFailure();
    if (sti == OpenFailure::Busy || aspi == OpenFailure::Busy) {
        return OpenFailure::Busy;
    }
    // The still-image failure is reported unless it only says there is no service or no failure,
    // in which case the other backend's answer is used.
    return sti == OpenFailure::NoService || sti == OpenFailure::None ? aspi : sti;
}

bool CScanner::ConnectWithNames(const std::vector<std::string>& names) {
    for (const auto& name : names) {
        // A unit loop connects again for every unit: the list must not grow each time.
        if (std::find(acceptedNames_.begin(), acceptedNames_.end(), name) == acceptedNames_.end()) {
            acceptedNames_.push_back(name);
        }
    }
    return Connect(0);
}

bool CScanner::SelectStillImageDevice(const std::vector<std::string>& names) {
    acceptedNames_ = names;
    if (sti_.FindDevice()) {
        return true;
    }
    // On failure the list is cleared, so these names do not linger for later connections.
    acceptedNames_.clear();
    return false;
}

void CScanner::Identify(int flags) {
    TestUnitReadyQuiet();
    // Without identification, boot mode comes only from the caller's flag and no inquiry is sent.
    if (flags & kConnectSkipIdentification) {
        bootMode_ = (flags & kConnectAssumeBootMode) != 0;
    } else {
        CMsgBuffer inquiry(kInquiryLength);
        Inquiry(inquiry); // a failure here goes to the caller
        identification_ = FieldText(inquiry.Bytes().subspan(8, kIdentificationLength));
        revision_ = FieldText(inquiry.Bytes().subspan(32, 4));
        // The model is the eight characters after the first eight of the identification, trimmed;
        // std::min keeps substr from throwing on a short identification.
        model_ = Trim(identification_.substr(std::min<size_t>(8, identification_.size()), 8));
        bootMode_ = !revision_.empty() && revision_[0] == 'B';
        mainFirmware_ = !bootMode_;
        // A failed vendor page read also marks boot mode, even when the revision does not begin
        // with 'B'.
        try {
            CMsgBuffer page(0x1E);
            ReadVendorPage(page);
        } catch (const CCmdError&) {
            bootMode_ = true;
        }
    }
    // From here on a failure is only logged, so Connect still returns true with whatever settings
    // were filled before the failing command.
    try {
        ClearSettings();
        flashMap_.Reset(std::make_unique<CCorvaneFlash>());
        // In boot mode the settings stay cleared and no geometry is read.
        if (bootMode_) {
            return;
        }
        CMsgBuffer page(0x1E);
        ReadVendorPage(page);
        // Big-endian fields: 16-bit resolutions at offsets 5 and 7, 32-bit maximum width and
        // length at 20 and 24, and one byte at 29.
        setting_.baseXResolution = page.GetU16BE(5);
        setting_.baseYResolution = page.GetU16BE(7);
        setting_.maxWidth = static_cast<int32_t>(page.GetU32BE(20));
        setting_.maxLength = static_cast<int32_t>(page.GetU32BE(24));
        setting_.deviceByte = page.GetByte(29);
        // These read the named values, so a loaded profile decides the analog and scan defaults.
        ApplyAnalogDefaults();
        SetMeasurementUnit();
        ResetScanDefaults();
    } catch (const CCmdError& e) {
        TraceLog("identification ended early: %s\n", e.GetText().c_str());
    }
}

void CScanner::ApplyAnalogDefaults() {
    const auto gain = static_cast<uint8_t>(SettingValue("Gain Default"));
    const auto offset = static_cast<uint8_t>(SettingValue("Offset Default"));
    const auto led = static_cast<uint16_t>(SettingValue("LED Default"));
    // Gain is set for all three entries of the live group, but offset only for the first two.
    setting_.gain[kGroupLive][0] = setting_.gain[kGroupLive][1] = setting_.gain[kGroupLive][2] = gain;
    setting_.offset[kGroupLive][0] = setting_.offset[kGroupLive][1] = offset;
    for (int side : {kFront, kBack}) {
        for (int colour : {kLedRed, kLedGreen, kLedBlue}) {
            setting_.led[kLedGray][side][colour] = led;
        }
        // The whole gray row of each side is copied to the live group, including any entries past
        // the three colours.
        std::copy(std::begin(setting_.led[kLedGray][side]), std::end(setting_.led[kLedGray][side]),
                  std::begin(setting_.led[kLedLive][side]));
    }
}

// ---- settings ----

void CScanner::Apply(const CMessageLong& message) { CSetting::Apply(message.GetId(), message.value); }

void CScanner::ResetScanDefaults() {
    setting_.xResolution = static_cast<uint16_t>(SettingValue("XResolution"));
    setting_.yResolution = static_cast<uint16_t>(SettingValue("YResolution"));
    setting_.width = SettingValue("Window Width Default");
    setting_.length = SettingValue("Window Length Default");
    setting_.twoSided = SettingValue("Scanning Side");
    setting_.colourCode = SettingValue("Compo Default Value");
    setting_.bitsPerSample = 12;
    setting_.planes = 1;
    // Rounds the width up to an even byte count: 5103 gives 5104, and 5104 stays 5104.
    setting_.bytesPerLine = (setting_.width + 1) & ~1;
    setting_.reserved[0] = setting_.reserved[1] = 0;
    std::fill(setting_.dropOut, setting_.dropOut + 4, 0);
    setting_.unitCode = kUnitFeeder;
    singlePage_ = false;
}

// The first entry with a matching name wins; an unknown name gives 0.
int32_t CScanner::SettingValue(const std::string& name) const {
    for (const auto& entry : registryLongs_) {
        if (name == entry.name) {
            return entry.value.value;
        }
    }
    return 0;
}

const std::string& CScanner::SettingText(const std::string& name) const {
    // A static empty string keeps the returned reference valid for a name that is not found.
    static const std::string empty;
    for (const auto& entry : registryTexts_) {
        if (name == entry.name) {
            return entry.value.value;
        }
    }
    return empty;
}

void CScanner::LoadScannerSettings() {
    for (auto& entry : registryTexts_) {
        LoadProfileString(entry.value, kSection, entry.name, "");
    }
    for (auto& entry : registryLongs_) {
        // A value missing from the profile falls back to the entry's default, not to its current
        // value.
        LoadProfileLong(entry.value, kSection, entry.name, entry.defaultValue);
    }
}

void CScanner::SaveScannerSettings() {
    for (auto& entry : registryTexts_) {
        SaveProfileString(entry.value);
    }
    for (auto& entry : registryLongs_) {
        if (entry.saved) {
            SaveProfileLong(entry.value);
        }
    }
}

void CScanner::SaveScanDefaults() {
    statusQueue_->DeleteAll();
    // Updates every entry with that name; a name that is not listed changes nothing.
    const auto set = [this](const char* name, int32_t value) {
        for (auto& entry : registryLongs_) {
            if (std::string_view(name) == entry.name) {
                entry.value.value = value;
            }
        }
    };
    set("XResolution", setting_.xResolution);
    set("YResolution", setting_.yResolution);
    set("Window Width Default", setting_.width);
    set("Window Length Default", setting_.length);
    set("Scanning Side", setting_.twoSided);
    set("Compo Default Value", setting_.colourCode);
    set("RGB Defalut Value", setting_.unitCode);
    SaveScannerSettings();
}

void CScanner::PostStatus(const std::string& text) {
    std::string shown = LocTranslate(text);
    TraceLog("%s\n", shown.c_str());
    statusQueue_->PostText(std::move(shown));
}

// ---- errors ----

uint32_t CScanner::DiagnosisCode(bool& guard) {
    // The guard stays set for the length of the diagnosis command and is cleared on both paths,
    // because the catch below swallows the failure.
    guard = true;
    uint32_t code = 0;
    try {
        CMsgBuffer diagnosis(8);
        ReceiveDiagnostic(diagnosis);
        code = diagnosis.GetU32BE(4);
    } catch (const CCmdError&) {
        code = 0; // a failing diagnosis is no error of its own
    }
    guard = false;
    return code;
}

void CScanner::CheckHardwareError() {
    if (t_checkingHardware) {
        return;
    }
    // Code 0 (a failed or clean diagnosis) and codes not in the table return without throwing.
    const uint32_t code = DiagnosisCode(t_checkingHardware);
    if (const char* text = HardwareErrorFor(code)) {
        throw CCmdError(LocTranslate(text));
    }
}

void CScanner::EnrichError(CCmdError& error) {
    // Only errors matching these three values get a diagnosis, and the thread-local guard keeps
    // the diagnosis command's own failure from starting another.
    if (error.Is(4, 0x80, 0x04) && !t_enrichingError) {
        const uint32_t code = DiagnosisCode(t_enrichingError);
        if (const char* text = HardwareErrorFor(code)) {
            error.SetContext(LocTranslate(text));
        } else if (code != 0) {
            // An unlisted code such as 0xE21 appears as "E21".
            char hex[16];
            std::snprintf(hex, sizeof hex, "%X", code);
            error.SetContext(hex);
        }
    }
    // Every path throws, with or without context.
    throw error;
}

// ---- KX-M500 geometry ----

int32_t CScannerCorvane::EffectiveWidth() const {
    const int32_t full = CSetting::MaxWidth();
    const int layout = SensorLayoutType();
    const uint16_t x = Settings().xResolution;
    // Layout 2 drops 40 or 80, layout 3 drops nothing, and any other layout drops 256 or 512 at
    // 300 or 600 dpi; other resolutions drop nothing. For example, a full width of 5104 under
    // layout 1 at 600 dpi gives 4592.
    int32_t dummy = 0;
    if (layout == 2) {
        dummy = x == 300 ? 40 : x == 600 ? 80 : 0;
    } else if (layout != 3) {
        dummy = x == 300 ? 256 : x == 600 ? 512 : 0;
    }
    return full - dummy;
}
