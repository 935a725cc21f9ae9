/*
 * Tests for the JSON state file that holds a simulated unit's whole State: defaults for a missing
 * file, a lossless save and load, defaults for the fields a hand-written file omits, and refusal
 * of damaged or out-of-range content. Most tests write raw text with WriteText, load it with
 * StateFile::Load and then either compare the result with a State built in code or catch
 * StateError and search its message for the offending field and the file's path. Later tests check
 * that a save replaces the file as a whole, that the next Update clears a killed writer's
 * temporary file, that two simulators on one file see each other's changes, and that the default
 * path follows XDG_STATE_HOME or else HOME.
 */
#include "sim/StateFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "sim/Session.h"
#include "sim/Simulator.h"
#include "support/TempDir.h"
#include "tests/sim/SimTestSupport.h"

using platform::ScsiStatus;
using simtest::Execute;
using simtest::Hex;

namespace fs = std::filesystem;

namespace {

// Reads the rest of a stream into one string.
std::string ReadText(std::istream& in) {
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The temporary stream is flushed and closed at the end of the statement, so the text is complete
// on disk before the next line loads it.
void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A State set across the identity, presence, ASPI, driver, latency and fault sections, used by the
// round-trip and replacement checks.
sim::State Unusual() {
    sim::State state;
    state.identity = {"ACME", "KX-M300", "2.10", "B2.0", "ACME KX-M300 USB", 0x1234, 0x1660};
    state.present = false;
    state.aspi = {2, 5};
    state.driver = {1, 0x500};
    state.latency.defaultMs = 7;
    state.latency.opcodeMs[0x28] = 30;
    state.faults.fail = {3, 1, 0x28, sim::Sense::Of(3, 0x80, 0x02)};
    state.faults.requestSense = {2, sim::RequestSenseFailure::NoData};
    return state;
}

TEST(StateFileTest, MissingFileIsCreatedWithTheDefaults) {
    testsupport::TempDir dir;
    // The parent directory new does not exist yet; constructing the StateFile creates both it and
    // the file.
    const auto path = dir / "new" / "kxsim.json";
    sim::StateFile file(path);
    ASSERT_TRUE(fs::exists(path));
    EXPECT_EQ(sim::StateFile::Load(path), sim::State{});
    EXPECT_EQ(file.Current(), sim::State{});
}

TEST(StateFileTest, EveryFieldSurvivesTheFile) {
    testsupport::TempDir dir;
    const auto path = dir / "kxsim.json";
    sim::StateFile::Save(path, Unusual());
    EXPECT_EQ(sim::StateFile::Load(path), Unusual());
}

TEST(StateFileTest, HandWrittenFileKeepsDefaultsForWhatItLeavesOut) {
    testsupport::TempDir dir;
    const auto path = dir / "kxsim.json";
    // Numbers may be hex text, latency keys are opcodes and a sense can be given by name;
    // everything the text leaves out must stay at its default.
    WriteText(path, R"({
      "identity": {"vendor": "ACME", "usbProductId": "0x1660"},
      "latencyMs": {"0x28": 12},
      "faults": {"fail": {"count": 2, "sense": "PaperJam"},
                 "requestSense": {"mode": "no-data"}}
    })");
    sim::State expected;
    expected.identity.vendor = "ACME";
    expected.identity.usbProductId = 0x1660;
    expected.latency.opcodeMs[0x28] = 12;
    expected.faults.fail.count = 2;
    expected.faults.fail.sense = sim::Sense::PaperJam();
    expected.faults.requestSense.mode = sim::RequestSenseFailure::NoData;
    EXPECT_EQ(sim::StateFile::Load(path), expected);
}

TEST(StateFileTest, DamagedFilesAreRefusedWithTheirReason) {
    struct Case {
        const char* name;
        const char* text;
        const char* reason;
    };
    const Case cases[] = {
        {"NotJson", "{\"present\": tru", "parse"},
        {"WrongType", R"({"present": "yes"})", "type"},
        {"CountOutOfRange", R"({"faults": {"fail": {"count": -4}}})", "fail.count"},
        {"UnknownSenseName", R"({"faults": {"fail": {"sense": "Smoke"}}})", "Smoke"},
        {"UnknownMode", R"({"faults": {"requestSense": {"mode": "maybe"}}})", "maybe"},
        {"NoSuchOpcode", R"({"latencyMs": {"0x128": 5}})", "0x128"},
        {"NotANumber", R"({"identity": {"usbVendorId": "12ab"}})", "number"},
        // Numbers are checked before they are converted, and the field is named.
        {"TooLargeFor16Bits", R"({"identity": {"usbVendorId": 70000}})", "identity.usbVendorId"},
        {"NegativeForUnsigned", R"({"arrival": {"generation": -1}})", "arrival.generation"},
        {"FloatTooLarge", R"({"feederSheets": 1e20})", "feederSheets"},
        {"Fraction", R"({"factoryScale": 1.5})", "factoryScale"},
        {"TextTooLarge", R"({"geometry": {"deviceByte": "0x100"}})", "geometry.deviceByte"},
        {"HugeText", R"({"sensors": "0x1FFFFFFFF"})", "sensors"},
        {"LatencyTooLarge", R"({"latencyMs": {"default": 4294967296}})", "latencyMs.default"},
        {"SenseByte", R"({"faults": {"fail": {"sense": {"asc": 256}}}})", "fail.sense.asc"},
        {"TextForBool", R"({"faults": {"coverOpen": 1}})", "faults.coverOpen"},
        {"NumberForText", R"({"identity": {"vendor": 5}})", "identity.vendor"},
        {"SectionNotObject", R"({"identity": 5})", "identity"},
        {"ListNotArray", R"({"events": {}})", "events"},
        {"DeviceNotObject", R"({"devices": [1]})", "devices[0]"},
        {"EventNotHex", R"({"events": [5]})", "events[0]"},
        // A whole file that is no object would read as a fresh unit.
        {"Null", "null", "no state object"},
        {"EmptyArray", "[]", "no state object"},
        {"BareNumber", "7", "no state object"},
    };
    testsupport::TempDir dir;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // One file per case, so the path that the message must name differs each time.
        const auto path = dir / (std::string(row.name) + ".json");
        WriteText(path, row.text);
        try {
            sim::StateFile::Load(path);
            ADD_FAILURE() << "loaded";
        } catch (const sim::StateError& e) {
            EXPECT_NE(std::string(e.what()).find(row.reason), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
        }
        // The simulator also refuses to start on the same file.
        EXPECT_THROW(sim::Simulator{path}, sim::StateError);
    }
}

// The nested sections' numbers are checked like the top level's: each value out of a field's
// range is refused naming the field by its path; one within it is read exactly.
TEST(StateFileTest, NestedNumbersOutOfRangeAreRefusedNamingTheField) {
    using json = nlohmann::ordered_json;
    sim::State withSession;
    // Fills the session section so the /session pointers below have somewhere to land.
    withSession.session = sim::SessionToJson(sim::Session::PowerOn(withSession), std::nullopt);
    // The base document is the library's own output, so only the one changed value can cause a
    // refusal.
    const json base = json::parse(sim::ToJson(withSession));
    // 70000 exceeds 16 bits, -1 is negative, 4294967296 is 2^32, 1e20 is a float far past 64 bits
    // and 5.9 is a fraction; each row lists which of these it reads.
    const json values[] = {json(70000), json(-1), json(uint64_t{4294967296}), json(1e20),
                           json(5.9)};
    struct Row {
        const char* pointer; // where the value goes
        const char* field;   // how the refusal names it
        const char* list;    // the list the field lies in, or ""
        const char* element; // the list's one element
        // The integer values this field reads; every other value must be refused.
        std::vector<int64_t> accepted;
        // The name of the range check of "m500ctl sim set" that refuses values within the
        // field's type.
        const char* option = "";
    };
    const Row rows[] = {
        {"/live/feedPeriodMs", "live.feedPeriodMs", "", "", {70000}},
        {"/live/analogPeriodMs", "live.analogPeriodMs", "", "", {70000}},
        {"/live/stuckOn", "live.stuckOn", "", "", {70000}},
        {"/live/sensorSteps/0/ms",
         "live.sensorSteps[0].ms",
         "/live/sensorSteps",
         R"({"ms": 1, "word": 0})",
         {70000}},
        {"/live/analog/0/values/0",
         "live.analog[0].values[0]",
         "/live/analog",
         R"({"byte": 3, "values": [1]})",
         {}},
        {"/live/analog/0/byte",
         "live.analog[0].byte",
         "/live/analog",
         R"({"byte": 3, "values": [1]})",
         {}},
        {"/lightPath/position", "lightPath.position", "", "", {}},
        {"/lightPath/badPixels/0/side",
         "lightPath.badPixels[0].side",
         "/lightPath/badPixels",
         R"({"side": 0})",
         {}},
        {"/paperPath/backing", "paperPath.backing", "", "", {}},
        {"/paperPath/truth/left/on", "paperPath.truth.left.on", "", "", {-1}, "regist.left.on"},
        {"/paperPath/sensorDistanceUm",
         "paperPath.sensorDistanceUm",
         "",
         "",
         {-1},
         "sensor.distanceUm"},
        {"/analog/faults/darkSide", "analog.faults.darkSide", "", "", {-1}},
        {"/analog/seed", "analog.seed", "", "", {70000}},
        {"/session/unitDivisor", "session.unitDivisor", "", "", {}},
        {"/session/lastPageEnd", "session.lastPageEnd", "", "", {}},
        {"/session/generation", "session.generation", "", "", {70000}},
        {"/faults/jam/after", "faults.jam.after", "", "", {70000}, "jam.after"},
        {"/timingMs/restart", "timingMs.restart", "", "", {70000}, "timing.restartMs"},
    };
    testsupport::TempDir dir;
    const auto path = dir / "kxsim.json";
    for (const auto& row : rows) {
        // Every row is tried with all five values, each time in a fresh copy of the base.
        for (const json& value : values) {
            SCOPED_TRACE(std::string(row.pointer) + " = " + value.dump());
            json document = base;
            const json::json_pointer at(row.pointer);
            // For list fields the list is replaced by one element, so index 0 in the pointer
            // exists.
            if (*row.list) {
                // The list the field lies in, with one element to hold it.
                document[json::json_pointer(row.list)] = json::array({json::parse(row.element)});
            }
            document[at] = value;
            WriteText(path, document.dump());
            // Only integer values on the row's list count as accepted; json(1e20) and json(5.9)
            // are floats, so they are always expected to be refused. For /live/feedPeriodMs, 70000
            // reads and the other four fail.
            const bool accepted =
                value.is_number_integer() && std::find(row.accepted.begin(), row.accepted.end(),
                                                       value.get<int64_t>()) != row.accepted.end();
            try {
                const sim::State state = sim::StateFile::Load(path);
                EXPECT_TRUE(accepted) << "read";
                // Read exactly: written out again, the field holds the same number.
                const json again = json::parse(sim::ToJson(state))[at];
                // The field may be written back as text; stoll with base 0 reads it whether it is
                // decimal or 0x-prefixed.
                EXPECT_EQ(again.is_string() ? std::stoll(again.get<std::string>(), nullptr, 0)
                                            : again.get<int64_t>(),
                          value.get<int64_t>());
            } catch (const sim::StateError& e) {
                EXPECT_FALSE(accepted) << e.what();
                const std::string what = e.what();
                // The refusal names either the field's path or, for rows that give one, the
                // option's range check.
                EXPECT_TRUE(what.find(row.field) != std::string::npos ||
                            (*row.option && what.find(row.option) != std::string::npos))
                    << what;
            }
        }
    }
}

TEST(StateFileTest, DeepNestingIsRefusedNamingTheSection) {
    testsupport::TempDir dir;
    const auto path = dir / "kxsim.json";
    // 100,000 levels of {"a": [ ... ]} inside each section; the message must name section.a[] and
    // still stay under 300 characters.
    constexpr size_t kLevels = 100'000;
    for (const char* section : {"session", "live", "sheets", "analog"}) {
        SCOPED_TRACE(section);
        std::string text = std::string("{\"") + section + "\": ";
        for (size_t i = 0; i < kLevels; ++i) {
            text += "{\"a\": [";
        }
        text += "1";
        for (size_t i = 0; i < kLevels; ++i) {
            text += "]}";
        }
        text += "}";
        WriteText(path, text);
        try {
            sim::StateFile::Load(path);
            ADD_FAILURE() << "loaded";
        } catch (const sim::StateError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(std::string(section) + ".a[]"), std::string::npos) << what;
            EXPECT_NE(what.find("nested deeper than"), std::string::npos) << what;
            EXPECT_LT(what.size(), 300u);
        }
        EXPECT_THROW(sim::Simulator{path}, sim::StateError);
    }
}

