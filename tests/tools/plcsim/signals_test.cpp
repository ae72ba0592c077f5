// plcsim's memory file values and signals, read as a host reads them: each signal kind
// as a table of (parameters, instant, expected value) on a stepped clock, word orders of
// 32-bit values, and what a host's write to a driven value does.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <set>

#include "support/plcsim_process.h"

namespace {

using plcsim_test::Master;
using plcsim_test::OpenMaster;
using plcsim_test::PlcsimProcess;
using plcsim_test::TemporaryFile;

// A memory file of station 1 with the given values (JSON objects, comma-separated).
std::string MemoryFile(const std::string &values) {
    // The text goes in unparsed, so the caller supplies the commas between objects and none after
    // the last. Station 1 here must stay the station that SteppedPlant hands to OpenMaster and
    // that ReadAreaTen writes into its request.
    return R"({"stations": [{"station": 1, "values": [)" + values + "]}]}";
}

// How the host reads the value under test.
enum class Read { Coil, U16, S16, FloatCdab, AreaTenU32 };

// Area-10 value n at Modbus address 60200 + n: function 3 for one address, four bytes
// back, low word first.
double ReadAreaTen(modbus_t *master, int n) {
    // Value 3 gives 60203, which is 0xEB2B: the request carries 0xEB and then 0x2B.
    const uint16_t address = static_cast<uint16_t>(60200 + n);
    // The request is built by hand because libmodbus expects two data bytes for one register and
    // would reject the four that come back. The nine bytes awaited are station, function, byte
    // count, four of data and two of CRC.
    const plcsim_test::Bytes reply =
        plcsim_test::Exchange(master,
                              plcsim_test::WithCrc({1, 3, static_cast<uint8_t>(address >> 8),
                                                    static_cast<uint8_t>(address & 0xFF), 0, 1}),
                              9, 500);
    // The length check must come before bytes 3 to 6 are read, since a silent or refusing plcsim
    // gives a shorter reply. NAN then fails whatever comparison the test makes, because it equals
    // nothing and is near nothing.
    if (reply.size() != 9 || !plcsim_test::CrcHolds(reply)) return NAN;
    // Within a word the high byte comes first. 70000, 0x00011170, would arrive as 11 70 00 01,
    // giving low 0x1170 and high 0x0001.
    const uint32_t low = (reply[3] << 8) | reply[4];
    const uint32_t high = (reply[5] << 8) | reply[6];
    // A double holds each 32-bit integer exactly, so even 4294967295 compares without rounding.
    return static_cast<double>(low | (high << 16));
}

// Brings every kind of value to a double, so one table type can hold all expectations. A read that
// fails or comes back short gives NAN rather than a number that might match by chance. The address
// is a Modbus address except for AreaTenU32, where it is the value number that ReadAreaTen adds to
// 60200.
double ReadValue(modbus_t *master, Read how, int address) {
    uint16_t words[2] = {};
    uint8_t bit = 0;
    switch (how) {
        case Read::Coil:
            // libmodbus returns how many items it read, or -1, so anything but the count asked for
            // is a failure.
            if (modbus_read_bits(master, address, 1, &bit) != 1) return NAN;
            return bit;
        case Read::U16:
            if (modbus_read_registers(master, address, 1, words) != 1) return NAN;
            return words[0];
        case Read::S16:
            if (modbus_read_registers(master, address, 1, words) != 1) return NAN;
            // The cast takes the same 16 bits as signed: 65511 (0xFFE7) becomes -25, as the
            // falling ramp expects at 3 s.
            return static_cast<int16_t>(words[0]);
        case Read::FloatCdab: {
            if (modbus_read_registers(master, address, 2, words) != 2) return NAN;
            // The first register is the low half: 12.5 is 0x41480000 and arrives as 0x0000,
            // 0x4148. The cast before the shift matters, because a uint16_t would be promoted to a
            // signed int and a negative float's top bit would overflow it.
            const uint32_t pattern = words[0] | (static_cast<uint32_t>(words[1]) << 16);
            float f;
            // Copying the bytes keeps the bit pattern; a plain conversion would turn it into the
            // number 0x41480000, and a pointer cast would break the aliasing rules.
            std::memcpy(&f, &pattern, sizeof f);
            return f;
        }
        case Read::AreaTenU32:
            return ReadAreaTen(master, address);
    }
    // Each enumerator returns inside the switch, so this only gives the function a result for a
    // value outside the enum.
    return NAN;
}

// plcsim serving station 1 from a memory file on a stepped clock, and a master on its
// line.
struct SteppedPlant {
    // Members are built in the order they are declared, whatever the order written here: the file
    // must exist before plcsim gets its path, and plcsim must have a link before the master opens
    // it.
    explicit SteppedPlant(const std::string &values, const std::vector<std::string> &more = {})
        : memory("memory.json", MemoryFile(values)),
          sim(Arguments(memory.path(), more), true),
          master(OpenMaster(sim.link(), 1)) {}
    // Static because it runs while the members are still being built and may touch none of them.
    // The extra arguments go last, after the memory file and the clock option.
    static std::vector<std::string> Arguments(const std::string &path,
                                              const std::vector<std::string> &more) {
        std::vector<std::string> arguments{"--quiet", "--memory", path, "--step-clock"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    }
    // Tests assert this before anything else, since the constructor cannot report a failed start
    // or a master that did not open.
    bool Ready() const { return sim.started() && master != nullptr; }
    double Value(Read how, int address) { return ReadValue(master.get(), how, address); }

    // Declared first and so destroyed last: the master goes, then plcsim, and only then the file
    // plcsim was given. Moving these lines changes both construction and destruction.
    TemporaryFile memory;
    PlcsimProcess sim;
    Master master;
};

// A point on the stepped clock and the reading due there. Lists of these must not go back in time,
// because plcsim refuses an earlier time.
struct Instant {
    double seconds;
    double expected;
};

// One row of the signal table. The name becomes part of the test's name, so it must be unique and
// hold only letters, digits and underscores.
struct SignalCase {
    const char *name;
    std::string values;  // the memory file's values of station 1
    // Must fit the type, area and word order given in the values text, as nothing checks one
    // against the other.
    Read read;
    int address;  // Modbus address, or area-10 value number
    std::vector<Instant> instants;
};

// A 32-bit source with the given fields and a register at 40000 that follows it, scaled:
// the follower reads the source as its type and word order hold it.
std::string FollowerOf(const std::string &source, const std::string &scale) {
    // The rate of 1000 a second lets the follower cover its whole way within the first second:
    // 70000 × 0.001 is 70, and -70000 × -0.001 is 70 too. The source must not sit at address 0 of
    // area 5, which the follower takes.
    return R"({"name": "s", )" + source +
           R"(}, {"area": 5, "address": "0", "signal": {"kind": "follow", "source": "s",
                          "rate": 1000, "scale": )" +
           scale + "}}";
}

// Area 5 register 0 is Modbus 40000; area 1 coil 0 is Modbus 10000; area 9 register 10
// is Modbus 20522.
const SignalCase kSignals[] = {
    {"RampRisesAndStartsOver",
     R"({"area": 5, "address": "0", "signal": {"kind": "ramp", "from": 0, "to": 100, "period": 10}})",
     Read::U16,
     40000,
     {{0, 0}, {2.5, 25}, {9.9, 99}, {10, 0}, {13, 30}}},
    {"RampFalling",
     R"({"area": 5, "address": "0", "type": "s16",
         "signal": {"kind": "ramp", "from": 50, "to": -50, "period": 4}})",
     Read::S16,
     40000,
     {{0, 50}, {1, 25}, {3, -25}, {4, 50}}},
    {"RampShifted",
     R"({"area": 5, "address": "0",
         "signal": {"kind": "ramp", "from": 0, "to": 10, "period": 10, "shift": 2}})",
     Read::U16,
     40000,
     {{0, 8}, {2, 0}, {7, 5}}},
    {"Sine",
     R"({"area": 5, "address": "0",
         "signal": {"kind": "sine", "mean": 100, "amplitude": 50, "period": 4}})",
     Read::U16,
     40000,
     {{0, 100}, {1, 150}, {2, 100}, {3, 50}, {4.5, 135}}},
    {"SineAsFloat",
     R"({"area": 9, "address": "10", "type": "float",
         "signal": {"kind": "sine", "mean": 12.5, "amplitude": 2.5, "period": 8}})",
     Read::FloatCdab,
     20522,
     {{0, 12.5}, {2, 15}, {6, 10}}},
    {"SquareWithDuty",
     R"({"area": 5, "address": "0",
         "signal": {"kind": "square", "period": 10, "duty": 0.3, "low": 5, "high": 9}})",
     Read::U16,
     40000,
     {{0, 9}, {2.9, 9}, {3, 5}, {9.9, 5}, {10, 9}}},
    {"ToggleOnACoil",
     R"({"area": 1, "address": "0", "signal": {"kind": "toggle", "period": 2}})",
     Read::Coil,
     10000,
     {{0, 1}, {0.9, 1}, {1, 0}, {2, 1}, {3.5, 0}}},
    {"CounterFromItsValue",
     R"({"area": 5, "address": "0", "value": 10, "signal": {"kind": "counter", "rate": 2}})",
     Read::U16,
     40000,
     {{0, 10}, {0.4, 10}, {0.5, 11}, {1.5, 13}, {10, 30}}},
    {"CounterWraps",
     R"({"area": 5, "address": "0", "signal": {"kind": "counter", "rate": 1, "wrap": 5}})",
     Read::U16,
     40000,
     {{4, 4}, {5, 0}, {7, 2}}},
    {"CounterDownWraps",
     R"({"area": 5, "address": "0", "value": 2, "signal": {"kind": "counter", "rate": -1, "wrap": 5}})",
     Read::U16,
     40000,
     {{1, 1}, {2, 0}, {3, 4}, {5, 2}, {8, 4}}},
    {"CounterDownPastZero",
     R"({"area": 5, "address": "0", "value": 1, "signal": {"kind": "counter", "rate": -1}})",
     Read::U16,
     40000,
     {{1, 0}, {2, 65535}, {4, 65533}}},
    {"CounterPastTheTypeWidth",
     R"({"area": 5, "address": "0", "value": 65534, "signal": {"kind": "counter", "rate": 1}})",
     Read::U16,
     40000,
     {{1, 65535}, {2, 0}, {5, 3}}},
    {"CounterInAreaTen",
     R"({"area": 10, "address": "203", "type": "u32", "value": 4294967295,
         "signal": {"kind": "counter", "rate": 10}})",
     Read::AreaTenU32,
     3,
     {{0, 4294967295.0}, {0.1, 0}, {1, 9}}},
    {"FollowClimbsAtItsRate",
     R"({"name": "setpoint", "area": 5, "address": "1", "value": 100},
        {"area": 5, "address": "0", "signal": {"kind": "follow", "source": "setpoint", "rate": 10}})",
     Read::U16,
     40000,
     {{0, 0}, {2.5, 25}, {9.9, 99}, {10, 100}, {30, 100}}},
    {"FollowScaledDownwards",
     R"({"name": "pump", "area": 1, "address": "0", "value": 1},
        {"area": 5, "address": "0", "value": 100,
         "signal": {"kind": "follow", "source": "pump", "rate": 4, "scale": 30, "offset": 10}})",
     Read::U16,
     40000,
     {{0, 100}, {5, 80}, {15, 40}, {20, 40}}},
    {"FollowsASignal",
     R"({"name": "wave", "area": 1, "address": "0",
         "signal": {"kind": "square", "period": 20, "duty": 0.5}},
        {"area": 5, "address": "0", "signal": {"kind": "follow", "source": "wave",
         "scale": 100, "rate": 10}})",
     Read::U16,
     40000,
     {{5, 50}, {9.9, 99}, {15, 48}, {19.9, 0}, {21, 11}}},
    // 70000 is 0x00011170: read in any other order its words or bytes make it far more.
    {"FollowReadsAnAbcdSource",
     FollowerOf(R"("area": 5, "address": "2", "type": "u32", "order": "ABCD", "value": 70000)",
                "0.001"),
     Read::U16,
     40000,
     {{0, 0}, {1, 70}}},
    {"FollowReadsABadcSource",
     FollowerOf(R"("area": 5, "address": "2", "type": "u32", "order": "BADC", "value": 70000)",
                "0.001"),
     Read::U16,
     40000,
     {{0, 0}, {1, 70}}},
    {"FollowReadsADcbaFloatSource",
     FollowerOf(R"("area": 5, "address": "2", "type": "float", "order": "DCBA", "value": 70000)",
                "0.001"),
     Read::U16,
     40000,
     {{0, 0}, {1, 70}}},
    {"FollowReadsAnAreaTenAbcdSource",
     FollowerOf(R"("area": 10, "address": "200", "type": "s32", "order": "ABCD", "value": -70000)",
                "-0.001"),
     Read::U16,
     40000,
     {{0, 0}, {1, 70}}},
};

