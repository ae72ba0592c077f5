// plcsim's memory file refused with a clear message for each kind of mistake; the state
// file keeping written values across restarts and refused whole from another layout; and
// the example plant's values, read where the example panel's tags read them.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <thread>

#include "framing/area_map.h"
#include "plcsim_pattern.h"
#include "support/plcsim_process.h"
#include "varlists/address.h"

namespace {

using plcsim_test::Master;
using plcsim_test::OpenMaster;
using plcsim_test::PlcsimProcess;
using plcsim_test::RunPlcsim;
using plcsim_test::TemporaryFile;

// Wraps one or more comma-separated value objects in a memory file for station 1. The argument
// goes between the brackets as it stands, so a case can give two objects to test how they clash,
// and plcsim's messages then speak of station 1, value 1 and value 2.
std::string Station1(const std::string &values) {
    return R"({"stations": [{"station": 1, "values": [)" + values + "]}]}";
}

// One memory file with a mistake in it and the message plcsim has to give. The message is looked
// for as a substring, so a case may leave out the leading station and value part and keep only the
// words it is about.
struct MistakeCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char *name;
    std::string text;
    const char *says;  // after "<file>: "
};

// Several cases sit right at a limit. Area 12 has 8 registers, 0 to 7, so a u32 at address 7 would
// need a register 8. Area 10 has 261 values, 200 to 460, so two values from 460 would need a 461.
// Station 248 and value 65536 are one above their largest, and 9223372036854775808 is one above
// the largest signed 64-bit integer. In Overlap the u32 at area 5 address 1 covers registers 40001
// and 40002, and the second value claims 40002.
const MistakeCase kMistakes[] = {
    {"NotJson", "{\"stations\": [\n  {,}]}", "not valid JSON at line 2"},
    {"TopNotAnObject", "[1]", "the top level is not an object with \"stations\""},
    {"UnknownTopField", R"({"stations": [], "station": 1})", "field \"station\": unknown field"},
    {"NoStations", R"({"comment": "x"})", "field \"stations\": missing"},
    {"StationMissing", R"({"stations": [{"values": []}]})",
     "station entry 1: field \"station\": missing"},
    {"StationOutOfRange", R"({"stations": [{"station": 248, "values": []}]})",
     "station entry 1: field \"station\": 248 is outside 1 to 247"},
    {"StationTwice",
     R"({"stations": [{"station": 1, "values": []}, {"station": 1, "values": []}]})",
     "station 1: field \"station\": station 1 is already described by an earlier entry"},
    {"ValuesMissing", R"({"stations": [{"station": 3}]})", "station 3: field \"values\": missing"},
    {"BadServeRange", R"({"stations": [{"station": 1, "serve": ["holding:1"], "values": []}]})",
     "station 1: field \"serve[0]\": \"holding:1\" does not start with coils: or registers:"},
    {"UnknownValueField", Station1(R"({"name": "t", "area": 5, "address": "1", "vaule": 3})"),
     "station 1: value 1 \"t\": field \"vaule\": unknown field"},
    {"NoPlace", Station1(R"({"name": "t", "value": 3})"),
     "value 1 \"t\": field \"area\": missing: give area and address, or modbus"},
    {"AreaAndModbus", Station1(R"({"area": 5, "address": "1", "modbus": 40001})"),
     "value 1: field \"modbus\": give either area and address or modbus, not both"},
    {"OctalAddress", Station1(R"({"name": "b", "area": 1, "address": "8"})"),
     "value 1 \"b\": field \"address\": \"8\" is no address in area 1, which takes an octal "
     "number"},
    {"AreaTenBelow200", Station1(R"({"area": 10, "address": 150})"),
     "field \"address\": \"150\" is no address in area 10, which takes a decimal number of 200 or "
     "more"},
    {"AddressPastA64BitInteger", Station1(R"({"area": 5, "address": 9223372036854775808})"),
     "field \"address\": \"9223372036854775808\" is no address in area 5, which takes a "
     "decimal number"},
    {"PastTheArea", Station1(R"({"area": 12, "address": "7", "type": "u32"})"),
     "field \"address\": 1 element(s) from address 7 go past the end of area 12 (8 registers)"},
    {"PastAreaTen", Station1(R"({"area": 10, "address": "460", "value": [1, 2]})"),
     "go past the end of area 10 (261 values)"},
    {"UnknownType", Station1(R"({"area": 5, "address": "1", "type": "int"})"),
     "field \"type\": \"int\" is not one of bit, s16, u16, s32, u32, float"},
    {"WordTypeOnACoil", Station1(R"({"area": 2, "address": "1", "type": "u16"})"),
     "field \"type\": \"u16\" cannot be a coil; bits are \"bit\""},
    {"SixteenBitsInAreaTen", Station1(R"({"area": 10, "address": "200", "type": "s16"})"),
     "\"s16\" cannot be an area-10 value, whose values are 32 bits"},
    {"OrderOfAWord", Station1(R"({"area": 5, "address": "1", "order": "ABCD"})"),
     "field \"order\": only 32-bit values have a word order, not \"u16\""},
    {"UnknownOrder", Station1(R"({"area": 5, "address": "1", "type": "float", "order": "AB"})"),
     "field \"order\": \"AB\" is not one of ABCD, CDAB, BADC, DCBA"},
    {"ValueTooLarge", Station1(R"({"area": 5, "address": "1", "value": 65536})"),
     "field \"value\": 65536 is outside u16's 0 to 65535"},
    {"ValueNotWhole", Station1(R"({"area": 5, "address": "1", "type": "s16", "value": 1.5})"),
     "field \"value\": 1.5 is not a whole number, as s16 values are"},
    {"BitNotABit", Station1(R"({"area": 1, "address": "1", "value": [0, 2]})"),
     "field \"value[1]\": 2 is outside bit's 0 to 1"},
    {"Overlap", Station1(R"({"name": "a", "area": 5, "address": "1", "type": "u32"},
                 {"name": "b", "modbus": 40002})"),
     "value 2 \"b\": lies on the same memory as station 1: value 1 \"a\""},
    {"NameTwice",
     Station1(
         R"({"name": "a", "area": 5, "address": "1"}, {"name": "a", "area": 5, "address": "2"})"),
     "value 2 \"a\": field \"name\": \"a\" is already the name of value 1"},
    {"UnknownKind", Station1(R"({"area": 5, "address": "1", "signal": {"kind": "saw"}})"),
     "field \"signal.kind\": \"saw\": the kinds are ramp, sine, square, toggle, counter, "
     "randomWalk, follow"},
    {"MissingParameter",
     Station1(R"({"area": 5, "address": "1", "signal": {"kind": "ramp", "from": 0, "to": 9}})"),
     "field \"signal.period\": missing"},
    {"ZeroPeriod",
     Station1(R"({"area": 5, "address": "1", "signal": {"kind": "sine", "amplitude": 1,
                 "mean": 5, "period": 0}})"),
     "field \"signal.period\": 0 is not above 0"},
    {"DutyAboveOne",
     Station1(
         R"({"area": 1, "address": "1", "signal": {"kind": "square", "period": 1, "duty": 2}})"),
     "field \"signal.duty\": 2 is above 1"},
    {"WalkFasterThanTheClock",
     Station1(R"({"area": 5, "address": "1", "signal": {"kind": "randomWalk", "min": 0, "max": 3,
                 "step": 1, "interval": 0.01}})"),
     "field \"signal.interval\": 0.01 is below 0.1"},
    {"UnknownParameter",
     Station1(
         R"({"area": 5, "address": "1", "signal": {"kind": "counter", "rate": 1, "step": 2}})"),
     "field \"signal.step\": unknown field"},
    {"LevelOutsideTheType",
     Station1(R"({"area": 5, "address": "1", "signal": {"kind": "ramp", "from": -5, "to": 9,
                 "period": 2}})"),
     "field \"signal.from\": -5 is outside u16's 0 to 65535"},
    {"WalkBoundsReversed",
     Station1(R"({"area": 5, "address": "1", "signal": {"kind": "randomWalk", "min": 9, "max": 3,
                 "step": 1}})"),
     "field \"signal.max\": 3 is not above min 9"},
    {"FollowNobody",
     Station1(R"({"area": 5, "address": "1", "signal": {"kind": "follow", "source": "sp",
                 "rate": 1}})"),
     "field \"signal.source\": \"sp\" names no value of this station"},
    {"FollowItself",
     Station1(R"({"name": "x", "area": 5, "address": "1", "signal": {"kind": "follow",
                 "source": "x", "rate": 1}})"),
     "field \"signal.source\": \"x\" is this value itself; follow another one"},
    {"SignalOnAnArray", Station1(R"({"area": 5, "address": "1", "value": [1, 2],
                 "signal": {"kind": "counter", "rate": 1}})"),
     "field \"signal\": a signal drives one value, and \"value\" holds 2"},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MistakeCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const MistakeCase &c, std::ostream *os) {
    *os << c.name;
}

