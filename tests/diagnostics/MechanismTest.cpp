// The mechanism drivers and register access against the simulated KX-M500: the exact
// parameter bytes each driver sends.

#include "diagnostics/Mechanism.h"
#include "diagnostics/RegisterAccess.h"

#include "sim/Session.h"
#include "../firmware/FirmwareFixture.h"

namespace {

using namespace firmtest;

class MechanismTest : public FirmwareFixture {
protected:
    // The trace is cleared after connecting, so that the connection's own commands never appear in
    // Taken.
    void SetUp() override {
        Connect();
        simulator->device().ClearTrace();
    }
    // The vendor commands sent since the last call: function code and parameter bytes.
    std::vector<std::pair<uint8_t, Bytes>> Taken() {
        std::vector<std::pair<uint8_t, Bytes>> sent;
        // Vendor commands carry their function code in CDB byte 2, as the main motor's CDB below
        // shows with 0x50.
        for (const auto& command : Sent(0xFF)) {
            sent.emplace_back(command.cdb[2], command.dataOut);
        }
        // Clearing makes each call return only what was sent since the previous call.
        simulator->device().ClearTrace();
        return sent;
    }
    using Sends = std::vector<std::pair<uint8_t, Bytes>>;
};

TEST_F(MechanismTest, MainMotorSendsItsSettingsAndStopsOnlyWhenRunning) {
    {
        CMainMotor motor(&scanner);
        motor.Start();
        const auto sent = simulator->device().Trace();
        ASSERT_EQ(sent.size(), 1u);
        // CDB byte 8 is the 3-byte length of the parameter data that follows.
        EXPECT_EQ(sent[0].cdb, (Bytes{0xFF, 0x00, 0x50, 0, 0, 0, 0, 0, 0x03, 0}));
        // The first two bytes are the speed, big-endian: 0x00C8 is 200 here, and 0x0258 is the 600
        // that appears below.
        EXPECT_EQ(sent[0].dataOut, (Bytes{0x00, 0xC8, 0x01}));
        simulator->device().ClearTrace();
        motor.SetReverse();
        motor.SetGrayMode();
        // SetReverse and SetGrayMode only change fields.
        EXPECT_TRUE(Taken().empty()); // a change waits for the next Start
        motor.Start();
        motor.speed = 600;
        motor.SetForward();
        motor.SetColorMode();
        motor.Start(); // running: sent again with the new settings
        EXPECT_EQ(Taken(), (Sends{{0x50, {0x00, 0xC8, 0x02}}, {0x50, {0x02, 0x58, 0x01}}}));
    } // destroyed running: stops
    // Stopping sends the same function with all parameter bytes zero.
    EXPECT_EQ(Taken(), (Sends{{0x50, {0, 0, 0}}}));
    { CMainMotor idle(&scanner); }
    // A motor that never started sends nothing when destroyed.
    EXPECT_TRUE(Taken().empty());
}

TEST_F(MechanismTest, PickAndFlatbedMotorsAlwaysStopWhenDestroyed) {
    {
        CPickMotor pick(&scanner);
        CFlatBetMotor flatbed(&scanner);
        pick.speed = 300;
        pick.SetReverse();
        pick.Start();
        flatbed.SetReverse();
        flatbed.SetGrayMode();
        flatbed.Start();
        // The pick motor's speed of 300 goes out as 0x012C.
        EXPECT_EQ(Taken(), (Sends{{0x5E, {0x01, 0x2C, 0x03}}, {0x5F, {0x00, 0x01, 0x02}}}));
        flatbed.Stop();
        EXPECT_EQ(flatbed.running, 0);
        EXPECT_EQ(Taken(), (Sends{{0x5F, {0, 0, 0}}}));
    }
    // Destruction runs in reverse order, so the flatbed motor is stopped first, again, even though
    // it was already stopped, and then the pick motor.
    EXPECT_EQ(Taken(), (Sends{{0x5F, {0, 0, 0}}, {0x5E, {0, 0, 0}}}));
}

TEST_F(MechanismTest, ASpeedOutsideSixteenBitsIsRefusedNotWrapped) {
    CPickMotor pick(&scanner);
    for (const int32_t speed : {65536, 70000, -1}) {
        pick.speed = speed;
        pick.Start();
        // The motor still marks itself running even though nothing was sent.
        EXPECT_EQ(pick.running, 1);
        EXPECT_TRUE(Taken().empty()) << speed;
    }
    pick.speed = 65535;
    pick.Start();
    // 65535 is the largest accepted speed and goes out as 0xFFFF.
    EXPECT_EQ(Taken(), (Sends{{0x5E, {0xFF, 0xFF, 0x01}}}));
}

TEST_F(MechanismTest, FailuresAreSilentAndFieldsKeepTheirValues) {
    // Neither a refused command nor a missing scanner throws, and `running` is set anyway.
    simulator->SetFaultOption("diagnosis", 0xE20); // mechanism commands fail
    CMainMotor motor(&scanner);
    motor.Start();
    EXPECT_EQ(motor.running, 1);
    CMainMotor offline(nullptr);
    offline.Start();
    EXPECT_EQ(offline.running, 1);
}

TEST_F(MechanismTest, LedByteFollowsColoursAndSides) {
    {
        CLED led(&scanner);
        led.red = 1;
        led.blue = 1;
        led.back = 0;
        led.Apply();
        led.back = 1;
        led.Apply();
        // With the back side also set, the byte keeps the front's 0x50 and gains 0x05, giving
        // 0x55.
        EXPECT_EQ(Taken(), (Sends{{0x53, {0x50, 0, 0, 0, 0}}, {0x53, {0x55, 0, 0, 0, 0}}}));
    }
    // Destroying the LED object sends an all-off byte.
    EXPECT_EQ(Taken(), (Sends{{0x53, {0, 0, 0, 0, 0}}}));
}

TEST(RegisterTextTest, HexInputAndOutput) {
    EXPECT_EQ(ParseHexValue("1a"), 0x1Au);
    // An empty string reads as 0, while a "0x" prefix or a trailing space is rejected.
    EXPECT_EQ(ParseHexValue(""), 0u);
    EXPECT_EQ(ParseHexValue("0x10"), std::nullopt);
    EXPECT_EQ(ParseHexValue("12 "), std::nullopt);
    // Nine digits keep only the low 32 bits, so the leading 1 is dropped.
    EXPECT_EQ(ParseHexValue("123456789"), 0x23456789u);
    // Output is upper-case hex padded to the register width: 2, 4 or 8 digits.
    EXPECT_EQ(FormatHexValue(7, RegisterWidth::Byte), "07");
    EXPECT_EQ(FormatHexValue(0x1234, RegisterWidth::DWord), "00001234");
    EXPECT_EQ(FormatHexValue(0xBEEF, RegisterWidth::Word), "BEEF");
}

TEST_F(MechanismTest, RegistersAreReadAndWrittenBigEndianAtTheirWidth) {
    WriteRegister(scanner, RegisterWidth::DWord, sim::kRamBase, 0x11223344);
    // A value wider than the register is cut to its low bits: 0x12345 is stored as 0x2345 and
    // 0x1FF as 0xFF.
    WriteRegister(scanner, RegisterWidth::Word, sim::kRamBase + 4, 0x12345);
    WriteRegister(scanner, RegisterWidth::Byte, sim::kRamBase + 6, 0x1FF);
    EXPECT_EQ(ReadRegister(scanner, RegisterWidth::DWord, sim::kRamBase), 0x11223344u);
    EXPECT_EQ(ReadRegister(scanner, RegisterWidth::Word, sim::kRamBase + 4), 0x2345u);
    EXPECT_EQ(ReadRegister(scanner, RegisterWidth::Byte, sim::kRamBase + 6), 0xFFu);
    // The byte at offset 1 of the double word is 0x22, which shows the value was stored most
    // significant byte first.
    EXPECT_EQ(ReadRegister(scanner, RegisterWidth::Byte, sim::kRamBase + 1), 0x22u);
    // Unmapped memory and the read-only flash answer CHECK CONDITION.
    EXPECT_THROW(ReadRegister(scanner, RegisterWidth::Word, 0x50000000), CCmdError);
    EXPECT_THROW(WriteRegister(scanner, RegisterWidth::Byte, 0x10000000, 1), CCmdError);
}

} // namespace