// googletest finds this by argument lookup, so it must stay in the type's namespace; without it a
// failing case would be shown as raw bytes.
void PrintTo(const SignalCase &c, std::ostream *os) {
    *os << c.name;
}

// Empty, as each case starts its own plant. The table's tests run as Kinds/Signals, apart from the
// plain Signals tests further down.
class Signals : public ::testing::TestWithParam<SignalCase> {};

TEST_P(Signals, ValueAtEachInstant) {
    const SignalCase &c = GetParam();
    SteppedPlant plant(c.values);
    ASSERT_TRUE(plant.Ready()) << plant.sim.ErrorText();
    for (const Instant &at : c.instants) {
        // A follower's value depends on the steps taken, not only on the instant. In
        // FollowsASignal the 48 at 15 s is the 99 of 9.9 s less 5.1 s at 10 a second. Without the
        // stop at 9.9 s it would fall from 50 and reach 0, so adding or dropping an instant can
        // change later expectations.
        ASSERT_TRUE(plant.sim.SetTime(at.seconds)) << plant.sim.ErrorText();
        const double value = plant.Value(c.read, c.address);
        // The tolerance is for the float readings. Registers and coils read as whole numbers, so
        // being off by one still fails: the sine at 4.5 s is 135.36 and must read 135.
        EXPECT_NEAR(value, at.expected, 1e-3) << "at " << at.seconds << " s";
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, Signals, ::testing::ValuesIn(kSignals),
                         [](const auto &info) { return std::string(info.param.name); });

// A random walk stays in its bounds, moves no more than its step at a time, and one seed
// repeats one path.
std::vector<double> Walk(uint32_t seed) {
    // Each call starts a new plcsim, so two equal paths can come only from the seed and not from
    // state left over.
    SteppedPlant plant(
        R"({"area": 5, "address": "0", "value": 1450, "signal": {"kind": "randomWalk",
                           "min": 1440, "max": 1460, "step": 5, "interval": 0.5, "seed": )" +
        std::to_string(seed) + "}}");
    std::vector<double> path;
    // ASSERT macros need a void function, so a failure here shows as a path that is too short,
    // which the caller catches by its length.
    if (!plant.Ready()) return path;
    // Instants 0 to 20 s, one interval apart, make 41 readings, the first being the start value.
    // Neighbours are then a single move apart, which the step check relies on.
    for (int k = 0; k <= 40; ++k) {
        if (!plant.sim.SetTime(0.5 * k)) break;
        path.push_back(plant.Value(Read::U16, 40000));
    }
    return path;
}

