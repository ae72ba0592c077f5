// The scheduler with reply processing behind it: which request goes next,
// the turn limits, the pending frame and the frame format in use.
#include "core/exchange_fixture.h"
#include "support/qt_compat.h"

namespace hdx::test {
namespace {

TEST_F(ExchangeTest, NothingQueuedGivesNullAndCompletesTheCycle) {
    // Cleared first, so that the 1 read back below can only come from this call.
    info.cycleComplete = 0;
    EXPECT_EQ(driver->ComCommunication(), nullptr);
    EXPECT_EQ(driver->writeTurns(), 0);
    EXPECT_EQ(driver->onceTurns(), 0);
    EXPECT_EQ(info.cycleComplete, 1);
    EXPECT_EQ(driver->comResult().sourceList, 100);  // no request served yet
}

// One queue mix and the order expected from it. Each word in order is one turn: W, O or R for
// write, one-shot read or cyclic read, then the start address, and "-" for a turn that sent
// nothing.
struct TurnCase {
    const char *name;
    int writes, onceReads, cyclic, turns;
    const char *order;
};

class TurnLimit : public ExchangeTest, public ::testing::WithParamInterface<TurnCase> {};

TEST_P(TurnLimit, ServesQueuesInOrderWithinTheirTurns) {
    const TurnCase &c = GetParam();
    // The loop index is the start address, so W3 is the fourth write queued. Cyclic reads start at
    // 100, which keeps their numbers apart from those of the one-shot reads.
    for (int i = 0; i < c.writes; ++i) QueueWrite(WriteRecord(5, i, 1, QByteArray("\x01\x00", 2)));
    for (int i = 0; i < c.onceReads; ++i) QueueOnceRead(ReadRecord(9, i, 1));
    for (int i = 0; i < c.cyclic; ++i) QueueRead(ReadRecord(6, 100 + i, 1));
    std::string order;
    for (const ExchangeOutcome &o : host.Run(c.turns)) {
        if (!order.empty()) order += ' ';
        order += Served(o);
        // An idle turn has no reply to judge. The order so far goes into the message and shows at
        // which turn an exchange failed.
        if (o.sent) {
            EXPECT_EQ(o.resultCode, 1) << order;
        }
    }
    EXPECT_EQ(order, c.order);
}

// Writes go first and one-shot reads second, each for at most five turns until a cyclic or idle
// turn clears the counts. In BothQueuesBusy, W0 to W4 and O0 to O4 use up both limits, R100 clears
// them, and then W5 and O5 get their turns. With seven writes, R100 comes after W4, and W5 and W6
// follow before R101.
INSTANTIATE_TEST_SUITE_P(
    Sequences, TurnLimit,
    ::testing::Values(
        TurnCase{"SevenWritesAndCyclic", 7, 0, 2, 10, "W0 W1 W2 W3 W4 R100 W5 W6 R101 R100"},
        TurnCase{"ThreeOnceReadsAndCyclic", 0, 3, 2, 6, "O0 O1 O2 R100 R101 R100"},
        // The sixth write waits for a turn that finds nothing else to serve.
        TurnCase{"SixWritesOnly", 6, 0, 0, 8, "W0 W1 W2 W3 W4 - W5 -"},
        TurnCase{"BothQueuesBusy", 6, 6, 1, 13, "W0 W1 W2 W3 W4 O0 O1 O2 O3 O4 R100 W5 O5"},
        TurnCase{"SixOnceReadsOnly", 0, 6, 0, 7, "O0 O1 O2 O3 O4 - O5"},
        TurnCase{"CyclicOnlyGoesRound", 0, 0, 3, 5, "R100 R101 R102 R100 R101"}),
    [](const ::testing::TestParamInfo<TurnCase> &info) { return std::string(info.param.name); });

// A register write of a whole address space, queued unchecked, still builds its
// function 16 frame; one register more names no register: no frame, and the entry
// leaves its list so that the write behind it is served.
TEST_F(ExchangeTest, AWriteOfAWholeAddressSpaceIsFramedOneRegisterMoreLeavesItsList) {
    constexpr int32_t kWhole = 65536;
    QueueWrite(WriteRecord(5, 0, kWhole, QByteArray(2 * kWhole, '\x01')));
    QueueWrite(WriteRecord(5, 0, kWhole + 1, QByteArray(2 * (kWhole + 1), '\x01')));
    QueueWrite(WriteRecord(5, 7, 1, QByteArray("\x02\x00", 2)));
    const FrameRecord *whole = driver->ComCommunication();
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(static_cast<uint8_t>(whole->frame.at(1)), 0x10);
    // Nine bytes surround the data: station, function, two of address, two of count, one byte
    // count and two of CRC. With two bytes per register the frame is 9 + 131072 = 131081 bytes
    // long.
    EXPECT_EQ(whole->frame.size(), 9 + 2 * kWhole);
    EXPECT_EQ(whole->var.count, kWhole);
    // A normal function 16 reply repeats the station, function, start address and count of the
    // request, which are its first six bytes, and ends with its own CRC.
    QByteArray reply = whole->frame.left(6);
    ScriptedController::AppendCrc(reply);
    EXPECT_EQ(driver->DataCom(&reply, reply.size())->var.resultCode, 1);
    ASSERT_EQ(driver->writeVarList().size(), 2);
    // The call that meets the oversized write returns null and removes it in the same turn. It
    // does not go on to the write at address 7, which has to wait for the next call.
    EXPECT_EQ(driver->ComCommunication(), nullptr) << "no frame for 65537 registers";
    ASSERT_EQ(driver->writeVarList().size(), 1);
    EXPECT_EQ(driver->writeVarList().first().startAddress, 7);
    EXPECT_EQ(Served(host.Step()), "W7");
}

TEST_F(ExchangeTest, CyclicTurnResetsTheOnceReadCount) {
    for (int i = 0; i < 3; ++i) QueueOnceRead(ReadRecord(9, i, 1));
    QueueRead(ReadRecord(6, 100, 1));
    // Three turns empty the one-shot list while its limit of five is not yet reached, so the
    // cyclic read comes next because the list is empty, not because the limit stopped it.
    host.Run(3);
    EXPECT_EQ(driver->onceTurns(), 3);
    EXPECT_EQ(Served(host.Step()), "R100");
    EXPECT_EQ(driver->onceTurns(), 0);
    EXPECT_EQ(driver->writeTurns(), 0);
}

TEST_F(ExchangeTest, UsedUpWriteTurnsWithNothingElseGiveNullAndCompleteTheCycle) {
    for (int i = 0; i < 6; ++i) QueueWrite(WriteRecord(5, i, 1, QByteArray("\x01\x00", 2)));
    host.Run(5);
    EXPECT_EQ(driver->writeTurns(), 5);
    info.cycleComplete = 0;
    // The sixth write is still queued, but the five write turns are spent and no other list has an
    // entry. This turn therefore sends nothing and sets the count back to 0, which lets W5 go out
    // on the next one.
    const ExchangeOutcome idle = host.Step();
    EXPECT_FALSE(idle.sent);
    EXPECT_EQ(info.cycleComplete, 1);
    EXPECT_EQ(driver->writeTurns(), 0);
    EXPECT_EQ(driver->writeVarList().size(), 1);
    EXPECT_EQ(Served(host.Step()), "W5");
}

TEST_F(ExchangeTest, PendingFrameIsOfferedAgainUnchanged) {
    QueueWrite(WriteRecord(5, 3, 1, QByteArray("\x34\x12", 2)));
    QueueRead(ReadRecord(6, 0, 1));
    const FrameRecord *first = driver->ComCommunication();
    ASSERT_NE(first, nullptr);
    // A copy is needed because first points at the driver's own record. Comparing that record with
    // itself would not show a change to its bytes.
    const QByteArray bytes = first->frame;
    const int32_t turns = driver->writeTurns();
    const int32_t source = driver->comResult().sourceList;

    EXPECT_EQ(driver->ComCommunication(), first);
    EXPECT_EQ(first->frame, bytes);
    EXPECT_EQ(driver->writeTurns(), turns);
    EXPECT_EQ(driver->comResult().sourceList, source);
    // The write stays in its list while its frame is pending, so the same request is counted in
    // both lists until a reply is accepted.
    EXPECT_EQ(driver->pendingFrameList().size(), 1);
    EXPECT_EQ(driver->writeVarList().size(), 1);
    EXPECT_EQ(driver->readVarList().size(), 1);

    // A failed exchange keeps the frame: the same one goes out again.
    const QByteArray nothing;
    EXPECT_EQ(driver->DataCom(&nothing, 0)->var.resultCode, 0);
    EXPECT_EQ(driver->ComCommunication(), first);
    EXPECT_EQ(first->frame, bytes);
    // Offering the frame again after a failure costs no further write turn; the turn was counted
    // once, when the frame was first handed out.
    EXPECT_EQ(driver->writeTurns(), turns);
}

TEST_F(ExchangeTest, RelayModeChangedBetweenCallsTakesEffectWithTheNextFrame) {
    plc->SetRegister(ScriptedController::AddressOf(5, 10), 0x1234);
    plc->SetRegister(ScriptedController::AddressOf(5, 20), 0x5678);
    QueueRead(ReadRecord(5, 10, 1));
    QueueRead(ReadRecord(5, 20, 1));

    // The two cyclic reads alternate, so this step reads address 10 and the relay step below reads
    // address 20. A Modbus read request has 8 bytes: station, function, two of address, two of
    // count and two of CRC.
    const ExchangeOutcome modbus = host.Step();
    EXPECT_EQ(modbus.frame.size(), 8);
    EXPECT_EQ(static_cast<uint8_t>(modbus.frame[1]), 0x03);
    EXPECT_EQ(modbus.resultCode, 1);

    info.relayMode = 1;
    const ExchangeOutcome relay = host.Step();
    EXPECT_EQ(relay.frame.size(), 22);
    EXPECT_EQ(static_cast<uint8_t>(relay.frame[0]), 0x16);
    EXPECT_EQ(relay.resultCode, 1);
    EXPECT_EQ(driver->image().local.Word(5, 10), 0x1234);
    EXPECT_EQ(driver->image().local.Word(5, 20), 0x5678);

    // A frame pending when the mode changes keeps its format.
    EXPECT_EQ(host.Step(ReplyFault::Drop).resultCode, 0);
    const QByteArray pending = driver->ComCommunication()->frame;
    EXPECT_EQ(pending.size(), 22);
    info.relayMode = 0;
    EXPECT_EQ(driver->ComCommunication()->frame, pending);
    EXPECT_EQ(host.Step().resultCode, 1);
    EXPECT_EQ(host.Step().frame.size(), 8);  // the next one is Modbus again
}

}  // namespace
}  // namespace hdx::test

