// The light-source adjustment: the smoothing of a known line (the reflection at both ends), the
// factors and the files byte for byte, and whole runs on the simulated scanner, whose white
// references differ between the sheet's two positions and between the plate and the empty
// path: the correction it finds, the copy stored in flash and read back after the restart, and
// every failure leaving the settings as they were and the flash untouched.

#include "calibration/LightSource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "calibration/AdjustLine.h"
#include "platform/Clock.h"
#include "scanner/FlashMap.h"
#include "scanner/Scanner.h"
#include "imaging/AddressData.h"
#include "sim/Device.h"
#include "sim/Flash.h"
#include "sim/Simulator.h"
#include "support/TempDir.h"

namespace {

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24;
}
uint16_t U16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

double Weight(int j, int s) {
    return std::exp(-static_cast<double>(j) * j / (2.0 * s * s));
}
double Norm(size_t n, int s) {
    double sum = 0;
    for (size_t j = 1; j <= n; ++j) {
        sum += Weight(static_cast<int>(j), s);
    }
    return 1.0 + 2.0 * sum;
}

// ---- smoothing ----

TEST(LightSmootherTest, KernelWidthFollowsThePositionAndResolution) {
    for (size_t r = 0; r < 100; ++r) {
        const bool narrow = (r >= 11 && r <= 19) || (r >= 81 && r <= 89);
        EXPECT_EQ(CLightSmoother::Sigma(r, 100, 300), narrow ? 10 : 11) << "position " << r;
        EXPECT_EQ(CLightSmoother::Sigma(r, 100, 600), narrow ? 20 : 22) << "position " << r;
    }
}

TEST(LightSmootherTest, PositionsOutsideTheLineAreReflectedIntoIt) {
    struct Case {
        int64_t q;
        size_t n, expected;
    };
    const Case cases[] = {
        {-1, 10, 1}, {-9, 10, 9}, {10, 10, 9}, {11, 10, 8}, {19, 10, 0},
        {-4, 3, 1},  {7, 3, 2},   {-1, 1, 0},  {1, 1, 0},   {5, 10, 5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CLightSmoother::Reflect(c.q, c.n), c.expected) << c.q << " in " << c.n;
    }
}

// A single bright value shows the kernel: at the first position only its centre weight reaches
// it (the first value is not repeated), at the last position the centre and the first weight
// do (the last value is), inside the line the weight of the distance.
TEST(LightSmootherTest, AnImpulseShowsTheKernelAndItsReflectionAtBothEnds) {
    constexpr uint32_t kV = 1'000'000;
    constexpr size_t kN = 100;
    struct Case {
        int resolution;
        size_t impulse, at;
        std::vector<double> weights; // that bring the impulse to `at`, in the kernel's order
        int sigma;
    };
    const Case cases[] = {
        {300, 0, 0, {1.0}, 11},
        {300, 99, 99, {1.0, Weight(1, 11)}, 11},
        {600, 99, 99, {1.0, Weight(1, 22)}, 22},
        {300, 0, 2, {Weight(2, 11)}, 11},
        // The kernel spans the whole line: the reflection brings the impulse back from afar.
        {300, 15, 15, {Weight(30, 10), 1.0}, 10},
        {600, 85, 83, {Weight(2, 20), Weight(31, 20)}, 20},
        {300, 50, 53, {Weight(3, 11), Weight(96, 11)}, 11},
    };
    CLightSmoother smoother;
    for (const auto& c : cases) {
        std::vector<uint32_t> line(kN, 0);
        line[c.impulse] = kV;
        const auto out = smoother.Smooth(line, c.resolution);
        double sum = 0;
        for (const double w : c.weights) {
            sum += w * kV;
        }
        const auto expected = static_cast<uint32_t>(sum / Norm(kN, c.sigma));
        EXPECT_EQ(out[c.at], expected)
            << "impulse at " << c.impulse << ", value " << c.at << ", " << c.resolution << " dpi";
    }
}

TEST(LightSmootherTest, AnEvenLineStaysEvenWithinTheTruncation) {
    CLightSmoother smoother;
    const std::vector<uint32_t> line(300, 4096);
    for (const uint32_t v : smoother.Smooth(line, 600)) {
        EXPECT_TRUE(v == 4096 || v == 4095) << v;
    }
}

// ---- dark level ----

TEST(LightSourceTest, DarkLevelIsTakenPerLineAndFloorsAtZero) {
    CSumBuf light(3);
    light[0] = 100, light[1] = 10, light[2] = 4095;
    light.SetLineCount(1);
    CSumBuf dark(3); // the sum of four lines: levels 20, 50 and 0
    dark[0] = 80, dark[1] = 200, dark[2] = 0;
    dark.SetLineCount(4);
    SubtractDarkLevel(light, dark);
    EXPECT_EQ(light[0], 80u);
    EXPECT_EQ(light[1], 0u);
    EXPECT_EQ(light[2], 4095u);
}