TEST(StateFileTest, NumbersAtTheEdgesOfTheirRangeAreRead) {
    testsupport::TempDir dir;
    const auto path = dir / "kxsim.json";
    // Each value sits at the top of its range, just inside the refusals above: 65535 and 0xFFFF
    // against 70000, 255 against 0x100, while backAtMs and feederSheets accept negatives.
    WriteText(path, R"({"identity": {"usbVendorId": 65535, "usbProductId": "0xFFFF"},
                        "arrival": {"generation": 4294967295, "backAtMs": -5},
                        "feederSheets": -1, "geometry": {"deviceByte": 255}})");
    const sim::State state = sim::StateFile::Load(path);
    EXPECT_EQ(state.identity.usbVendorId, 0xFFFF);
    EXPECT_EQ(state.identity.usbProductId, 0xFFFF);
    EXPECT_EQ(state.arrival.generation, 0xFFFFFFFFu);
    EXPECT_EQ(state.arrival.backAtMs, -5);
    EXPECT_EQ(state.feederSheets, -1);
    EXPECT_EQ(state.geometry.deviceByte, 0xFF);
}

TEST(StateFileTest, TemporaryFilesOfAKilledWriterAreRemoved) {
    testsupport::TempDir dir;
    const auto path = dir / "kxsim.json";
    sim::StateFile file(path);
    // What a writer killed between writing and renaming leaves behind.
    WriteText(dir / "kxsim.json.tmp4242_0", "{\"present\": fal");
    // Any Update would do; this one sets sensors to 5 so that its save can be seen.
    file.Update([](sim::State& state) {
        state.sensors = 5;
        return true;
    });
    // The next Update cleared the leftover file and still saved its own change.
    EXPECT_FALSE(fs::exists(dir / "kxsim.json.tmp4242_0"));
    EXPECT_EQ(sim::StateFile::Load(path).sensors, 5u);
}

