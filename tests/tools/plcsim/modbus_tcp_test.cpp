// plcsim --listen modbus-tcp://: libmodbus's Modbus TCP master reads and writes
// every station by its unit id; each reply carries its request's transaction id,
// protocol 0, its length and unit, whether the request came whole, in pieces or
// joined with the next, and a late reply, or one held by a stall, keeps the id of
// the request it answers.
// A frame of another protocol is not answered. --corrupt damages one field of
// the header (transaction, protocol or unit) and leaves the PDU whole; --pace and
// --truncate are refused, as TCP carries a frame whole.
#include <gtest/gtest.h>
#include <modbus.h>

#include <memory>
#include <set>
#include <string>

#include "line_end.h"
#include "plcsim_pattern.h"
#include "support/plcsim_process.h"

namespace plcsim_test {
namespace {

std::vector<std::string> OverModbusTcp(std::vector<std::string> arguments) {
    arguments.insert(arguments.end(), {"--listen", "modbus-tcp://127.0.0.1:0", "--quiet"});
    return arguments;
}

int PortOf(const std::string &where) {
    return std::stoi(where.substr(where.rfind(':') + 1));
}

// A Modbus TCP frame: transaction id, protocol, length, then unit and PDU.
Bytes Mbap(uint16_t id, const Bytes &unitAndPdu, uint16_t protocol = 0) {
    Bytes frame{static_cast<uint8_t>(id >> 8),
                static_cast<uint8_t>(id),
                static_cast<uint8_t>(protocol >> 8),
                static_cast<uint8_t>(protocol),
                static_cast<uint8_t>(unitAndPdu.size() >> 8),
                static_cast<uint8_t>(unitAndPdu.size())};
    frame.insert(frame.end(), unitAndPdu.begin(), unitAndPdu.end());
    return frame;
}

// An RTU frame without its CRC: the unit and PDU a Modbus TCP frame carries.
Bytes NoCrc(Bytes rtu) {
    rtu.resize(rtu.size() - 2);
    return rtu;
}

Bytes ReadRequest(uint16_t id, uint8_t unit, uint16_t address, uint8_t count) {
    return Mbap(id, NoCrc(ReadRegisters(unit, address, count)));
}

Bytes SeedReply(uint16_t id, uint8_t unit, uint16_t address, uint8_t count) {
    return Mbap(id, NoCrc(SeedRegisterReply(unit, address, count)));
}

struct ModbusRelease {
    void operator()(modbus_t *context) const {
        modbus_close(context);
        modbus_free(context);
    }
};

TEST(ModbusTcp, LibmodbusReadsAndWritesEachUnit) {
    PlcsimProcess sim(OverModbusTcp({"--stations", "1,7"}));
    ASSERT_TRUE(sim.started()) << sim.ErrorText();
    ASSERT_EQ(sim.link().rfind("modbus-tcp://127.0.0.1:", 0), 0u) << sim.link();
    std::unique_ptr<modbus_t, ModbusRelease> master(
        modbus_new_tcp("127.0.0.1", PortOf(sim.link())));
    ASSERT_NE(master, nullptr);
    ASSERT_EQ(modbus_connect(master.get()), 0) << modbus_strerror(errno);
    modbus_set_response_timeout(master.get(), 10, 0);  // generous: a loaded machine
    for (int unit : {1, 7}) {
        SCOPED_TRACE(unit);
        modbus_set_slave(master.get(), unit);
        uint16_t registers[6] = {};
        ASSERT_EQ(modbus_read_registers(master.get(), 40100, 6, registers), 6)
            << modbus_strerror(errno);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(registers[i], plcsim::RegisterSeed(unit, 40100u + static_cast<uint32_t>(i)));
        uint8_t coils[10] = {};
        ASSERT_EQ(modbus_read_bits(master.get(), 10000, 10, coils), 10) << modbus_strerror(errno);
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(coils[i] != 0, plcsim::CoilSeed(unit, 10000u + static_cast<uint32_t>(i)));
        const uint16_t written[2] = {static_cast<uint16_t>(unit * 100), 0xBEEF};
        ASSERT_EQ(modbus_write_registers(master.get(), 40300, 2, written), 2)
            << modbus_strerror(errno);
        uint16_t back[2] = {};
        ASSERT_EQ(modbus_read_registers(master.get(), 40300, 2, back), 2);
        EXPECT_EQ(back[0], written[0]);
        EXPECT_EQ(back[1], written[1]);
    }
}

struct FramingCase {
    const char *name;
    std::vector<Bytes> writes;  // as the host writes them
    Bytes replies;              // everything that comes back, in order
};

const Bytes kFirst = ReadRequest(0xBEEF, 1, 40000, 2);
const Bytes kSecond = ReadRequest(0x0102, 7, 40010, 3);
const Bytes kFirstReply = SeedReply(0xBEEF, 1, 40000, 2);
const Bytes kSecondReply = SeedReply(0x0102, 7, 40010, 3);

Bytes Joined(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const FramingCase kFramings[] = {
    {"Whole", {kFirst}, kFirstReply},
    {"SplitInTheHeader",
     {Bytes(kFirst.begin(), kFirst.begin() + 3), Bytes(kFirst.begin() + 3, kFirst.end())},
     kFirstReply},
    {"SplitInThePdu",
     {Bytes(kFirst.begin(), kFirst.begin() + 9), Bytes(kFirst.begin() + 9, kFirst.end())},
     kFirstReply},
    {"JoinedWithTheNext", {Joined(kFirst, kSecond)}, Joined(kFirstReply, kSecondReply)},
    // Protocol 1 is not Modbus: not answered, and the frame after it is.
    {"AnotherProtocolFirst",
     {Joined(Mbap(0x0A0A, NoCrc(ReadRegisters(1, 40000, 2)), 1), kSecond)},
     kSecondReply},
};

TEST(ModbusTcp, EachReplyCarriesItsRequestsHeader) {
    PlcsimProcess sim(OverModbusTcp({"--stations", "1,7"}));
    ASSERT_TRUE(sim.started()) << sim.ErrorText();
    for (const FramingCase &c : kFramings) {
        SCOPED_TRACE(c.name);
        auto host = LineEnd::Open(sim.link());
        ASSERT_NE(host, nullptr);
        for (const Bytes &piece : c.writes) ASSERT_TRUE(host->Send(piece));
        EXPECT_EQ(host->Collect(c.replies.size(), kReplyWaitMs), c.replies);
    }
}

// A late reply still goes out with its own transaction's id.
TEST(ModbusTcp, ALateReplyKeepsItsTransactionId) {
    PlcsimProcess sim(OverModbusTcp({"--delay", "1", "--delay-ms", "200"}));
    ASSERT_TRUE(sim.started()) << sim.ErrorText();
    auto host = LineEnd::Open(sim.link());
    ASSERT_NE(host, nullptr);
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(host->Send(kFirst));
    EXPECT_EQ(host->Collect(kFirstReply.size(), kReplyWaitMs), kFirstReply);
    EXPECT_GE(MsSince(sent), 200);
}

// A stall holds what it hears and answers it afterwards in order, each reply with the
// id of the request it answers.
TEST(ModbusTcp, AStallsHeldRequestsKeepTheirIds) {
    PlcsimProcess sim(OverModbusTcp({"--stations", "1,7", "--stall", "1", "--stall-ms", "300"}));
    ASSERT_TRUE(sim.started()) << sim.ErrorText();
    auto host = LineEnd::Open(sim.link());
    ASSERT_NE(host, nullptr);
    const Bytes third = ReadRequest(0x7777, 1, 40020, 1);
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(host->Send(Joined(Joined(kFirst, kSecond), third)));
    const Bytes replies = Joined(Joined(kFirstReply, kSecondReply), SeedReply(0x7777, 1, 40020, 1));
    EXPECT_EQ(host->Collect(replies.size(), kReplyWaitMs), replies);
    EXPECT_GE(MsSince(sent), 300);
}

// Every reply damaged, each in one field of its header and nowhere else; over the
// seed's replies each of the three fields is damaged.
TEST(ModbusTcp, ACorruptedReplyHasOneHeaderFieldDamaged) {
    PlcsimProcess sim(OverModbusTcp({"--corrupt", "1", "--seed", "5"}));
    ASSERT_TRUE(sim.started()) << sim.ErrorText();
    auto host = LineEnd::Open(sim.link());
    ASSERT_NE(host, nullptr);
    std::set<int> damaged;
    for (uint16_t id = 1; id <= 24; ++id) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(host->Send(ReadRequest(id, 1, 40000, 2)));
        const Bytes want = SeedReply(id, 1, 40000, 2);
        const Bytes got = host->Collect(want.size(), kReplyWaitMs);
        ASSERT_EQ(got.size(), want.size());
        // The header's fields by their bytes: transaction id, protocol id, unit id.
        const std::vector<std::vector<size_t>> fields = {{0, 1}, {2, 3}, {6}};
        int field = -1;
        for (size_t f = 0; f < fields.size() && field < 0; ++f)
            for (size_t b : fields[f])
                if (got[b] != want[b]) field = static_cast<int>(f);
        ASSERT_NE(field, -1) << "a reply came undamaged";
        damaged.insert(field);
        // Everything but the damaged field (the length and the PDU too) is as it should be.
        Bytes repaired = got;
        for (size_t b : fields[static_cast<size_t>(field)]) repaired[b] = want[b];
        EXPECT_EQ(repaired, want);
    }
    EXPECT_EQ(damaged, (std::set<int>{0, 1, 2}));
}

TEST(ModbusTcp, PaceAndTruncateAreRefused) {
    for (const char *option : {"--pace", "--truncate=0.5"}) {
        SCOPED_TRACE(option);
        PlcsimProcess sim(OverModbusTcp({option}));
        EXPECT_FALSE(sim.started());
        EXPECT_NE(sim.ErrorText().find("does not apply to Modbus TCP"), std::string::npos)
            << sim.ErrorText();
    }
}

}  // namespace
}  // namespace plcsim_test