TEST(Signals, RandomWalkKeepsItsBoundsAndItsSeed) {
    const std::vector<double> path = Walk(7);
    // Stops the test before path[0] is read from a walk that never began.
    ASSERT_EQ(path.size(), 41u);
    EXPECT_EQ(path[0], 1450);
    std::set<double> seen;
    for (size_t k = 0; k < path.size(); ++k) {
        EXPECT_GE(path[k], 1440);
        EXPECT_LE(path[k], 1460);
        if (k > 0) {
            // Readings are whole numbers, so 5.5 lets a move of 5 pass and refuses 6.
            EXPECT_LE(std::fabs(path[k] - path[k - 1]), 5.5) << "step " << k;
        }
        seen.insert(path[k]);
    }
    // A walk stuck at 1450 would pass every check above; this one makes it fail.
    EXPECT_GT(seen.size(), 5u) << "it moves";
    EXPECT_EQ(Walk(7), path);
    EXPECT_NE(Walk(8), path);
}

// A walk whose steps may be ten times its span meets its bounds most steps: it stops
// on them, never beyond, and reaches both.
TEST(Signals, RandomWalkStopsAtItsBounds) {
    SteppedPlant plant(
        R"({"area": 5, "address": "0", "value": 5, "signal": {"kind": "randomWalk",
                           "min": 0, "max": 10, "step": 100, "interval": 0.5, "seed": 3}})");
    ASSERT_TRUE(plant.Ready()) << plant.sim.ErrorText();
    std::set<double> seen;
    // One interval per step, so each reading follows one move and no touch of a bound is skipped
    // over.
    for (int k = 1; k <= 20; ++k) {
        ASSERT_TRUE(plant.sim.SetTime(0.5 * k)) << plant.sim.ErrorText();
        const double value = plant.Value(Read::U16, 40000);
        EXPECT_GE(value, 0) << "step " << k;
        EXPECT_LE(value, 10) << "step " << k;
        seen.insert(value);
    }
    EXPECT_EQ(seen.count(0), 1u) << "the lower bound reached";
    EXPECT_EQ(seen.count(10), 1u) << "the upper bound reached";
}

