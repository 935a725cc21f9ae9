#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/Archive.h"
#include "platform/NamedMutex.h"
#include "scsi/CmdError.h"
#include "scanner/FlashMap.h"
#include "scsi/PageData.h"
#include "scanner/Setting.h"
#include "imaging/SumBuf.h"
#include "transport/CommandObject.h"
#include "transport/STIIF.h"
#include "transport/Scsi.h"

class CAddressData;
class CMessageQueue;
class CMessageLong;
#include "imaging/MessageImage.h"

// The one place where the program meets the scanner: it owns both transports and sends every
// command through the one that opened the device, identifies the scanner, keeps the scan
// settings record and the "Scanner" registry values, and adds the scanner's own hardware
// diagnosis to failed commands.
class CScanner : public CCommandObject, public CSetting {
public:
    static constexpr uint32_t kImageBlockSize = 1048576;
    static constexpr int kConnectSkipIdentification = 1;
    static constexpr int kConnectAssumeBootMode = 2;

    CScanner();
    ~CScanner() override;

    // ---- transport, forwarded to the back end in use ----
    std::string GetAcceptedName(size_t index) override;
    bool Open() override;
    void Close() override;
    int Read(const CCDB& cdb, std::span<uint8_t> memory) override;
    int Write(const CCDB& cdb, std::span<const uint8_t> memory) override;
    int Execute(const CCDB& cdb) override;
    void Reset() override;
    uint32_t QueryDriverValue() override;
    std::vector<FoundDevice> ListDevices() override;

    // ---- connection and identity ----
    bool Connect(int flags);
    bool ConnectWithNames(const std::vector<std::string>& names);
    virtual bool SelectStillImageDevice(const std::vector<std::string>& names);
    const std::vector<std::string>& AcceptedNames() const { return acceptedNames_; }
    bool UseStillImage() const { return useStillImage_; }
    const std::string& OpenedDeviceName() const { return openedDeviceName_; }
    const std::string& IdentificationText() const { return identification_; }
    const std::string& RevisionText() const { return revision_; }
    const std::string& ModelText() const { return model_; }
    bool IsBootMode() const { return bootMode_; }
    bool IsMainFirmware() const { return mainFirmware_; }
    bool IsEndOfData() const { return endOfData_; }
    int SensorLayoutType() const { return sensorLayoutType_; }
    void SetSensorLayoutType(int type) { sensorLayoutType_ = type; }
    bool DebugDump() const { return debugDump_; }
    void SetDebugDump(bool on) { debugDump_ = on; }
    // Time-out for a scanner that another program holds (Still Image lock, restart hold).
    void SetLockTimeout(uint32_t ms) {
        lockTimeoutMs_ = ms;
        sti_.SetLockTimeout(ms);
    }

    // The reservation that outlives the transport while the unit restarts. Taken before this
    // program restarts the unit (RestartInBootMode, ResetScanner) or reconnects after the unit
    // restarted by itself, and kept until Connect has the unit again: another program that
    // connects meanwhile waits for it (up to the lock time-out) and is otherwise told the
    // scanner is busy with a firmware load, instead of getting a unit in mid-restart.
    void HoldThroughRestart();
    void ReleaseRestartHold() { restartHold_.Release(); }
    bool HoldsRestart() const { return restartHold_.IsOwned(); }
    static constexpr const char* kRestartHoldName = "KX-M500-restart";
    void SetWaitNotice(std::function<void(uint32_t timeoutMs)> notice) {
        sti_.SetWaitNotice(std::move(notice));
    }
    // Why the last connection attempt found no device.
    std::string ConnectError() const;
    // Busy when another program holds the unit through either back end, else the more telling
    // of the two back ends' reasons.
    OpenFailure ConnectFailure() const;

    // ---- settings ----
    void Apply(const CMessageLong& message);
    using CSetting::Apply;
    void ResetScanDefaults();
    void LoadScannerSettings();
    void SaveScannerSettings();
    void SaveScanDefaults();
    virtual int32_t EffectiveWidth() const { return MaxWidth(); }
    // The "Scanner" registry value of that name (loaded by LoadScannerSettings).
    int32_t SettingValue(const std::string& name) const;
    const std::string& SettingText(const std::string& name) const;

