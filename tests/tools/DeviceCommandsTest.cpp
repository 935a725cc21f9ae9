// m500ctl as a script sees it: the built program run on a simulated scanner, its output and
// its exit code.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sim/Simulator.h"
#include "support/Shell.h"
#include "support/TempDir.h"
#include "transport/STIIF.h"

namespace {

using Result = testsupport::ShellResult;

class M500ctlTest : public testing::Test {
protected:
    // Runs m500ctl with the arguments (shell words without quoting needs), stderr to stdout.
    Result Ctl(const std::string& arguments) {
        return testsupport::Shell(testsupport::BuildPath("bin/m500ctl").string() +
                                  " --simulate=" + state_.string() + " " + arguments);
    }

    testsupport::TempDir dir_;
    std::filesystem::path state_ = dir_ / "scanner.json";
};

TEST_F(M500ctlTest, ListShowsTheScannerWithItsAcceptedNames) {
    const Result run = Ctl("list");
    EXPECT_EQ(run.code, 0) << run.out;
    EXPECT_NE(run.out.find("Still Image: KELVO KX-M500 USB"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("accepted as: STI\\KELVO KX-M500 USB"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("accepted as: ASPI\\KELVO   KX-M500"), std::string::npos) << run.out;
}

TEST_F(M500ctlTest, InquiryAndRaw) {
    Result run = Ctl("--json inquiry");
    ASSERT_EQ(run.code, 0) << run.out;
    const auto j = nlohmann::json::parse(run.out);
    EXPECT_EQ(j["vendor"], "KELVO");
    EXPECT_EQ(j["product"], "KX-M500");
    EXPECT_FALSE(j["revision"].get<std::string>().empty());

    run = Ctl("raw 12 00 00 00 24 00 --in 36");
    ASSERT_EQ(run.code, 0) << run.out;
    EXPECT_EQ(run.out.rfind("000000: 06 00", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("|KX-M500         |"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("000020: "), std::string::npos);
    EXPECT_EQ(run.out.find("000030: "), std::string::npos); // exactly 36 bytes
}

TEST_F(M500ctlTest, ScannerCommandsShowWhatTheUnitHolds) {
    {
        sim::Simulator simulator(state_);
        simulator.SetSerialNumber("KX-TEST-0042");
        simulator.AddErrorLogEntry({2026, 12, 1, 8, 30, 0, "J001"});
    }
    Result run = Ctl("--json info");
    ASSERT_EQ(run.code, 0) << run.out;
    auto j = nlohmann::json::parse(run.out);
    EXPECT_EQ(j["model"], "KX-M500");
    EXPECT_EQ(j["serialNumber"], "KX-TEST-0042");
    EXPECT_EQ(j["bootMode"], false);
    const auto rollerFeed = j["counters"]["rollerFeed"].get<uint32_t>();

    run = Ctl("--json counters --reset roller");
    ASSERT_EQ(run.code, 0) << run.out;
    j = nlohmann::json::parse(run.out);
    EXPECT_EQ(j["roller"], 0);
    EXPECT_EQ(j["replacement1"], rollerFeed);
    {
        // The reset reached the unit's record, not only the output.
        sim::Simulator simulator(state_);
        const auto service = simulator.ReadState().records.service;
        const uint32_t replacement3 = uint32_t{service[84]} << 24 | uint32_t{service[85]} << 16 |
                                      uint32_t{service[86]} << 8 | service[87];
        EXPECT_EQ(replacement3, rollerFeed);
    }

    run = Ctl("errorlog");
    ASSERT_EQ(run.code, 0) << run.out;
    EXPECT_EQ(run.out, "2026/12/01 08:30:00  J001\n");

    const auto file = dir_ / "flash.bin";
    run = Ctl("flash read 0x10060000 0x1800 -o " + file.string());
    ASSERT_EQ(run.code, 0) << run.out;
    EXPECT_EQ(std::filesystem::file_size(file), 0x1800u);

    run = Ctl("--json setting get 4");
    ASSERT_EQ(run.code, 0) << run.out;
    EXPECT_EQ(nlohmann::json::parse(run.out)["value"], 5104);
    run = Ctl("setting get 48");
    EXPECT_EQ(run.code, 1) << run.out;
}

TEST_F(M500ctlTest, ExitCodesByCategory) {
    struct Case {
        const char* name;
        std::string arguments;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {"unknown opcode", "raw C0 00 00 00 00 00", 4, "Invalid operation code"},
        {"bad hex", "raw 12 0G 00 00 24 00", 1, "not a hex digit"},
        {"odd length CDB", "raw 12 00 00", 1, "6, 10, 12 or 16 bytes"},
        {"missing data file", "raw 15 10 00 00 0C 00 --out /nonexistent/x.hex", 5, "Cannot read"},
        {"no subcommand", "", 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result run = Ctl(c.arguments);
        EXPECT_EQ(run.code, c.code) << run.out;
        EXPECT_NE(run.out.find(c.text), std::string::npos) << run.out;
    }
}

TEST_F(M500ctlTest, NoScannerAndBusyScanner) {
    {
        sim::Simulator simulator(state_);
        simulator.SetPresent(false);
    }
    Result run = Ctl("inquiry");
    EXPECT_EQ(run.code, 2) << run.out;
    EXPECT_NE(run.out.find("No accepted scanner"), std::string::npos) << run.out;

    auto simulator = sim::Simulator::Install(state_);
    simulator->SetPresent(true);
    WithAcceptedNames<CSTIIF> holder({"STI\\KELVO KX-M500 USB"});
    ASSERT_TRUE(holder.Open()) << holder.GetOpenError();
    run = Ctl("--lock-timeout 200 inquiry");
    EXPECT_EQ(run.code, 3) << run.out;
    EXPECT_NE(run.out.find("in use by another program"), std::string::npos) << run.out;
}

} // namespace
