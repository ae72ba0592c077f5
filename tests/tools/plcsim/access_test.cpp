// Served and read-only addresses: a request outside what a station serves, or a write to
// a read-only range, gets its Modbus exception on the line, as a host reads it; and every
// option takes its value after "=" as well as after a space.
#include <gtest/gtest.h>

#include <cerrno>

#include "plcsim_pattern.h"
#include "support/plcsim_process.h"

namespace {

using plcsim_test::Bytes;
using plcsim_test::Exchange;
using plcsim_test::Master;
using plcsim_test::OpenMaster;
using plcsim_test::PlcsimProcess;
using plcsim_test::RunPlcsim;
using plcsim_test::WithCrc;

// Builds the whole exception frame a refusal is compared with: station 1, the function code with
// its high bit set, the code, then the CRC. A refused read (function 3) with code 2 becomes 1,
// 0x83, 2 and two CRC bytes. The station is fixed, so a request to another station needs its own
// expected frame.
Bytes Exception(uint8_t function, uint8_t code) {
    return WithCrc({1, static_cast<uint8_t>(function | 0x80u), code});
}

// One request sent to a freshly started plcsim, with the options it starts with and the outcome
// expected of it.
struct AccessCase {
    const char *name;
    std::vector<std::string> arguments;
    Bytes request;
    uint8_t exception;  // 0: answered normally
};

// Served: coils 10000-10015, registers 40000-40099 and the area-10 values 60200-60209;
// read-only: registers 40050-40059.
const std::vector<std::string> kLimits{"--serve",     "coils:10000-10015",
                                       "--serve",     "registers:40000-40099,60200-60209",
                                       "--read-only", "registers:40050-40059"};

// Addresses and counts go high byte first: 0x9C40 is 40000, so 100 registers end at 40099, the
// last one served, and 101 reach 40100 and are refused. A write is refused if just one of its
// registers is read-only: three from 0x9C70 (40048) touch 40050, while two from 0x9C6E (40046)
// stop at 40047. OnlyCoilsLimited reads register 20000 to hold that a limit on coils leaves
// registers open.
const AccessCase kCases[] = {
    {"ReadInsideServed", kLimits, WithCrc({1, 3, 0x9C, 0x40, 0, 100}), 0},
    {"ReadPastServedEnd", kLimits, WithCrc({1, 3, 0x9C, 0x40, 0, 101}), 2},
    {"ReadOutsideServed", kLimits, WithCrc({1, 3, 0x4E, 0x20, 0, 1}), 2},
    {"ReadOfReadOnly", kLimits, WithCrc({1, 3, 0x9C, 0x72, 0, 10}), 0},
    {"CoilReadInside", kLimits, WithCrc({1, 1, 0x27, 0x10, 0, 16}), 0},
    {"CoilReadAcrossEnd", kLimits, WithCrc({1, 1, 0x27, 0x10, 0, 24}), 2},
    {"CoilWriteOutside", kLimits, WithCrc({1, 5, 0x27, 0x20, 0xFF, 0}), 2},
    {"CoilWriteInside", kLimits, WithCrc({1, 5, 0x27, 0x10, 0xFF, 0}), 0},
    {"WriteSingleReadOnly", kLimits, WithCrc({1, 6, 0x9C, 0x72, 0, 7}), 2},
    {"WriteManyTouchingReadOnly", kLimits, WithCrc({1, 16, 0x9C, 0x70, 0, 3, 6, 0, 1, 0, 2, 0, 3}),
     2},
    {"WriteBesideReadOnly", kLimits, WithCrc({1, 16, 0x9C, 0x6E, 0, 2, 4, 0, 1, 0, 2}), 0},
    {"AreaTenInside", kLimits, WithCrc({1, 3, 0xEB, 0x28, 0, 10}), 0},
    {"AreaTenPastServed", kLimits, WithCrc({1, 3, 0xEB, 0x28, 0, 11}), 2},
    {"ReadFromARangesLastAddress", kLimits, WithCrc({1, 3, 0x9C, 0xA3, 0, 1}), 0},
    {"ReadFromARangesLastAddressOnePast", kLimits, WithCrc({1, 3, 0x9C, 0xA3, 0, 2}), 2},
    {"ServedSingleAddress", {"--serve", "registers:40007"}, WithCrc({1, 3, 0x9C, 0x47, 0, 1}), 0},
    {"ServedSingleAddressOnePast",
     {"--serve", "registers:40007"},
     WithCrc({1, 3, 0x9C, 0x47, 0, 2}),
     2},
    {"ServedSingleAddressOneBefore",
     {"--serve", "registers:40007"},
     WithCrc({1, 3, 0x9C, 0x46, 0, 1}),
     2},
    {"ChosenReadOnlyCode",
     {"--read-only", "registers:40000", "--read-only-exception", "4"},
     WithCrc({1, 6, 0x9C, 0x40, 0, 7}),
     4},
    {"OnlyCoilsLimited", {"--serve", "coils:0-7"}, WithCrc({1, 3, 0x4E, 0x20, 0, 1}), 0},
    {"JoinedValues",
     {"--serve=registers:40000-40009", "--read-only=registers:40005"},
     WithCrc({1, 6, 0x9C, 0x45, 0, 7}),
     2},
};

// GoogleTest finds this overload by argument type and prints the name where it would otherwise
// dump the struct's bytes.
void PrintTo(const AccessCase &c, std::ostream *os) {
    *os << c.name;
}

class Access : public ::testing::TestWithParam<AccessCase> {};

TEST_P(Access, RepliesAsConfigured) {
    const AccessCase &c = GetParam();
    // Each case gets its own process, so a register or coil written by one case cannot change what
    // another reads.
    std::vector<std::string> arguments{"--quiet"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    PlcsimProcess sim(arguments);
    ASSERT_TRUE(sim.started()) << sim.ErrorText();
    Master master = OpenMaster(sim.link(), 1);
    ASSERT_TRUE(master);
    // The longest reply here, 100 registers, is 205 bytes (3 of header, 200 of data, 2 of CRC).
    // Asking for 256 therefore leaves room for stray bytes after a reply to show up.
    const Bytes reply = Exchange(master.get(), c.request, 256, 300);
    if (c.exception != 0) {
        // The whole frame is compared, so a wrong station, a bad CRC or an extra byte fails as
        // well as a wrong code.
        EXPECT_EQ(reply, Exception(c.request[1], c.exception));
        return;
    }
    // Stops the test before the index below could run past a short or empty reply. An exception
    // frame is also five bytes long, so the length alone does not tell an answer from a refusal;
    // the function byte does.
    ASSERT_GE(reply.size(), 5u);
    EXPECT_EQ(reply[1], c.request[1]) << "answered, not refused";
    EXPECT_TRUE(plcsim_test::CrcHolds(reply));
}

INSTANTIATE_TEST_SUITE_P(Requests, Access, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A refused write changes nothing: the register keeps its seed, a broadcast included.
TEST(Access, RefusedWritesLeaveTheMemory) {
    PlcsimProcess sim({"--quiet", "--read-only", "registers:40000-40001"});
    ASSERT_TRUE(sim.started()) << sim.ErrorText();
    Master master = OpenMaster(sim.link(), 1);
    ASSERT_TRUE(master);
    // libmodbus returns -1 for an exception reply and puts the exception in errno; EMBXILADD
    // stands for code 2, illegal data address, which is what comes back with no
    // --read-only-exception given.
    ASSERT_EQ(modbus_write_register(master.get(), 40000, 7), -1);
    EXPECT_EQ(errno, EMBXILADD);
    // Station 0 addresses every station and gets no reply in Modbus, so the result is not looked
    // at. The write aims at 40001, not 40000, so that the read below tells which of the two writes
    // got through.
    Exchange(master.get(), WithCrc({0, 6, 0x9C, 0x41, 0, 9}), 1, 50);  // broadcast
    uint16_t words[2] = {};
    ASSERT_EQ(modbus_read_registers(master.get(), 40000, 2, words), 2);
    EXPECT_EQ(words[0], plcsim::RegisterSeed(1, 40000));
    EXPECT_EQ(words[1], plcsim::RegisterSeed(1, 40001));
}

TEST(Options, ValuesAfterEqualsAndRefusals) {
    // Faults given as --name=value take effect: every reply is dropped.
    PlcsimProcess sim({"--quiet", "--drop=1", "--seed=3"});
    ASSERT_TRUE(sim.started()) << sim.ErrorText();
    Master master = OpenMaster(sim.link(), 1);
    ASSERT_TRUE(master);
    // One register would be answered with 7 bytes: station, function, byte count, two of data and
    // two of CRC.
    EXPECT_TRUE(Exchange(master.get(), WithCrc({1, 3, 0, 0, 0, 1}), 7, 200).empty());
    EXPECT_EQ(sim.Stop(), 0);
    // Silence alone could also mean the request was never heard; the count shows that a reply was
    // dropped.
    EXPECT_EQ(sim.Counts().dropped, 1);

    // Options that must stop plcsim from starting, with a part of the message that has to explain
    // why.
    struct Refusal {
        std::vector<std::string> arguments;
        const char *says;
    };
    // The values sit at the edges of what is accepted: 65536 is one past the largest 16-bit
    // address, 9-3 ends before it starts, and "coils:" has a kind but no range.
    const Refusal refusals[] = {
        {{"--link=/tmp/x", "--quiet=yes"}, "--quiet takes no value"},
        {{"--link=/tmp/x", "--drop="}, "bad value for --drop"},
        {{"--link=/tmp/x", "--serve=holding:1"}, "does not start with coils: or registers:"},
        {{"--link=/tmp/x", "--serve", "registers:9-3"}, "\"9-3\" is not a Modbus address"},
        {{"--link=/tmp/x", "--read-only", "coils:65536"}, "\"65536\" is not a Modbus address"},
        {{"--link=/tmp/x", "--read-only=coils:"}, "names no addresses"},
        {{"--link=/tmp/x", "--read-only-exception=12"}, "bad value for --read-only-exception"},
        // An unknown name is that, even where no value follows it.
        {{"--link=/tmp/x", "--frob"}, "unknown option --frob"},
        {{"--link=/tmp/x", "--frob=1"}, "unknown option --frob"},
        {{"--link=/tmp/x", "--delay"}, "--delay needs a value"},
    };
    for (const Refusal &r : refusals) {
        std::string error;
        // The last argument is the refused one or its value, so it identifies the failing entry.
        EXPECT_EQ(RunPlcsim(r.arguments, &error), 2) << r.arguments.back();
        // Only a part of the message is searched for, so the text around it may change without
        // breaking the test.
        EXPECT_NE(error.find(r.says), std::string::npos) << error;
    }
}

}  // namespace
