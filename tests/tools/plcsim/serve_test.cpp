// plcsim as a controller: the seed pattern, writes, stations, broadcast and area 10,
// through libmodbus as the master and raw frames; and the program's life on its link.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "plcsim_pattern.h"
#include "support/plcsim_process.h"

namespace {

using plcsim_test::Bytes;
using plcsim_test::Exchange;
using plcsim_test::Master;
using plcsim_test::OpenMaster;
using plcsim_test::PlcsimProcess;
using plcsim_test::SeedRegisterReply;
using plcsim_test::WithCrc;

// Takes bits 8 to 15 only, so the upper word of a 32-bit value has to be shifted down first, as in
// Hi(v >> 16).
uint8_t Hi(uint32_t v) {
    return static_cast<uint8_t>((v >> 8) & 0xFFu);
}
uint8_t Lo(uint32_t v) {
    return static_cast<uint8_t>(v & 0xFFu);
}

// Stations 1 and 2 on a fresh plcsim for every test.
class TwoStations : public ::testing::Test {
  protected:
    // A failure here ends the test before its body runs, so the bodies may use master() without a
    // check.
    void SetUp() override {
        ASSERT_TRUE(sim_.started()) << sim_.ErrorText();
        master_ = OpenMaster(sim_.link(), 1);
        ASSERT_TRUE(master_) << modbus_strerror(errno);
    }
    modbus_t *master() { return master_.get(); }

