// Device arrival over udev with a mocked USB unit: the udev monitor hears the unit's "add" and
// "remove" events with its ids, and through it the factory device window connects the unit that
// was plugged in, ignoring devices of another vendor or product.

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

#include <QLineEdit>
#include <QPushButton>

#include "app/AppFixture.h"
#include "app/CorvaneToolApp.h"
#include "app/ModalDriver.h"
#include "app/ui/AppWindows.h"
#include "app/ui/CorvaneToolDlg.h"
#include "app/ui/ToolMain.h"
#include "ui/Prompt.h"
#include "mockdev/MockUnit.h"
#include "platform/Aspi.h"
#include "platform/DeviceArrival.h"
#include "scanner/Scanner.h"
#include "sim/Simulator.h"
#include "support/TempDir.h"
#include "ui/DeviceWait.h"

namespace {

using platform::DeviceEvent;

// Everything the udev provider delivers, for a test to wait on.
class Heard {
public:
    Heard()
        : registration_([this](const DeviceEvent& event) {
              std::lock_guard lock(mutex_);
              events_.push_back(event);
              changed_.notify_all();
          }) {}

    // The events once there are `count` of them (or what came within a generous bound).
    std::vector<DeviceEvent> WaitFor(size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(20), [&] { return events_.size() >= count; });
        return events_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<DeviceEvent> events_;
    platform::DeviceArrival registration_;
};

class MockedArrival : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mockdev::InMockEnvironment())
            << "run through tests/platform/mockdev/run-mocked";
        platform::SetAspiProvider(nullptr);
        platform::RegisterArrivalProvider(udev_);
    }
    void TearDown() override { platform::UnregisterArrivalProvider(udev_.get()); }

    testsupport::TempDir dir_;
    sim::Simulator simulator_{dir_ / "scanner.json"};
    mockdev::MockUnit unit_{simulator_};
    std::shared_ptr<platform::ArrivalProvider> udev_ = platform::MakeUdevArrivalProvider();
};

TEST_F(MockedArrival, TheUnitIsHeardLeavingAndComingBackWithItsIds) {
    Heard heard;
    unit_.Unplug();
    unit_.Plug();
    unit_.AddUsbDevice("3-1", 0x046D, 0xC077);
    const auto events = heard.WaitFor(3);
    // Only USB devices are reported: the interface and the SCSI devices below it are not.
    ASSERT_EQ(events.size(), 3u);
    const struct {
        DeviceEvent::Kind kind;
        uint16_t vendor, product;
    } expected[] = {{DeviceEvent::Kind::Removal, 0x7C4B, 0x1661},
                    {DeviceEvent::Kind::Arrival, 0x7C4B, 0x1661},
                    {DeviceEvent::Kind::Arrival, 0x046D, 0xC077}};
    for (size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].kind, expected[i].kind);
        EXPECT_EQ(events[i].vendorId, expected[i].vendor);
        EXPECT_EQ(events[i].productId, expected[i].product);
        EXPECT_EQ(events[i].name.rfind("USB\\VID_", 0), 0u) << events[i].name;
    }
    EXPECT_NE(events[1].name.find("VID_7C4B&PID_1661"), std::string::npos) << events[1].name;
}

TEST_F(MockedArrival, TheFactoryWindowConnectsThePluggedUnitAndNothingElse) {
    unit_.Unplug();
    CScannerCorvane scanner;
    const std::vector<std::string> candidates{kAcceptedDeviceName, kAcceptedAspiName};
    const std::vector<uint16_t> products{kScannerUsbProductId};
    CFactoryWaitDeviceDlg wait(scanner, candidates, products);
    Heard heard;
    apptest::ModalDriver driver;
    driver.Then([&](QWidget*) {
        // Another vendor's device, and the maker's device of another model, arrive first.
        unit_.AddUsbDevice("3-1", 0x046D, 0xC077);
        unit_.AddUsbDevice("3-2", kMakerUsbVendorIds[0], 0x0001);
        ASSERT_EQ(heard.WaitFor(2).size(), 2u);
        unit_.Plug();
    });
    EXPECT_EQ(wait.exec(), 1);
    // One attempt: the unit's own arrival; the other devices did not make the window try.
    EXPECT_EQ(wait.Attempts(), 1);
    EXPECT_EQ(scanner.ModelText(), "KX-M500");
    EXPECT_EQ(scanner.GetDeviceName(), kAcceptedAspiName);
}

TEST_F(MockedArrival, TheRestartWindowConnectsAgainWhenTheUnitComesBack) {
    CScannerCorvane scanner;
    ASSERT_TRUE(scanner.ConnectWithNames({kAcceptedDeviceName, kAcceptedAspiName}));
    // Only the unit's return may start the attempt.
    DeviceWaitTiming() = {60000, 50, 60000};
    CWaitDeviceArrival wait(scanner);
    apptest::ModalDriver driver;
    driver.Then([&](QWidget*) {
        // The restarted unit leaves the bus and comes back, as it does on the cable.
        unit_.Unplug();
        unit_.Plug();
    });
    EXPECT_EQ(wait.exec(), 1);
    DeviceWaitTiming() = {};
    EXPECT_EQ(wait.Attempts(), 1);
    EXPECT_EQ(scanner.ModelText(), "KX-M500");
}

// The unit loop of the factory role on hardware: the next unit is taken when udev reports it.
class MockedUnitLoop : public apptest::ToolFixture {
protected:
    MockedUnitLoop() {
        simulator->Unregister(); // reached as hardware only
        unit = std::make_unique<mockdev::MockUnit>(*simulator);
        platform::RegisterArrivalProvider(udev);
        RegisterToolCommands();
        DeviceWaitTiming() = {200, 100, 100};
    }
    ~MockedUnitLoop() override {
        DeviceWaitTiming() = {};
        UnregisterMainCommands();
        platform::UnregisterArrivalProvider(udev.get());
        unit.reset();
    }

    std::shared_ptr<platform::ArrivalProvider> udev = platform::MakeUdevArrivalProvider();
    std::unique_ptr<mockdev::MockUnit> unit;
    prompt::Script messages;
};

TEST_F(MockedUnitLoop, TheFactoryRoleTakesTheNextUnitPluggedIn) {
    ASSERT_TRUE(mockdev::InMockEnvironment());
    std::vector<std::string> statuses;
    // Each unit gets the factory window: its status line, then "&8. Close".
    const auto closeFactory = [&](QWidget* w) {
        EXPECT_STREQ(w->metaObject()->className(), "CFactoryQAMode");
        statuses.push_back(w->findChild<QLineEdit*>("10")->text().toStdString());
        w->findChild<QPushButton*>("2")->click();
    };
    apptest::ModalDriver driver;
    driver.Then(closeFactory)
        .Then([&](QWidget* w) {
            ASSERT_STREQ(w->metaObject()->className(), "CFactoryWaitDeviceDlg");
            unit->Unplug();
            simulator->SetSerialNumber("KXM5-000002");
            unit->Plug();
        })
        .Then(closeFactory)
        .Then([](QWidget* w) { w->findChild<QPushButton*>("2")->click(); });
    CCorvaneToolApp app;
    app.PresetRole(RoleFactory);
    CQtAppWindows windows;
    EXPECT_FALSE(app.InitInstance(windows));
    EXPECT_TRUE(driver.Finished()) << "windows handled: " << driver.Handled();
    EXPECT_EQ(app.UnitsConnected(), 2);
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_NE(statuses[0].find("KX-M500"), std::string::npos) << statuses[0];
    EXPECT_NE(statuses[1].find("KXM5-000002"), std::string::npos) << statuses[1];
}

} // namespace
