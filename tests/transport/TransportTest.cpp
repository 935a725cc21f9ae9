/*
 * Drives the two transport back ends, CSTIIF and CScsi, each wrapped in WithAcceptedNames, against
 * a simulator installed in a temporary directory for every test. A back end is opened by matching
 * the device against accepted name prefixes; CDBs then go through Read or Execute, and the tests
 * check the data returned or the CCmdError text. Before a command the simulator is armed with
 * failures or marked absent, and afterwards its state is read to count what the transport actually
 * sent. Only one opener holds the unit at a time, so each test closes or destroys one back end
 * before another opens.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <gtest/gtest.h>

#include "scsi/CmdError.h"
#include "sim/Simulator.h"
#include "sim/TestPattern.h"
#include "support/TempDir.h"
#include "transport/STIIF.h"
#include "transport/Scsi.h"

namespace {

// The first name is the one CSTIIF opens and the second the one CScsi opens; the prefix test shows
// that CSTIIF ignores names with the ASPI prefix.
const std::vector<std::string> kNames = {"STI\\KELVO KX-M500 USB", "ASPI\\KELVO   KX-M500"};

class TransportTest : public testing::Test {
protected:
    // Install puts a fresh simulator state in the temporary directory before each test; simulator_
    // is then used to arm failures and read the state back.
    void SetUp() override { simulator_ = sim::Simulator::Install(dir_ / "scanner.json"); }

    testsupport::TempDir dir_;
    std::unique_ptr<sim::Simulator> simulator_;
};

std::string InquiryProduct(CCommandObject& transport) {
    CCDB inquiry(cdb::kInquiry);
    inquiry.SetByte(4, 36);
    // Byte 4 asks for 36 bytes, matching the buffer; the product is taken as the seven bytes from
    // offset 16, the length of the expected text.
    std::array<uint8_t, 36> data{};
    transport.Read(inquiry, data);
    return std::string(data.begin() + 16, data.begin() + 23);
}

TEST_F(TransportTest, StillImageOpensTheAcceptedDeviceAndSendsCommands) {
    WithAcceptedNames<CSTIIF> sti(kNames);
    ASSERT_TRUE(sti.Open()) << sti.GetOpenError();
    EXPECT_EQ(sti.GetDeviceName(), "STI\\KELVO KX-M500 USB");
    EXPECT_EQ(InquiryProduct(sti), "KX-M500");
    EXPECT_NO_THROW(sti.Execute(CCDB(cdb::kTestUnitReady)));
    // Opening an open device succeeds at once.
    EXPECT_TRUE(sti.Open());
    sti.Close();
    EXPECT_FALSE(sti.IsOpen());
    // Close keeps the device name that Open found.
    EXPECT_EQ(sti.GetDeviceName(), "STI\\KELVO KX-M500 USB");
}

TEST_F(TransportTest, AspiProbesForTheAcceptedDevice) {
    WithAcceptedNames<CScsi> aspi(kNames);
    ASSERT_TRUE(aspi.Open()) << aspi.GetOpenError();
    EXPECT_EQ(aspi.GetDeviceName(), "ASPI\\KELVO   KX-M500");
    EXPECT_EQ(aspi.AdapterId(), 0);
    EXPECT_EQ(aspi.TargetId(), 0);
    EXPECT_EQ(InquiryProduct(aspi), "KX-M500");
    // CScsi::Execute returns 1 for a command that succeeds here.
    EXPECT_EQ(aspi.Execute(CCDB(cdb::kTestUnitReady)), 1);
    EXPECT_EQ(aspi.QueryDriverValue(), 0xFFFFu);
}

TEST_F(TransportTest, AcceptedNamePrefixRules) {
    struct Case {
        const char* name;
        std::vector<std::string> names;
        bool sti;
        bool aspi;
    };
    // Accepted names are case-sensitive prefixes of the device's full name: a shorter name
    // matches, one character past the end does not, and for CScsi the limit is the 28-character
    // identification after its prefix.
    const Case cases[] = {
        {"exact names", kNames, true, true},
        {"shorter device part (prefix)", {"STI\\KELVO KX-M5", "ASPI\\KELVO   KX"}, true, true},
        {"other prefixes only", {"SCSI\\KELVO", "sti\\KELVO KX-M500 USB"}, false, false},
        {"longer than the friendly name", {"STI\\KELVO KX-M500 USB2"}, false, false},
        {"past the 28 identification bytes", {"ASPI\\KELVO   KX-M500         1.00X"}, false, false},
        {"whole identification", {"ASPI\\KELVO   KX-M500         1.00"}, false, true},
        {"only ASPI names for Still Image", {"ASPI\\KELVO"}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WithAcceptedNames<CSTIIF> sti(c.names);
        EXPECT_EQ(sti.Open(), c.sti);
        // sti must be closed before aspi opens, since the unit refuses a second holder.
        sti.Close();
        WithAcceptedNames<CScsi> aspi(c.names);
        EXPECT_EQ(aspi.Open(), c.aspi);
    }
}

// Each back end in turn: the unit serves one program (and one back end) at a time.
template <class Backend>
std::unique_ptr<CCommandObject> Opened() {
    auto transport = std::make_unique<WithAcceptedNames<Backend>>(kNames);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions that
    // return void.
    EXPECT_TRUE(transport->Open()) << transport->GetOpenError();
    return transport;
}

TEST_F(TransportTest, FailureBringsTheSenseTextThroughBothBackEnds) {
    for (auto open : {&Opened<CSTIIF>, &Opened<CScsi>}) {
        // transport is destroyed at the end of each iteration, which frees the unit for the next
        // back end.
        auto transport = open();
        // FailNext arms one failure with the given sense, and the next command takes it.
        simulator_->FailNext(1, sim::Sense::CoverOpen());
        try {
            transport->Execute(CCDB(cdb::kTestUnitReady));
            ADD_FAILURE() << "no error";
        } catch (const CCmdError& e) {
            // Through either back end the sense text reaches the exception, with a size of 80.
            EXPECT_EQ(e.GetSize(), 80u);
            EXPECT_EQ(e.GetText(), "Scanner cover is open.");
        }
        // An opcode the scanner does not know.
        const std::array<uint8_t, 6> unknown{0xC0, 0, 0, 0, 0, 0};
        try {
            transport->Execute(CCDB(unknown));
            ADD_FAILURE() << "no error";
        } catch (const CCmdError& e) {
            EXPECT_EQ(e.GetText(), "Invalid operation code");
        }
    }
}

TEST_F(TransportTest, FailingRequestSenseIsNotRepeatedAndStillFails) {
    WithAcceptedNames<CSTIIF> sti(kNames);
    ASSERT_TRUE(sti.Open());
    // Two failures are armed so that a repeated sense request would find the second one; the
    // command must still throw.
    simulator_->FailRequestSense(2);
    simulator_->FailNext(1, sim::Sense::PaperJam());
    EXPECT_THROW(sti.Execute(CCDB(cdb::kTestUnitReady)), CCmdError);
    // One sense request was sent: one of the two armed failures is left.
    EXPECT_EQ(simulator_->ReadState().faults.requestSense.count, 1);
}

TEST_F(TransportTest, DataInUpToOneMebibyte) {
    for (auto open : {&Opened<CSTIIF>, &Opened<CScsi>}) {
        auto transport = open();
        for (uint32_t length : {1u, 511u, 512u, 4096u, 1048576u}) {
            SCOPED_TRACE(length);
            // Filling with 0xEE first makes any byte the transport did not write differ from the
            // pattern.
            std::vector<uint8_t> data(length, 0xEE), expected(length);
            // READ BUFFER of the flash, which holds the test pattern on a fresh unit.
            CCDB read(cdb::kBufferRead);
            read.SetU32BE(2, 0x10000000);
            // A 24-bit length holds up to 16777215, so 1048576 fits.
            read.SetU24BE(6, length);
            transport->Read(read, data);
            sim::FillTestPattern(expected);
            EXPECT_EQ(data, expected);
        }
    }
}

TEST_F(TransportTest, AspiFindsTheUnitBusyWhileStillImageHoldsIt) {
    WithAcceptedNames<CSTIIF> sti(kNames);
    ASSERT_TRUE(sti.Open());
    // Opening CScsi while CSTIIF holds the unit must fail; after Close it succeeds.
    WithAcceptedNames<CScsi> aspi(kNames);
    EXPECT_FALSE(aspi.Open());
    sti.Close();
    EXPECT_TRUE(aspi.Open());
}

TEST_F(TransportTest, AbsentDeviceIsNotFound) {
    simulator_->SetPresent(false);
    WithAcceptedNames<CSTIIF> sti(kNames);
    EXPECT_FALSE(sti.Open());
    WithAcceptedNames<CScsi> aspi(kNames);
    EXPECT_FALSE(aspi.Open());
}

TEST_F(TransportTest, SecondProcessWaitsForTheLockThenFailsWithoutSending) {
    // The child is forked before this process starts its Still Image worker, and waits until
    // the parent holds the scanner.
    int ready[2];
    // The pipe carries a go signal to the child once the parent holds the unit.
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[1]);
        char go = 0;
        if (read(ready[0], &go, 1) != 1) {
            // _exit ends the forked copy without running atexit handlers or flushing copied stdio
            // buffers; status 2 marks a failed handshake.
            _exit(2);
        }
        WithAcceptedNames<CSTIIF> second(kNames);
        // A short lock timeout keeps the child's wait bounded.
        second.SetLockTimeout(300);
        const bool opened = second.Open();
        const bool clear = second.GetOpenFailure() == OpenFailure::Busy &&
                           second.GetOpenError().find("in use") != std::string::npos;
        // Exit 0 only when Open failed as Busy with a message containing "in use".
        _exit(!opened && clear ? 0 : 1);
    }
    close(ready[0]);
    WithAcceptedNames<CSTIIF> sti(kNames);
    ASSERT_TRUE(sti.Open());
    simulator_->FailNext(1, sim::Sense::CoverOpen()); // any command the child sent would take it
    ASSERT_EQ(write(ready[1], "g", 1), 1);
    close(ready[1]);

    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The armed failure is still there, so the child sent no command.
    EXPECT_EQ(simulator_->ReadState().faults.fail.count, 1);

    // Released on close: the next opener gets it.
    sti.Close();
    WithAcceptedNames<CSTIIF> third(kNames);
    third.SetLockTimeout(300);
    EXPECT_TRUE(third.Open());
}

} // namespace