// Adds nothing to the parameter: each case starts its own plcsim and writes its own file, so the
// cases share no state and can run in any order.
class MemoryFileMistakes : public ::testing::TestWithParam<MistakeCase> {};

// Runs plcsim to its end on the mistaken file and checks the exit code, how the message opens,
// what it says and that it is a single line.
TEST_P(MemoryFileMistakes, RefusedWithFileEntryFieldAndReason) {
    const MistakeCase &c = GetParam();
    TemporaryFile memory("memory.json", c.text);
    std::string error;
    // Exit code 2 is the refusal. The link's name is derived from the memory file's path, so it is
    // as distinct as that path.
    EXPECT_EQ(RunPlcsim({"--link", memory.path() + ".line", "--memory", memory.path()}, &error), 2);
    const std::string expected = "plcsim: " + memory.path() + ": ";
    // Searching backwards from position 0 can only match at the very start, so output ahead of the
    // file name fails the case too.
    EXPECT_EQ(error.rfind(expected, 0), 0u) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    // Exactly one newline: a second message, or a message without its line end, fails here.
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << "one line: " << error;
}

// The lambda puts the case's name in place of an index, giving names such as
// Kinds/MemoryFileMistakes.RefusedWithFileEntryFieldAndReason/NotJson, which can be picked by a
// filter.
INSTANTIATE_TEST_SUITE_P(Kinds, MemoryFileMistakes, ::testing::ValuesIn(kMistakes),
                         [](const auto &info) { return std::string(info.param.name); });