// 32-bit values in two registers, in each word order, and in area 10.
TEST(MemoryValues, WordOrdersAndAreaTen) {
    // 287454020 is 0x11223344, four different bytes, so each word order gives its own pattern. The
    // entries without an order show the default: -2 as s32 comes out as 0xFFFE, 0xFFFF, low word
    // first.
    TemporaryFile memory("memory.json", MemoryFile(R"(
        {"area": 5, "address": "0", "type": "u32", "order": "ABCD", "value": 287454020},
        {"area": 5, "address": "2", "type": "u32", "order": "CDAB", "value": 287454020},
        {"area": 5, "address": "4", "type": "u32", "order": "BADC", "value": 287454020},
        {"area": 5, "address": "6", "type": "u32", "value": 287454020, "order": "DCBA"},
        {"area": 5, "address": "8", "type": "s32", "value": -2},
        {"area": 5, "address": "10", "type": "float", "value": 1.5},
        {"area": 5, "address": "12", "type": "s16", "value": [-1, 2, -3]},
        {"modbus": 100, "value": 4660},
        {"modbus": 5, "type": "bit", "value": true},
        {"area": 10, "address": "200", "type": "u32", "value": 287454020},
        {"area": 10, "address": "201", "type": "float", "value": 1.5},
        {"area": 10, "address": "202", "type": "u32", "order": "ABCD", "value": 287454020},
        {"area": 0, "address": "17", "value": [1, 0, 1]})"));
    // No stepped clock here, as none of these values has a signal.
    PlcsimProcess sim({"--quiet", "--memory", memory.path()});
    ASSERT_TRUE(sim.started()) << sim.ErrorText();
    Master master = OpenMaster(sim.link(), 1);
    ASSERT_TRUE(master);
    uint16_t words[15] = {};
    // Six values of two registers and the three of the s16 list fill registers 0 to 14 without a
    // gap, so one read covers them all.
    ASSERT_EQ(modbus_read_registers(master.get(), 40000, 15, words), 15);
    const uint16_t expected[15] = {0x1122, 0x3344, 0x3344, 0x1122, 0x2211, 0x4433, 0x4433, 0x2211,
                                   0xFFFE, 0xFFFF, 0x0000, 0x3FC0, 0xFFFF, 0x0002, 0xFFFD};
    for (int i = 0; i < 15; ++i) EXPECT_EQ(words[i], expected[i]) << "register " << i;
    ASSERT_EQ(modbus_read_registers(master.get(), 100, 2, words), 2);
    EXPECT_EQ(words[0], 4660);
    EXPECT_EQ(words[1], 0) << "memory not in the file is zero";
    uint8_t bits[16] = {};
    ASSERT_EQ(modbus_read_bits(master.get(), 0, 16, bits), 16);
    for (int i = 0; i < 16; ++i) {
        // Area 0's octal 17 is coil 15; its three values run on to 16 and 17.
        EXPECT_EQ(bits[i], i == 5 || i == 15) << "coil " << i;
    }
    // Coil 17 lies past the first read. bits[2] was 0 after that read, so a 1 now can only come
    // from this one.
    ASSERT_EQ(modbus_read_bits(master.get(), 15, 3, bits), 3);
    EXPECT_EQ(bits[2], 1);
    // Area 10: one address a value, low word first on the wire.
    const plcsim_test::Bytes reply = plcsim_test::Exchange(
        master.get(), plcsim_test::WithCrc({1, 3, 0xEB, 0x28, 0, 3}), 17, 500);
    // 0xEB28 is 60200, and a count of 3 brings values 200 to 202 at four bytes each: 3 + 12 + 2
    // makes 17. The last value has order ABCD, so its high word goes first.
    EXPECT_EQ(reply, plcsim_test::WithCrc({1, 3, 12, 0x33, 0x44, 0x11, 0x22, 0x00, 0x00, 0x3F, 0xC0,
                                           0x11, 0x22, 0x33, 0x44}));
}

// One write and the readings after it. The instants in after must not lie before writeAt, for the
// clock cannot return to them.
struct TakeOverCase {
    const char *name;
    std::string values;
    double writeAt;
    uint16_t written;
    std::vector<Instant> after;
};

// A host's write to a driven register at 40000.
const TakeOverCase kTakeOvers[] = {
    {"RampHoldsTillItsNextPeriod",
     R"({"area": 5, "address": "0", "signal": {"kind": "ramp", "from": 0, "to": 100, "period": 10}})",
     2,
     777,
     {{2, 777}, {9.9, 777}, {10, 0}, {12, 20}}},
    {"SquareHoldsTillItsNextPeriod",
     R"({"area": 5, "address": "0", "signal": {"kind": "square", "period": 10, "high": 9}})",
     1,
     4,
     {{4, 4}, {7, 4}, {10, 9}, {15, 0}}},
    {"CounterCountsOnFromTheWrite",
     R"({"area": 5, "address": "0", "signal": {"kind": "counter", "rate": 1}})",
     5,
     100,
     {{5, 100}, {7, 102}, {20, 115}}},
    {"FollowMovesOnFromTheWrite",
     R"({"name": "sp", "area": 5, "address": "1", "value": 100},
        {"area": 5, "address": "0", "signal": {"kind": "follow", "source": "sp", "rate": 10}})",
     2,
     90,
     {{2, 90}, {3, 100}, {4, 100}}},
};

