/*
 * Drives two loaded copies of a driver through their export tables and checks that what one is
 * given never shows up in the other. A Line supplies the settings record, station and callback
 * letter; SetUp hands them to a driver. Each exchange then takes the pending frame from
 * ComCommunication, forges a controller's reply with ReplyTo and feeds it to DataCom. Callbacks
 * from both lines land in two shared vectors. Settings records are locals of the checking
 * functions, so a driver must be given a null record before its Line goes out of scope.
 */
#include "two_drivers.h"

#include <gtest/gtest.h>

#include <QtCore/QList>
#include <QtCore/QString>
#include <vector>

#include "support/reply_crc.h"

namespace hdx_two_lines {

namespace {

constexpr uint32_t kWordArea = 5;  // holding registers from Modbus address 40000
constexpr uint8_t kReadRegisters = 0x03;
constexpr uint8_t kWriteRegister = 0x06;
constexpr uint8_t kWriteRegisters = 0x10;
constexpr int32_t kQueuedWrites = 2;  // writeMode: SetRegisterData queues for the controller

// What each line's callbacks saw. The callbacks are plain function pointers,
// so each line has its own pair, told apart by the line's letter.
struct CallbackCall {
    char line;
    int32_t tag;  // once-read: the callbackTag; failure: the given-up request's key
    int32_t status;
};
// Shared by both lines on purpose: a call that arrives through the wrong driver's callback is
// still recorded, under the wrong letter. The vectors outlive a check run, so ExpectIndependent
// clears them before it counts entries.
std::vector<CallbackCall> g_onceReads;
std::vector<CallbackCall> g_failures;

template <char L>
void NR_HDX_CALL OnOnceRead(int32_t callbackTag, int32_t, int32_t, int32_t status) {
    g_onceReads.push_back({L, callbackTag, status});
}
template <char L>
void NR_HDX_CALL OnFailure(QList<VarRecord> *, int32_t requestKey, int32_t one) {
    g_failures.push_back({L, requestKey, one});
}

// A template argument must be known at compile time, so the run-time letter becomes a branch here.
// Any letter other than 'A' gets B's pair, as it gets B's tag in the constructor.
void Register(const DriverExports &x, const Line &line) {
    if (line.letter == 'A') {
        x.RegistCallBackFuncIntf(&OnOnceRead<'A'>, &OnFailure<'A'>);
    } else {
        x.RegistCallBackFuncIntf(&OnOnceRead<'B'>, &OnFailure<'B'>);
    }
}

void SetUp(const DriverExports &x, Line &line) {
    // The driver receives the record's address and writes progress back through it, which check 4
    // reads from line.info. The Line must therefore stay alive and in place while it is set.
    x.SetComInfo(&line.info);
    Register(x, line);
}

VarRecord WordRead(const Line &line, int32_t address, int32_t count) {
    VarRecord record{};
    record.station = line.station;
    record.area = kWordArea;
    record.addressText = QString::number(address);
    record.startAddress = address;
    record.count = count;
    return record;
}

// Area 5 registers from `address` as the driver's image holds them, in the
// host byte format; empty when the driver refuses the read.
QByteArray Image(const DriverExports &x, const Line &line, int address, int count) {
    const QString text = QString::number(address);
    QByteArray out;
    // A refusal yields an empty array, which cannot equal the non-empty bytes the callers expect.
    // Each register takes two bytes, so a count of 2 is compared with 4 bytes.
    if (x.GetRegisterData(nullptr, kWordArea, &text, line.station, &out, count) != 1) return {};
    return out;
}

// Serves the driver's pending frame with ReplyTo; its result record.
ComResult *Answer(const DriverExports &x, uint8_t fill) {
    // A frame stays pending until DataCom is called, so a check may look at it first and still
    // have it answered here.
    FrameRecord *frame = x.ComCommunication();
    if (frame == nullptr) return nullptr;
    QByteArray reply = ReplyTo(*frame, fill);
    return x.DataCom(&reply, reply.size());
}

uint8_t Function(const FrameRecord *frame) {
    // The cast keeps codes above 0x7F positive where char is signed. Zero stands for a missing or
    // short frame and matches no function code tested here.
    return frame != nullptr && frame->frame.size() > 1 ? static_cast<uint8_t>(frame->frame.at(1))
                                                       : 0;
}
int Station(const FrameRecord *frame) {
    // A station byte is 0 to 255, so -1 can never pass for a real one.
    return frame != nullptr && !frame->frame.isEmpty() ? static_cast<uint8_t>(frame->frame.at(0))
                                                       : -1;
}

}  // namespace

Line::Line(char letter_, int station_) : letter(letter_), station(station_) {
    info.maxUnitsPerRequest = 10;
    info.defaultStation = station_;
    // One retry means a request is given up after two unanswered exchanges, the number check 8
    // plays through.
    info.retryLimit = 1;
    info.writeMode = kQueuedWrites;
    info.callbackTag = letter_ == 'A' ? 11 : 22;
}

QByteArray ReplyTo(const FrameRecord &frame, uint8_t fill) {
    const QByteArray &request = frame.frame;
    if (request.size() < 2) return {};
    const auto function = static_cast<uint8_t>(request.at(1));
    // The acknowledgement repeats station, function, start address and register count, six bytes,
    // without the request's data; a new CRC is needed because the body is shorter.
    if (function == kWriteRegisters) return hdx::test::WithModbusCrc(request.left(6));
    if (function != 0x01 && function != kReadRegisters) return request;  // single writes: echo
    // Station and function are followed by the byte count, the data and the CRC. Two registers at
    // station 1 with fill 0x11 give 01 03 04 11 11 11 11 and two CRC bytes, nine in all.
    QByteArray body = request.left(2);
    body.append(static_cast<char>(frame.replyDataLength));
    body.append(QByteArray(frame.replyDataLength, static_cast<char>(fill)));
    return hdx::test::WithModbusCrc(body);
}

void ExpectFresh(const DriverExports &x, const char *which) {
    SCOPED_TRACE(which);
    // A null record adds nothing and returns the list's length, which lets the checks count
    // entries without changing them.
    EXPECT_EQ(x.AddListReadVar(nullptr), 0) << "the cyclic read list is not empty";
    ComResult *result = x.DataCom(nullptr, 0);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->sourceList, 100) << "a request was served before this driver was loaded";
    EXPECT_EQ(x.ComCommunication(), nullptr) << "a frame is pending";

