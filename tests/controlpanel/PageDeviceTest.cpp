/*
 * Exercises CPageDevice, which opens a still-image device, locks it and sends command blocks,
 * against the simulator. Tests check which commands reach the unit when one fails and what the
 * page log records for each way opening can fail. They also check how opening and closing the page
 * calls the bridge library named in the registry and holds a named mutex. LogCapture turns tracing
 * on through the registry switch and collects each log line through the debug sink while it lives.
 */
#include "controlpanel/PageDevice.h"

#include <gtest/gtest.h>

#include <fstream>

#include "M300Fixture.h"
#include "controlpanel/PageLog.h"
#include "platform/OsVersion.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "support/ScopedEnv.h"

namespace {

using cpltest::M300Test;

const std::vector<uint8_t> kReadPage1 = {0x28, 0, 0x8C, 0, 0, 1, 0, 0, 0x80, 0};

// Captures what the page logs while tracing is on.
class LogCapture {
public:
    // Sets the switch to a non-zero DWORD before InitPageLog, which reads the switch. The sink
    // converts each UTF-16 line to UTF-8.
    LogCapture() {
        platform::Registry().SetValue(platform::Hive::LocalMachine, kPageLogSwitchKey,
                                      kPageLogSwitchValue, platform::RegValue::Dword(1));
        InitPageLog();
        SetPageLogDebugSink(
            [this](std::u16string_view text) { lines.push_back(platform::Utf16ToUtf8(text)); });
    }
    // Detaches the sink first so nothing calls into the lines of a capture being destroyed.
    ~LogCapture() {
        SetPageLogDebugSink(nullptr);
        ClosePageLog();
    }
    std::vector<std::string> lines;
};

TEST_F(M300Test, FailedCommandIsFollowedByExactlyOneRequestSense) {
    CPageDevice page;
    ASSERT_TRUE(page.OpenDevice(&device));
    ASSERT_TRUE(page.Lock());
    std::array<uint8_t, 128> data{};
    // Clearing here keeps the open and lock commands out of Opcodes().
    simulator->device().ClearTrace();
    // Both queued failures come back as CPageCommandError, and the trace pairs each failing 0x28
    // with a 0x03, four opcodes in all.
    simulator->FailNext(2, sim::Sense::HardwareError(), 0x28);
    // Each failed call has its own sense request.
    EXPECT_THROW(page.SendCdb(kReadPage1, data, cpl::kDataIn), CPageCommandError);
    EXPECT_THROW(page.SendCdb(kReadPage1, data, cpl::kDataIn), CPageCommandError);
    EXPECT_EQ(Opcodes(), (std::vector<uint8_t>{0x28, 0x03, 0x28, 0x03}));

    // A failing REQUEST SENSE is not followed by another one.
    simulator->device().ClearTrace();
    simulator->FailNext(1, sim::Sense::HardwareError(), 0x28);
    simulator->FailRequestSense(1);
    EXPECT_THROW(page.SendCdb(kReadPage1, data, cpl::kDataIn), CPageCommandError);
    EXPECT_EQ(Opcodes(), (std::vector<uint8_t>{0x28, 0x03}));

    // And the next command succeeds with the data of the page.
    SetUser(44, 2, 33095);
    page.SendCdb(kReadPage1, data, cpl::kDataIn);
    // SetUser stores the value big-endian, so byte 44 is the high byte and 33095 comes back as
    // data[44] << 8 | data[45].
    EXPECT_EQ(data[44] << 8 | data[45], 33095);
    EXPECT_TRUE(page.Unlock());
}

TEST_F(M300Test, OpeningFailuresAreLoggedAndRefused) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool withDevice;
        std::string logged;
    };
    // Copies the working device information but gives it an internal name the simulator does not
    // know. The %s in the name checks that it is logged literally rather than used as a format.
    platform::StiDeviceInformation unknown = device;
    unknown.internalName = u"KXSIM\\NONE%s";
    // Each case expects exactly two log lines: the start line and one beginning with the failure
    // text. A null device information pointer stands for the missing-information case.
    const Case cases[] = {
        {"no service", [&] { simulator->Unregister(); }, true, "StiCreateInstance hRes = 80004005"},
        {"no device information", [] {}, false, "g_pSti = "},
        {"locked elsewhere", [&] { simulator->SetFaultOption("lock.count", 1); }, true,
         "pDevice->LockDevice Error Code : 0x800705B4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        c.arrange();
        CPageDevice page;
        EXPECT_FALSE(page.OpenDevice(c.withDevice ? &device : nullptr));
        ASSERT_EQ(log.lines.size(), 2u);
        EXPECT_EQ(log.lines[0], "OnInitDialog() start");
        EXPECT_TRUE(log.lines[1].starts_with(c.logged)) << log.lines[1];
        // Re-registers after every case because the first case unregisters the service.
        simulator->Register();
    }
    {
        LogCapture log;
        CPageDevice page;
        EXPECT_FALSE(page.OpenDevice(&unknown));
        ASSERT_EQ(log.lines.size(), 2u);
        EXPECT_EQ(log.lines[1], "CreateDevice Error Code : 0x80070002 szDeviceInternalName "
                                "KXSIM\\NONE%s");
    }
    {
        LogCapture log;
        CPageDevice page;
        EXPECT_TRUE(page.OpenDevice(&device));
        // A successful open logs only the start line.
        EXPECT_EQ(log.lines, std::vector<std::string>{"OnInitDialog() start"});
    }
}

