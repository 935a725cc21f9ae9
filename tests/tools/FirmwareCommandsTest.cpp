// m500ctl's firmware, dump, motor, lamps and memory write commands: parsed and run in this
// process against a simulated scanner whose received commands the test reads, and the built
// program loading a full-size image on its own simulator.

#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "sim/FlashPower.h"
#include "sim/Session.h"
#include "tools/m500ctl/Commands.h"
#include "../firmware/FirmwareFixture.h"

namespace {

using namespace firmtest;

class FirmwareCommandsTest : public FirmwareFixture {
protected:
    // Parses and runs one command line as m500ctl does, on this test's simulated scanner.
    int Run(std::vector<std::string> words) {
        CLI::App app;
        app.require_subcommand(1);
        app.fallthrough();
        tools::Options options;
        options.acceptedNames = {kDeviceName};
        // "sim" works on the state file; the rest reach the scanner this test installed.
        if (words.front() == "sim") {
            options.simulate = (dir.path() / "scanner.json").string();
        }
        app.add_flag("--json", options.json);
        tools::AddScannerCommands(app, options);
        tools::AddSimCommands(app, options);
        tools::AddFirmwareCommands(app, options);
        std::reverse(words.begin(), words.end()); // CLI11 takes the arguments last first
        simulator->device().ClearTrace();
        try {
            app.parse(words);
        } catch (const CLI::ParseError&) {
            return tools::kExitSyntax;
        } catch (const tools::Failure& e) {
            last = e.what();
            return e.Code();
        }
        return tools::kExitOk;
    }
    // The vendor commands the last run sent: function and parameter bytes.
    std::vector<std::pair<uint8_t, Bytes>> Vendor() {
        std::vector<std::pair<uint8_t, Bytes>> sent;
        for (const auto& command : Sent(0xFF)) {
            sent.emplace_back(command.cdb[2], command.dataOut);
        }
        return sent;
    }
    std::string last;
};

using Sends = std::vector<std::pair<uint8_t, Bytes>>;

TEST_F(FirmwareCommandsTest, MotorAndLampsSendTheirParameterBytes) {
    EXPECT_EQ(Run({"motor", "main", "start", "--speed", "600", "--colour"}), 0);
    EXPECT_EQ(Vendor(), (Sends{{0x50, {0x02, 0x58, 0x01}}}));
    EXPECT_EQ(Run({"motor", "pick", "start", "--speed", "0x12C", "--reverse"}), 0);
    EXPECT_EQ(Vendor(), (Sends{{0x5E, {0x01, 0x2C, 0x02}}}));
    EXPECT_EQ(Run({"motor", "flatbed", "start", "--colour", "--reverse"}), 0);
    EXPECT_EQ(Vendor(), (Sends{{0x5F, {0x00, 0x01, 0x03}}}));
    EXPECT_EQ(Run({"motor", "main", "stop"}), 0);
    EXPECT_EQ(Vendor(), (Sends{{0x50, {0, 0, 0}}}));
    EXPECT_EQ(Run({"lamps", "0x55"}), 0);
    EXPECT_EQ(Vendor(), (Sends{{0x53, {0x55, 0, 0, 0, 0}}}));
    // Refused before anything is sent.
    EXPECT_EQ(Run({"motor", "pick", "start", "--speed", "65536"}), tools::kExitSyntax);
    EXPECT_TRUE(simulator->device().Trace().empty());
    EXPECT_EQ(Run({"lamps", "256"}), tools::kExitSyntax);
    EXPECT_EQ(Run({"motor", "side", "start"}), tools::kExitSyntax);
}

TEST_F(FirmwareCommandsTest, MemoryWriteAndDump) {
    EXPECT_EQ(Run({"memory", "write", "0x30000000", "0x11223344", "--width", "32"}), 0);
    EXPECT_EQ(Run({"memory", "write", "0x30000004", "0xBEEF", "--width", "16"}), 0);
    EXPECT_EQ(Sent(0x3C).at(0).dataOut, (Bytes{0xBE, 0xEF}));
    EXPECT_EQ(Run({"memory", "write", "0x30000006", "0x1FF", "--width", "8"}), tools::kExitSyntax);
    EXPECT_EQ(Run({"memory", "write", "0x30000006", "1", "--width", "12"}), tools::kExitSyntax);
    EXPECT_EQ(Run({"memory", "write", "0x50000000", "1"}), tools::kExitCommandFailed);

    const auto file = dir.path() / "ram.dat";
    EXPECT_EQ(Run({"dump", "0x30000000", "30000006h", "-o", file.string()}), 0);
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}),
              (Bytes{0x11, 0x22, 0x33, 0x44, 0xBE, 0xEF}));
    EXPECT_EQ(Run({"dump", "0x30000010", "0x30000000"}), tools::kExitSyntax);
    // A range that runs off the working memory fails and leaves no file.
    const auto failed = dir.path() / "failed.dat";
    EXPECT_EQ(Run({"dump", "0x3003FF00", "0x30040100", "-o", failed.string()}),
              tools::kExitCommandFailed);
    EXPECT_FALSE(std::filesystem::exists(failed));

    // A range ending at the end of the working memory is saved whole: the last read stops there.
    const auto tail = dir.path() / "tail.dat";
    testing::internal::CaptureStdout();
    EXPECT_EQ(Run({"dump", "0x3003FFD4", "0x30040000", "-o", tail.string()}), 0) << last;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Wrote 44 bytes to " + tail.string() + "\n");
    EXPECT_EQ(std::filesystem::file_size(tail), 44u);
    // An empty range is refused, and no file claims to hold it.
    const auto empty = dir.path() / "empty.dat";
    EXPECT_EQ(Run({"dump", "0x30000000", "0x30000000", "-o", empty.string()}), tools::kExitSyntax);
    EXPECT_NE(last.find("empty range"), std::string::npos) << last;
    EXPECT_FALSE(std::filesystem::exists(empty));
    EXPECT_TRUE(Sent(0x3B).empty());
}

