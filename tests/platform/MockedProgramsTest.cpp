// The programs on "real hardware": m500ctl and M500Tool run without --simulate and find a
// simulated KX-M500 through udev and /dev/sgN, which m500-mockunit puts in a mocked device tree
// for them. What they show must be what the same unit shows through the simulator.

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <nlohmann/json.hpp>

#include "sim/Simulator.h"
#include "support/Shell.h"
#include "support/TempDir.h"

namespace {

using Result = testsupport::ShellResult;
using testsupport::Shell;

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class MockedPrograms : public testing::Test {
protected:
    // Runs a built program with the unit attached as hardware.
    Result OnHardware(const std::string& program, const std::string& arguments) {
        return Shell(testsupport::BuildPath("bin/m500-mockunit").string() + " --state " +
                     state_.string() + " -- " + testsupport::BuildPath("bin/" + program).string() +
                     " " + arguments);
    }
    // The same program on the same unit through the simulator.
    Result Simulated(const std::string& program, const std::string& arguments) {
        return Shell(testsupport::BuildPath("bin/" + program).string() +
                     " --simulate=" + state_.string() + " " + arguments);
    }

    testsupport::TempDir dir_;
    std::filesystem::path state_ = dir_ / "scanner.json";
};

TEST_F(MockedPrograms, ListFindsTheUnitOnScsiGenericOnly) {
    const Result run = OnHardware("m500ctl", "list");
    EXPECT_EQ(run.code, 0) << run.out;
    EXPECT_NE(run.out.find("ASPI 0:0: KELVO KX-M500"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("accepted as: ASPI\\KELVO   KX-M500"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Still Image: KELVO"), std::string::npos) << run.out;
}

TEST_F(MockedPrograms, InquiryAndInfoShowWhatTheSimulatorShows) {
    {
        sim::Simulator simulator(state_);
        simulator.SetSerialNumber("KX-HW-0007");
    }
    for (const char* command : {"--json inquiry", "--json info"}) {
        SCOPED_TRACE(command);
        const Result hardware = OnHardware("m500ctl", command);
        ASSERT_EQ(hardware.code, 0) << hardware.out;
        const Result simulated = Simulated("m500ctl", command);
        ASSERT_EQ(simulated.code, 0) << simulated.out;
        auto h = nlohmann::json::parse(hardware.out);
        auto s = nlohmann::json::parse(simulated.out);
        // Found on SCSI generic by its INQUIRY data; the simulator offers Still Image first.
        EXPECT_EQ(h["device"], "ASPI\\KELVO   KX-M500");
        h.erase("device");
        s.erase("device");
        EXPECT_EQ(h, s);
        if (h.contains("vendor")) {
            EXPECT_EQ(h["vendor"], "KELVO");
            EXPECT_EQ(h["product"], "KX-M500");
        }
    }
    EXPECT_NE(OnHardware("m500ctl", "info").out.find("KX-HW-0007"), std::string::npos);
}

TEST_F(MockedPrograms, FlashReadGivesTheSameBytes) {
    const auto hardware = dir_ / "hardware.bin";
    const auto simulated = dir_ / "simulated.bin";
    const std::string range = "0x10060000 0x1800 -o ";
    Result run = OnHardware("m500ctl", "flash read " + range + hardware.string());
    ASSERT_EQ(run.code, 0) << run.out;
    run = Simulated("m500ctl", "flash read " + range + simulated.string());
    ASSERT_EQ(run.code, 0) << run.out;
    const std::string bytes = ReadFile(hardware);
    EXPECT_EQ(bytes.size(), 0x1800u);
    EXPECT_TRUE(bytes == ReadFile(simulated));
}

TEST_F(MockedPrograms, ToolScreenshotsOnHardware) {
    const auto pictures = dir_ / "pictures";
    const Result run = OnHardware("M500Tool", "--screenshot " + pictures.string());
    ASSERT_EQ(run.code, 0) << run.out;
    for (const char* name : {"main-window.png", "counter-window.png"}) {
        EXPECT_GT(std::filesystem::file_size(pictures / name), 1000u) << name;
    }
}

} // namespace
