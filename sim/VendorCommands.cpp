// The vendor command FF, one handler per function code (byte 2). Every function has the one
// command block layout: 24-bit parameter at 3, 24-bit parameter-list length at 6.

#include "sim/Handlers.h"

#include <algorithm>
#include <array>

#include "sim/LiveInputs.h"
#include "sim/AdNoise.h"
#include "sim/Session.h"
#include "sim/State.h"

namespace sim {

namespace {

// Parameter values that select a registration block in RegistrationBlock; any other value selects
// none.
constexpr uint32_t kFeederRegistration = 0x0000;
constexpr uint32_t kThreePositionRegistration = 0x0200;
constexpr size_t kMotorLength = 3;
constexpr size_t kLampLength = 5;
constexpr size_t kDeviceEntryLength = 24;
constexpr size_t kDeviceNameLength = 16;
// Upper bound on the double-feed trace's allocation length, and the size of the buffer it is built
// in.
constexpr size_t kMaxDoubleFeedWave = 1024;
constexpr uint32_t kMaxDoubleFeedChannel = 0xFF;

uint32_t Parameter(const Command& command) {
    return command.U24(3);
}

uint32_t Length(const Command& command) {
    return command.U24(6);
}

// Functions that take data have no parameter and exactly `size` bytes.
std::optional<Sense> CheckWrite(const Command& command, size_t size) {
    if (Parameter(command) != 0) {
        return Sense::InvalidField();
    }
    return CheckDataOut(command, Length(command), size);
}

// Functions without data take neither a parameter nor a length.
bool NoParameters(const Command& command) {
    return Parameter(command) == 0 && Length(command) == 0;
}

// The span points into the state itself, so WriteRegistration's copy changes the stored block
// directly. An empty span marks an unknown block, which both callers turn into an invalid field.
std::span<uint8_t> RegistrationBlock(State& state, uint32_t block) {
    switch (block) {
    case kFeederRegistration:
        return state.registration.feeder;
    case kThreePositionRegistration:
        return state.registration.threePosition;
    default:
        return {};
    }
}

} // namespace

Reply WriteStoredAdjustment(Unit& unit, const Command& command) {
    if (const auto refusal = CheckWrite(command, kAdjustmentLength)) {
        return Reply::Check(*refusal);
    }
    // The copy is sized by dataOut, so it relies on CheckWrite having tied the data to
    // kAdjustmentLength bytes.
    std::copy(command.dataOut.begin(), command.dataOut.end(), unit.state.adjustment.begin());
    return Reply::Good();
}

Reply ReadWaveform(Unit& unit, const Command& command) {
    if (Parameter(command) != 0) {
        return Reply::Check(Sense::InvalidField());
    }
    return SendData(command, LiveWaveform(unit.state, unit.session, unit.clock.NowMs()),
                    Length(command));
}

Reply ReadFactoryScale(Unit& unit, const Command& command) {
    if (Parameter(command) != 0) {
        return Reply::Check(Sense::InvalidField());
    }
    std::array<uint8_t, 2> data{};
    // The scale travels as two big-endian bytes, the same layout WriteFactoryScale reads back.
    StoreBE(data, 0, 2, unit.state.factoryScale);
    return SendData(command, data, Length(command));
}

Reply WriteFactoryScale(Unit& unit, const Command& command) {
    if (const auto refusal = CheckWrite(command, 2)) {
        return Reply::Check(*refusal);
    }
    unit.state.factoryScale = static_cast<uint16_t>(LoadBE(command.dataOut, 0, 2));
    return Reply::Good();
}

Reply ReadRegistration(Unit& unit, const Command& command) {
    const auto block = RegistrationBlock(unit.state, Parameter(command));
    // Unlike the other reads, the allocation length must equal the block size exactly, so a
    // shorter read is refused instead of cut short.
    if (block.empty() || Length(command) != block.size()) {
        return Reply::Check(Sense::InvalidField());
    }
    return SendData(command, block, Length(command));
}

Reply WriteRegistration(Unit& unit, const Command& command) {
    const auto block = RegistrationBlock(unit.state, Parameter(command));
    if (block.empty()) {
        return Reply::Check(Sense::InvalidField());
    }
    if (const auto refusal = CheckDataOut(command, Length(command), block.size())) {
        return Reply::Check(*refusal);
    }
    std::copy(command.dataOut.begin(), command.dataOut.end(), block.begin());
    return Reply::Good();
}

Reply DriveMotor(Unit& unit, const Command& command) {
    if (const auto refusal = CheckWrite(command, kMotorLength)) {
        return Reply::Check(*refusal);
    }
    const auto data = command.dataOut;
    const uint8_t function = command.Byte(2);
    const bool flatbed = function == 0x5F;
    // Flags: bit 0 colour drive, bit 1 reverse; the flatbed motor runs (1) or stops (0).
    if ((data[2] & ~0x03) != 0 || (flatbed && LoadBE(data, 0, 2) > 1)) {
        return Reply::Check(Sense::InvalidFieldInParameterList());
    }
    // An all-zero record stops the motor and is allowed even while a diagnosis code is set, so the
    // host can always halt a drive.
    const bool stop = std::all_of(data.begin(), data.end(), [](uint8_t b) { return b == 0; });
    if (!stop && unit.state.diagnosisCode != 0) {
        return Reply::Check(Sense::MechanismError());
    }
    // 0x50 selects motor 0, 0x5E motor 1, and any other function code, 0x5F among them, motor 2.
    const size_t motor = function == 0x50 ? 0 : function == 0x5E ? 1 : 2;
    const auto& drive = unit.session.motors[motor];
    // The start time is taken only when motor 0 goes from stopped to running. This check has to
    // read the old drive bytes before the copy below overwrites them, and a change of speed while
    // running keeps the earlier time.
    if (motor == 0 && !stop &&
        std::all_of(drive.begin(), drive.end(), [](uint8_t b) { return b == 0; })) {
        unit.session.mainMotorSinceMs = unit.clock.NowMs();
    }
    std::copy(data.begin(), data.end(), unit.session.motors[motor].begin());
    return Reply::Good();
}

Reply ReadSensorWord(Unit& unit, const Command& command) {
    if (Parameter(command) != 0) {
        return Reply::Check(Sense::InvalidField());
    }
    std::array<uint8_t, 4> data{};
    StoreBE(data, 0, 4, LiveSensorWord(unit.state, unit.session, unit.clock.NowMs()));
    return SendData(command, data, Length(command));
}

Reply SetLamps(Unit& unit, const Command& command) {
    if (const auto refusal = CheckWrite(command, kLampLength)) {
        return Reply::Check(*refusal);
    }
    // Byte 0: red, green, blue of the front in bits 6..4, of the back in bits 2..0.
    if ((command.dataOut[0] & 0x88) != 0) {
        return Reply::Check(Sense::InvalidFieldInParameterList());
    }
    std::copy(command.dataOut.begin(), command.dataOut.end(), unit.session.lamps.begin());
    return Reply::Good();
}

Reply ReadAdChannels(Unit& unit, const Command& command) {
    if (Parameter(command) != 0) {
        return Reply::Check(Sense::InvalidField());
    }
    // The post-increment gives the first reading index 0 and moves each later reading one step on.
    return SendData(command, AdReading(unit.state, unit.session.adReadings++), Length(command));
}

Reply RestartInBootMode(Unit& unit, const Command& command) {
    if (!NoParameters(command)) {
        return Reply::Check(Sense::InvalidField());
    }
    Restart(unit.state, FirmwareMode::Boot, "restart-boot");
    return Reply::Good();
}

Reply EnterBootMode(Unit& unit, const Command& command) {
    if (!NoParameters(command)) {
        return Reply::Check(Sense::InvalidField());
    }
    // Only the switch resets the session, so repeating the command in boot mode leaves it as it
    // is.
    if (unit.state.firmware != FirmwareMode::Boot) {
        // The boot firmware takes over the running unit: what the main firmware held is gone.
        unit.state.firmware = FirmwareMode::Boot;
        unit.session = Session::PowerOn(unit.state);
    }
    return Reply::Good();
}

Reply ReadDoubleFeedWave(Unit&, const Command& command) {
    // The channel is only range-checked; every channel receives the same trace.
    if (Parameter(command) > kMaxDoubleFeedChannel || Length(command) > kMaxDoubleFeedWave) {
        return Reply::Check(Sense::InvalidField());
    }
    // The ultrasonic receiver's trace: a decaying triangle wave around mid-scale.
    std::array<uint8_t, kMaxDoubleFeedWave> wave{};
    for (size_t i = 0; i < wave.size(); ++i) {
        const int phase = static_cast<int>(i % 64);
        const int triangle = phase < 32 ? phase : 63 - phase; // 0..31
        const int amplitude = 96 - static_cast<int>(i / 16);  // decays to 33
        // (triangle - 16) runs from -16 to 15 and is scaled by amplitude / 16. At i = 0 this gives
        // 128 - 96 = 32, and the peak at i = 31 gives 128 + 15 * 95 / 16 = 217.
        wave[i] = static_cast<uint8_t>(128 + (triangle - 16) * amplitude / 16);
    }
    return SendData(command, wave, Length(command));
}

Reply ResetScanner(Unit& unit, const Command& command) {
    if (!NoParameters(command)) {
        return Reply::Check(Sense::InvalidField());
    }
    Restart(unit.state, FirmwareMode::Main, "reset");
    return Reply::Good();
}

Reply SetAdMonitorMode(Unit& unit, const Command& command) {
    if (const auto refusal = CheckWrite(command, 1)) {
        return Reply::Check(*refusal);
    }
    if (command.dataOut[0] > 1) {
        return Reply::Check(Sense::InvalidFieldInParameterList());
    }
    unit.session.adMonitor = command.dataOut[0] == 1;
    return Reply::Good();
}

Reply ReadDeviceEntry(Unit& unit, const Command& command) {
    // The parameter is the index into the state's device list. Each entry is sent as 24 bytes: the
    // name in bytes 0 to 15, the version in 16 to 23, each cut to fit and zero-padded.
    const uint32_t index = Parameter(command);
    const auto& devices = unit.state.devices;
    if (index >= devices.size()) {
        return Reply::Check(Sense::InvalidField());
    }
    std::array<uint8_t, kDeviceEntryLength> data{};
    const auto& entry = devices[index];
    std::copy_n(entry.name.begin(), std::min(entry.name.size(), kDeviceNameLength), data.begin());
    std::copy_n(entry.version.begin(),
                std::min(entry.version.size(), kDeviceEntryLength - kDeviceNameLength),
                data.begin() + kDeviceNameLength);
    return SendData(command, data, Length(command));
}

Reply InitializeMechanism(Unit& unit, const Command& command) {
    if (!NoParameters(command)) {
        return Reply::Check(Sense::InvalidField());
    }
    Session& session = unit.session;
    // Only the mechanical part of the session is cleared and everything else is kept.
    // mainMotorSinceMs is left alone, but with the motors zeroed, the next start of motor 0 takes
    // a new time anyway.
    session.motors = {};
    session.lamps = {};
    session.page.reset();
    session.sheetInPath = false;
    return Reply::Good();
}

Reply InitializeSettings(Unit& unit, const Command& command) {
    if (!NoParameters(command)) {
        return Reply::Check(Sense::InvalidField());
    }
    // A fresh power-on session supplies the default values. Only the settings fields are copied
    // from it, so motors, lamps and the page in progress survive.
    const Session fresh = Session::PowerOn(unit.state);
    Session& session = unit.session;
    session.unitDivisor = fresh.unitDivisor;
    session.windows = fresh.windows;
    session.scanModes = fresh.scanModes;
    session.analog = fresh.analog;
    session.adMonitor = false;
    return Reply::Good();
}

} // namespace sim