void PrintTo(const TakeOverCase &c, std::ostream *os) {
    *os << c.name;
}

class TakeOver : public ::testing::TestWithParam<TakeOverCase> {};

TEST_P(TakeOver, AHostWriteToADrivenValue) {
    const TakeOverCase &c = GetParam();
    SteppedPlant plant(c.values);
    ASSERT_TRUE(plant.Ready()) << plant.sim.ErrorText();
    // The clock moves before the write, so the host breaks into a signal under way: the ramp
    // stands at 20 when 777 is written.
    ASSERT_TRUE(plant.sim.SetTime(c.writeAt));
    ASSERT_EQ(modbus_write_register(plant.master.get(), 40000, c.written), 1)
        << modbus_strerror(errno);
    // Several cases begin at the instant of the write, so setting the time it already has must be
    // accepted. Counting on from there, 100 written at 5 s is 115 at 20 s.
    for (const Instant &at : c.after) {
        ASSERT_TRUE(plant.sim.SetTime(at.seconds));
        EXPECT_EQ(plant.Value(Read::U16, 40000), at.expected) << "at " << at.seconds;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, TakeOver, ::testing::ValuesIn(kTakeOvers),
                         [](const auto &info) { return std::string(info.param.name); });

// A set point the host writes, and the value that follows it at its rate.
TEST(TakeOver, FollowerReachesAWrittenSetPoint) {
    SteppedPlant plant(R"(
        {"name": "sp", "area": 5, "address": "0", "value": 0},
        {"area": 5, "address": "1", "signal": {"kind": "follow", "source": "sp", "rate": 10}})");
    ASSERT_TRUE(plant.Ready()) << plant.sim.ErrorText();
    // Written before the clock first moves, so the climb starts at 0 s: 45 at 4.5 s, and at 6 s it
    // stops at 50 rather than 60.
    ASSERT_EQ(modbus_write_register(plant.master.get(), 40000, 50), 1);
    const Instant path[] = {{0, 0}, {1, 10}, {4.5, 45}, {6, 50}};
    for (const Instant &at : path) {
        ASSERT_TRUE(plant.sim.SetTime(at.seconds));
        EXPECT_EQ(plant.Value(Read::U16, 40001), at.expected) << "at " << at.seconds;
    }
}

// The stepped clock: refusals for a clock going back and for lines it does not take.
TEST(SteppedClock, RefusesWhatItCannotDo) {
    SteppedPlant plant(R"({"area": 5, "address": "0"})", {"--clock-start", "100"});
    PlcsimProcess &sim = plant.sim;
    ASSERT_TRUE(plant.Ready()) << sim.ErrorText();
    EXPECT_EQ(sim.Command("time 105"), "plcsim time 105.0");
    // A refused line must leave the clock where it was, which the next checks depend on.
    EXPECT_EQ(sim.Command("time 104"),
              "plcsim refused \"time 104\": the clock stands at 105.0 and does not go back");
    // From 105 this is a step of 86401 s, one more than allowed.
    EXPECT_EQ(sim.Command("time 86506"),
              "plcsim refused \"time 86506\": the clock moves at most 86400 s a step");
    EXPECT_EQ(sim.Command("wait 3"), "plcsim refused \"wait 3\": the clock takes \"time SECONDS\"");
    // The answer cuts the time down to tenths, as rounding would give 105.1. It also shows that
    // none of the refused lines moved the clock.
    EXPECT_EQ(sim.Command("time 105.07"), "plcsim time 105.0");
    sim.CloseStdin();
    EXPECT_EQ(sim.WaitExit(3000), 0) << "the end of stdin ends it";
}

// The clock start shifts every wave: a ramp of 10 s started at 25 s stands half way.
TEST(SteppedClock, ClockStartIsTheFirstInstant) {
    SteppedPlant plant(R"({"area": 5, "address": "0", "signal": {"kind": "ramp",
                           "from": 0, "to": 100, "period": 10}})",
                       {"--clock-start=25"});
    ASSERT_TRUE(plant.Ready()) << plant.sim.ErrorText();
    // Read before any time is set: 25 s is two whole periods and 5 s, hence 50. At 27 s the ramp
    // is 7 s into its period, hence 70.
    EXPECT_EQ(plant.Value(Read::U16, 40000), 50);
    ASSERT_TRUE(plant.sim.SetTime(27));
    EXPECT_EQ(plant.Value(Read::U16, 40000), 70);
}

}  // namespace