    Line look('A', 1);
    x.SetComInfo(&look.info);
    EXPECT_EQ(x.ComCommunication(), nullptr) << "a request is queued";
    EXPECT_EQ(Image(x, look, 0, 4), QByteArray(8, '\0')) << "the image is not zeroed";
    // The record belongs to a local about to be destroyed, so the driver has to let go of it here.
    x.SetComInfo(nullptr);
}

void GiveState(const DriverExports &x, Line &line, uint8_t fill) {
    SetUp(x, line);
    VarDesc desc{};
    // The descriptor's station stays zero. The line's station reaches the driver through the
    // settings record alone, which is why ExpectState can take the frame's station as proof that
    // the record is still in use.
    desc.area = kWordArea;
    desc.addressText = QString::fromLatin1("0");
    desc.count = 2;
    QList<VarDesc *> descs;
    descs.append(&desc);
    x.ReCreatReadVarList(&descs);
    ASSERT_EQ(x.AddListReadVar(nullptr), 1);
    ComResult *result = Answer(x, fill);
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->var.resultCode, 1);
    ExpectState(x, line, fill);
}

void ExpectState(const DriverExports &x, const Line &line, uint8_t fill) {
    SCOPED_TRACE(std::string("line ") + line.letter);
    EXPECT_EQ(x.AddListReadVar(nullptr), 1) << "the cyclic read list lost its entry";
    EXPECT_EQ(Image(x, line, 0, 2), QByteArray(4, static_cast<char>(fill)))
        << "the image lost the answered read";
    // This leaves a frame pending but never answers it, so the image stays as it was and the check
    // can be repeated.
    EXPECT_EQ(Station(x.ComCommunication()), line.station) << "the settings record was lost";
}