// A plain test, since there is no file text to put in the table. The table's cases run under the
// prefix Kinds/, so the shared suite name does not clash with them.
TEST(MemoryFileMistakes, AMissingFile) {
    std::string error;
    EXPECT_EQ(
        RunPlcsim({"--link", "/tmp/plcsim-no-line", "--memory", "/nonexistent/plant.json"}, &error),
        2);
    EXPECT_NE(error.find("/nonexistent/plant.json: cannot be read"), std::string::npos) << error;
}

// The served stations: the file's and those --stations adds; station 2 serves zeros.
TEST(MemoryFile, StationsOfTheFileAndTheCommandLine) {
    // Register 7 is given by its plain Modbus address and is also the read-only range, so the same
    // cell serves for the successful read and for the refused write.
    TemporaryFile memory("memory.json",
                         R"({"stations": [{"station": 5, "values": [{"modbus": 7, "value": 9}],
                             "readOnly": ["registers:7"]}]})");
    // The file describes station 5 only and the command line names station 2 only, so a station
    // missing from the union of both shows up below.
    PlcsimProcess sim({"--quiet", "--memory", memory.path(), "--stations", "2"});
    ASSERT_TRUE(sim.started()) << sim.ErrorText();
    Master master = OpenMaster(sim.link(), 5);
    ASSERT_TRUE(master);
    uint16_t word = 0;
    ASSERT_EQ(modbus_read_registers(master.get(), 7, 1, &word), 1);
    EXPECT_EQ(word, 9);
    EXPECT_EQ(modbus_write_register(master.get(), 7, 1), -1) << "the file's read-only range";
    // libmodbus sets errno to EMBXILADD when the reply is exception 2, illegal data address. This
    // tells a refusal by plcsim from a timeout, which would return -1 as well.
    EXPECT_EQ(errno, EMBXILADD);
    // Changes only the station number put into later requests; the connection to the line stays
    // the same.
    modbus_set_slave(master.get(), 2);
    ASSERT_EQ(modbus_read_registers(master.get(), 7, 1, &word), 1);
    EXPECT_EQ(word, 0);
    // Station 1 is in neither the file nor the list. The read below only has to fail, in whatever
    // way, so errno is not looked at.
    modbus_set_slave(master.get(), 1);
    EXPECT_EQ(modbus_read_registers(master.get(), 7, 1, &word), -1) << "station 1 is not served";
}