// What firmware check and load do with a file that writes the unit's calibration, and with
// paths that are not regular files.
TEST_F(FirmwareCommandsTest, FirmwareFilesThatAreNotPlainFirmware) {
    const Bytes adjustment = Payload(64, 5);
    const std::string path = WriteFile("adjust.mot", Records(0x10080000, adjustment) + kEndRecord);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Run({"firmware", "check", path}), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Areas touched: adjustment area (blocks 9 to 19)\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("needs --overwrite-adjustment"), std::string::npos) << out;

    const Bytes before = Flash(0x10080000, adjustment.size());
    EXPECT_EQ(Run({"firmware", "load", path, "--yes"}), tools::kExitSyntax);
    EXPECT_NE(last.find("--overwrite-adjustment"), std::string::npos) << last;
    EXPECT_TRUE(simulator->device().Trace().empty());
    EXPECT_EQ(Flash(0x10080000, adjustment.size()), before);
    EXPECT_EQ(Run({"firmware", "load", path, "--yes", "--overwrite-adjustment"}), 0) << last;
    EXPECT_EQ(Flash(0x10080000, adjustment.size()), adjustment);

    const auto folder = dir.path() / "dir.mot";
    std::filesystem::create_directory(folder);
    const auto fifo = dir.path() / "pipe.mot";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string missing = (dir.path() / "missing.mot").string();
    const std::pair<std::string, std::string> refused[] = {
        {folder.string(), folder.string() + ": a folder, not a file"},
        {fifo.string(), fifo.string() + ": a FIFO, not a regular file"},
        {missing, missing + ": No such file or directory"},
    };
    for (const auto& [file, message] : refused) {
        EXPECT_EQ(Run({"firmware", "check", file}), tools::kExitFileError);
        EXPECT_EQ(last, message);
        EXPECT_EQ(Run({"firmware", "load", file, "--yes"}), tools::kExitFileError);
        EXPECT_EQ(last, message);
    }
    EXPECT_TRUE(simulator->device().Trace().empty());
}

TEST_F(FirmwareCommandsTest, DumpOutputFollowsTheOutputFileRules) {
    EXPECT_EQ(Run({"memory", "write", "0x30000000", "0x11223344", "--width", "32"}), 0);
    const Bytes ram{0x11, 0x22, 0x33, 0x44};
    const auto contents = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    };
    std::ofstream(dir.path() / "target.dat") << "older";
    std::filesystem::create_symlink("target.dat", dir.path() / "link.dat");
    std::filesystem::create_directory(dir.path() / "folder");

    // Through a link: its target has the dump, the link stays.
    EXPECT_EQ(Run({"dump", "0x30000000", "0x30000004", "-o", (dir.path() / "link.dat").string()}),
              0);
    EXPECT_EQ(contents(dir.path() / "target.dat"), ram);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "link.dat"));
    // A device takes the bytes directly.
    EXPECT_EQ(Run({"dump", "0x30000000", "0x30000004", "-o", "/dev/null"}), 0);
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
    // "-": the standard output holds the data alone.
    testing::internal::CaptureStdout();
    const int toStdout = Run({"dump", "0x30000000", "0x30000004", "-o", "-"});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(toStdout, 0);
    EXPECT_EQ(Bytes(out.begin(), out.end()), ram);
    // A folder is a file error, and the unit is not read for it.
    EXPECT_EQ(Run({"dump", "0x30000000", "0x30000004", "-o", (dir.path() / "folder").string()}),
              tools::kExitFileError);
    EXPECT_NE(last.find("is a folder"), std::string::npos) << last;
    EXPECT_TRUE(Sent(0x3B).empty());
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "folder"));
}