namespace hdx::test {
namespace {

// Each unit and frame format through the whole exchange: the controller's
// values end up in the local image.
struct RoundTripCase {
    const char *name;
    int32_t relayMode;
    int32_t area;
};

class ReadRoundTrip : public ExchangeTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(ReadRoundTrip, ControllerValuesReachTheImage) {
    const RoundTripCase &c = GetParam();
    // Set before the first step, because the format is chosen when a frame is built.
    info.relayMode = c.relayMode;
    const hdx::LocalImage &image = driver->image().local;
    // The unit decides how values are seeded and read back, so an area added to the list below
    // needs its own case here.
    switch (c.area) {
        case 1:  // two bytes of coils from bit 8
            // The count of 2 is in bytes, which covers bits 8 to 23. Both ends of that range are
            // set, and the loop also checks that the thirteen other bits stay clear.
            for (int bit : {8, 10, 23}) plc->SetCoil(ScriptedController::AddressOf(1, bit), true);
            QueueRead(ReadRecord(1, 8, 2));
            EXPECT_EQ(host.Step().resultCode, 1);
            for (int bit = 8; bit < 24; ++bit) {
                EXPECT_EQ(image.Bit(1, bit), bit == 8 || bit == 10 || bit == 23) << "bit " << bit;
            }
            break;
        case 5:
            plc->SetRegister(ScriptedController::AddressOf(5, 30), 0xBEEF);
            plc->SetRegister(ScriptedController::AddressOf(5, 31), 0x0102);
            QueueRead(ReadRecord(5, 30, 2));
            EXPECT_EQ(host.Step().resultCode, 1);
            // 0xBEEF has its top bit set; the cast compares it as an unsigned 16-bit value, so
            // sign extension cannot make equal bits look different.
            EXPECT_EQ(static_cast<uint16_t>(image.Word(5, 30)), 0xBEEF);
            EXPECT_EQ(image.Word(5, 31), 0x0102);
            break;
        case 10:  // one address per 32-bit value
            // All four bytes differ, so swapped bytes or swapped register halves would show.
            // Addresses 5 and 6 are neighbours although each value takes 32 bits.
            plc->SetDoubleWord(ScriptedController::AddressOf(10, 5), 0x12345678);
            plc->SetDoubleWord(ScriptedController::AddressOf(10, 6), 0xFEDCBA98);
            QueueRead(ReadRecord(10, 5, 2));
            EXPECT_EQ(host.Step().resultCode, 1);
            EXPECT_EQ(image.DWord(5), 0x12345678);
            EXPECT_EQ(static_cast<uint32_t>(image.DWord(6)), 0xFEDCBA98u);
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Units, ReadRoundTrip,
    ::testing::Values(RoundTripCase{"ModbusBits", 0, 1}, RoundTripCase{"ModbusWords", 0, 5},
                      RoundTripCase{"ModbusDoubleWords", 0, 10}, RoundTripCase{"RelayBits", 1, 1},
                      RoundTripCase{"RelayWords", 1, 5}, RoundTripCase{"RelayDoubleWords", 1, 10}),
    [](const ::testing::TestParamInfo<RoundTripCase> &info) {
        return std::string(info.param.name);
    });

TEST_F(ExchangeTest, QueuedRecordKeepsItsTextsAndDataWhenTheHostChangesItsOwn) {
    VarRecord host_record = WriteRecord(5, 3, 2, QByteArray("\x34\x12\xCD\xAB", 4));
    QueueWrite(host_record);
    // Copied after queueing and before the host's changes, as the record that must be served.
    // Writing to data below detaches it from this copy, which keeps its 0x34.
    const VarRecord queued = host_record;
    host_record.data[0] = '\x00';
    host_record.label = QStringLiteral("changed");
    host_record.addressText.clear();
    const ExchangeOutcome o = host.Step();
    ExpectSameRecord(o.served, queued);
    // Data is low byte first, so 34 12 becomes 0x1234. Had the host's later change reached the
    // queue, the register would hold 0x1200.
    EXPECT_EQ(plc->Register(ScriptedController::AddressOf(5, 3)), 0x1234);
    EXPECT_EQ(plc->Register(ScriptedController::AddressOf(5, 4)), 0xABCD);
}

}  // namespace
}  // namespace hdx::test