// ---- factors and files ----

LightRecord Record(std::vector<uint32_t> values, int planes, uint32_t width, uint16_t resolution,
                   uint8_t dropColour = 0) {
    LightRecord r;
    r.line.SetSize(values.size());
    std::copy(values.begin(), values.end(), r.line.Values().begin());
    r.line.SetLineCount(1);
    r.header.planes = static_cast<uint16_t>(planes);
    r.header.valuesPerPlane = width;
    r.header.resolution = resolution;
    r.header.dropColour = dropColour;
    return r;
}

TEST(LightSourceTest, RawFileHoldsTheFactorsByteForByte) {
    // Front 100, 200, 300; back 10, 20, 30 stored reversed. B's zero leaves A × 4096, which is
    // written as 65535.
    const std::vector<LightRecord> a{Record({100, 200, 300, 30, 20, 10}, 1, 3, 300, 1)};
    const std::vector<LightRecord> b{Record({50, 0, 100, 10, 10, 20000}, 1, 3, 300, 1)};
    const LightSourceFiles files = BuildLightSourceFiles(a, b, 0x01020304);
    const std::vector<uint8_t> header{0x22, 0, 0, 0, 1, 0, 0x10, 0, 0, 0x10, 0, 0, 3, 0, 0, 0, 6, 0,
                                      0,    0, 6, 0, 0, 0, 0x2C, 1, 1, 0,    0, 0, 0, 0, 0, 1};
    std::vector<uint8_t> expected{4, 3, 2, 1, 0, 0, 0, 0, 2, 0, 0, 0};
    expected.insert(expected.end(), header.begin(), header.end());
    expected.insert(expected.end(), {0x00, 0x20, 0xFF, 0xFF, 0x00, 0x30});
    auto back = header;
    back[2] = 1; // side
    expected.insert(expected.end(), back.begin(), back.end());
    expected.insert(expected.end(), {0x02, 0x00, 0x00, 0x20, 0x00, 0x30});
    EXPECT_EQ(files.raw, expected);

    // The smoothed file: the same heads with field 28 = 1, the smoothed sides.
    ASSERT_EQ(files.smoothed.size(), expected.size());
    EXPECT_EQ(U32(files.smoothed, 12 + 28), 1u);
    EXPECT_EQ(U32(files.smoothed, 12 + 40 + 28), 1u);
    CLightSmoother smoother;
    const std::vector<uint32_t> front{8192, 819200, 12288};
    const auto smooth = smoother.Smooth(front, 300);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(U16(files.smoothed, 12 + 34 + 2 * i), std::min<uint32_t>(smooth[i], 65535));
    }
}

TEST(LightSourceTest, ColourRecordsHoldThePlanesOfOneSideInOrder) {
    // Per plane: front 2 values, back 2 values reversed. B is 4096 everywhere: factor = A.
    const std::vector<LightRecord> a{
        Record({11, 12, 14, 13, 21, 22, 24, 23, 31, 32, 34, 33}, 3, 2, 600)};
    const std::vector<LightRecord> b{Record(std::vector<uint32_t>(12, 4096), 3, 2, 600)};
    const LightSourceFiles files = BuildLightSourceFiles(a, b, 7);
    EXPECT_EQ(U32(files.raw, 8), 2u);
    const size_t front = 12 + 34;
    const size_t back = front + 12 + 34;
    EXPECT_EQ(U16(files.raw, 12 + 4), 3);    // planes
    EXPECT_EQ(U32(files.raw, 12 + 16), 4u);  // bytes per plane
    EXPECT_EQ(U32(files.raw, 12 + 20), 12u); // bytes of data
    EXPECT_EQ(U16(files.raw, 12 + 24), 600);
    const uint16_t fronts[] = {11, 12, 21, 22, 31, 32};
    const uint16_t backs[] = {13, 14, 23, 24, 33, 34};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(U16(files.raw, front + 2 * i), fronts[i]) << i;
        EXPECT_EQ(U16(files.raw, back + 2 * i), backs[i]) << i;
    }
}

TEST(LightSourceTest, NothingMeasuredMeansNoFilesAndUnevenListsFail) {
    EXPECT_TRUE(BuildLightSourceFiles({}, {}, 1).smoothed.empty());
    try {
        BuildLightSourceFiles({Record({1, 1}, 1, 1, 300)}, {}, 1);
        FAIL() << "no error";
    } catch (const CCmdError& e) {
        EXPECT_EQ(e.GetCode(), 160u);
    }
}

// ---- runs on the simulated scanner ----