    // ---- errors ----
    virtual void CheckHardwareError();
    // Adds the scanner's diagnosis to a failure and throws it on.
    virtual void EnrichError(CCmdError& error);

    // ---- identification and state commands ----
    void TestUnitReady();
    void TestUnitReadyQuiet();
    void Inquiry(CMsgBuffer& buffer);
    void ReadVendorPage(CMsgBuffer& buffer, uint8_t allocationLength = 0x1E);
    void SetMeasurementUnit();
    void ReceiveDiagnostic(CMsgBuffer& buffer);
    bool ReadDeviceEntry(int index, std::string& name, std::string& version);
    uint32_t ReadSensorStatus(CMsgBuffer& buffer);
    void ReadEventBlock(CMsgBuffer& buffer);
    void ReadPageEndStatus();
    bool IsSheetEjected();
    void ReadAdChannels(CMsgBuffer& buffer);
    void DrainEvents();

    // ---- scan set-up and image transfer ----
    void SetWindow(uint8_t windowId, const tagSETTING* settings = nullptr);
    void DefineScanMode();
    void DefineFilterMode();
    void DefineAddMode(bool keep);
    void ResetScanMode();
    void Scan(bool twoSided, int32_t mode);
    void ScanWithSettings();
    void ReadImageBlock(CMsgBuffer& buffer);
    void ReadImage(CMessageQueue& queue);
    void ObjectPosition(uint8_t code);
    bool ObjectPositionQuiet(uint8_t code);

    // ---- live analog values and adjustment values ----
    void WriteAnalogValues(const tagSETTING* settings = nullptr);
    void ReadAnalogValues(tagSETTING* settings = nullptr);
    void ReadAnalogWaveform(CMsgBuffer& buffer);
    uint16_t ReadFactoryScale();
    void WriteFactoryScale(uint16_t value);
    struct FeederRegistration {
        int16_t first = 0, second = 0, offset = 0;
    };
    struct ThreePositionRegistration {
        int16_t leftFirst = 0, leftSecond = 0, centreFirst = 0, centreSecond = 0, rightFirst = 0,
                rightSecond = 0, offset = 0;
    };
    FeederRegistration ReadRegistration();
    void WriteRegistration(const FeederRegistration& values);
    ThreePositionRegistration ReadThreePositionRegistration();
    void WriteRegistration(const ThreePositionRegistration& values);
    void SendBlockE9(uint16_t blockId, const CMsgBuffer& buffer);
    void SendBlockE9Id3();

    // ---- mechanism and lamps ----
    void MainMotor(uint16_t speed, bool reverse, bool colour);
    void MainMotorStop();
    void PickMotor(uint16_t speed, bool reverse, bool colour);
    void PickMotorStop();
    void FlatbedMotor(bool colour, bool reverse);
    void FlatbedMotorStop();
    // Bit 0x40 red front ... 0x01 blue back; `mode` is the lamp mode flag.
    void SetLamps(uint8_t lamps, uint8_t mode = 0);
    void SetAdMonitorMode(bool on);
    void SetPowerLedBlink(bool on);

    // ---- device control, logs and memory ----
    void EnterBootMode();
    void RestartInBootMode();
    void ResetScanner();
    void InitializeFC();
    void InitializeFD();
    struct ErrorLogRecord {
        std::string time;
        std::string code;
    };
    // At most `count` records, only those the scanner actually sent.
    std::vector<ErrorLogRecord> ReadErrorLog(int count);
    void ClearErrorLog();
    void ReadServiceData(CServiceData& buffer);
    void WriteServiceData(const CServiceData& buffer);
    void ReadUserData(CServiceUserData& buffer);
    void WriteUserData(const CServiceUserData& buffer);
    void VendorRead(uint8_t function, uint32_t parameter, CMsgBuffer& buffer, uint32_t length);
    void VendorWrite(uint8_t function, uint32_t parameter, const CMsgBuffer& data, uint32_t length);
    void ReadBuffer(uint32_t address, CMsgBuffer& buffer, uint32_t length);
    void WriteBuffer(uint32_t address, const CMsgBuffer& data, uint32_t length);
    uint8_t ReadMemory8(uint32_t address);
    uint16_t ReadMemory16(uint32_t address);
    uint32_t ReadMemory32(uint32_t address);
    void WriteMemory8(uint32_t address, uint8_t value);
    void WriteMemory16(uint32_t address, uint16_t value);
    void WriteMemory32(uint32_t address, uint32_t value);

