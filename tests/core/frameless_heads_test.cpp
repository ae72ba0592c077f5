// Requests for which no frame can be built leave their list on their turn,
// the write mirror after a failed reply in each frame format, and a maximum
// of 0 units per request or less is taken as 1.
#include "core/exchange_fixture.h"
#include "support/qt_compat.h"

namespace hdx::test {
namespace {

enum class Queue { Write, OnceRead, CyclicRead };

// One head request: its list, area and start, its data as a C string (so a case cannot hold a zero
// byte), and the sourceList expected for the turn: 1 for writes, 2 for one-shot reads, 0 for
// cyclic reads.
struct FramelessCase {
    const char *name;
    Queue queue;
    int32_t area;
    int32_t start;
    const char *data;
    int32_t sourceList;
};

class FramelessHead : public ExchangeTest, public ::testing::WithParamInterface<FramelessCase> {
  protected:
    // This method shares its name with the enum. A name in front of :: is looked up among types
    // and namespaces only, so Queue::Write still means the enum here, while Queue(...) calls the
    // method.
    void Queue(const FramelessCase &c, const VarRecord &r) {
        switch (c.queue) {
            case Queue::Write:
                QueueWrite(r);
                break;
            case Queue::OnceRead:
                QueueOnceRead(r);
                break;
            case Queue::CyclicRead:
                QueueRead(r);
                break;
        }
    }
    const QList<VarRecord> &List(const FramelessCase &c) const {
        return c.queue == Queue::Write      ? driver->writeVarList()
               : c.queue == Queue::OnceRead ? driver->onceReadVarList()
                                            : driver->readVarList();
    }
};

// Modbus mode: the head leaves its list on that turn, which sends nothing,
// and the request behind it is served on the next one. ComInfo's frame
// counters change only when a frame is built.
TEST_P(FramelessHead, LeavesItsListSoTheNextIsServed) {
    const FramelessCase &c = GetParam();
    // Building a frame sets these to 0 and 1, as checked below, so finding 3 and 4 again after the
    // idle turn shows that no frame was built.
    info.framesDone = 3;
    info.framesNeeded = 4;
    const QByteArray data(c.data);
    Queue(c, c.queue == Queue::Write ? WriteRecord(c.area, c.start, 1, data)
                                     : ReadRecord(c.area, c.start, 1));
    // The follower starts at 50, which no head in the table uses, so startAddress tells the two
    // apart. Its length is passed explicitly because the data holds a zero byte.
    Queue(c, c.queue == Queue::Write ? WriteRecord(5, 50, 1, QByteArray("\x07\x00", 2))
                                     : ReadRecord(5, 50, 1));

    const ExchangeOutcome idle = host.Step();
    EXPECT_FALSE(idle.sent);
    EXPECT_EQ(driver->comResult().sourceList, c.sourceList);  // the turn still counts
    EXPECT_TRUE(driver->pendingFrameList().isEmpty());
    ASSERT_EQ(List(c).size(), 1);
    EXPECT_EQ(List(c).first().startAddress, 50);
    EXPECT_EQ(info.framesDone, 3);
    EXPECT_EQ(info.framesNeeded, 4);

    // Fetching the frame outside host.Step() shows the counters between request and reply: 0 of 1
    // frames now, and 1 once the step below has delivered the answer.
    ASSERT_NE(driver->ComCommunication(), nullptr);
    EXPECT_EQ(info.framesDone, 0);
    EXPECT_EQ(info.framesNeeded, 1);
    const ExchangeOutcome next = host.Step();
    EXPECT_TRUE(next.sent);
    EXPECT_EQ(next.served.startAddress, 50);
    EXPECT_EQ(next.resultCode, 1);
    EXPECT_EQ(info.framesDone, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Heads, FramelessHead,
    ::testing::Values(FramelessCase{"WriteArea0", Queue::Write, 0, 3, "\x01", 1},
                      FramelessCase{"WriteArea8", Queue::Write, 8, 2, "\x34\x12", 1},
                      FramelessCase{"WriteArea14", Queue::Write, 14, 2, "\x34\x12", 1},
                      FramelessCase{"WriteAreaMinus1", Queue::Write, -1, 2, "\x34\x12", 1},
                      FramelessCase{"OnceReadArea14", Queue::OnceRead, 14, 0, "", 2},
                      FramelessCase{"OnceReadAreaMinus1", Queue::OnceRead, -1, 0, "", 2},
                      FramelessCase{"CyclicReadArea14", Queue::CyclicRead, 14, 0, "", 0}),
    [](const ::testing::TestParamInfo<FramelessCase> &info) {
        // GoogleTest accepts no minus sign in a test name, hence "Minus1" in the table.
        return std::string(info.param.name);
    });

// Nothing is sent, yet writeTurns() rises to 1: a write without a frame uses up a write turn all
// the same.
TEST_F(ExchangeTest, FramelessWriteTurnCountsAgainstTheWriteTurns) {
    QueueWrite(WriteRecord(8, 0, 1, QByteArray("\x01\x00", 2)));
    EXPECT_FALSE(host.Step().sent);
    EXPECT_EQ(driver->writeTurns(), 1);
}

// The write mirror runs before the head leaves, while the last reply was good.
TEST_F(ExchangeTest, FramelessWritesStillReachTheImageAfterAGoodReply) {
    // No exchange has taken place in this driver, which counts as a good last reply. Both values
    // reach the image although the controller sees no request: bit 3 of area 0, and the bytes 34
    // 12, low byte first, as 0x1234 in area 8.
    QueueWrite(WriteRecord(0, 3, 1, QByteArray("\x01", 1)));
    QueueWrite(WriteRecord(8, 2, 1, QByteArray("\x34\x12", 2)));
    host.Run(2);
    EXPECT_TRUE(driver->writeVarList().isEmpty());
    EXPECT_TRUE(driver->image().local.Bit(0, 3));
    EXPECT_EQ(driver->image().local.Word(8, 2), 0x1234);
    EXPECT_EQ(plc->Requests(), 0);
}

// Right after a failed exchange a Modbus write leaves the image alone, framed
// or not; a relay write mirrors its values whatever the last reply was.
struct AfterFailureCase {
    const char *name;
    int32_t relayMode;
    int32_t area;
    bool sent;
    bool mirrored;
};

class WriteAfterAFailedReply : public ExchangeTest,
                               public ::testing::WithParamInterface<AfterFailureCase> {};

TEST_P(WriteAfterAFailedReply, MirrorsOnlyInRelayMode) {
    const AfterFailureCase &c = GetParam();
    // With no retries, one dropped reply gives the read up at once (41), so nothing is left in
    // flight and the next step can take up the write.
    info.retryLimit = 0;
    info.relayMode = c.relayMode;
    QueueRead(ReadRecord(5, 0, 1));
    EXPECT_EQ(host.Step(ReplyFault::Drop).resultCode, 41);
    ASSERT_TRUE(driver->lastReplyFailed());
    // Queued only after the failure, because giving a request up can empty the write list along
    // with it.
    QueueWrite(WriteRecord(c.area, 2, 1, QByteArray("\x34\x12", 2)));
    const ExchangeOutcome o = host.Step();
    EXPECT_EQ(o.sent, c.sent);
    EXPECT_TRUE(driver->writeVarList().isEmpty());
    // ModbusArea5 shows that sending and mirroring are separate: the controller ends up with
    // 0x1234 while the image still reads 0.
    EXPECT_EQ(driver->image().local.Word(c.area, 2), c.mirrored ? 0x1234 : 0);
    if (c.sent) {
        EXPECT_EQ(o.resultCode, 1);
        EXPECT_EQ(plc->Register(ScriptedController::AddressOf(c.area, 2)), 0x1234);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, WriteAfterAFailedReply,
                         ::testing::Values(AfterFailureCase{"ModbusFramelessArea8", 0, 8, false,
                                                            false},
                                           AfterFailureCase{"ModbusArea5", 0, 5, true, false},
                                           AfterFailureCase{"RelayArea5", 1, 5, true, true},
                                           AfterFailureCase{"RelayArea8", 1, 8, true, true}),
                         [](const ::testing::TestParamInfo<AfterFailureCase> &info) {
                             return std::string(info.param.name);
                         });

// Relay frames exist for every area: the same writes go on the line.
TEST_F(ExchangeTest, RelayWriteToAreaEightIsSentAndMirrored) {
    info.relayMode = 1;
    QueueWrite(WriteRecord(8, 2, 1, QByteArray("\x34\x12", 2)));
    const ExchangeOutcome o = host.Step();
    EXPECT_TRUE(o.sent);
    EXPECT_EQ(o.frame.size(), 24);
    EXPECT_EQ(o.resultCode, 1);
    EXPECT_EQ(driver->image().local.Word(8, 2), 0x1234);
    EXPECT_EQ(plc->Register(ScriptedController::AddressOf(8, 2)), 0x1234);
}

// maxUnitsPerRequest below 1 counts as 1 wherever requests are cut.
class UnitsPerRequestBelowOne : public ExchangeTest, public ::testing::WithParamInterface<int32_t> {
  protected:
    // The base SetUp() must run first: it assigns the whole of info and would overwrite the
    // maximum. The driver keeps a pointer to info, so the later change still reaches it.
    void SetUp() override {
        ExchangeTest::SetUp();
        info.maxUnitsPerRequest = GetParam();
    }
    std::vector<int32_t> Counts(const QList<VarRecord> &list) {
        std::vector<int32_t> counts;
        for (const VarRecord &r : list) counts.push_back(r.count);
        return counts;
    }
};

TEST_P(UnitsPerRequestBelowOne, OneShotReadIsCutIntoSingleRegisters) {
    for (int i = 0; i < 3; ++i)
        plc->SetRegister(ScriptedController::AddressOf(5, 10 + i), 0x11 * (i + 1));
    EXPECT_EQ(RequestOnceRead(5, "10", 3, 4, 1), 3);
    EXPECT_EQ(Counts(driver->onceReadVarList()), std::vector<int32_t>({1, 1, 1}));
    host.Run(3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(driver->image().local.Word(5, 10 + i), 0x11 * (i + 1));
    // Three pieces were served, but there is one callback, with the request's key 4 and sub-key 1.
    EXPECT_EQ(CallbackRecord::OnceReads(), std::vector<OnceReadCall>({{77, 4, 1, 1}}));
}

TEST_P(UnitsPerRequestBelowOne, QueuedWritesAreCutIntoSingleUnits) {
    const QByteArray words("\x01\x00\x02\x00\x03\x00", 6);
    // The value returned matches the length of the write list after the call: 3 pieces here, and 3
    // + 2 = 5 after the two 32-bit values below.
    EXPECT_EQ(
        driver->SetRegisterData(QStringLiteral("w"), 5, QStringLiteral("20"), 1, words, 3, 0, 0),
        3);
    EXPECT_EQ(Counts(driver->writeVarList()), std::vector<int32_t>({1, 1, 1}));
    const QByteArray values("\x01\x00\x00\x00\x02\x00\x00\x00", 8);
    // Area 10 counts registers here: four make two 32-bit values.
    EXPECT_EQ(
        driver->SetRegisterData(QStringLiteral("d"), 10, QStringLiteral("200"), 1, values, 4, 0, 0),
        5);
    host.Run(5);
    EXPECT_TRUE(driver->writeVarList().isEmpty());
    // The last piece of each write is checked: the third word lands at 20 + 2 = 22, and the second
    // 32-bit value at index 1 of area 10.
    EXPECT_EQ(plc->Register(ScriptedController::AddressOf(5, 22)), 3);
    EXPECT_EQ(plc->DoubleWord(ScriptedController::AddressOf(10, 1)), 2u);
}

// Only the cutting is tested, without an exchange: one description of three registers becomes
// three cyclic entries.
TEST_P(UnitsPerRequestBelowOne, ReadListRebuildMakesSingleRegisterBlocks) {
    VarDesc desc{};
    desc.area = 5;
    desc.addressText = QStringLiteral("0");
    desc.label = QStringLiteral("level");
    desc.count = 3;
    const QList<VarDesc *> descs = {&desc};
    driver->ReCreatReadVarList(&descs);
    EXPECT_EQ(Counts(driver->readVarList()), std::vector<int32_t>({1, 1, 1}));
}

// Zero is the nearest value below 1, and INT32_MIN is the one whose negation or decrement would
// overflow.
INSTANTIATE_TEST_SUITE_P(Maxima, UnitsPerRequestBelowOne, ::testing::Values(0, -3, INT32_MIN));

}  // namespace
}  // namespace hdx::test