class LightSourceRunTest : public testing::Test {
protected:
    void SetUp() override {
        simulator_ = sim::Simulator::Install(dir_ / "scanner.json");
        simulator_->ChangeState([](sim::State& state) { state.analog.noise = 0; });
        scanner_.SetLockTimeout(1000);
        Connect();
        std::filesystem::create_directory(folder_);
        hooks_.folder = folder_;
        hooks_.now = [] { return 0x5F000000u; };
    }
    void TearDown() override { scanner_.Close(); }
    void Connect() {
        ASSERT_TRUE(scanner_.ConnectWithNames({"STI\\KELVO KX-M500 USB"}))
            << scanner_.ConnectError();
    }
    std::vector<uint8_t> StoredBytes(size_t length) {
        std::vector<uint8_t> bytes(length);
        sim::FlashMemory flash(simulator_->FlashPath());
        flash.Read(CCorvaneFlash::kAdjustDataAddress, bytes, {});
        return bytes;
    }
    bool FlashWritten() {
        for (const auto& command : simulator_->device().Trace()) {
            if (!command.cdb.empty() && (command.cdb[0] == 0x2C || command.cdb[0] == 0x2D)) {
                return true;
            }
        }
        return false;
    }

    platform::InstantClock clock_;
    testsupport::TempDir dir_;
    std::filesystem::path folder_ = dir_ / "private";
    std::unique_ptr<sim::Simulator> simulator_;
    CScannerCorvane scanner_;
    LightSourceHooks hooks_;
};

TEST_F(LightSourceRunTest, SheetRunStoresTheCorrectionThatTheTwoPositionsCall) {
    const tagSETTING before = scanner_.Settings();
    ASSERT_EQ(LightSourceAdjust(scanner_, kLightSheet, hooks_), 0);
    EXPECT_EQ(scanner_.Settings(), before);

    const auto file = ReadBytes(folder_ / "Dozivid.dat");
    const auto raw = ReadBytes(folder_ / "DozividRaw.dat");
    ASSERT_GE(file.size(), 12u);
    EXPECT_EQ(U32(file, 0), 0x5F000000u);
    EXPECT_EQ(U32(file, 8), 12u);
    EXPECT_EQ(U32(raw, 8), 12u);

    // Twelve records: 300 dpi gray, colour, red emphasis, then 600 dpi; front then back.
    struct Expect {
        uint16_t planes, resolution;
        uint8_t dropColour;
    };
    const Expect order[] = {{1, 300, 0}, {3, 300, 0}, {1, 300, 1},
                            {1, 600, 0}, {3, 600, 0}, {1, 600, 1}};
    size_t at = 12;
    std::vector<uint32_t> widths;
    for (const uint16_t r : {300, 600}) {
        scanner_.SetResolutionBoth(r);
        widths.push_back(static_cast<uint32_t>(scanner_.EffectiveWidth()));
    }
    for (size_t record = 0; record < 12; ++record) {
        SCOPED_TRACE(testing::Message() << "record " << record);
        const Expect& e = order[record / 2];
        const uint32_t width = widths[e.resolution == 300 ? 0 : 1];
        ASSERT_LE(at + 34, file.size());
        EXPECT_EQ(U16(file, at + 2), record % 2);
        EXPECT_EQ(U16(file, at + 4), e.planes);
        EXPECT_EQ(U32(file, at + 8), 4096u);
        EXPECT_EQ(U32(file, at + 12), width);
        EXPECT_EQ(U32(file, at + 20), 2 * width * e.planes);
        EXPECT_EQ(U16(file, at + 24), e.resolution);
        EXPECT_EQ(file[at + 33], e.dropColour);
        at += 34 + U32(file, at + 20);
    }
    EXPECT_EQ(at, file.size());

    // The near reference (1.04 - 0.05c²) over the far one (0.90 (1 - 0.12c²)): about 4733 in
    // the middle of the line, more towards its ends.
    const size_t data = 12 + 34;
    const uint32_t width = widths[0];
    const uint16_t middle = U16(file, data + width);
    const uint16_t end = U16(file, data + 2 * (width / 20));
    EXPECT_NEAR(middle, 4096 * 1.04 / 0.90, 60);
    EXPECT_GT(end, middle + 150);

    // What the flash holds after the restart is the file.
    scanner_.ResetScanner();
    scanner_.Close();
    Connect();
    EXPECT_FALSE(scanner_.IsBootMode());
    CAddressData stored(CCorvaneFlash::kAdjustDataAddress, file.size());
    scanner_.ReadFlash(stored);
    EXPECT_EQ(stored.Data(), file);
    EXPECT_EQ(StoredBytes(file.size()), file);
}