TEST_F(M300Test, DriverValueOneIsHandedBack) {
    simulator->ChangeState([](sim::State& state) { state.driver.mode = 1; });
    CPageDevice page;
    ASSERT_TRUE(page.OpenDevice(&device));
    // Opening with driver mode 1 leaves the simulator's mode at 1.
    EXPECT_EQ(simulator->ReadState().driver.mode, 1u);
}

class BridgeTest : public M300Test {
protected:
    void SetUp() override {
        M300Test::SetUp();
        // Points the bridge registry value at the test bridge library and makes the OS version
        // query answer 5.0 build 2195 on the NT platform. TearDown undoes both.
        platform::Registry().SetValue(
            platform::Hive::LocalMachine, "SOFTWARE\\Kelvo Electronics Inc.\\Shared Files",
            "DriverToQuickKey.dll", platform::RegValue::String(BRIDGE_BOTH));
        platform::OsVersionInfo windows2000{5, 0, 2195, platform::kPlatformWin32Nt, ""};
        platform::SetOsVersionAnswer(windows2000);
    }
    void TearDown() override {
        platform::ResetOsVersionAnswer();
        platform::Registry().DeleteValue(platform::Hive::LocalMachine,
                                         "SOFTWARE\\Kelvo Electronics Inc.\\Shared Files",
                                         "DriverToQuickKey.dll");
    }
    // Returns the whole bridge log, one line per call the bridge received.
    std::string Calls() {
        std::ifstream in(logFile);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // logFile is declared before the calls member, and members initialise in declaration order, so
    // BRIDGE_TEST_LOG receives the finished path.
    const std::string logFile = (dir / "bridge.log").string();
    testsupport::ScopedEnv wide{"BRIDGE_TEST_WIDE", "1"};
    testsupport::ScopedEnv calls{"BRIDGE_TEST_LOG", logFile};
};

TEST_F(BridgeTest, OnWindows2000TheBridgeLetsGoWhileThePageIsOpen) {
    {
        CPageDevice page;
        ASSERT_TRUE(page.OpenDevice(&device));
        // While the page is open the bridge has received one call ending in 0. The page's named
        // mutex also exists, so a second create reports AlreadyExists.
        EXPECT_EQ(Calls(), "DriverToQuickKey3 KX-M300 0\n");
        EXPECT_TRUE(platform::NamedMutex().Create(kPageMutexName) ==
                    platform::NamedMutex::Result::AlreadyExists);
    }
    // Destroying the page makes a second bridge call ending in 1 and releases the mutex, which can
    // then be created anew.
    EXPECT_EQ(Calls(), "DriverToQuickKey3 KX-M300 0\nDriverToQuickKey3 KX-M300 1\n");
    platform::NamedMutex mutex;
    EXPECT_TRUE(mutex.Create(kPageMutexName) == platform::NamedMutex::Result::Created);
}

TEST_F(BridgeTest, ARefusingBridgeLeavesThePageWithoutDevice) {
    // With BRIDGE_TEST_ANSWER set to 1 the bridge refuses, so opening fails, the page reports not
    // open, and the second log line names the failure.
    testsupport::ScopedEnv refuse("BRIDGE_TEST_ANSWER", "1");
    LogCapture log;
    CPageDevice page;
    EXPECT_FALSE(page.OpenDevice(&device));
    EXPECT_FALSE(page.IsOpen());
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[1], "AccessToTouch is Failed.");
}

} // namespace