    // ---- service and user data ----
    uint32_t GetTotalCount();
    void SetTotalCount(uint32_t count);
    std::string GetSerialNumber();
    // Zeroes the usage counters of the service data record (total, roller feed, jams and the
    // replacement counts), leaving the rest of the record as read.
    void ClearServiceCounters();
    void SetSerialNumber(std::span<const uint8_t> bytes);
    int GetSensorLayoutType();
    uint32_t GetSleepSetting();
    void SetSleepSetting(uint32_t value);
    static constexpr uint32_t SleepOnValue() { return 10000; }
    uint32_t GetMaxDocumentLength();
    // Refuses (CCmdError "Software error") values outside the permitted range.
    void SetMaxDocumentLength(uint32_t value);
    static constexpr uint32_t MaxDocumentLengthUpper() { return 1000000; }
    static constexpr uint32_t MaxDocumentLengthLower() { return 355600; }
    uint16_t GetUserScale();
    void SetUserScale(uint16_t value);

    // ---- flash ----
    CFlashMap* FlashMap() const { return flashMap_.Get(); }
    void EraseFlashBlock(uint32_t address);
    void EraseFlashBlock(const CAddressData& piece);
    void WriteFlash(const CAddressData& piece);
    void WriteFlashQuiet(uint32_t address, const CMsgBuffer& buffer);
    void ReadFlash(CAddressData& piece);
    void EraseAndWriteFlash(const CAddressData& piece);
    std::string FirmwarePartName(const std::string& part) const;
    void WriteAdjustDataToScanner(const std::filesystem::path& path);
    void WriteLightAdjustData(const tagSETTING* settings = nullptr);

    // The calibration's working buffers: the shading references and the white line per plane,
    // kept until the next shading adjustment.
    enum SumBufferId : int {
        kBlackReference = 0,
        kWhiteReference = 1,
        kWhitePlane1 = 2,
        kWhitePlane2 = 3,
        kWhitePlane3 = 4,
        kSumBufferCount = 15,
    };
    CSumBuf& SumBuffer(SumBufferId id) { return sumBuffers_[id]; }
    const CSumBuf& SumBuffer(SumBufferId id) const { return sumBuffers_[id]; }

    // ---- scan engine ----
    // A caller posts settings parameters (CMessageLong), a CMessageStart and a CMessageEnd to
    // the command queue, starts the threads, takes the page with ReceiveImage and calls
    // FlushScan before it returns, also when it throws. The reader thread sets the scanner up
    // and reads the page in blocks; the builder thread turns the raw lines into image strips.
    CMessageQueue& CommandQueue() { return *commandQueue_; }
    CMessageQueue& RawDataQueue() { return *rawDataQueue_; }
    CMessageQueue& ImageQueue() { return *imageQueue_; }
    // When set, the reader neither waits for a start message nor sets the scanner up (the
    // caller has), and the run ends after one page. Cleared by ResetScanDefaults.
    bool SinglePage() const { return singlePage_; }
    void SetSinglePage(bool on) { singlePage_ = on; }
    void StartScanThreads();
    // True while a started reader or builder has not ended; once both have, they are joined.
    bool ScanThreadsRunning();
    void WaitScanThreads();
    // Ends a run: a reader still waiting for its start or end message is told to end, a page
    // being read is abandoned after the current block, both threads are joined and every
    // message left in the image, raw-data, command and status queues is deleted.
    void FlushScan();
    // Memory stays bounded: the reader holds back while 16 blocks wait for the builder, the
    // builder while 32 strips wait for ReceiveImage, so a caller takes the page while it is
    // read (or flushes the run).
    // The strips of one page as one image (the settings take the run's parameter messages);
    // null when the run ended without a page. A failure of the run (a scanner command, memory)
    // is thrown once the page is collected, never returned as an incomplete image.
    // `progress`, when given, hears the lines received so far and the page's lines after each
    // strip (on the caller's thread). `reuse`, when given (the page a previous call returned),
    // lends its memory to the page when its geometry fits, so a run of pages does not fault
    // fresh memory in for every page; the page holds only the lines this page sent.
    // `landed`, when given, sees the page so far after each strip: its first `lines` lines are
    // final (on the caller's thread; the image may move to larger memory between two calls,
    // so nothing may read it once the call has returned).
    std::unique_ptr<CMessageImage>
    ReceiveImage(tagSETTING& settings,
                 const std::function<void(int64_t lines, int64_t pageLines)>& progress = {},
                 std::unique_ptr<CMessageImage> reuse = nullptr,
                 const std::function<void(const CMessageImage& page, int32_t lines)>& landed = {});