void ExpectReopenedFresh(hdx_copies::DriverCopy &reopened, const hdx_copies::LoadWay &way,
                         const DriverExports &other) {
    Line lineReopened('A', 1);
    Line lineKept('B', 2);
    // Different fills keep the two images distinguishable: state carried over from either copy
    // would show as 0x11 or 0x22 where zeros are expected.
    GiveState(reopened.exports(), lineReopened, 0x11);
    GiveState(other, lineKept, 0x22);
    reopened.exports().SetComInfo(nullptr);

    std::string error;
    ASSERT_TRUE(reopened.Unload(&error)) << error;
    EXPECT_FALSE(reopened.InProcess())
        << reopened.path() << " stayed in the process, bound to the copy still loaded";
    ASSERT_TRUE(reopened.Load(way, &error)) << error;
    ExpectFresh(reopened.exports(), "the copy opened again");
    ExpectState(other, lineKept, 0x22);
    other.SetComInfo(nullptr);
}

void ExpectSameDriver(const DriverExports &first, const DriverExports &again) {
    // Equal function addresses show shared code; the state given through one table and read
    // through the other then shows shared data as well.
    EXPECT_EQ(again.DataCom, first.DataCom) << "a second load of one file gave other code";
    Line line('A', 1);
    GiveState(first, line, 0x44);
    ExpectState(again, line, 0x44);
    first.SetComInfo(nullptr);
}

