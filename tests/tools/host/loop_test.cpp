// The communication loop against a scripted line: the rules that decide which
// reply answers which request, tested with replies that come late, twice,
// from another station or function, cut short, with another byte count, or
// never end, on a controller that queues what it hears or is deaf while busy.
// Whatever the line does, a reply is credited to a request only if it is the
// answer to that request (or to the same request sent before).
#include <gtest/gtest.h>

#include <QList>
#include <memory>

#include "communication_loop.h"
#include "health.h"
#include "host_setup.h"
#include "scripted_line.h"
#include "turn_report.h"

namespace {

using hdxhost::CommunicationLoop;
using hdxhost::HostLine;
using hdxhost::Outcome;
using hdxhost::Tag;
using hdxhost::Turn;
using host_test::Fault;
using host_test::kMs;
using host_test::ScriptedLine;

// The driver linked into this test, as a host sees its exports.
const hdxhost::DriverExports &Driver() {
    static const hdxhost::DriverExports exports = [] {
        hdxhost::DriverExports e;
        e.SetComInfo = &SetComInfo;
        e.RegistCallBackFuncIntf = &RegistCallBackFuncIntf;
        e.QueryFinishFlag = &QueryFinishFlag;
        e.ComCommunication = &ComCommunication;
        e.DataCom = &DataCom;
        e.PLCAddressChangeIntef = &PLCAddressChangeIntef;
        e.AddListOnceReadVar = &AddListOnceReadVar;
        e.ReCreatReadVarList = &ReCreatReadVarList;
        e.GetRegisterData = &GetRegisterData;
        e.SetRegisterData = &SetRegisterData;
        return e;
    }();
    return exports;
}

Tag Block(const char *name, int station, int address, int count = 4) {
    Tag tag;
    tag.name = QString::fromLatin1(name);
    tag.area = 5;
    tag.address = QString::number(address);
    tag.start = address;
    tag.count = count;
    tag.station = station;
    tag.display = hdxhost::Display::U16;
    return tag;
}

// Tags of one shape, as the slow line had them: station 1, function 3,
// four registers at 100, 200 and 300.
const QList<Tag> kSameShape = {Block("a", 1, 100), Block("b", 1, 200), Block("c", 1, 300)};

// A loop on a scripted line with the driver set up for `tags`: 115200 baud,
// 200 ms timeout, guard at the timeout, three retries.
class ScriptedLoop {
  public:
    ScriptedLoop(ScriptedLine *line, const QList<Tag> &tags, int retryLimit = 3, int gapMs = 0)
        : tags_(tags), health_(tags) {
        hdxhost::LineSettings settings;
        settings.baud = 115200;
        settings.timeoutMs = 200;
        host_ = std::make_unique<HostLine>(std::unique_ptr<hdxhost::Line>(line), settings, gapMs);
        hdxhost::DriverSettings d;
        d.multiStation = true;
        d.retryLimit = retryLimit;
        info_ = hdxhost::HostComInfo(d);
        Driver().SetComInfo(&info_);
        Drain();
        hdxhost::RegisterPollList(Driver(), tags_);
        loop_ = std::make_unique<CommunicationLoop>(Driver(), *host_, info_);
    }
    ~ScriptedLoop() {
        loop_.reset();
        Drain();
        Driver().SetComInfo(nullptr);
    }

    // Runs turns until `lineMs` of line time have passed; every turn kept.
    void RunFor(qint64 lineMs) {
        while (host_->NowNs() < lineMs * kMs) {
            const Turn turn = loop_->Step();
            if (turn.sent || turn.skipped) health_.Record(hdxhost::ReportOfTurn(turn, tags_));
            if (turn.sent) turns_.append(turn);
        }
    }

    void ProbeLostStations(int probeMs) { loop_->SetLostStationProbe(&health_, probeMs); }
    const QList<Turn> &turns() const { return turns_; }
    const hdxhost::LineCounters &counters() const { return loop_->counters(); }
    HostLine &line() { return *host_; }
    int Count(Outcome outcome) const {
        int n = 0;
        for (const Turn &t : turns_) n += t.outcome == outcome;
        return n;
    }

  private:
    // Whatever an earlier case left queued or pending in the driver, gone.
    void Drain() {
        QList<VarDesc *> none;
        Driver().ReCreatReadVarList(&none);
        while (Driver().ComCommunication() != nullptr) {
            info_.retryCount = info_.retryLimit;
            QByteArray empty;
            Driver().DataCom(&empty, 0);
        }
    }