TEST_F(LightSourceRunTest, PlateRunAsksTheOperatorAndKeepsEveryLog) {
    std::vector<std::string> asked;
    hooks_.prompt = [&](const std::string& text, const std::string& caption) {
        asked.push_back(text);
        EXPECT_EQ(caption, "");
        // The operator does as asked.
        simulator_->ChangeState(
            [&](sim::State& state) { state.lightPath.whitePlate = asked.size() == 1; });
    };
    const tagSETTING before = scanner_.Settings();
    ASSERT_EQ(LightSourceAdjust(scanner_, kLightPlate, hooks_), 0);
    EXPECT_EQ(scanner_.Settings(), before);
    EXPECT_EQ(asked, (std::vector<std::string>{"白板を入れて", "搬送路をクリアにして"}));

    for (const char* name :
         {"300_BW_W_Near.log", "300_RedEmpha_W_Near.log", "300_Color_B_Far.log",
          "600_BW_B_Near.log", "600_RedEmpha_B_Far.log", "600_Color_W_Far.log"}) {
        EXPECT_TRUE(std::filesystem::exists(folder_ / name)) << name;
    }
    // The dark line is taken off without wrapping: no level above full scale.
    std::ifstream log(folder_ / "300_BW_B_Far.log");
    for (long v; log >> v;) {
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 4095);
    }

    const auto file = ReadBytes(folder_ / "Dozivid.dat");
    ASSERT_GE(file.size(), 12u + 34);
    EXPECT_EQ(U32(file, 8), 12u);
    EXPECT_EQ(file[12 + 33], 0); // no drop-out bytes in the plate records
    // Every record holds what it declares: the effective width per plane, so each colour
    // plane sits where the unit looks for it. The unit holds the same bytes.
    std::vector<uint32_t> widths;
    for (const uint16_t r : {300, 600}) {
        scanner_.SetResolutionBoth(r);
        widths.push_back(static_cast<uint32_t>(scanner_.EffectiveWidth()));
    }
    size_t at = 12;
    for (size_t record = 0; record < 12; ++record) {
        SCOPED_TRACE(testing::Message() << "record " << record);
        ASSERT_LE(at + 34, file.size());
        const uint32_t width = widths[record < 6 ? 0 : 1];
        const uint16_t planes = U16(file, at + 4);
        EXPECT_EQ(U32(file, at + 12), width);
        EXPECT_EQ(U32(file, at + 16), 2 * width);
        EXPECT_EQ(U32(file, at + 20), 2 * width * planes);
        at += 34 + U32(file, at + 20);
    }
    EXPECT_EQ(at, file.size());
    EXPECT_EQ(StoredBytes(file.size()), file);
    // The plate is brighter than the empty path, more so on the front's right.
    const uint16_t left = U16(file, 12 + 34 + 2 * 100);
    const uint16_t right = U16(file, 12 + 34 + U32(file, 12 + 20) - 2 * 100);
    EXPECT_GT(left, 4096);
    EXPECT_GT(right, left + 100);
}

TEST_F(LightSourceRunTest, EveryFailureRestoresTheSettingsAndStoresNothing) {
    struct Case {
        const char* name;
        std::function<void()> arm;
        std::string expected; // the error's message, or "code" or "sense"
        bool flashTouched;    // the store itself failed, after its erase
    };
    const Case cases[] = {
        {"no sheet in the feeder", [&] { simulator_->SetPaper(0); }, "No paper", false},
        {"a scan fails midway",
         [&] { simulator_->FailNext(1, sim::Sense::MechanismError(), 0x1B, 25); }, "sense", false},
        {"the folder is not there", [&] { hooks_.folder = dir_ / "missing" / "deeper"; }, "code",
         false},
        {"the flash write fails",
         [&] { simulator_->FailNext(1, sim::Sense::HardwareError(), 0x2D); }, "sense", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        simulator_->ClearFaults();
        simulator_->SetPaper(-1);
        simulator_->SetFirmware(sim::FirmwareMode::Main);
        scanner_.Close();
        Connect();
        hooks_.folder = folder_;
        std::filesystem::remove(folder_ / "Dozivid.dat");
        c.arm();
        simulator_->device().ClearTrace();
        const tagSETTING before = scanner_.Settings();
        std::string failure = "(no error)";
        try {
            LightSourceAdjust(scanner_, kLightSheet, hooks_);
        } catch (const CCmdError& e) {
            failure = !e.GetMessage().empty() ? e.GetMessage()
                      : e.GetCode() != 0      ? "code"
                                              : "sense";
        }
        EXPECT_EQ(failure, c.expected);
        EXPECT_EQ(scanner_.Settings(), before);
        EXPECT_EQ(FlashWritten(), c.flashTouched);
        if (std::string(c.name) == "no sheet in the feeder") {
            int positions = 0;
            for (const auto& command : simulator_->device().Trace()) {
                positions += !command.cdb.empty() && command.cdb[0] == 0x31;
            }
            EXPECT_EQ(positions, 3);
            EXPECT_FALSE(std::filesystem::exists(folder_ / "Dozivid.dat"));
        }
    }
}

} // namespace