    // The queue that adjustment and flash progress texts go to (message id 56).
    CMessageQueue& StatusQueue() { return *statusQueue_; }
    // Translates a status text and posts it to the log and the status queue.
    void PostStatus(const std::string& text);

protected:
    // The back end currently selected by the Still Image flag.
    CCommandObject& Backend();

private:
    template <class Base> class Transport final : public Base {
    public:
        explicit Transport(CScanner& owner) : owner_(owner) {}
        std::string GetAcceptedName(size_t index) override { return owner_.GetAcceptedName(index); }

    private:
        CScanner& owner_;
    };

    void Identify(int flags);
    void ReaderThread();
    void BuilderThread(tagSETTING settings, int layoutType);
    bool BeginPage();
    bool FinishPage();
    std::unique_ptr<CMsgBuffer> TakeBlock();
    void RecycleBlock(std::unique_ptr<CMsgBuffer> block);
    std::unique_ptr<CMessageImage> TakeStrip();
    void RecycleStrip(std::unique_ptr<CMessageImage> strip);
    // The scanner's hardware error code (0 when none or when the diagnosis itself fails), with
    // `guard` set while the diagnosis command runs.
    uint32_t DiagnosisCode(bool& guard);
    void ApplyAnalogDefaults();
    void WriteFlashSteps(uint32_t address, std::span<const uint8_t> data, bool withStatus);
    void SendFF(uint8_t function, uint32_t parameter, std::span<const uint8_t> out);
    void ReadFF(uint8_t function, uint32_t parameter, CMsgBuffer& buffer);
    // Reads the record, lets `change` modify it and writes it back.
    template <class Record, class Change> void ModifyRecord(Change change);

    Transport<CSTIIF> sti_;
    Transport<CScsi> aspi_;
    platform::NamedMutex restartHold_;
    uint32_t lockTimeoutMs_ = CSTIIF::kDefaultLockTimeoutMs;
    bool restartBusy_ = false; // the last Connect gave up on another program's restart
    bool useStillImage_ = false;
    std::string openedDeviceName_;
    std::vector<std::string> acceptedNames_;

    std::string identification_;
    std::string revision_;
    std::string model_;
    bool bootMode_ = false;
    bool mainFirmware_ = false;
    bool endOfData_ = false;
    int sensorLayoutType_ = 0;
    bool debugDump_ = false;

    std::array<CSumBuf, kSumBufferCount> sumBuffers_;
    CFlashMapPtr flashMap_;
    std::unique_ptr<CMessageQueue> statusQueue_;
    std::unique_ptr<CMessageQueue> commandQueue_;
    std::unique_ptr<CMessageQueue> rawDataQueue_;
    std::unique_ptr<CMessageQueue> imageQueue_;
    std::thread reader_;
    std::thread builder_;
    std::atomic<bool> readerEnded_{false};
    std::atomic<bool> builderEnded_{false};
    std::atomic<bool> stopReading_{false};
    bool threadsStarted_ = false;
    std::atomic<bool> singlePage_{false};
    // Blocks and strips that have been used go round again instead of back to the system,
    // which would fault every page of them in and zero it anew.
    std::mutex recycleMutex_;
    std::vector<std::unique_ptr<CMsgBuffer>> spareBlocks_;
    std::vector<std::unique_ptr<CMessageImage>> spareStrips_;

    struct RegistryLong {
        const char* name;
        int32_t defaultValue;
        bool saved;
        CZyrArchiveLong value;
    };
    struct RegistryText {
        const char* name;
        CZyrArchiveString value;
    };
    std::vector<RegistryLong> registryLongs_;
    std::vector<RegistryText> registryTexts_;
};

// The KX-M500: the scan width less the sensor's dummy pixels.
class CScannerCorvane : public CScanner {
public:
    int32_t EffectiveWidth() const override;
};