void ExpectIndependent(const DriverExports &a, const DriverExports &b) {
    ExpectFresh(a, "copy A before use");
    ExpectFresh(b, "copy B before use");
    g_onceReads.clear();
    g_failures.clear();
    Line lineA('A', 1);
    Line lineB('B', 2);
    SetUp(a, lineA);
    SetUp(b, lineB);

    {
        SCOPED_TRACE("1: each driver keeps its own cyclic read list");
        const VarRecord first = WordRead(lineA, 0, 2);
        ASSERT_EQ(a.AddListReadVar(&first), 1);
        const VarRecord firstB = WordRead(lineB, 0, 2);
        const VarRecord secondB = WordRead(lineB, 10, 2);
        ASSERT_EQ(b.AddListReadVar(&firstB), 1);
        // The lists get different lengths, one and two, so a list common to both drivers would
        // return 3 here.
        ASSERT_EQ(b.AddListReadVar(&secondB), 2);
        EXPECT_EQ(a.AddListReadVar(nullptr), 1);
        EXPECT_EQ(b.AddListReadVar(nullptr), 2);
    }
    {
        SCOPED_TRACE("2: each driver builds its own pending frame, for its own station");
        FrameRecord *frameA = a.ComCommunication();
        FrameRecord *frameB = b.ComCommunication();
        ASSERT_NE(frameA, nullptr);
        ASSERT_NE(frameB, nullptr);
        EXPECT_NE(frameA, frameB);
        EXPECT_EQ(Station(frameA), 1);
        EXPECT_EQ(Station(frameB), 2);
        EXPECT_EQ(a.ComCommunication(), frameA) << "B's frame replaced A's";
    }
    {
        SCOPED_TRACE("3: each driver fills its own result record");
        // Both replies go in before either result is examined; otherwise a record shared by the
        // drivers could still look right for A.
        ComResult *resultA = Answer(a, 0x11);
        ComResult *resultB = Answer(b, 0x22);
        ASSERT_NE(resultA, nullptr);
        ASSERT_NE(resultB, nullptr);
        EXPECT_NE(resultA, resultB);
        EXPECT_EQ(resultA->var.resultCode, 1);
        EXPECT_EQ(resultA->var.station, 1) << "B's answer overwrote A's result";
        EXPECT_EQ(resultA->sourceList, 0);
        EXPECT_EQ(resultB->var.station, 2);
    }
    {
        SCOPED_TRACE("4: each driver reads and updates its own settings record");
        // Each answered its one-frame read in its own record.
        EXPECT_EQ(lineA.info.framesNeeded, 1);
        EXPECT_EQ(lineA.info.framesDone, 1);
        EXPECT_EQ(lineB.info.framesNeeded, 1);
        EXPECT_EQ(lineB.info.framesDone, 1);
    }
    {
        SCOPED_TRACE("5: each driver stores its replies in its own image");
        EXPECT_EQ(Image(a, lineA, 0, 2), QByteArray(4, '\x11'));
        EXPECT_EQ(Image(b, lineB, 0, 2), QByteArray(4, '\x22'));
    }
    {
        SCOPED_TRACE("6: a write goes out on its own line only");
        const QString label = QString::fromLatin1("setpoint");
        const QString address = QString::fromLatin1("3");
        const QByteArray value = QByteArray::fromHex("3412");  // 0x1234, low byte first
        ASSERT_EQ(b.SetRegisterData(&label, kWordArea, &address, 2, &value, 1, 3, 0), 1);
        const FrameRecord *writeB = b.ComCommunication();
        EXPECT_EQ(Function(writeB), kWriteRegister);
        EXPECT_EQ(Station(writeB), 2);
        EXPECT_EQ(Function(a.ComCommunication()), kReadRegisters) << "B's write reached A";
        // The image already holds the value although the write frame has not been answered yet.
        EXPECT_EQ(Image(b, lineB, 3, 1), value);
        EXPECT_EQ(Image(a, lineA, 3, 1), QByteArray(2, '\0')) << "B's write reached A's image";
        ASSERT_NE(Answer(b, 0), nullptr);
    }
    {
        SCOPED_TRACE("7: a once-read finishes through its own driver's callback");
        ASSERT_NE(Answer(a, 0x11), nullptr);  // A's cyclic read, pending since check 6
        VarRecord once = WordRead(lineA, 20, 1);
        once.requestKey = 2;
        ASSERT_EQ(a.AddListOnceReadVar(&once, 0), 1);
        const ComResult *result = Answer(a, 0x33);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->sourceList, 2);
        ASSERT_EQ(g_onceReads.size(), 1u);
        EXPECT_EQ(g_onceReads[0].line, 'A');
        // The letter shows whose function pointer was called, the tag whose settings record was
        // read; both have to be A's.
        EXPECT_EQ(g_onceReads[0].tag, 11);
        EXPECT_EQ(g_onceReads[0].status, 1);
    }
    {
        SCOPED_TRACE("8: a request given up is reported through its own driver's callback");
        VarRecord once = WordRead(lineB, 30, 1);
        once.requestKey = 5;
        ASSERT_EQ(b.AddListOnceReadVar(&once, 0), 1);
        ComResult *result = nullptr;
        // With retryLimit 1 the loop runs for exchange 0 and 1, and the result kept is that of the
        // second, when the request is given up.
        for (int exchange = 0; exchange <= lineB.info.retryLimit; ++exchange) {
            b.ComCommunication();
            result = b.DataCom(nullptr, 0);  // no reply, retryLimit + 1 times
        }
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->var.resultCode, 40 + 5 + 1) << "no reply, request key 5";
        ASSERT_EQ(g_failures.size(), 1u);
        EXPECT_EQ(g_failures[0].line, 'B');
        EXPECT_EQ(g_failures[0].tag, 5);
        // The abandoned once-read also ends through the once-read callback, with status 2 instead
        // of 1, so this is the second entry after A's from check 7.
        EXPECT_EQ(g_onceReads.size(), 2u);
        EXPECT_EQ(g_onceReads.back().line, 'B');
        EXPECT_EQ(g_onceReads.back().tag, 22);
        EXPECT_EQ(g_onceReads.back().status, 2);
        EXPECT_EQ(Image(a, lineA, 0, 2), QByteArray(4, '\x11')) << "B's failure touched A";
    }
    a.SetComInfo(nullptr);  // the host's records go before the drivers do
    b.SetComInfo(nullptr);
}

}  // namespace hdx_two_lines
