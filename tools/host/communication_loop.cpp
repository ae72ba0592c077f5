#include "communication_loop.h"

#include <QDateTime>
#include <QThread>
#include <algorithm>
#include <vector>

#include "modbus_exception.h"

namespace hdxhost {
namespace {

// The driver calls back on the loop's own thread; the one loop collects.
QList<CallbackEvent> g_events;
bool g_collecting = false;

void NR_HDX_CALL OnOnceRead(int32_t /*callbackTag*/, int32_t requestKey, int32_t requestSubKey,
                            int32_t status) {
    if (g_collecting) {
        g_events.append({CallbackEvent::OnceRead, requestKey, requestSubKey, status, {}});
    }
}

void NR_HDX_CALL OnGivenUp(QList<VarRecord> *records, int32_t requestKey, int32_t /*one*/) {
    // The list lives for the call only: keep copies.
    if (g_collecting) {
        g_events.append({CallbackEvent::GivenUp, requestKey, 0, 0,
                         records != nullptr ? *records : QList<VarRecord>()});
    }
}

// The station byte of a request, and the function code in Modbus mode.
struct Addressed {
    int station;
    int function;  // -1 in relay frames, which carry none
};

Addressed AddressOf(const FrameRecord &frame, bool relay) {
    const QByteArray &f = frame.frame;
    if (relay) return {f.size() > 4 ? static_cast<uint8_t>(f.at(4)) : -1, -1};
    return {f.size() > 0 ? static_cast<uint8_t>(f.at(0)) : -1,
            f.size() > 1 ? static_cast<uint8_t>(f.at(1)) : -1};
}

// A reply that names another station or function answers some other request,
// a late one; the CRC cannot tell, since it is intact.
bool AnswersRequest(const QByteArray &reply, const Addressed &request) {
    if (reply.size() < 2) return true;  // too short to tell: the driver's check decides
    const int function = static_cast<uint8_t>(reply.at(1)) & 0x7F;  // exception replies set bit 7
    if (static_cast<uint8_t>(reply.at(0)) == request.station &&
        (request.function < 0 || function == request.function))
        return true;
    // Another station or function: a stray only when intact, else damage the
    // driver's check decides on. The CRC is worked out here for such replies alone.
    return !CrcMatches(reply);
}

QString Hex2(int value) {
    return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
}

// "stn 1 fn 03 len 8" for a frame; the reply's own station and function when
// it has them.
QString FrameHead(const QByteArray &bytes, int station, int function) {
    QString head = QStringLiteral("stn %1 ").arg(station);
    head += function >= 0 ? QStringLiteral("fn %1").arg(Hex2(function)) : QStringLiteral("relay");
    return head + QStringLiteral(" len %1").arg(bytes.size());
}

// Why the driver refused a reply, as far as the host can tell from its bytes.
Outcome Classify(const QByteArray &reply, bool stray, int expectedLength) {
    if (stray) return Outcome::Stray;
    if (reply.isEmpty()) return Outcome::NoReply;
    if (ExceptionCode(reply) != 0) return Outcome::Exception;
    if (reply.size() != expectedLength) return Outcome::WrongLength;
    if (!CrcMatches(reply)) return Outcome::CrcWrong;
    return Outcome::Refused;
}

}  // namespace

bool IsSuccess(int resultCode) {
    return resultCode == 1 || resultCode == 100;
}

QString DescribeResult(int code) {
    if (code == 1) return QStringLiteral("answered");
    if (code == 100) return QStringLiteral("answered (routed)");
    if (code == 0) return QStringLiteral("failed, sent again");
    const int kind = (code % 100) / 30;  // 11-22 bad reply, 41-52 none, 71-82 wrong length
    const QString routed = code > 100 ? QStringLiteral(" (routed)") : QString();
    switch (kind) {
        case 0:
            return QStringLiteral("given up: reply failed its check") + routed;
        case 1:
            return QStringLiteral("given up: no reply") + routed;
        case 2:
            return QStringLiteral("given up: reply of the wrong length") + routed;
        default:
            return QStringLiteral("result %1").arg(code);
    }
}

QString DescribeTurn(const Turn &turn) {
    if (turn.outcome == Outcome::Exception)
        return QStringLiteral("given up: the controller answered with an exception");
    return DescribeResult(turn.resultCode);
}

QString GivenUpReason(const Turn &turn) {
    if (turn.outcome == Outcome::Exception) return turn.problem;
    return QStringLiteral("%1 after %2 tr%3 (result %4: %5)")
        .arg(turn.problem)
        .arg(turn.tries)
        .arg(turn.tries == 1 ? QStringLiteral("y") : QStringLiteral("ies"))
        .arg(turn.resultCode)
        .arg(DescribeResult(turn.resultCode));
}

void RegisterPollList(const DriverExports &driver, const QList<Tag> &tags) {
    std::vector<VarDesc> descs(static_cast<size_t>(tags.size()));
    QList<VarDesc *> list;
    for (int i = 0; i < tags.size(); ++i) {
        const Tag &tag = tags.at(i);
        VarDesc &d = descs[static_cast<size_t>(i)];
        d.area = static_cast<uint8_t>(tag.area);
        d.station = static_cast<uint8_t>(tag.station);
        d.addressText = tag.address;
        d.label = tag.name;
        d.count = tag.DriverUnits();
        list.append(&d);
    }
    driver.ReCreatReadVarList(&list);
}

CommunicationLoop::CommunicationLoop(const DriverExports &driver, SerialLine &line, ComInfo &info)
    : driver_(driver), line_(line), info_(info) {
    g_events.clear();
    g_collecting = true;
    driver_.RegistCallBackFuncIntf(&OnOnceRead, &OnGivenUp);
    clock_.start();
}

CommunicationLoop::~CommunicationLoop() {
    driver_.RegistCallBackFuncIntf(nullptr, nullptr);
    g_collecting = false;
    g_events.clear();
}

QList<CallbackEvent> CommunicationLoop::TakeEvents() {
    QList<CallbackEvent> taken;
    taken.swap(g_events);
    return taken;
}

double CommunicationLoop::WireMs() const {
    return (counters_.bytesOut + counters_.bytesIn) * line_.FramedCharacterSeconds() * 1000.0;
}

double CommunicationLoop::Utilisation() const {
    const qint64 ms = clock_.elapsed();
    if (ms <= 0) return 0.0;
    return std::min(1.0, WireMs() / static_cast<double>(ms));
}

Turn CommunicationLoop::Step(const BeforeSend &beforeSend) {
    Turn turn;
    FrameRecord *frame = driver_.ComCommunication();
    if (frame == nullptr) return turn;
    if (beforeSend && !beforeSend(frame->var)) return turn;
    turn.sent = true;
    turn.frame = frame->frame.left(frame->frameLength);
    const int expectedLength = frame->expectedReplyLength;
    const Addressed request = AddressOf(*frame, info_.relayMode != 0);
    turn.station = request.station;
    turn.served = frame->var;
    turn.function = request.function;
    if (requestDelayMs_ > 0) QThread::msleep(static_cast<unsigned long>(requestDelayMs_));
    const LineExchange x = line_.Exchange(turn.frame, expectedLength);
    QByteArray reply = x.reply;
    turn.tries = ++tries_;
    turn.exchangeNs = x.replyNs;
    ++counters_.exchanges;
    if (!x.dropped.isEmpty()) ++counters_.lateDrops;
    counters_.bytesOut += turn.frame.size();
    counters_.bytesIn += reply.size() + x.dropped.size();
    const bool stray = !AnswersRequest(reply, request);
    turn.reply = reply;
    if (stray) {
        ++counters_.strays;
        reply.clear();
    }
    // An exception reply is the controller's answer to this request: sent
    // again it gets the same. The count is brought to the limit, so that the
    // driver's failure of this reply gives the request up at once.
    if (ExceptionCode(reply) != 0) info_.retryCount = std::max(info_.retryCount, info_.retryLimit);
    // `frame` is dropped by this call; nothing of it is touched afterwards.
    ComResult *result = driver_.DataCom(&reply, reply.size());
    turn.resultCode = result->var.resultCode;
    turn.sourceList = result->sourceList;
    turn.request = result->var;
    turn.finished = turn.resultCode != 0;
    if (turn.finished) tries_ = 0;
    if (IsSuccess(turn.resultCode) && retriesPerRequest_) info_.retryCount = 0;
    if (IsSuccess(turn.resultCode)) {
        turn.outcome = expectedLength == 0 ? Outcome::Broadcast : Outcome::Answered;
    } else {
        ++counters_.failures;
        if (turn.resultCode == 0)
            ++counters_.retries;
        else
            ++counters_.givenUp;
        turn.outcome = Classify(turn.reply, stray, expectedLength);
        switch (turn.outcome) {
            case Outcome::NoReply:
                turn.problem = QStringLiteral("no reply within %1 ms").arg(line_.timeoutMs());
                break;
            case Outcome::Stray:
                turn.problem =
                    QStringLiteral("a reply from station %1 function %2, not this request's")
                        .arg(static_cast<quint8>(turn.reply.at(0)))
                        .arg(Hex2(static_cast<quint8>(turn.reply.at(1)) & 0x7F));
                break;
            case Outcome::Exception:
                turn.exception = ExceptionCode(turn.reply);
                turn.problem = QStringLiteral("exception ") + ExceptionName(turn.exception);
                ++counters_.exceptions;
                break;
            case Outcome::WrongLength:
                turn.problem = QStringLiteral("reply of %1 bytes, %2 expected")
                                   .arg(turn.reply.size())
                                   .arg(expectedLength);
                break;
            case Outcome::CrcWrong:
                turn.problem = QStringLiteral("CRC wrong");
                break;
            default:
                turn.problem = QStringLiteral("reply refused by the driver's check");
                break;
        }
    }
    if (trace_ != nullptr && trace_->active()) TraceExchange(turn, x);
    return turn;
}

void CommunicationLoop::TraceExchange(const Turn &turn, const LineExchange &x) {
    const QDateTime sentAt = QDateTime::fromMSecsSinceEpoch(x.sentAtMs);
    const QDateTime repliedAt = QDateTime::fromMSecsSinceEpoch(x.repliedAtMs);
    if (!x.dropped.isEmpty()) {
        trace_->Write(sentAt, QStringLiteral("<- late, dropped before the next request, len %1: %2")
                                  .arg(x.dropped.size())
                                  .arg(HexBytes(x.dropped)));
    }
    trace_->Write(
        sentAt, QStringLiteral("-> %1: %2")
                    .arg(FrameHead(turn.frame, turn.station, turn.function), HexBytes(turn.frame)));
    QString verdict;
    switch (turn.outcome) {
        case Outcome::Answered:
            verdict = QStringLiteral("good");
            break;
        case Outcome::Broadcast:
            verdict = QStringLiteral("broadcast, no reply expected");
            break;
        default:
            verdict = turn.problem;
            if (turn.resultCode == 0) {
                verdict +=
                    QStringLiteral("; retry %1 of %2").arg(info_.retryCount).arg(info_.retryLimit);
            } else if (turn.outcome == Outcome::Exception) {
                verdict += QStringLiteral("; given up at once, result %1").arg(turn.resultCode);
            } else {
                verdict += QStringLiteral("; given up, result %1 (%2)")
                               .arg(turn.resultCode)
                               .arg(DescribeResult(turn.resultCode));
            }
            break;
    }
    if (turn.reply.isEmpty()) {
        trace_->Write(repliedAt,
                      QStringLiteral("<- stn %1 nothing: %2").arg(turn.station).arg(verdict));
        return;
    }
    const int replyStation = static_cast<quint8>(turn.reply.at(0));
    const int replyFunction = turn.function < 0 || turn.reply.size() < 2
                                  ? turn.function
                                  : static_cast<quint8>(turn.reply.at(1));
    trace_->Write(repliedAt, QStringLiteral("<- %1: %2  %3")
                                 .arg(FrameHead(turn.reply, replyStation, replyFunction),
                                      HexBytes(turn.reply), verdict));
}

}  // namespace hdxhost