TEST(StateFileTest, SaveReplacesTheFileWhole) {
    testsupport::TempDir dir;
    const auto path = dir / "kxsim.json";
    sim::StateFile::Save(path, sim::State{});
    // Opened before the second save, this stream still reads the complete first state, so saving
    // puts a new file in place rather than rewriting the old one.
    std::ifstream before(path, std::ios::binary); // a reader that opened the old file
    sim::StateFile::Save(path, Unusual());

    EXPECT_EQ(sim::FromJson(ReadText(before)), sim::State{}) << "the old file stays whole";
    EXPECT_EQ(sim::StateFile::Load(path), Unusual());
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        const auto name = entry.path().filename().string();
        EXPECT_TRUE(name == "kxsim.json" || name == "kxsim.json.update") << name << " left over";
    }
}

TEST(StateFileTest, TwoDevicesOnOneFileSeeEachOthersChanges) {
    testsupport::TempDir dir;
    sim::Simulator first(dir / "kxsim.json");
    sim::Simulator second(dir / "kxsim.json");

    // A fault armed through the second simulator is consumed by the first simulator's command, and
    // the second then finds it gone, because both read the one file.
    second.FailNext(1, sim::Sense::NoPaper());
    EXPECT_EQ(Execute(first.device(), Hex("00 00 00 00 00 00")).response.status,
              ScsiStatus::CheckCondition);
    EXPECT_EQ(Execute(second.device(), Hex("00 00 00 00 00 00")).response.status, ScsiStatus::Good)
        << "the first device consumed the fault in the file";

    first.ChangeState([](sim::State& state) { state.identity.vendor = "ACME"; });
    const auto inquiry = Execute(second.device(), Hex("12 00 00 00 24 00"), 36);
    // The vendor field is eight bytes, padded with spaces.
    EXPECT_EQ(std::string(inquiry.data.begin() + 8, inquiry.data.begin() + 16), "ACME    ");
}