    QList<Tag> tags_;
    hdxhost::LineHealth health_;
    ComInfo info_{};
    std::unique_ptr<HostLine> host_;
    std::unique_ptr<CommunicationLoop> loop_;
    QList<Turn> turns_;
};

// The one rule of every case: a turn the host calls answered carries the
// answer to its own request, as the controller's pattern gives it.
void ExpectEveryAnswerIsItsRequests(const QList<Turn> &turns) {
    for (const Turn &t : turns) {
        if (t.outcome != Outcome::Answered) continue;
        EXPECT_EQ(t.reply.toHex(' ').toStdString(),
                  host_test::PatternReply(t.frame).toHex(' ').toStdString())
            << "request " << t.frame.toHex(' ').toStdString();
    }
}

struct LoopCase {
    const char *name;
    bool queueing;
    std::vector<std::pair<int, Fault>> faults;  // by the request's place in what the line hears
    qint64 stallFromMs, stallToMs;              // -1: no stall
    // What the host makes of it.
    int strays;       // replies refused as another request's
    int lateAtLeast;  // late replies known and taken off the line
    int answeredAtLeast;
};

Fault Late(int ms) {
    Fault f;
    f.delayMs = ms;
    return f;
}
Fault Twice() {
    Fault f;
    f.twice = true;
    return f;
}
Fault FromStation(int s) {
    Fault f;
    f.otherStation = s;
    return f;
}
Fault ForFunction(int fn) {
    Fault f;
    f.otherFunction = fn;
    return f;
}
Fault CutTo(int bytes) {
    Fault f;
    f.cutTo = bytes;
    return f;
}
Fault CountOff(int off) {
    Fault f;
    f.countOff = off;
    return f;
}

class LoopCases : public ::testing::TestWithParam<LoopCase> {};

TEST_P(LoopCases, NoReplyIsCreditedToARequestItDoesNotAnswer) {
    const LoopCase &c = GetParam();
    auto *line = new ScriptedLine(c.queueing);
    for (const auto &f : c.faults) line->SetFault(f.first, f.second);
    if (c.stallFromMs >= 0) line->SetStall(c.stallFromMs, c.stallToMs);
    ScriptedLoop loop(line, kSameShape);
    loop.RunFor(5000);
    ExpectEveryAnswerIsItsRequests(loop.turns());
    EXPECT_EQ(loop.counters().strays, c.strays);
    EXPECT_GE(loop.counters().lateReplies, c.lateAtLeast);
    EXPECT_GE(loop.Count(Outcome::Answered), c.answeredAtLeast);
    // Whatever happened early, the line ends healthy: the last turns are good.
    ASSERT_GE(loop.turns().size(), 3);
    for (int i = loop.turns().size() - 3; i < loop.turns().size(); ++i)
        EXPECT_EQ(loop.turns().at(i).outcome, Outcome::Answered) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Script, LoopCases,
    ::testing::Values(
        // A times out; its late reply comes while its repeat A' is awaited and
        // answers A' (the same question); A''s own reply is still to come, so B
        // waits for it before going out instead of taking it for its own.
        LoopCase{"late_past_the_timeout_queueing", true, {{1, Late(450)}}, -1, -1, 0, 1, 100},
        LoopCase{"late_past_the_timeout_deaf", false, {{1, Late(450)}}, -1, -1, 0, 0, 100},
        LoopCase{"late_twice_in_a_row", true, {{1, Late(450)}, {2, Late(450)}}, -1, -1, 0, 1, 100},
        LoopCase{"late_by_a_second", true, {{5, Late(1000)}}, -1, -1, 0, 1, 100},
        // A queueing stall of 1.3 s: every request heard meanwhile answered after.
        LoopCase{"queueing_stall", true, {}, 1000, 2300, 0, 3, 100},
        LoopCase{"deaf_stall", false, {}, 1000, 2300, 0, 0, 100},
        // The controller answers one request twice, back to back.
        LoopCase{"two_replies_for_one_request", true, {{2, Twice()}}, -1, -1, 0, 0, 100},
        // Intact replies naming another station or function, or counting other
        // bytes than asked for: only the host's check can refuse them.
        LoopCase{"reply_from_another_station", true, {{2, FromStation(2)}}, -1, -1, 1, 0, 100},
        LoopCase{"reply_for_another_function", true, {{2, ForFunction(4)}}, -1, -1, 1, 0, 100},
        LoopCase{"wrong_byte_count", true, {{2, CountOff(-2)}}, -1, -1, 1, 0, 100},
        LoopCase{"reply_cut_short", true, {{2, CutTo(6)}}, -1, -1, 0, 0, 100}),
    [](const ::testing::TestParamInfo<LoopCase> &info) { return std::string(info.param.name); });

// The trace, step by step: A late past its timeout, its repeat taken
// with A's late answer, B held until A''s own reply came, then B's own.
TEST(LateReplies, ARepeatTakesTheLateAnswerAndTheNextRequestWaitsForTheRest) {
    auto *line = new ScriptedLine(true);
    line->SetFault(1, Late(450));
    ScriptedLoop loop(line, kSameShape);
    loop.RunFor(1500);
    const QList<Turn> &t = loop.turns();
    ASSERT_GE(t.size(), 3);
    EXPECT_EQ(t.at(0).outcome, Outcome::NoReply);
    EXPECT_EQ(t.at(1).frame, t.at(0).frame) << "the repeat";
    EXPECT_EQ(t.at(1).outcome, Outcome::Answered);
    EXPECT_TRUE(t.at(1).answeredEarlier);
    EXPECT_NE(t.at(2).frame, t.at(0).frame) << "the next block";
    EXPECT_GT(t.at(2).heldMs, 0) << "held for the repeat's own reply";
    EXPECT_EQ(t.at(2).outcome, Outcome::Answered);
    EXPECT_FALSE(t.at(2).answeredEarlier);
    EXPECT_EQ(loop.counters().lateReplies, 1);
    ExpectEveryAnswerIsItsRequests(t);
}

// On a slow or busy machine time passes between any two looks at the clock:
// a request with no earlier reply to wait for is still not held.
TEST(LateReplies, ARequestWithNothingOwedIsNotHeldOnASlowMachine) {
    auto *line = new ScriptedLine(true);
    line->SetTimePerLook(kMs);
    ScriptedLoop loop(line, kSameShape);
    loop.RunFor(1000);
    ASSERT_GE(loop.turns().size(), 10);
    for (const Turn &t : loop.turns()) EXPECT_EQ(t.heldMs, 0) << t.frame.toHex().constData();
    EXPECT_EQ(loop.counters().held, 0);
    EXPECT_EQ(loop.Count(Outcome::Answered), loop.turns().size());
}

// A reply that never comes: the repeat's answer is taken for the request (the
// same question), and the next request of the same shape goes out after one
// read of the host's own that the controller answers after whatever it still
// owed, not after the whole late window.
TEST(LateReplies, AReadOfTheHostsOwnSettlesWhatAStationOwes) {
    for (const bool queueing : {true, false}) {
        SCOPED_TRACE(queueing ? "queueing" : "deaf");
        auto *line = new ScriptedLine(queueing);
        Fault silent;
        silent.silent = true;
        line->SetFault(1, silent);
        ScriptedLoop loop(line, kSameShape);
        loop.RunFor(1500);
        const QList<Turn> &t = loop.turns();
        ASSERT_GE(t.size(), 3);
        EXPECT_EQ(t.at(0).outcome, Outcome::NoReply);
        EXPECT_TRUE(t.at(1).answeredEarlier);
        EXPECT_EQ(loop.counters().barriers, 1);
        EXPECT_LT(t.at(2).heldMs, loop.line().lateMs()) << "settled by the read, not the window";
        EXPECT_EQ(t.at(2).outcome, Outcome::Answered);
        EXPECT_GE(loop.Count(Outcome::Answered), 100);
        ExpectEveryAnswerIsItsRequests(t);
    }
}

// Bytes that never end: each exchange still ends, a reply is never longer than
// the longest frame its request can get, and what is dropped is bounded.
TEST(Collection, BytesThatNeverEndAreBoundedAndNeverCredited) {
    auto *line = new ScriptedLine(true);
    line->SetStreaming(true);
    ScriptedLoop loop(line, kSameShape);
    loop.RunFor(3000);
    ASSERT_FALSE(loop.turns().isEmpty());
    for (const Turn &t : loop.turns()) {
        EXPECT_NE(t.outcome, Outcome::Answered);
        EXPECT_LE(t.reply.size(), 13) << "4 registers: 13 bytes at most";
    }
    EXPECT_EQ(loop.Count(Outcome::Answered), 0);
}

// One dead station beside a live one: once lost, it is probed every interval
// with one request, and the live station is read all the while.
TEST(LostStation, IsProbedAtItsIntervalAndCostsTheOthersOneTimeoutAProbe) {
    auto *line = new ScriptedLine(true);
    line->SetDeadStation(2);
    const QList<Tag> tags = {Block("live1", 1, 100), Block("live2", 1, 200),
                             Block("dead1", 2, 100), Block("dead2", 2, 200),
                             Block("dead3", 2, 300), Block("dead4", 2, 400)};
    ScriptedLoop loop(line, tags, 3);
    loop.ProbeLostStations(2000);
    loop.RunFor(10500);
    std::vector<qint64> toDeadNs;
    for (const auto &h : line->heard())
        if (static_cast<quint8>(h.frame.at(0)) == 2) toDeadNs.push_back(h.atNs);
    const int toDead = static_cast<int>(toDeadNs.size());
    // 4 tries of the first block lose it; one probe at once, then one every
    // 2 s: at about 2.8, 4.8, 6.8 and 8.8 s of line time, and 10.8 at most.
    EXPECT_GE(toDead, 4 + 1 + 4);
    EXPECT_LE(toDead, 4 + 1 + 5);
    for (int i = 5; i < toDead; ++i)
        EXPECT_GE(toDeadNs[i] - toDeadNs[i - 1], 2000 * kMs) << "probe " << i - 4;
    EXPECT_GE(loop.counters().skipped, 100) << "the dead station's other blocks passed over";
    EXPECT_GE(loop.Count(Outcome::Answered), 500) << "the live station read meanwhile";
    for (const Turn &t : loop.turns()) {
        if (t.probe) {
            EXPECT_EQ(t.tries, 1) << "a probe is one try";
        }
    }
    ExpectEveryAnswerIsItsRequests(loop.turns());
}

// The lost station answers again: it is back at its next probe by itself.
TEST(LostStation, ComesBackByItselfAtTheNextProbe) {
    auto *line = new ScriptedLine(true);
    // Four tries of the first block, and the probes at once and an interval
    // later, go unanswered; the third probe is answered.
    for (int i = 1; i <= 6; ++i) {
        Fault silent;
        silent.silent = true;
        line->SetFault(i, silent);
    }
    const QList<Tag> tags = {Block("one", 1, 100), Block("two", 1, 200)};
    ScriptedLoop loop(line, tags, 3);
    loop.ProbeLostStations(2000);
    loop.RunFor(9000);
    ASSERT_FALSE(loop.turns().isEmpty());
    EXPECT_EQ(loop.turns().last().outcome, Outcome::Answered);
    EXPECT_EQ(loop.counters().probes, 3);
    EXPECT_GE(loop.Count(Outcome::Answered), 20);
}

// Adapters as they come: a two-wire adapter that hears what it sends, told to
// the host or not, and a USB adapter whose latency timer holds replies back.
struct AdapterCase {
    const char *name;
    bool lineEchoes;     // the adapter hears its own request
    bool hostDropsEcho;  // the host is told so (line.echo, --echo)
    int pieceBytes;      // 0: replies come whole at the wire's pace
    int gapMs;           // the host's end-of-frame silence; 0 from the baud
    bool allAnswered;    // every exchange answered by its own reply
    bool latencyHint;    // the host says the adapter's timer holds replies back
};

const AdapterCase kAdapters[] = {
    {"echo dropped", true, true, 0, 0, true, false},
    {"no echo, host told to drop one: reads lose nothing", false, true, 0, 0, true, false},
    // The request's own bytes taken for its reply: nothing is ever answered.
    {"echo not dropped", true, false, 0, 0, false, false},
    {"echo dropped, pieces held by the latency timer", true, true, 4, 20, true, true},
    {"pieces held, no echo", false, false, 4, 20, true, true},
};

TEST(Adapters, EchoDroppedAndHeldPiecesNamed) {
    for (const AdapterCase &c : kAdapters) {
        SCOPED_TRACE(c.name);
        auto owned = std::make_unique<ScriptedLine>();
        ScriptedLine *line = owned.get();
        line->SetEcho(c.lineEchoes);
        if (c.pieceBytes > 0) line->SetHeldPieces(c.pieceBytes, 16);
        ScriptedLoop loop(owned.release(), kSameShape, 3, c.gapMs);
        loop.line().SetEcho(c.hostDropsEcho);
        loop.RunFor(3000);
        ExpectEveryAnswerIsItsRequests(loop.turns());
        ASSERT_GE(loop.turns().size(), 10);
        const int answered = loop.Count(Outcome::Answered);
        if (c.allAnswered)
            EXPECT_EQ(answered, loop.turns().size());
        else
            EXPECT_EQ(answered, 0);
        const QString hint = loop.line().LatencyHint();
        EXPECT_EQ(!hint.isEmpty(), c.latencyHint) << hint.toStdString();
        if (c.latencyHint) {
            EXPECT_TRUE(hint.contains(QStringLiteral("/sys/bus/usb-serial/devices/")));
            EXPECT_EQ(loop.line().heldPieceReplies(), loop.line().piecedReplies());
        }
    }
}

}  // namespace