    // Has to stay above master_: members are destroyed in reverse order, so the master is released
    // before the process it talks to.
    PlcsimProcess sim_{{"--stations", "1,2", "--quiet"}};
    Master master_;
};

// The address is a wire address for coils and registers, but a value's index, counted from 0, in
// the area-10 test.
struct Range {
    int station;
    int address;
    int count;
};

// Edges of the address space and the driver's area bases.
const Range kCoilRanges[] = {
    {1, 0, 64}, {2, 0, 64}, {1, 10008, 16}, {2, 60512, 2000}, {1, 65536 - 40, 40},
};
// A single Modbus read may ask for at most 125 registers, and for at most 2000 coils in the table
// above. The last range, 65411 to 65535, ends exactly on the highest address.
const Range kRegisterRanges[] = {
    {1, 0, 10}, {2, 0, 10}, {1, 40000, 125}, {2, 20512, 7}, {1, 65536 - 125, 125},
};

TEST_F(TwoStations, CoilsAndRegistersHoldTheSeedPattern) {
    for (const Range &r : kCoilRanges) {
        SCOPED_TRACE(testing::Message() << "coils of station " << r.station << " at " << r.address);
        modbus_set_slave(master(), r.station);
        // libmodbus unpacks the reply to one byte a coil, so the buffer needs count bytes and not
        // count / 8.
        std::vector<uint8_t> bits(static_cast<size_t>(r.count));
        ASSERT_EQ(modbus_read_bits(master(), r.address, r.count, bits.data()), r.count)
            << modbus_strerror(errno);
        // The assertion in the loop ends the test at the first wrong coil, which keeps a wrong
        // pattern from printing up to 2000 failures.
        for (int i = 0; i < r.count; ++i) {
            ASSERT_EQ(bits[i] != 0, plcsim::CoilSeed(r.station, r.address + i)) << "coil " << i;
        }
    }
    for (const Range &r : kRegisterRanges) {
        SCOPED_TRACE(testing::Message()
                     << "registers of station " << r.station << " at " << r.address);
        modbus_set_slave(master(), r.station);
        std::vector<uint16_t> words(static_cast<size_t>(r.count));
        ASSERT_EQ(modbus_read_registers(master(), r.address, r.count, words.data()), r.count)
            << modbus_strerror(errno);
        for (int i = 0; i < r.count; ++i) {
            ASSERT_EQ(words[i], plcsim::RegisterSeed(r.station, r.address + i)) << "register " << i;
        }
    }
}

// Writes through all four Modbus write functions to station 2, reads the values back there, then
// reads station 1 at some of the same addresses to see that its seed is untouched.
TEST_F(TwoStations, WritesLandOnTheirStationOnly) {
    modbus_set_slave(master(), 2);
    const uint16_t words[] = {0x1234, 0xABCD, 0x0001};
    const uint8_t coils[] = {1, 0, 1, 1, 0, 0, 1, 0, 1};
    ASSERT_EQ(modbus_write_bit(master(), 10005, 1), 1);
    // The result is the number of coils written and not the value, so writing 0 returns 1 as well.
    // Writing both states to neighbours shows that on and off each arrive.
    ASSERT_EQ(modbus_write_bit(master(), 10006, 0), 1);
    // Nine coils take two bytes on the wire, so the write and its read-back cross a byte boundary.
    ASSERT_EQ(modbus_write_bits(master(), 30000, 9, coils), 9);
    ASSERT_EQ(modbus_write_register(master(), 40003, 0xBEEF), 1);
    ASSERT_EQ(modbus_write_registers(master(), 40010, 3, words), 3);

    // Sized for the longest reads below, 9 coils and 3 registers; the shorter reads fill only the
    // front.
    uint8_t bits[9];
    uint16_t back[3];
    ASSERT_EQ(modbus_read_bits(master(), 10005, 2, bits), 2);
    EXPECT_EQ(bits[0], 1);
    EXPECT_EQ(bits[1], 0);
    ASSERT_EQ(modbus_read_bits(master(), 30000, 9, bits), 9);
    EXPECT_EQ(Bytes(bits, bits + 9), Bytes(coils, coils + 9));
    ASSERT_EQ(modbus_read_registers(master(), 40003, 1, back), 1);
    EXPECT_EQ(back[0], 0xBEEF);
    ASSERT_EQ(modbus_read_registers(master(), 40010, 3, back), 3);
    EXPECT_EQ(std::vector<uint16_t>(back, back + 3), std::vector<uint16_t>(words, words + 3));

    // The slave id is kept in the context, so from here on the same calls go to station 1.
    modbus_set_slave(master(), 1);
    ASSERT_EQ(modbus_read_registers(master(), 40010, 3, back), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(back[i], plcsim::RegisterSeed(1, 40010 + i));
    ASSERT_EQ(modbus_read_bits(master(), 30000, 9, bits), 9);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(bits[i] != 0, plcsim::CoilSeed(1, 30000 + i));
}

TEST_F(TwoStations, AStationNotListedDoesNotAnswer) {
    modbus_set_slave(master(), 3);
    uint16_t word = 0;
    EXPECT_EQ(modbus_read_registers(master(), 0, 1, &word), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    // A listed station must still answer on the same line after the timeout.
    modbus_set_slave(master(), 2);
    EXPECT_EQ(modbus_read_registers(master(), 0, 1, &word), 1);
    EXPECT_EQ(sim_.Stop(), 0);
    // The request to station 3 is counted as heard, though only station 2's was answered.
    EXPECT_EQ(sim_.Counts().requests, 2);
    EXPECT_EQ(sim_.Counts().replies, 1);
}

// Exceptions come from libmodbus's own server logic, area 10's from plcsim.
TEST_F(TwoStations, BadRequestsGetExceptions) {
    // An exception of 0 marks a request that gets no reply at all. The ranges go just past a
    // limit: 0xFFF0 + 17 is 65537, one over the 65536 registers, and 63 area-10 values would need
    // 4 * 63 + 5 = 257 bytes, one over an RTU frame. The last request announces 4 data bytes and
    // brings 3.
    struct Case {
        Bytes request;
        uint8_t exception;  // function | 0x80
        uint8_t code;
    } cases[] = {
        {WithCrc({1, 3, 0xFF, 0xF0, 0, 17}), 0x83, 2},             // past the last register
        {WithCrc({1, 3, 0, 0, 0, 126}), 0x83, 3},                  // too many registers
        {WithCrc({1, 3, 0, 0, 0, 0}), 0x83, 3},                    // no registers
        {WithCrc({1, 3, 0xEB, 0x28, 0, 63}), 0x83, 3},             // too many area-10 values
        {WithCrc({1, 2, 0, 0, 0, 8}), 0x82, 2},                    // no discrete inputs
        {WithCrc({1, 0x2B, 0x0E, 0x01, 0x00}), 0xAB, 1},           // unknown function
        {WithCrc({1, 0x10, 0xEB, 0x28, 0, 1, 4, 1, 2, 3}), 0, 0},  // short frame: ignored
    };
    for (const Case &c : cases) {
        // Five bytes are a whole exception reply: station, function, code and CRC. Where silence
        // is expected the wait is shorter.
        const Bytes reply = Exchange(master(), c.request, 5, c.exception == 0 ? 100 : 300);
        if (c.exception == 0) {
            EXPECT_TRUE(reply.empty());
            continue;
        }
        EXPECT_EQ(reply, WithCrc({1, c.exception, c.code})) << "function " << int(c.request[1]);
    }
}

TEST_F(TwoStations, BroadcastWritesApplyToEveryStationWithoutReply) {
    // One write each for a register, a coil and an area-10 value. The last is value 7, at 60200 +
    // 7, with a quantity of 1 but 4 data bytes, which hold 0x12345678 low word first.
    const Bytes writes[] = {
        WithCrc({0, 6, Hi(40003), Lo(40003), 0x12, 0x34}),
        WithCrc({0, 5, Hi(10005), Lo(10005), 0xFF, 0x00}),
        WithCrc({0, 16, Hi(60207), Lo(60207), 0, 1, 4, 0x56, 0x78, 0x12, 0x34}),
    };
    // Each broadcast must stay silent; a reply left on the line could also be taken for the answer
    // to a later read.
    for (const Bytes &w : writes) EXPECT_TRUE(Exchange(master(), w, 1, 150).empty());
    for (int station : {1, 2}) {
        modbus_set_slave(master(), station);
        uint16_t word = 0;
        uint8_t bit = 0;
        ASSERT_EQ(modbus_read_registers(master(), 40003, 1, &word), 1);
        EXPECT_EQ(word, 0x1234);
        ASSERT_EQ(modbus_read_bits(master(), 10005, 1, &bit), 1);
        EXPECT_EQ(bit, 1);
        // Converted beforehand because a braced list of bytes does not accept an int variable,
        // which would be a narrowing conversion.
        const uint8_t st = static_cast<uint8_t>(station);
        // Sent as a raw frame, since libmodbus expects two bytes for each register asked for and
        // this reply has four.
        EXPECT_EQ(Exchange(master(), WithCrc({st, 3, Hi(60207), Lo(60207), 0, 1}), 9),
                  WithCrc({st, 3, 4, 0x56, 0x78, 0x12, 0x34}));
    }
}

// Area-10 values on the wire: low 16-bit word first, each word high byte first.
Bytes DWordReply(int station, uint32_t first, uint32_t count) {
    // The byte count is a single byte, so count may be at most 63 here: 4 * 63 = 252, while 64
    // would wrap to 0.
    Bytes reply{static_cast<uint8_t>(station), 3, static_cast<uint8_t>(4 * count)};
    for (uint32_t n = first; n < first + count; ++n) {
        const uint32_t v = plcsim::DWordSeed(station, n);
        // For 0x01005A00 this appends 5A 00 and then 01 00.
        reply.insert(reply.end(), {Hi(v), Lo(v), Hi(v >> 16), Lo(v >> 16)});
    }
    return WithCrc(reply);
}

TEST_F(TwoStations, AreaTenReadsFourBytesAValue) {
    // The 62 values are the most that fit: 5 + 4 * 62 = 253 bytes, within the 256 of an RTU frame.
    const Range reads[] = {{1, 0, 1}, {2, 0, 3}, {1, 199, 62}, {2, 258, 3}};
    for (const Range &r : reads) {
        // Each value takes one address although it is four bytes wide, so value 199 is at the base
        // plus 199.
        const uint32_t a = plcsim::kDWordBase + r.address;
        const Bytes request =
            WithCrc({static_cast<uint8_t>(r.station), 3, Hi(a), Lo(a), 0, Lo(r.count)});
        EXPECT_EQ(Exchange(master(), request, 5 + 4 * r.count),
                  DWordReply(r.station, r.address, r.count))
            << "station " << r.station << " value " << r.address;
    }
    // The first value of station 1 is 0x01005A00: 5A 00 then 01 00.
    EXPECT_EQ(Exchange(master(), WithCrc({1, 3, 0xEB, 0x28, 0, 1}), 9),
              WithCrc({1, 3, 4, 0x5A, 0x00, 0x01, 0x00}));
}

TEST_F(TwoStations, AreaTenWritesTakeFourBytesAValue) {
    // Writes values 2 and 3, at 60202 and 60203, as 0x12345678 and 0x0080FFFF. The quantity counts
    // values, so it is 2 while the byte count is 8.
    const Bytes write =
        WithCrc({2, 16, 0xEB, 0x2A, 0, 2, 8, 0x56, 0x78, 0x12, 0x34, 0xFF, 0xFF, 0x00, 0x80});
    EXPECT_EQ(Exchange(master(), write, 8), WithCrc({2, 16, 0xEB, 0x2A, 0, 2}));
    // Starts one value earlier, at 60201: value 1 must still hold its seed in front of the two
    // written ones, which shows that the write began at the right place. Three values make 5 + 12
    // = 17 bytes.
    EXPECT_EQ(Exchange(master(), WithCrc({2, 3, 0xEB, 0x29, 0, 3}), 17),
              WithCrc({2, 3, 12, Hi(plcsim::DWordSeed(2, 1)), Lo(plcsim::DWordSeed(2, 1)),
                       Hi(plcsim::DWordSeed(2, 1) >> 16), Lo(plcsim::DWordSeed(2, 1) >> 16), 0x56,
                       0x78, 0x12, 0x34, 0xFF, 0xFF, 0x00, 0x80}));
    // The same station's registers at those addresses are a separate store.
    modbus_set_slave(master(), 2);
    uint16_t word = 0;
    // A single-register write to 60202, the address of value 2, goes to the register there; the
    // read after it must still find 0x12345678 in area 10.
    ASSERT_EQ(modbus_write_register(master(), 60202, 0x4242), 1);
    EXPECT_EQ(Exchange(master(), WithCrc({2, 3, 0xEB, 0x2A, 0, 1}), 9),
              WithCrc({2, 3, 4, 0x56, 0x78, 0x12, 0x34}));
    // A word write (two bytes a register) and a read reaching past area 10 are registers.
    const uint16_t last = plcsim::kDWordBase + plcsim::kDefaultDWordCount - 1;
    const uint16_t words[] = {0x1111, 0x2222};
    // Covers the last two addresses of area 10, but with 4 data bytes for 2 registers, so it is
    // taken as a register write.
    ASSERT_EQ(modbus_write_registers(master(), last - 1, 2, words), 2);
    uint16_t back[4];
    // Runs two addresses past the end of area 10, which makes the whole read a register read; it
    // therefore returns the two words just written and not area-10 values.
    ASSERT_EQ(modbus_read_registers(master(), last - 1, 4, back), 4);
    EXPECT_EQ(back[0], 0x1111);
    EXPECT_EQ(back[1], 0x2222);
    EXPECT_EQ(back[2], plcsim::RegisterSeed(2, last + 1));
    // A register read wholly inside area 10 is answered four bytes a value, which a
    // register read refuses.
    ASSERT_EQ(modbus_read_registers(master(), 60202, 1, &word), -1);
    // The same two addresses read on their own give area 10's last two values, still at their
    // seed: the word write above did not reach that store.
    EXPECT_EQ(Exchange(master(), WithCrc({2, 3, Hi(last - 1), Lo(last - 1), 0, 2}), 13),
              DWordReply(2, plcsim::kDefaultDWordCount - 2, 2));
}

// Garbage is thrown away at the silence after it; the request is sent once plcsim
// has said so (on a busy machine it may not run during any fixed pause, and then
// finds garbage and request together with no silence between them).
TEST(Garbage, TheNextRequestAfterItIsFound) {
    // Started without --quiet, since the test waits for a message in plcsim's log.
    PlcsimProcess sim({"--stations", "1,2"});
    ASSERT_TRUE(sim.started()) << sim.ErrorText();
    Master master = OpenMaster(sim.link(), 1);
    ASSERT_TRUE(master) << modbus_strerror(errno);
    // The garbage goes straight to the descriptor, as libmodbus would only send well-formed
    // frames.
    const int fd = modbus_get_socket(master.get());
    const Bytes garbage{0x55, 0xAA, 0x01, 0x03, 0x9C};
    ASSERT_EQ(write(fd, garbage.data(), garbage.size()), 5);
    // This wait orders the test: the request may go out only once the garbage has been dropped, or
    // the two could be read as one run of bytes.
    ASSERT_TRUE(sim.WaitForErrorText("discarded 5 bytes that form no request", 10000))
        << sim.ErrorText();
    const Bytes request = WithCrc({1, 3, 0x9C, 0x40, 0, 2});
    EXPECT_EQ(Exchange(master.get(), request, 9), SeedRegisterReply(1, 40000, 2));
    // Two requests in one write get two replies.
    Bytes two = request;
    // Addressed to the other station and another register, so swapped or repeated replies would
    // show in the comparison below.
    const Bytes second = WithCrc({2, 3, 0, 5, 0, 1});
    two.insert(two.end(), second.begin(), second.end());
    Bytes expected = SeedRegisterReply(1, 40000, 2);
    const Bytes secondReply = SeedRegisterReply(2, 5, 1);
    expected.insert(expected.end(), secondReply.begin(), secondReply.end());
    EXPECT_EQ(Exchange(master.get(), two, expected.size()), expected);
    EXPECT_EQ(sim.Stop(), 0);
    // One request alone and two joined; the five garbage bytes are not counted as a request.
    EXPECT_EQ(sim.Counts().requests, 3);
}

TEST_F(TwoStations, ReportsItsCountsOnRequestAndAtExit) {
    uint16_t word = 0;
    ASSERT_EQ(modbus_read_registers(master(), 0, 1, &word), 1);
    kill(sim_.pid(), SIGUSR1);
    // The signal is handled at some later moment, so the report has to be waited for before the
    // counts are read.
    ASSERT_TRUE(sim_.WaitForErrorText(plcsim::kStatsPrefix, 10000)) << sim_.ErrorText();
    EXPECT_EQ(sim_.Counts().requests, 1);
    EXPECT_EQ(sim_.Counts().replies, 1);
    // A second read after the report shows that the counters run on: the report at exit says 2 and
    // not 1.
    ASSERT_EQ(modbus_read_registers(master(), 0, 1, &word), 1);
    EXPECT_EQ(sim_.Stop(), 0);
    const auto counts = sim_.Counts();
    EXPECT_EQ(counts.requests, 2);
    EXPECT_EQ(counts.replies, 2);
    // No fault option was given, so each of these counters has to be 0; the counts are summed to
    // check them together.
    EXPECT_EQ(counts.dropped + counts.corrupted + counts.truncated + counts.delayed, 0);
}

// Without --quiet each request and reply is logged; with it only the counts are printed.
TEST(PlcsimLog, QuietLeavesOnlyTheCounts) {
    for (bool quiet : {false, true}) {
        PlcsimProcess sim(quiet ? std::vector<std::string>{"--quiet"} : std::vector<std::string>{});
        ASSERT_TRUE(sim.started()) << sim.ErrorText();
        Master master = OpenMaster(sim.link(), 1);
        ASSERT_TRUE(master);
        EXPECT_EQ(Exchange(master.get(), WithCrc({1, 3, 0x9C, 0x40, 0, 2}), 9),
                  SeedRegisterReply(1, 40000, 2));
        EXPECT_EQ(sim.Stop(), 0);
        const std::string text = sim.ErrorText();
        // The request is looked for with its CRC, the reply without it. The reply's data AC 40 AC
        // 41 are the seeds of registers 40000 and 40001.
        const bool logged = text.find("rx modbus 01 03 9C 40 00 02 EB 8F") != std::string::npos &&
                            text.find("tx 01 03 04 AC 40 AC 41") != std::string::npos;
        EXPECT_EQ(logged, !quiet) << text;
        // Comparing rfind at position 0 with 0 asks whether the text starts with the prefix. With
        // --quiet the counts must come first; without it, log lines precede them.
        EXPECT_EQ(text.rfind("plcsim stats ", 0) == 0, quiet) << text;
        EXPECT_EQ(sim.Counts().replies, 1);
    }
}

// Uses lstat, which looks at the link itself; stat would follow it to the terminal and never
// report a link. A path that does not exist gives false, which the tests use to see that the link
// is gone.
bool IsSymlink(const std::string &path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

TEST(PlcsimLink, IsASymlinkToAPtyWhileRunningAndGoneAfter) {
    PlcsimProcess sim({"--quiet"});
    ASSERT_TRUE(sim.started()) << sim.ErrorText();
    ASSERT_TRUE(IsSymlink(sim.link()));
    char target[256] = {};
    // readlink writes no terminating zero. The zeroed buffer and the byte held back from the size
    // supply it.
    ASSERT_GT(readlink(sim.link().c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target).rfind("/dev/pts/", 0), 0u) << target;
    // A host may open, close and open the link again.
    for (int round = 0; round < 2; ++round) {
        // The master belongs to the loop's body, so it is closed at the end of each round and the
        // second round opens the link anew.
        Master master = OpenMaster(sim.link(), 1);
        ASSERT_TRUE(master);
        uint16_t word = 0;
        ASSERT_EQ(modbus_read_registers(master.get(), 7, 1, &word), 1);
        EXPECT_EQ(word, plcsim::RegisterSeed(1, 7));
    }
    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_FALSE(IsSymlink(sim.link()));
}

TEST(PlcsimLink, ReplacesAnOldSymlinkButNoOtherFile) {
    // Serves here only to provide a directory for the test's own link and file.
    PlcsimProcess first({"--quiet"});
    ASSERT_TRUE(first.started());
    const std::string link = first.directory() + "/second";
    // The link points nowhere on purpose, like one left behind by a run whose terminal is gone.
    ASSERT_EQ(symlink("/nonexistent/pts", link.c_str()), 0);
    std::string errors;
    // The run replaces the stale link, then ends at once: its stdin is at its end.
    EXPECT_EQ(plcsim_test::RunPlcsim({"--link", link, "--quiet", "--watch-stdin"}, &errors), 0)
        << errors;
    EXPECT_FALSE(IsSymlink(link)) << "removed at exit";
    const std::string file = first.directory() + "/regular";
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // plcsim runs.
    std::ofstream(file) << "keep";
    EXPECT_NE(plcsim_test::RunPlcsim({"--link", file, "--quiet"}, &errors), 0);
    EXPECT_NE(errors.find("not a symbolic link"), std::string::npos) << errors;
    // Being refused is not enough: the file must still be there with its content.
    std::ifstream kept(file);
    std::string content;
    kept >> content;
    EXPECT_EQ(content, "keep");
    unlink(file.c_str());
}

TEST(PlcsimLink, EndsAtEndOfStdinWhenWatching) {
    PlcsimProcess sim({"--quiet", "--watch-stdin"}, /*keepStdinOpen=*/true);
    ASSERT_TRUE(sim.started()) << sim.ErrorText();
    // -1 means that the process has not ended within the wait, so here it is the wanted result.
    EXPECT_EQ(sim.WaitExit(200), -1) << "still serving while stdin is open";
    sim.CloseStdin();
    EXPECT_EQ(sim.WaitExit(3000), 0);
    EXPECT_FALSE(IsSymlink(sim.link()));
    // The counts are printed on this way out too, even though no request came.
    EXPECT_EQ(sim.Counts().requests, 0);
}

TEST(PlcsimCommandLine, RefusesBadArguments) {
    // Several values lie one step outside their range: station 0 is the broadcast and 248 is past
    // Modbus's last station, 247; 4294967296 is 2 to the 32nd, one over the largest seed; 600001
    // is one over the longest time. The span 300-100 runs backwards.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"--link"},
        {"--link", "/tmp/x", "--stations", "0"},
        {"--link", "/tmp/x", "--stations", "1,,2"},
        {"--link", "/tmp/x", "--stations", "248"},
        {"--link", "/tmp/x", "--drop", "1.5"},
        {"--link", "/tmp/x", "--corrupt", "abc"},
        {"--link", "/tmp/x", "--baud", "0"},
        {"--link", "/tmp/x", "--frobnicate"},
        {"--link", "/tmp/x", "--seed", "-1"},
        {"--link", "/tmp/x", "--seed", "4294967296"},
        {"--link", "/tmp/x", "--stall", "1.5"},
        {"--link", "/tmp/x", "--stall-ms", "300-100"},
        {"--link", "/tmp/x", "--stall-ms", "-5"},
        {"--link", "/tmp/x", "--stall-ms", "100-"},
        {"--link", "/tmp/x", "--stall-ms", "100-200-300"},
        {"--link", "/tmp/x", "--stall-ms", "600001"},
        {"--link", "/tmp/x", "--delay-ms", "600001"},
    };
    for (const auto &args : bad) {
        std::string errors;
        // Status 2 is the one for a refused command line, so an exit for some other reason with
        // another status does not pass.
        EXPECT_EQ(plcsim_test::RunPlcsim(args, &errors), 2) << errors;
        EXPECT_FALSE(errors.empty());
    }
}

// The whole 32-bit seed range, at either word size, and the edges of the stall's span.
TEST(PlcsimCommandLine, TakesEverySeedAndStallSpan) {
    // A writable array, because mkdtemp replaces the X's in place with the name of the directory
    // it makes.
    char pattern[] = "/tmp/plcsim_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string link = std::string(pattern) + "/line";
    const std::vector<std::vector<std::string>> good = {
        {"--seed", "0"},          {"--seed", "4294967295"},   {"--stall-ms", "0"},
        {"--stall-ms=100-100"},   {"--stall-ms", "0-600000"}, {"--stall", "1", "--stall-ms", "5"},
        {"--delay-ms", "600000"},
    };
    for (const auto &options : good) {
        // With --watch-stdin an accepted run ends by itself, as its stdin is already at its end,
        // and status 0 then means the options were taken. Without it plcsim would go on serving.
        std::vector<std::string> arguments{"--link", link, "--watch-stdin"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        std::string errors;
        EXPECT_EQ(plcsim_test::RunPlcsim(arguments, &errors), 0) << options[0] << " " << errors;
    }
    // rmdir removes only an empty directory, so this relies on each run having taken its link away
    // at exit.
    rmdir(pattern);
}

}  // namespace
