// The two roads to a unit carry the same thing: a table of commands sent through the Linux SCSI
// generic layer (a simulated unit behind a mocked /dev/sgN) and through Still Image (the same
// simulated unit registered as a Still Image device) reaches the unit as the same command
// blocks and data, byte for byte, and brings back the same data and the same error.

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "mockdev/MockUnit.h"
#include "platform/Aspi.h"
#include "platform/StillImage.h"
#include "scsi/CDB.h"
#include "scsi/CmdError.h"
#include "sim/Device.h"
#include "sim/Flash.h"
#include "sim/Simulator.h"
#include "sim/StillImageProvider.h"
#include "support/TempDir.h"
#include "tests/sim/SimTestSupport.h"
#include "transport/STIIF.h"
#include "transport/Scsi.h"

namespace {

struct Row {
    const char* what;
    // Prepares both units the same way (faults to arm); may be empty.
    std::function<void(sim::Simulator&)> arrange;
    std::vector<uint8_t> cdb;
    enum { None, In, Out } direction = None;
    size_t inLength = 0;
    std::vector<uint8_t> out;
};

// What one road brought back and what reached the unit.
struct Outcome {
    std::vector<uint8_t> data;
    std::optional<std::vector<uint8_t>> sense; // the 14 sense bytes of a failed command
    std::string errorText;
    std::vector<sim::TracedCommand> trace;
};

Outcome Send(CCommandObject& transport, sim::Simulator& simulator, const Row& row) {
    if (row.arrange) {
        row.arrange(simulator);
    }
    simulator.device().ClearTrace();
    Outcome outcome;
    outcome.data.assign(row.inLength, 0);
    const CCDB cdb(row.cdb);
    try {
        switch (row.direction) {
        case Row::None:
            transport.Execute(cdb);
            break;
        case Row::In:
            transport.Read(cdb, outcome.data);
            break;
        case Row::Out:
            transport.Write(cdb, row.out);
            break;
        }
    } catch (const CCmdError& e) {
        const auto bytes = e.Bytes();
        outcome.sense.emplace(bytes.begin() + CCmdError::kSenseOffset,
                              bytes.begin() + CCmdError::kSenseOffset + 14);
        outcome.errorText = e.GetText();
    }
    // Still Image asks for the sense of a failed command with REQUEST SENSE; SCSI generic gets
    // it with the status. Everything else must be the same.
    for (auto& command : simulator.device().Trace()) {
        if (command.cdb.at(0) != 0x03) {
            outcome.trace.push_back(std::move(command));
        }
    }
    return outcome;
}

std::vector<Row> Table() {
    using simtest::Hex;
    simtest::Window front;
    front.length = 200; // 100 lines
    const uint32_t flash = sim::FlashBlocks()[1].start;
    auto page = [](sim::Simulator& s) { s.SetPaper(1); };
    std::vector<Row> rows;
    rows.push_back({"INQUIRY", {}, Hex("12 00 00 00 24 00"), Row::In, 36, {}});
    rows.push_back({"TEST UNIT READY", {}, Hex("00 00 00 00 00 00"), Row::None, 0, {}});
    rows.push_back({"SET WINDOW", page, Hex("24 00 00 00 00 00 00 00 34 00"), Row::Out, 0,
                    simtest::WindowList(front)});
    rows.push_back({"SCAN", {}, Hex("1B 00 00 00 01 00"), Row::Out, 0, {0}});
    rows.push_back(
        {"READ(10) image data", {}, Hex("28 00 00 00 00 00 01 00 00 00"), Row::In, 0x10000, {}});
    const CCDB flashRead = cdb::Addressed(cdb::kFlashRead, flash, 0x1000);
    rows.push_back({"flash read",
                    {},
                    {flashRead.Bytes().begin(), flashRead.Bytes().end()},
                    Row::In,
                    0x1000,
                    {}});
    rows.push_back({"refused opcode", {}, Hex("C9 00 00 00 00 00"), Row::None, 0, {}});
    rows.push_back({"hardware error on INQUIRY",
                    [](sim::Simulator& s) { s.FailNext(1, sim::Sense::Of(4, 0x80, 0x04)); },
                    Hex("12 00 00 00 24 00"),
                    Row::In,
                    36,
                    {}});
    return rows;
}

TEST(SamePaths, CommandsAndDataAreTheSameThroughScsiGenericAndStillImage) {
    ASSERT_TRUE(mockdev::InMockEnvironment());
    testsupport::TempDir dir;
    sim::Simulator generic(dir / "generic.json");
    sim::Simulator stillImage(dir / "still-image.json");
    mockdev::MockUnit unit(generic);
    platform::SetAspiProvider(nullptr);
    platform::StillImage::RegisterProvider(stillImage.stillImageProvider());

    WithAcceptedNames<CScsi> scsi({"ASPI\\KELVO   KX-M500"});
    WithAcceptedNames<CSTIIF> sti({"STI\\KELVO KX-M500 USB"});
    ASSERT_TRUE(scsi.Open()) << scsi.GetOpenError();
    ASSERT_TRUE(sti.Open()) << sti.GetOpenError();

    size_t failures = 0;
    for (const Row& row : Table()) {
        SCOPED_TRACE(row.what);
        const Outcome a = Send(scsi, generic, row);
        const Outcome b = Send(sti, stillImage, row);
        ASSERT_EQ(a.trace.size(), 1u);
        ASSERT_EQ(b.trace.size(), 1u);
        EXPECT_EQ(a.trace[0].cdb, row.cdb);
        EXPECT_EQ(a.trace[0].cdb, b.trace[0].cdb);
        EXPECT_EQ(a.trace[0].dataOut, row.out);
        EXPECT_EQ(a.trace[0].dataOut, b.trace[0].dataOut);
        EXPECT_TRUE(a.data == b.data);
        EXPECT_EQ(a.sense, b.sense);
        EXPECT_EQ(a.errorText, b.errorText);
        failures += a.sense.has_value();
    }
    EXPECT_EQ(failures, 2u); // the refused opcode and the hardware error

    sti.Close();
    platform::StillImage::UnregisterProvider(stillImage.stillImageProvider().get());
}

} // namespace
