// Reply processing through whole exchanges: result codes, retries and giving
// up, the callbacks, cycle counting, clean-up per station mode, and replies
// that are missing, short or overlong.
#include <climits>

#include "core/exchange_fixture.h"
#include "support/hex_bytes.h"

namespace hdx::test {
namespace {

// A second entry is needed to see the rotation: once answered, the entry at 10 stands behind the
// one for area 6. ComResult then holds the entry as queued, except for resultCode 1 and the
// emptied data.
TEST_F(ExchangeTest, DirectReplyToCyclicReadStoresDataAndMovesTheEntryOn) {
    plc->SetRegister(ScriptedController::AddressOf(5, 10), 0x1234);
    plc->SetRegister(ScriptedController::AddressOf(5, 11), 0x5678);
    VarRecord entry = ReadRecord(5, 10, 2);
    entry.data = QByteArray("\xAA", 1);  // carried on the list, never in ComResult
    QueueRead(entry);
    QueueRead(ReadRecord(6, 0, 1));

    EXPECT_EQ(host.Step().resultCode, 1);
    EXPECT_EQ(driver->image().local.Word(5, 10), 0x1234);
    EXPECT_EQ(driver->image().local.Word(5, 11), 0x5678);
    EXPECT_TRUE(driver->pendingFrameList().isEmpty());
    ASSERT_EQ(driver->readVarList().size(), 2);
    EXPECT_EQ(driver->readVarList().last().startAddress, 10);
    VarRecord expected = entry;
    expected.resultCode = 1;
    expected.data = QByteArray();
    ExpectSameRecord(driver->comResult().var, expected);
    EXPECT_EQ(driver->comResult().sourceList, 0);
}

TEST_F(ExchangeTest, BadCrcIsRepeatedThenGivenUp) {
    // The request goes out three times. Two failures give code 0, which means that it will be
    // repeated; the third gives it up with 11 for the bad CRC plus the key 3, hence 14.
    VarRecord entry = ReadRecord(5, 0, 2);
    entry.requestKey = 3;
    QueueRead(entry);
    host.Script({ReplyFault::CorruptCrc, ReplyFault::CorruptCrc, ReplyFault::CorruptCrc});
    EXPECT_EQ(host.Step().resultCode, 0);
    QueueWrite(WriteRecord(5, 3, 1, QByteArray("\x34\x12", 2)));  // queued while in flight
    EXPECT_EQ(host.Step().resultCode, 0);
    EXPECT_EQ(host.Step().resultCode, 14);

    EXPECT_TRUE(driver->pendingFrameList().isEmpty());
    EXPECT_EQ(info.retryCount, 0);
    // The write queued meanwhile goes with it, handed over in the callback's list.
    EXPECT_EQ(CallbackRecord::Failures(), std::vector<FailureCall>({{true, 1, 3, 1}}));
    ASSERT_EQ(CallbackRecord::FailureListRecords().size(), 1);
    EXPECT_EQ(CallbackRecord::FailureListRecords()[0].startAddress, 3);
    EXPECT_EQ(CallbackRecord::FailureListRecords()[0].data, QByteArray("\x34\x12", 2));
    EXPECT_TRUE(driver->writeVarList().isEmpty());  // one controller: every write goes
    EXPECT_EQ(driver->readVarList().size(), 1);     // the cyclic list is never emptied
    EXPECT_TRUE(driver->lastReplyFailed());
    EXPECT_EQ(plc->Requests(), 3);  // sent limit + 1 times
}

struct CodeCase {
    const char *name;
    int32_t requestKey;
    int32_t linkId;  // 0 is ComInfo's localLinkId: the direct check
    ReplyFault fault;
    int32_t code;
};

class ResultCode : public ExchangeTest, public ::testing::WithParamInterface<CodeCase> {};

// retryLimit 0: the first failure gives the request up with its code.
TEST_P(ResultCode, OfTheFirstExchange) {
    const CodeCase &c = GetParam();
    info.retryLimit = 0;
    VarRecord entry = ReadRecord(5, 0, 2, 5);
    entry.requestKey = c.requestKey;
    entry.linkId = c.linkId;
    entry.param1 = -1;
    QueueRead(entry);
    EXPECT_EQ(host.Step(c.fault).resultCode, c.code);
    // Codes 1 and 100 are the two successes here, 100 being a routed reply that is accepted
    // without being stored. For the others exactly one failure callback is due.
    const bool failed = c.code != 1 && c.code != 100;
    EXPECT_EQ(CallbackRecord::Failures().size(), failed ? 1u : 0u);
    if (failed) {
        // The second field counts the queued entries handed over; it is 0 because no write or
        // one-shot read is waiting to go with the failed one.
        EXPECT_EQ(CallbackRecord::Failures()[0], (FailureCall{true, 0, c.requestKey, 1}));
    }
}

// The base codes are 11 for a bad CRC, 41 for no reply and 71 for a wrong length. A routed entry
// adds 100, and keys 1, 3 and 11 add themselves, while 0, 12 and -1 add nothing.
// RoutedKey11WrongLength is thus 71 + 100 + 11 = 182, and Key12NoReply stays at 41.
INSTANTIATE_TEST_SUITE_P(
    Table, ResultCode,
    ::testing::Values(CodeCase{"DirectGood", 0, 0, ReplyFault::None, 1},
                      CodeCase{"Key0BadCrc", 0, 0, ReplyFault::CorruptCrc, 11},
                      CodeCase{"Key12BadCrc", 12, 0, ReplyFault::CorruptCrc, 11},
                      CodeCase{"KeyMinus1BadCrc", -1, 0, ReplyFault::CorruptCrc, 11},
                      CodeCase{"Key0NoReply", 0, 0, ReplyFault::Drop, 41},
                      CodeCase{"Key12NoReply", 12, 0, ReplyFault::Drop, 41},
                      CodeCase{"KeyMinus1NoReply", -1, 0, ReplyFault::Drop, 41},
                      CodeCase{"Key0WrongLength", 0, 0, ReplyFault::Cut, 71},
                      CodeCase{"Key12WrongLength", 12, 0, ReplyFault::Cut, 71},
                      CodeCase{"KeyMinus1WrongLength", -1, 0, ReplyFault::Cut, 71},
                      CodeCase{"Key1BadCrc", 1, 0, ReplyFault::CorruptCrc, 12},
                      CodeCase{"Key11BadCrc", 11, 0, ReplyFault::CorruptCrc, 22},
                      CodeCase{"Key11NoReply", 11, 0, ReplyFault::Drop, 52},
                      CodeCase{"Key11WrongLength", 11, 0, ReplyFault::Cut, 82},
                      CodeCase{"Key0SwappedCrc", 0, 0, ReplyFault::SwapCrc, 11},
                      CodeCase{"RoutedBadCrc", 0, 4, ReplyFault::CorruptCrc, 111},
                      CodeCase{"RoutedNoReply", 0, 4, ReplyFault::Drop, 141},
                      CodeCase{"RoutedWrongLength", 0, 4, ReplyFault::Cut, 171},
                      CodeCase{"RoutedKey11BadCrc", 11, 4, ReplyFault::CorruptCrc, 122},
                      CodeCase{"RoutedKey3NoReply", 3, 4, ReplyFault::Drop, 144},
                      CodeCase{"RoutedKey11WrongLength", 11, 4, ReplyFault::Cut, 182}),
    [](const ::testing::TestParamInfo<CodeCase> &info) { return std::string(info.param.name); });

// Swapping two equal CRC bytes changes nothing: such a reply is still good.
TEST_F(ExchangeTest, SwappedCrcBytesPassOnlyWhenEqual) {
    info.retryLimit = 0;
    int32_t equalValue = -1;
    // Searches for a register value whose reply has a CRC with two equal bytes. The CRC covers the
    // header too, so the header must be the one the controller sends for the read below: station
    // 1, function 3, two data bytes.
    for (int32_t v = 0; v <= 0xFFFF && equalValue < 0; ++v) {
        QByteArray reply = HexBytes("01 03 02");
        reply.append(static_cast<char>(v >> 8));
        reply.append(static_cast<char>(v & 0xFF));
        const uint16_t crc = ScriptedController::Crc(reply, reply.size());
        if ((crc & 0xFF) == (crc >> 8)) equalValue = v;
    }
    ASSERT_GE(equalValue, 0);
    plc->SetRegister(ScriptedController::AddressOf(5, 0), static_cast<uint16_t>(equalValue));
    QueueRead(ReadRecord(5, 0, 1));
    EXPECT_EQ(host.Step(ReplyFault::SwapCrc).resultCode, 1);
    EXPECT_EQ(static_cast<uint16_t>(driver->image().local.Word(5, 0)), equalValue);
}

TEST_F(ExchangeTest, CorrectReplyToDirectionTwoFailsValidation) {
    info.retryLimit = 0;
    // The register holds a value other than 0, so the 0 found in the image at the end shows that
    // nothing was stored. The refusal carries the same code, 11, as a bad CRC, although the reply
    // itself is correct.
    plc->SetRegister(ScriptedController::AddressOf(5, 0), 0x1234);
    VarRecord entry = ReadRecord(5, 0, 1);
    entry.direction = 2;
    QueueRead(entry);
    EXPECT_EQ(host.Step().resultCode, 11);
    EXPECT_EQ(driver->image().local.Word(5, 0), 0);
}

TEST_F(ExchangeTest, BroadcastWriteWithNoReplySucceeds) {
    // The last argument is station 0, the Modbus broadcast address, which servers do not answer.
    // An empty reply, code 41 for an ordinary request, is therefore a success here, and the write
    // leaves its list.
    QueueWrite(WriteRecord(5, 3, 1, QByteArray("\x34\x12", 2), 0));
    const ExchangeOutcome o = host.Step();
    EXPECT_TRUE(o.reply.isEmpty());
    EXPECT_EQ(o.resultCode, 1);
    EXPECT_TRUE(driver->writeVarList().isEmpty());
    EXPECT_EQ(plc->Register(ScriptedController::AddressOf(5, 3)), 0x1234);  // carried out
}

TEST_F(ExchangeTest, AnyReplyToBroadcastIsTheWrongLength) {
    info.retryLimit = 0;
    QueueRead(ReadRecord(5, 0, 1, 0));
    // The frame is fetched and answered by hand because the controller stays silent on a
    // broadcast. The reply built here has a valid CRC, so code 71 comes from there being a reply
    // at all.
    ASSERT_NE(driver->ComCommunication(), nullptr);
    QByteArray reply = HexBytes("00 03 02 12 34");
    ScriptedController::AppendCrc(reply);
    EXPECT_EQ(driver->DataCom(&reply, reply.size())->var.resultCode, 71);
}

struct RoutedCase {
    int32_t param1;
    int32_t code;
    int16_t stored;
};

class RoutedCheck : public ExchangeTest, public ::testing::WithParamInterface<RoutedCase> {};

// The entry comes round twice: each frame built starts ComInfo's count of
// answered frames at 0 again, so the second answer gives the same code.
TEST_P(RoutedCheck, StoresOnlyForParam1MinusOne) {
    const RoutedCase &c = GetParam();
    plc->SetRegister(ScriptedController::AddressOf(5, 4), 0x4321);
    VarRecord entry = ReadRecord(5, 4, 1);
    entry.linkId = 9;  // not ComInfo's localLinkId
    // With -1 a routed reply is treated like a direct one, giving code 1 and a stored value. With
    // 0 or 5 it is only acknowledged by 100, and the image stays 0. In both cases no frame is left
    // pending.
    entry.param1 = c.param1;
    QueueRead(entry);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(host.Step().resultCode, c.code) << "round " << round;
        EXPECT_EQ(info.framesDone, 1);
        EXPECT_EQ(driver->image().local.Word(5, 4), c.stored);
        EXPECT_TRUE(driver->pendingFrameList().isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Param1, RoutedCheck,
                         ::testing::Values(RoutedCase{0, 100, 0}, RoutedCase{-1, 1, 0x4321},
                                           RoutedCase{5, 100, 0}));

TEST_F(ExchangeTest, RoutedSuccessDoesNotCountTowardTheCycle) {
    VarRecord entry = ReadRecord(5, 4, 1);
    entry.linkId = 9;
    QueueRead(entry);
    info.cycleComplete = 0;
    // Three turns are enough: with one entry on the list, successes that counted would move the
    // position to 1 on the first turn and complete the cycle on the second.
    host.Run(3);
    EXPECT_EQ(driver->cyclePosition(), 0);
    EXPECT_EQ(info.cycleComplete, 0);
}

TEST_F(ExchangeTest, OneShotCallbackComesWithTheLastPieceOnly) {
    for (int i = 0; i < 40; ++i) {
        plc->SetRegister(ScriptedController::AddressOf(5, 10 + i),
                         static_cast<uint16_t>(0x100 + i));
    }
    RequestOnceRead(5, "10", 40, 7, 2);  // 16 + 16 + 8 registers
    ASSERT_EQ(driver->onceReadVarList().size(), 3);
    EXPECT_EQ(host.Step().resultCode, 1);
    EXPECT_EQ(host.Step().resultCode, 1);
    // Two of the three pieces are in and no callback has come. The third brings the single call,
    // whose last field, 1, marks success.
    EXPECT_TRUE(CallbackRecord::OnceReads().empty());
    EXPECT_EQ(host.Step().resultCode, 1);
    EXPECT_EQ(CallbackRecord::OnceReads(), std::vector<OnceReadCall>({{77, 7, 2, 1}}));
    for (int i = 0; i < 40; ++i) EXPECT_EQ(driver->image().local.Word(5, 10 + i), 0x100 + i);
    EXPECT_TRUE(driver->onceReadVarList().isEmpty());
}

// Code 100 ends the request just as 1 does, so the entry leaves its list, but the callback that a
// direct read gets on success is withheld.
TEST_F(ExchangeTest, RoutedOneShotReadGetsNoCallback) {
    VarRecord r = ReadRecord(5, 0, 1);
    r.linkId = 9;
    QueueOnceRead(r);
    EXPECT_EQ(host.Step().resultCode, 100);
    EXPECT_TRUE(CallbackRecord::OnceReads().empty());
    EXPECT_TRUE(driver->onceReadVarList().isEmpty());
}

// A one-shot piece given up: which other pieces and writes go with it.
struct CleanUpCase {
    const char *name;
    int32_t multiStation;
    std::vector<int32_t> onceStationsLeft;   // stations of the one-shot pieces left, in order
    std::vector<int32_t> writeStationsLeft;  // stations of the writes left, in order
    // The given-up piece itself is not counted. In single-station mode three other pieces with
    // keys 7 and 2 plus three writes make 6; in multi-station mode two pieces plus the two writes
    // for station 2 make 4.
    int32_t dropped;  // pieces and writes handed over in the failure callback's list
};

class GivenUpOneShot : public ExchangeTest, public ::testing::WithParamInterface<CleanUpCase> {};

TEST_P(GivenUpOneShot, CleansUpPerStationMode) {
    const CleanUpCase &c = GetParam();
    info.multiStation = c.multiStation;
    info.defaultStation = 2;
    // Five pieces in all: 16 + 16 + 8 registers, then two of 8. The second request shares the keys
    // but asks for another station, and the third shares the station but not the keys, so what
    // remains shows which of them decided the clean-up.
    RequestOnceRead(5, "0", 40, 7, 2, 2);   // three pieces for station 2
    RequestOnceRead(5, "100", 8, 7, 2, 3);  // same keys, station 3 (2 in single-station mode)
    RequestOnceRead(5, "200", 8, 8, 0, 2);  // other keys
    host.Script({ReplyFault::Drop, ReplyFault::Drop, ReplyFault::Drop});
    EXPECT_EQ(host.Step().resultCode, 0);
    // The writes are queued with the first piece already in flight, so the two repeats still carry
    // that piece and the writes wait for its outcome.
    QueueWrite(WriteRecord(5, 1, 1, QByteArray("\x01\x00", 2), 2));
    QueueWrite(WriteRecord(5, 2, 1, QByteArray("\x02\x00", 2), 3));
    QueueWrite(WriteRecord(5, 3, 1, QByteArray("\x03\x00", 2), 2));
    EXPECT_EQ(host.Step().resultCode, 0);
    EXPECT_EQ(host.Step().resultCode, 48);  // no reply, key 7

    // One callback stands for all pieces of the read, and its last field is 2 where a successful
    // read has 1.
    EXPECT_EQ(CallbackRecord::OnceReads(), std::vector<OnceReadCall>({{77, 7, 2, 2}}));
    EXPECT_EQ(CallbackRecord::Failures(), std::vector<FailureCall>({{true, c.dropped, 7, 1}}));
    // Everything that left the queues with the given-up read is in the list:
    // queued entries left = before - handed over.
    int writesHanded = 0;
    for (const VarRecord &r : CallbackRecord::FailureListRecords()) {
        if (r.direction == 1) ++writesHanded;
    }
    EXPECT_EQ(writesHanded + static_cast<int>(c.writeStationsLeft.size()), 3);
    EXPECT_EQ(driver->comResult().sourceList, 2);
    EXPECT_EQ(driver->comResult().var.requestKey, 7);
    std::vector<int32_t> once, writes;
    for (const VarRecord &r : driver->onceReadVarList()) once.push_back(r.station);
    for (const VarRecord &r : driver->writeVarList()) writes.push_back(r.station);
    EXPECT_EQ(once, c.onceStationsLeft);
    EXPECT_EQ(writes, c.writeStationsLeft);
    // This holds in both modes: a piece for station 2 may stay only under the other key, 8, and a
    // piece with key 7 only for station 3.
    for (const VarRecord &r : driver->onceReadVarList()) {
        EXPECT_FALSE(r.station == 2 && r.requestKey == 7) << "a piece of the given-up read stayed";
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, GivenUpOneShot,
                         ::testing::Values(CleanUpCase{"SingleStation", 0, {2}, {}, 6},
                                           CleanUpCase{"MultiStation", 1, {3, 2}, {3}, 4}),
                         [](const ::testing::TestParamInfo<CleanUpCase> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(ExchangeTest, CycleCompletesAfterMoreSuccessesThanEntries) {
    for (int i = 0; i < 3; ++i) QueueRead(ReadRecord(6, i, 1));
    info.cycleComplete = 0;
    // One row per success. Three entries are exceeded only by the fourth success, which sets the
    // flag and returns the position to 0; the fifth leaves both as they are.
    const struct { int32_t position, complete; } after[] = {{1, 0}, {2, 0}, {3, 0}, {0, 1}, {0, 1}};
    for (const auto &expected : after) {
        EXPECT_EQ(host.Step().resultCode, 1);
        EXPECT_EQ(driver->cyclePosition(), expected.position);
        EXPECT_EQ(info.cycleComplete, expected.complete);
    }
    // A failure starts the count over.
    EXPECT_EQ(host.Step(ReplyFault::Drop).resultCode, 0);
    EXPECT_EQ(info.cycleComplete, 0);
    EXPECT_EQ(driver->cyclePosition(), 0);
    EXPECT_EQ(host.Step().resultCode, 1);
    EXPECT_EQ(driver->cyclePosition(), 1);
}

// Three blocks: two answered, the third fails twice and is then answered. The count
// starts over at the failure: the cycle is complete once the list has been read through
// again from there (the third block, the first, the second and the third once more).
TEST_F(ExchangeTest, AFailureRetriedStartsTheCycleOver) {
    for (int i = 0; i < 3; ++i) QueueRead(ReadRecord(6, i, 1));
    info.cycleComplete = 0;
    // Leaves room for both failures, so the third block is repeated and not given up.
    info.retryLimit = 3;
    // The start stays at 2 until that block is answered, since a failed entry keeps its place at
    // the head. Four good replies are then needed to exceed the three entries: the position goes
    // 1, 2, 3 and back to 0 with the flag set.
    const struct {
        ReplyFault fault;
        int32_t code, start, position, complete;
    } steps[] = {
        {ReplyFault::None, 1, 0, 1, 0}, {ReplyFault::None, 1, 1, 2, 0},
        {ReplyFault::Drop, 0, 2, 0, 0}, {ReplyFault::Drop, 0, 2, 0, 0},
        {ReplyFault::None, 1, 2, 1, 0}, {ReplyFault::None, 1, 0, 2, 0},
        {ReplyFault::None, 1, 1, 3, 0}, {ReplyFault::None, 1, 2, 0, 1},
    };
    int step = 0;
    for (const auto &s : steps) {
        SCOPED_TRACE(testing::Message() << "step " << ++step);
        const ExchangeOutcome o = host.Step(s.fault);
        EXPECT_EQ(o.resultCode, s.code);
        EXPECT_EQ(o.served.startAddress, s.start);
        EXPECT_EQ(driver->cyclePosition(), s.position);
        EXPECT_EQ(info.cycleComplete, s.complete);
    }
}

TEST_F(ExchangeTest, RetryCountAddsUpAcrossRequests) {
    QueueRead(ReadRecord(6, 0, 1));
    QueueRead(ReadRecord(6, 1, 1));
    host.Script({ReplyFault::Drop, ReplyFault::Drop, ReplyFault::None, ReplyFault::Drop});
    // The count of 2 left by the first entry survives its good reply. The second entry's first
    // failure therefore goes past the limit and gives it up at once with 41, after which the count
    // is 0 again.
    const struct {
        int32_t code, retryCount, start;
    } steps[] = {{0, 1, 0}, {0, 2, 0}, {1, 2, 0}, {41, 0, 1}};
    for (const auto &s : steps) {
        const ExchangeOutcome o = host.Step();
        EXPECT_EQ(o.resultCode, s.code);
        EXPECT_EQ(info.retryCount, s.retryCount);
        EXPECT_EQ(o.served.startAddress, s.start);
    }
    EXPECT_EQ(CallbackRecord::Failures().size(), 1u);
}

TEST_F(ExchangeTest, ComResultCarriesNoDataAfterAnyDataCom) {
    info.retryLimit = 1;
    QueueWrite(WriteRecord(5, 3, 2, QByteArray("\x34\x12\xCD\xAB", 4)));
    QueueWrite(WriteRecord(10, 0, 1, QByteArray("\x78\x56\x34\x12", 4)));
    VarRecord once = ReadRecord(9, 0, 2);
    once.data = QByteArray("\x01\x02", 2);
    QueueOnceRead(once);
    QueueRead(ReadRecord(5, 0, 4));
    host.Script({ReplyFault::None, ReplyFault::CorruptCrc, ReplyFault::Cut, ReplyFault::None,
                 ReplyFault::Drop});
    for (const ExchangeOutcome &o : host.Run(8)) {
        EXPECT_TRUE(driver->comResult().var.data.isEmpty()) << Served(o) << " " << o.resultCode;
    }
    EXPECT_TRUE(driver->DataCom(nullptr, 0)->var.data.isEmpty());
}

// The value 100 lies outside the list numbers 0, 1 and 2, so it can stand for "no list served
// yet"; it is unrelated to result code 100. Neither an idle step nor a DataCom() call with nothing
// pending changes it, though the latter reports code 1.
TEST_F(ExchangeTest, SourceListReads100UntilARequestIsServed) {
    EXPECT_EQ(driver->comResult().sourceList, 100);
    EXPECT_FALSE(host.Step().sent);
    EXPECT_EQ(driver->comResult().sourceList, 100);
    const ComResult *none = driver->DataCom(nullptr, 0);  // nothing pending
    EXPECT_EQ(none->var.resultCode, 1);
    EXPECT_EQ(none->sourceList, 100);
    QueueRead(ReadRecord(5, 0, 1));
    EXPECT_EQ(host.Step().sourceList, 0);
}

// A reply held back arrives with the next exchange: after the request it
// answered has been given up, it is the wrong reply for the next frame.
TEST_F(ExchangeTest, LateReplyToAGivenUpWriteFailsTheNextRead) {
    info.retryLimit = 0;
    QueueWrite(WriteRecord(5, 3, 1, QByteArray("\x34\x12", 2)));
    // A read of two registers expects 5 + 2 * 2 = 9 bytes, so the 8-byte echo fails on its length
    // (71). The read is given up as well, but cyclic entries stay on their list, and it succeeds
    // on the next turn.
    QueueRead(ReadRecord(5, 0, 2));
    EXPECT_EQ(host.Step(ReplyFault::Late).resultCode, 41);
    const ExchangeOutcome read = host.Step();
    EXPECT_EQ(read.reply.size(), 8);  // the write's echo
    EXPECT_EQ(read.resultCode, 71);
    EXPECT_EQ(host.Step().resultCode, 1);
}

TEST_F(ExchangeTest, LateReplyToARepeatedFrameIsAccepted) {
    plc->SetRegister(ScriptedController::AddressOf(5, 0), 0x0102);
    // Both frames carry the same request, so the reply held back from the first fits the second
    // and its data is stored.
    QueueRead(ReadRecord(5, 0, 1));
    EXPECT_EQ(host.Step(ReplyFault::Late).resultCode, 0);
    EXPECT_EQ(host.Step().resultCode, 1);
    EXPECT_EQ(driver->image().local.Word(5, 0), 0x0102);
}

// The reply pointer and its length come from the host: a missing array, a
// length beyond the array and a negative length are failed exchanges.
enum class ReplyBytes { Null, Good, GoodPlusGarbage, FirstThree };

struct BoundsCase {
    const char *name;
    bool broadcastWrite;  // else a read of two registers at station 5: 9-byte reply
    ReplyBytes bytes;
    int32_t len;  // -1000: the array's size
    int32_t code;
};

class ReplyBounds : public ExchangeTest, public ::testing::WithParamInterface<BoundsCase> {};

TEST_P(ReplyBounds, NeverReadsOutsideTheArray) {
    const BoundsCase &c = GetParam();
    info.retryLimit = 0;
    if (c.broadcastWrite) {
        QueueWrite(WriteRecord(5, 0, 1, QByteArray("\x01\x00", 2), 0));
    } else {
        plc->SetRegister(ScriptedController::AddressOf(5, 0), 0x1234);
        QueueRead(ReadRecord(5, 0, 2, 5));
    }
    const FrameRecord *frame = driver->ComCommunication();
    ASSERT_NE(frame, nullptr);
    const QByteArray good = plc->Answer(*frame);
    QByteArray array;
    switch (c.bytes) {
        case ReplyBytes::Null:
            // The array stays empty, but DataCom() is given a null pointer below, not an empty
            // array.
            break;
        case ReplyBytes::Good:
            array = good;
            break;
        case ReplyBytes::GoodPlusGarbage:
            array = good + HexBytes("DE AD BE EF");
            break;
        case ReplyBytes::FirstThree:
            array = good.left(3);
            break;
    }
    // The marker -1000 stands apart from the negative lengths under test, -1 and INT32_MIN, which
    // have to reach DataCom() unchanged.
    const int32_t len = c.len == -1000 ? array.size() : c.len;
    const ComResult *r = driver->DataCom(c.bytes == ReplyBytes::Null ? nullptr : &array, len);
    EXPECT_EQ(r->var.resultCode, c.code);
    EXPECT_TRUE(driver->pendingFrameList().isEmpty());
    // Only a read fills the image from the reply: 0x1234 if it was accepted, otherwise the initial
    // 0.
    if (!c.broadcastWrite) {
        EXPECT_EQ(driver->image().local.Word(5, 0), c.code == 1 ? 0x1234 : 0);
    }
}

// The claimed length and the bytes fail differently. The read expects 9 bytes, so a claim of
// 100000, -1 or INT32_MIN is a wrong length (71), while a claim of 9 with a null pointer or only
// three bytes behind it has the right length and fails as 11. A length of 0 is no reply: 41 for
// the read, success for the broadcast. With garbage appended the array holds 13 bytes, but the
// claim of 9 leaves the last four out.
INSTANTIATE_TEST_SUITE_P(
    Table, ReplyBounds,
    ::testing::Values(BoundsCase{"NullReplyIsNoReply", false, ReplyBytes::Null, 0, 41},
                      BoundsCase{"NullReplyToBroadcastIsFine", true, ReplyBytes::Null, 0, 1},
                      BoundsCase{"NullReplyWithALength", false, ReplyBytes::Null, 9, 11},
                      BoundsCase{"LengthBeyondTheArray", false, ReplyBytes::FirstThree, 9, 11},
                      BoundsCase{"LengthFarBeyondTheArray", false, ReplyBytes::Good, 100000, 71},
                      BoundsCase{"NegativeLength", false, ReplyBytes::Good, -1, 71},
                      BoundsCase{"MostNegativeLength", false, ReplyBytes::Good, INT32_MIN, 71},
                      BoundsCase{"NegativeLengthToBroadcast", true, ReplyBytes::Good, -1, 71},
                      BoundsCase{"BytesBeyondLenAreNotRead", false, ReplyBytes::GoodPlusGarbage, 9,
                                 1},
                      BoundsCase{"GoodReply", false, ReplyBytes::Good, -1000, 1}),
    [](const ::testing::TestParamInfo<BoundsCase> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hdx::test