TEST(StateFileTest, FileHalfwayThroughAnEditKeepsTheLastGoodState) {
    testsupport::TempDir dir;
    sim::Simulator simulator(dir / "kxsim.json");
    // A half-written file does not stop the device; it keeps answering from the last state it
    // read.
    WriteText(simulator.StatePath(), "{\"present\": fal");
    EXPECT_EQ(Execute(simulator.device(), Hex("00 00 00 00 00 00")).response.status,
              ScsiStatus::Good);
    // Once the file parses, present false takes effect and the command fails at the transport.
    WriteText(simulator.StatePath(), "{\"present\": false}");
    EXPECT_EQ(Execute(simulator.device(), Hex("00 00 00 00 00 00")).response.status,
              ScsiStatus::TransportError);
}

TEST(StateFileTest, DefaultPathFollowsTheStateHome) {
    // Requires XDG_STATE_HOME to be set when the test runs.
    const std::string stateHome = std::getenv("XDG_STATE_HOME");
    EXPECT_EQ(sim::DefaultStatePath(), fs::path(stateHome) / "kelvo" / "kxsim.json");

    const char* home = std::getenv("HOME");
    const std::string savedHome = home ? home : "";
    unsetenv("XDG_STATE_HOME");
    setenv("HOME", "/home/tester", 1);
    const auto fallback = sim::DefaultStatePath();
    // Both variables are restored before the check, so later tests see the original environment.
    setenv("XDG_STATE_HOME", stateHome.c_str(), 1);
    setenv("HOME", savedHome.c_str(), 1);
    EXPECT_EQ(fallback, fs::path("/home/tester/.local/state/kelvo/kxsim.json"));
}

} // namespace