// A value may end on the last element of its area: area 12's eighth register, area
// 10's value 460.
TEST(MemoryFile, AValueMayEndOnItsAreasLastElement) {
    // The u32 at area 12 address 6 takes registers 6 and 7, the last two of the eight. 4000000000
    // does not fit a signed 32-bit integer, so the area-10 value also shows that the upper half of
    // u32 gets through.
    TemporaryFile memory("memory.json", Station1(R"(
        {"area": 12, "address": "6", "type": "u32", "order": "ABCD", "value": 70000},
        {"area": 10, "address": "460", "type": "u32", "value": 4000000000})"));
    PlcsimProcess sim({"--quiet", "--memory", memory.path()});
    ASSERT_TRUE(sim.started()) << sim.ErrorText();
    Master master = OpenMaster(sim.link(), 1);
    ASSERT_TRUE(master);
    uint16_t words[2] = {};
    // Area 12 address 6 is Modbus address 48198, which puts the area's first register at 48192.
    ASSERT_EQ(modbus_read_registers(master.get(), 48198, 2, words), 2);
    // 70000 is 0x00011170, and order ABCD puts the high word first: 0x0001, then 0x1170.
    EXPECT_EQ(words[0], 0x0001);
    EXPECT_EQ(words[1], 0x1170);
    // 60460: area-10 value 460, its four bytes low word first.
    const plcsim_test::Bytes reply =
        plcsim_test::Exchange(master.get(), plcsim_test::WithCrc({1, 3, 0xEC, 0x2C, 0, 1}), 9, 500);
    // 4000000000 is 0xEE6B2800, so the low word 28 00 comes before the high word EE 6B. The 9
    // bytes are station, function, byte count, four of data and two of CRC. The request asks for a
    // count of 1 and gets four bytes, not the two of a normal register, which is why the frame is
    // exchanged raw and not through modbus_read_registers.
    EXPECT_EQ(reply, plcsim_test::WithCrc({1, 3, 4, 0x28, 0x00, 0xEE, 0x6B}));
}

// The worked example of plcsim's README is a memory file plcsim takes as it stands.
TEST(MemoryFile, TheReadmesWorkedExampleServes) {
    QFile readme(QStringLiteral(PLCSIM_EXAMPLES_DIR "/../tools/plcsim/README.md"));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    const std::string text = readme.readAll().toStdString();
    // Only the first json block of the README is tried, so the worked example has to stay ahead of
    // any other json block there.
    const size_t from = text.find("```json\n");
    ASSERT_NE(from, std::string::npos);
    // The opening fence with its line end is 8 characters long. Searching from behind it finds the
    // closing fence and not the opening one again, and the same 8 is taken off the length of the
    // text cut out.
    const size_t to = text.find("```", from + 8);
    TemporaryFile memory("memory.json", text.substr(from + 8, to - from - 8));
    PlcsimProcess sim({"--quiet", "--memory", memory.path()});
    ASSERT_TRUE(sim.started()) << sim.ErrorText();
    Master master = OpenMaster(sim.link(), 1);
    ASSERT_TRUE(master);
    uint16_t words[2] = {};
    ASSERT_EQ(modbus_read_registers(master.get(), 40900, 2, words), 2);
    EXPECT_EQ(words[0], 0x0001) << "70000, high word first";
    EXPECT_EQ(words[1], 0x1170);
    // The example has to declare these bits read-only itself; without that the write would succeed
    // and return 1.
    EXPECT_EQ(modbus_write_bit(master.get(), 30016, 1), -1) << "the read-only alarm bits";
}

// ---------------------------------------------------------------------------
// The state file

const std::string kStateMemory = Station1(R"(
    {"name": "setpoint", "area": 5, "address": "0", "value": 10},
    {"name": "level", "area": 5, "address": "1", "signal": {"kind": "counter", "rate": 1}},
    {"name": "flags", "area": 1, "address": "0", "value": [0, 0]},
    {"name": "total", "area": 10, "address": "200", "type": "u32", "value": 5})");

// The two files that outlive a plcsim process. Keeping them in one object lets a test start plcsim
// several times on the same memory and state, and the files last as long as the test's Restart
// does.
struct Restart {
    TemporaryFile memory{"memory.json", kStateMemory};
    TemporaryFile state{"state.json"};
    // An empty path means this object's own memory file. Another path offers the same state file
    // to a run with a different memory layout.
    std::vector<std::string> Arguments(const std::string &memoryPath = "") const {
        return {"--quiet", "--memory", memoryPath.empty() ? memory.path() : memoryPath, "--state",
                state.path()};
    }
};

// Writes a register, a coil and an area-10 value and stops plcsim.
void WriteAndStop(const std::vector<std::string> &arguments) {
    // A failed ASSERT here leaves only this function, not the test that called it, so callers
    // check the state file themselves before they rely on it.
    PlcsimProcess sim(arguments);
    ASSERT_TRUE(sim.started()) << sim.ErrorText();
    Master master = OpenMaster(sim.link(), 1);
    ASSERT_TRUE(master);
    // Register 40000 is area 5 address 0, the "setpoint", which the memory file starts at 10.
    ASSERT_EQ(modbus_write_register(master.get(), 40000, 55), 1);
    // Writes only the second of the two flags. The first, coil 10000, stays untouched so that a
    // later run can show what happens to a cell nobody wrote.
    ASSERT_EQ(modbus_write_bit(master.get(), 10001, 1), 1);
    // 0xEB28 is 60200, area 10's address 200, the "total". The frame writes a count of 1 with four
    // data bytes, where libmodbus's own call would send two for each register, so it is built by
    // hand. Low word first, 01 02 00 00 stands for 0x00000102, or 258. The reply of 8 bytes
    // repeats station, function, address and count, followed by the CRC.
    const plcsim_test::Bytes acknowledged = plcsim_test::Exchange(
        master.get(), plcsim_test::WithCrc({1, 16, 0xEB, 0x28, 0, 1, 4, 0x01, 0x02, 0, 0}), 8, 500);
    ASSERT_EQ(acknowledged, plcsim_test::WithCrc({1, 16, 0xEB, 0x28, 0, 1}));
    // The first run has to be over before the caller reads the state file or starts another plcsim
    // on it.
    EXPECT_EQ(sim.Stop(), 0);
}

// Two runs on the same files: the first writes a register, a coil and an area-10 value, the second
// must serve all three, one of each kind of store.
TEST(StateFile, WrittenValuesSurviveARestart) {
    Restart run;
    WriteAndStop(run.Arguments());
    ASSERT_TRUE(run.state.Exists());
    // Parsing the file shows that it is JSON, and the format field is what marks it as plcsim's
    // own; a file without it is refused in the test of damaged files below.
    const QJsonObject saved =
        QJsonDocument::fromJson(QByteArray::fromStdString(run.state.Read())).object();
    EXPECT_EQ(saved.value(QStringLiteral("format")).toString(), QStringLiteral("plcsim state"));

    // Exactly the arguments of the first run: another memory file or station list would count as
    // another layout and be refused.
    PlcsimProcess sim(run.Arguments());
    ASSERT_TRUE(sim.started()) << sim.ErrorText();
    Master master = OpenMaster(sim.link(), 1);
    ASSERT_TRUE(master);
    uint16_t words[1] = {};
    ASSERT_EQ(modbus_read_registers(master.get(), 40000, 1, words), 1);
    EXPECT_EQ(words[0], 55);
    uint8_t bits[2] = {};
    ASSERT_EQ(modbus_read_bits(master.get(), 10000, 2, bits), 2);
    // Had the write of coil 10001 marked its neighbour as well, or had loading filled both, this
    // would still read 0; the next line is the one that proves the load.
    EXPECT_EQ(bits[0], 0) << "never written: the file's value";
    EXPECT_EQ(bits[1], 1);
    const plcsim_test::Bytes reply =
        plcsim_test::Exchange(master.get(), plcsim_test::WithCrc({1, 3, 0xEB, 0x28, 0, 1}), 9, 500);
    EXPECT_EQ(reply, plcsim_test::WithCrc({1, 3, 4, 0x01, 0x02, 0, 0}));
}

TEST(StateFile, KeptWithoutAMemoryFileToo) {
    TemporaryFile state("state.json");
    {
        // The block ends the first run through the destructor, with no call to Stop, before the
        // second run opens the same state file. The master is declared later and so is closed
        // first.
        PlcsimProcess sim({"--quiet", "--state", state.path()});
        ASSERT_TRUE(sim.started()) << sim.ErrorText();
        Master master = OpenMaster(sim.link(), 1);
        ASSERT_TRUE(master);
        ASSERT_EQ(modbus_write_register(master.get(), 100, 7), 1);
    }
    PlcsimProcess sim({"--quiet", "--state", state.path()});
    ASSERT_TRUE(sim.started()) << sim.ErrorText();
    Master master = OpenMaster(sim.link(), 1);
    ASSERT_TRUE(master);
    uint16_t words[2] = {};
    // Reads the written register 100 together with its neighbour 101 in one request, to see both a
    // restored and an untouched cell.
    ASSERT_EQ(modbus_read_registers(master.get(), 100, 2, words), 2);
    EXPECT_EQ(words[0], 7);
    // Loading must change only the saved cells: register 101 of station 1 still holds what
    // RegisterSeed computes for it, not zero.
    EXPECT_EQ(words[1], plcsim::RegisterSeed(1, 101)) << "the seed pattern elsewhere";
}

// Saved while running, so a run that is killed keeps what was written a few seconds before.
TEST(StateFile, SavedEveryFewSeconds) {
    Restart run;
    PlcsimProcess sim(run.Arguments());
    ASSERT_TRUE(sim.started()) << sim.ErrorText();
    Master master = OpenMaster(sim.link(), 1);
    ASSERT_TRUE(master);
    ASSERT_EQ(modbus_write_register(master.get(), 40000, 66), 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    // Reads the whole file again at each call and looks for the cell as text, so it depends on the
    // exact spacing plcsim writes. A file that is absent or only partly there at that moment
    // simply does not match, and the loop tries again.
    auto saved = [&run] { return run.state.Read().find("\"40000\": 66") != std::string::npos; };
    while (!saved() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(saved()) << "no save within 8 s: " << run.state.Read();
    // SIGKILL cannot be caught, so plcsim gets no chance to save on its way out. What the second
    // run reads must come from the save made while running.
    kill(sim.pid(), SIGKILL);
    // Waits for the killed process to be gone before another one is started on the same files.
    sim.WaitExit(3000);
    PlcsimProcess again(run.Arguments());
    ASSERT_TRUE(again.started()) << again.ErrorText();
    Master second = OpenMaster(again.link(), 1);
    ASSERT_TRUE(second);
    uint16_t word = 0;
    ASSERT_EQ(modbus_read_registers(second.get(), 40000, 1, &word), 1);
    EXPECT_EQ(word, 66);
}

// A state file that cannot be used whole is refused: plcsim does not start and the file
// stays as it was.
TEST(StateFile, RefusedWholeFromAnotherLayoutOrDamaged) {
    Restart run;
    WriteAndStop(run.Arguments());
    const std::string saved = run.state.Read();
    ASSERT_FALSE(saved.empty());

    // One start that must be refused: the arguments, the state file's contents before it, and a
    // part of the message expected.
    struct Refusal {
        const char *name;
        std::vector<std::string> arguments;
        std::string stateText;  // empty: the saved one
        const char *says;
    };
    // The same four values as kStateMemory, except that the setpoint lies at area 5 address 2
    // instead of 0. Moving one value is enough to make it another layout.
    TemporaryFile moved("moved.json", Station1(R"(
        {"name": "setpoint", "area": 5, "address": "2", "value": 10},
        {"name": "level", "area": 5, "address": "1", "signal": {"kind": "counter", "rate": 1}},
        {"name": "flags", "area": 1, "address": "0", "value": [0, 0]},
        {"name": "total", "area": 10, "address": "200", "type": "u32", "value": 5})"));
    // Changes one cell in an otherwise valid state file to 70000, which is above the 65535 a
    // 16-bit register can hold.
    std::string badCell = saved;
    const size_t at = badCell.find("\"40000\": 55");
    ASSERT_NE(at, std::string::npos) << saved;
    // The text replaced, quotes, colon and space included, is 11 characters long.
    badCell.replace(at, 11, "\"40000\": 70000");
    // Starts again from the saved text and not from badCell, so the position found above still
    // fits and the file has this one mistake only.
    std::string pastTheStore = saved;
    // Register addresses end at 65535, so 65536 is the first that does not exist, while the
    // content 55 is a valid one.
    pastTheStore.replace(at, 11, "\"65536\": 55");
    std::vector<std::string> moreStations = run.Arguments();
    // The memory file stays the same here; adding station 2 alone changes the layout.
    moreStations.insert(moreStations.end(), {"--stations", "1,2"});
    const Refusal refusals[] = {
        {"AnotherLayout", run.Arguments(moved.path()), "",
         "was saved for another memory layout (stations 1; 261 area-10 values; memory "
         "memory.json, layout "},
        {"AnotherStationList", moreStations, "", "this run has stations 1,2;"},
        {"WithoutTheMemoryFile", {"--quiet", "--state", run.state.path()}, "", "seed pattern"},
        {"ACellOutOfRange", run.Arguments(), badCell,
         "station 1 registers 40000: 70000 is not a content the cell holds; nothing loaded"},
        {"ACellOnePastTheStore", run.Arguments(), pastTheStore,
         "station 1 registers 65536: no such cell; nothing loaded"},
        {"NotAStateFile", run.Arguments(), "{\"stations\": []}", "is not a plcsim state file"},
        {"WithoutALayout", run.Arguments(),
         "{\"format\": \"plcsim state\", \"version\": 1, \"stations\": []}", "has no layout"},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.name);
        // Written anew for each case, so no case depends on what the one before it left in the
        // file.
        run.state.Write(r.stateText.empty() ? saved : r.stateText);
        // The case's own arguments come after the link, which is named after the state file's
        // path.
        std::vector<std::string> arguments{"--link", run.state.path() + ".line"};
        arguments.insert(arguments.end(), r.arguments.begin(), r.arguments.end());
        std::string error;
        EXPECT_EQ(RunPlcsim(arguments, &error), 2);
        EXPECT_NE(error.find("plcsim: state file " + run.state.path() + ": "), std::string::npos)
            << error;
        EXPECT_NE(error.find(r.says), std::string::npos) << error;
        // Asked of every case, also of those whose expected text does not contain these words: a
        // refusal must say that no part of the state was taken over.
        EXPECT_NE(error.find("nothing loaded"), std::string::npos) << error;
        // Compares the whole text, so a refused start may not rewrite the file, not even with the
        // same cells in another form.
        EXPECT_EQ(run.state.Read(), r.stateText.empty() ? saved : r.stateText) << "left alone";
    }
}

// A state file that cannot be written is refused at start, not at the first save.
TEST(StateFile, AnUnwritablePlaceIsRefusedAtStart) {
    // The directory does not exist, so the state file can be neither read nor created. No memory
    // file is given, which leaves the state file as the only thing to complain about.
    std::string error;
    EXPECT_EQ(RunPlcsim({"--link", "/tmp/plcsim-unwritable-line", "--state",
                         "/nonexistent/directory/state.json"},
                        &error),
              2);
    EXPECT_NE(error.find("plcsim: state file /nonexistent/directory/state.json: cannot be "
                         "written"),
              std::string::npos)
        << error;
}

// A driven value restored from the state is the host's write: a counter counts on from it.
TEST(StateFile, ARestoredDrivenValueCountsOn) {
    Restart run;
    {
        // The first run gets no --step-clock; it is there only to have 500 written to the counter
        // and saved.
        PlcsimProcess sim(run.Arguments());
        ASSERT_TRUE(sim.started()) << sim.ErrorText();
        Master master = OpenMaster(sim.link(), 1);
        ASSERT_TRUE(master);
        ASSERT_EQ(modbus_write_register(master.get(), 40001, 500), 1);
    }
    // The layout depends on the memory file and the stations, so adding --step-clock still lets
    // the second run take the saved state.
    std::vector<std::string> stepped = run.Arguments();
    stepped.push_back("--step-clock");
    PlcsimProcess sim(stepped, true);
    ASSERT_TRUE(sim.started()) << sim.ErrorText();
    Master master = OpenMaster(sim.link(), 1);
    ASSERT_TRUE(master);
    ASSERT_TRUE(sim.SetTime(3));
    uint16_t word = 0;
    ASSERT_EQ(modbus_read_registers(master.get(), 40001, 1, &word), 1);
    // The counter goes up by 1 a second, so 3 s after the start it stands at 500 + 3 = 503.
    // Starting from the memory file alone it could not be near 500.
    EXPECT_EQ(word, 503);
}

// ---------------------------------------------------------------------------
// The example plant, read where the example panel's tags read it

struct PlantRange {
    // Both ends belong to the range, so {40, 40} asks for exactly 40.
    double low, high;
};

// Each tag's element k within its range; one range for every element when only one is given.
const std::map<std::string, std::vector<PlantRange>> kPlantRanges = {
    {"pump_running", {{0, 1}}},
    {"valve_open", {{1, 1}, {1, 1}, {0, 0}, {1, 1}}},
    {"alarm_bits", {{0, 1}, {0, 1}, {0, 0}}},
    {"tank_level", {{20, 80}}},
    {"setpoints", {{70, 70}, {30, 30}, {40, 40}}},
    {"valve_position", {{40, 40}}},
    {"flow_rate", {{0, 12.5}}},
    {"batch_counter", {{1200, 1300}, {125000, 126000}}},
    {"line2_running", {{0, 1}, {1, 1}, {0, 0}, {0, 0}, {1, 1}, {0, 0}}},
    {"line2_speed", {{1400, 1500}}},
    {"line2_recipe", {{3, 3}}},
    {"line2_total", {{50000, 50200}}},
};

// One tag as the panel's file describes it, with its address already parsed. The display text
// decides how ReadTag turns registers into numbers: as float, as signed or as plain unsigned
// values.
struct PanelTag {
    std::string name;
    int area, start, count, station;
    std::string display;
};

// A panel file that cannot be opened, or is not valid JSON, gives an empty list and no error of
// its own; the test notices it when it compares the number of tags.
std::vector<PanelTag> ReadPanel() {
    QFile file(QStringLiteral(PLCSIM_EXAMPLES_DIR "/panel.json"));
    std::vector<PanelTag> tags;
    if (!file.open(QIODevice::ReadOnly)) return tags;
    const QJsonArray list =
        QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("tags")).toArray();
    for (const QJsonValue &value : list) {
        const QJsonObject tag = value.toObject();
        PanelTag t;
        t.name = tag.value(QStringLiteral("name")).toString().toStdString();
        t.area = tag.value(QStringLiteral("area")).toInt();
        // The area has to be read first, since it decides how the address is written: area 1, for
        // instance, takes octal numbers.
        t.start = hdx::ParseAddress(static_cast<uint32_t>(t.area),
                                    tag.value(QStringLiteral("address")).toString());
        // A tag without a count or a station is taken as one element of station 1.
        t.count = tag.value(QStringLiteral("count")).toInt(1);
        t.station = tag.value(QStringLiteral("station")).toInt(1);
        t.display = tag.value(QStringLiteral("display")).toString().toStdString();
        tags.push_back(t);
    }
    return tags;
}

// A tag's values as the panel shows them: bits, 16-bit registers, floats low word first,
// area-10 values by their four bytes.
std::vector<double> ReadTag(modbus_t *master, const PanelTag &tag) {
    // The area number is used directly as the index into the map, so a tag must name an area the
    // map holds.
    const hdx::AreaInfo &info = hdx::kAreaMap[tag.area];
    const int address = hdx::ModbusAddress(info, tag.start);
    modbus_set_slave(master, tag.station);
    // Stays empty when a read fails or comes back short; callers compare the size with the count
    // they expect.
    std::vector<double> values;
    if (info.unit == hdx::Unit::Bit) {
        std::vector<uint8_t> bits(static_cast<size_t>(tag.count));
        if (modbus_read_bits(master, address, tag.count, bits.data()) != tag.count) return values;
        for (uint8_t b : bits) values.push_back(b);
    } else if (info.unit == hdx::Unit::DWord) {
        // In this area the count is in 32-bit values, and each comes back as four bytes. The reply
        // is therefore 5 bytes of station, function, byte count and CRC plus 4 for each value,
        // which makes 13 for two of them. The one-byte count in the request limits a tag to 255
        // values.
        const plcsim_test::Bytes reply = plcsim_test::Exchange(
            master,
            plcsim_test::WithCrc(
                {static_cast<uint8_t>(tag.station), 3, static_cast<uint8_t>(address >> 8),
                 static_cast<uint8_t>(address & 0xFF), 0, static_cast<uint8_t>(tag.count)}),
            5u + 4u * tag.count, 500);
        if (reply.size() != 5u + 4u * tag.count) return values;
        for (int k = 0; k < tag.count; ++k) {
            // The values start after the three bytes of station, function and byte count.
            const uint8_t *v = &reply[3 + 4 * k];
            // Each word has its high byte first, but the low word comes first: 28 00 EE 6B gives
            // 0x2800 and 0xEE6B, joined to 0xEE6B2800.
            const uint32_t d = static_cast<uint32_t>((v[0] << 8) | v[1]) |
                               (static_cast<uint32_t>((v[2] << 8) | v[3]) << 16);
            values.push_back(tag.display == "s32" ? static_cast<int32_t>(d) : d);
        }
    } else if (tag.display == "float") {
        // A float takes two registers, so twice the tag's count is asked for and checked.
        std::vector<uint16_t> words(2u * tag.count);
        if (modbus_read_registers(master, address, 2 * tag.count, words.data()) != 2 * tag.count)
            return values;
        for (int k = 0; k < tag.count; ++k) {
            // Low word first: 12.5 is 0x41480000 and arrives as 0x0000, then 0x4148.
            const uint32_t pattern = words[2 * k] | (static_cast<uint32_t>(words[2 * k + 1]) << 16);
            float f;
            // Copies the bits into the float; a pointer cast would break the aliasing rules, and a
            // plain conversion would change the number.
            std::memcpy(&f, &pattern, sizeof f);
            values.push_back(f);
        }
    } else {
        std::vector<uint16_t> words(static_cast<size_t>(tag.count));
        if (modbus_read_registers(master, address, tag.count, words.data()) != tag.count)
            return values;
        // Both choices are promoted to int, so the sign is kept: 0xFFFF becomes -1 for s16 and
        // 65535 otherwise.
        for (uint16_t w : words)
            values.push_back(tag.display == "s16" ? static_cast<int16_t>(w) : w);
    }
    return values;
}

TEST(ExamplePlant, EveryPanelTagReadsInsideThePlantsRanges) {
    const std::vector<PanelTag> tags = ReadPanel();
    // Together with the lookup of each tag below, this catches a tag without a range as well as a
    // range whose tag has gone from the panel.
    ASSERT_EQ(tags.size(), kPlantRanges.size());
    PlcsimProcess sim({"--quiet", "--memory", PLCSIM_EXAMPLES_DIR "/plant.json", "--step-clock"},
                      true);
    ASSERT_TRUE(sim.started()) << sim.ErrorText();
    Master master = OpenMaster(sim.link(), 1);
    ASSERT_TRUE(master);
    // The pump changes over at 30 s and 60 s, so the times include the moments just before and
    // exactly at both. They only go forward.
    for (double t : {0.0, 7.5, 15.0, 29.9, 30.0, 42.0, 59.9, 60.0, 75.0}) {
        ASSERT_TRUE(sim.SetTime(t));
        for (const PanelTag &tag : tags) {
            SCOPED_TRACE(tag.name + " at " + std::to_string(t) + " s");
            const auto ranges = kPlantRanges.find(tag.name);
            ASSERT_NE(ranges, kPlantRanges.end()) << "a panel tag the plant does not describe";
            const std::vector<double> values = ReadTag(master.get(), tag);
            // A failed read returns no values and is reported here, before the loop below could
            // pass by having nothing to check.
            ASSERT_EQ(values.size(), static_cast<size_t>(tag.count));
            for (size_t k = 0; k < values.size(); ++k) {
                // Elements beyond the last range use that last one. With a single range, element 3
                // takes index min(3, 0) = 0.
                const PlantRange &r = ranges->second[std::min(k, ranges->second.size() - 1)];
                EXPECT_GE(values[k], r.low) << "element " << k;
                EXPECT_LE(values[k], r.high) << "element " << k;
            }
        }
    }
}

// The plant lives: the tank fills while the pump runs and empties while it stands, the
// level alarms come on near the top and the bottom, the batch counter counts.
TEST(ExamplePlant, TheTankRisesAndFallsWithThePump) {
    PlcsimProcess sim({"--quiet", "--memory", PLCSIM_EXAMPLES_DIR "/plant.json", "--step-clock"},
                      true);
    ASSERT_TRUE(sim.started()) << sim.ErrorText();
    Master master = OpenMaster(sim.link(), 1);
    ASSERT_TRUE(master);
    // The plant's state expected at one time on the stepped clock; the alarms and the pump are
    // single bits, 0 or 1.
    struct Moment {
        double seconds;
        int pump, level, highAlarm, lowAlarm, batches;
    };
    // The level moves by 2 a second: 20 + 2 x 15 = 50 at 15 s, 80 at 30 s when the pump stops, and
    // back to 80 - 2 x 27 = 26 at 57 s. The batch counter gains 0.2 a second and shows whole
    // batches: 27 s gives 5.4, read as 1205. The rows at 15 s and 45 s have the same level with
    // the pump in opposite states, and neither alarm on.
    const Moment moments[] = {
        {0, 1, 20, 0, 1, 1200},  {15, 1, 50, 0, 0, 1203}, {27, 1, 74, 1, 0, 1205},
        {30, 0, 80, 1, 0, 1206}, {45, 0, 50, 0, 0, 1209}, {57, 0, 26, 0, 1, 1211},
        {60, 1, 20, 0, 1, 1212}, {90, 0, 80, 1, 0, 1218},
    };
    for (const Moment &m : moments) {
        SCOPED_TRACE(testing::Message() << "at " << m.seconds << " s");
        ASSERT_TRUE(sim.SetTime(m.seconds));
        uint8_t pump = 0, alarms[2] = {};
        uint16_t level = 0;
        ASSERT_EQ(modbus_read_bits(master.get(), 10000, 1, &pump), 1);
        ASSERT_EQ(modbus_read_bits(master.get(), 30016, 2, alarms), 2);
        ASSERT_EQ(modbus_read_registers(master.get(), 40100, 1, &level), 1);
        EXPECT_EQ(pump, m.pump);
        EXPECT_EQ(level, m.level);
        EXPECT_EQ(alarms[0], m.highAlarm);
        EXPECT_EQ(alarms[1], m.lowAlarm);
        // Built by hand so that ReadTag does the decoding. The start is 0 although area 10's
        // addresses begin at 200: it counts from the area's first value.
        PanelTag batches{"batch_counter", 10, 0, 1, 1, "u32"};
        // Comparing whole vectors makes a failed read, which returns none, a mismatch too.
        EXPECT_EQ(ReadTag(master.get(), batches), std::vector<double>{double(m.batches)});
    }
    // The panel writes the valve's set point; the valve follows at 5 % a second.
    ASSERT_EQ(modbus_write_register(master.get(), 40104, 80), 1);
    // The loop left the clock at 90 s, so 4 s pass after the write. At 5 a second the valve gets
    // from 40 to 60, still short of the new set point of 80, which shows that it moves gradually
    // and does not jump.
    ASSERT_TRUE(sim.SetTime(94));
    uint16_t valve = 0;
    ASSERT_EQ(modbus_read_registers(master.get(), 40105, 1, &valve), 1);
    EXPECT_EQ(valve, 60);
}

}  // namespace