TEST_F(FirmwareCommandsTest, FirmwareCheckListsBlocksAndDataOutside) {
    const std::string good =
        WriteFile("good.mot", Records(0x1000FFF0, Payload(32, 1)) +
                                  Records(0x20000000, Payload(3, 2)) + kEndRecord);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Run({"firmware", "check", good}), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("0x10000000  65536 bytes\n  0x10010000  65536 bytes"), std::string::npos)
        << out;
    EXPECT_NE(out.find("1 range, 0x20000000-0x20000002, 3 bytes"), std::string::npos) << out;
    EXPECT_NE(out.find("Areas touched: firmware blocks\n"), std::string::npos) << out;
    EXPECT_TRUE(simulator->device().Trace().empty());

    const std::string bad = WriteFile("bad.mot", Records(0x10000000, Payload(32, 1)) + "S1\n");
    EXPECT_EQ(Run({"firmware", "check", bad}), tools::kExitFileError);
    EXPECT_NE(last.find("line 2"), std::string::npos) << last;
    EXPECT_EQ(Run({"firmware", "load", bad, "--yes"}), tools::kExitFileError);
    EXPECT_TRUE(simulator->device().Trace().empty());
}

TEST_F(FirmwareCommandsTest, FirmwareLoadAsksFirstAndSurvivesAPowerCut) {
    const Bytes data = Payload(0x1000, 3);
    const std::string path = WriteFile("fw.mot", Records(0x10000000, data) + kEndRecord);
    // Without --yes and without a terminal to ask on, nothing happens.
    EXPECT_EQ(Run({"firmware", "load", path}), tools::kExitSyntax);
    EXPECT_TRUE(simulator->device().Trace().empty());

    ASSERT_EQ(Run({"sim", "power-cut", "7"}), 0);
    EXPECT_EQ(sim::LoadFlashHealth(sim::FlashHealthPath(simulator->device().FlashPath())).cutAt, 7);
    // The unit is left in its boot firmware: a device fault, and the report says how to recover.
    EXPECT_EQ(Run({"firmware", "load", path, "--yes"}), tools::kExitDeviceFault);
    EXPECT_NE(last.find("The scanner now runs its boot firmware. Load the firmware file again "
                        "to recover it."),
              std::string::npos)
        << last;
    testing::internal::CaptureStdout();
    EXPECT_EQ(Run({"sim", "flash"}), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("incomplete (boot firmware)"),
              std::string::npos);
    EXPECT_EQ(Run({"firmware", "load", path, "--yes"}), 0) << last;
    Connect();
    EXPECT_EQ(scanner.RevisionText(), "1.00");
    EXPECT_EQ(Flash(0x10000000, data.size()), data);
}

// The built program, as a technician runs it: a full-size image, loaded and verified.
TEST(FirmwareProgramTest, LoadsAFullSizeImage) {
    testsupport::TempDir dir;
    const auto state = dir.path() / "scanner.json";
    {
        sim::Simulator simulator(state);
        // Already in the boot firmware: the run skips the restart delay.
        simulator.ChangeState([](sim::State& s) { s.firmware = sim::FirmwareMode::Boot; });
    }
    const CCorvaneFlash map;
    std::string text;
    std::vector<std::pair<uint32_t, Bytes>> blocks;
    for (int i = 0; map.BlockSize(i) != 0; ++i) {
        blocks.emplace_back(map.BlockAddress(i),
                            Payload(map.BlockSize(i), static_cast<uint8_t>(i)));
        text += Records(blocks.back().first, blocks.back().second, 32);
    }
    const auto file = dir.path() / "full.mot";
    std::ofstream(file) << text << kEndRecord;

    const std::string command = testsupport::BuildPath("bin/m500ctl").string() +
                                " --simulate=" + state.string() + " --json firmware load " +
                                file.string() + " --yes --overwrite-adjustment 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    std::array<char, 4096> buffer{};
    for (size_t n; (n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
        out.append(buffer.data(), n);
    }
    const int status = pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << out;
    const auto result = nlohmann::json::parse(out);
    EXPECT_EQ(result["compared"], 0x118000);
    EXPECT_EQ(result["revision"], "1.00");
    sim::FlashMemory flash(state.string() + ".flash");
    for (const auto& [address, data] : blocks) {
        Bytes got(data.size());
        ASSERT_TRUE(flash.Read(address, got, sim::FlashFault{}));
        EXPECT_EQ(got, data) << std::hex << address;
    }
}

} // namespace
