#include "communication_loop.h"

#include <QThread>
#include <algorithm>
#include <vector>

#include "modbus_exception.h"
#include "reply_frames.h"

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

// "stn 1 fn 03 len 8" for a frame; the reply's own station and function when
// it has them.
// "stn 1 fn 03 len 8" (a relayed frame: "relay" for the function), appended to `out`.
void AppendFrameHead(QString &out, const QByteArray &bytes, int station, int function) {
    out += QLatin1String("stn ");
    out += QString::number(station);
    if (function >= 0) {
        out += QLatin1String(" fn ");
        out += HexByte(function);
    } else {
        out += QLatin1String(" relay");
    }
    out += QLatin1String(" len ");
    out += QString::number(bytes.size());
}

QString FrameHead(const QByteArray &bytes, int station, int function) {
    QString head;
    AppendFrameHead(head, bytes, station, function);
    return head;
}

// A frame's line of the trace: `arrow`, its head, its bytes, then `after`.
QString FrameLine(const char *arrow, const QByteArray &bytes, int station, int function,
                  const QString &after) {
    QString line;
    line.reserve(32 + 3 * bytes.size() + after.size());
    line += QLatin1String(arrow);
    AppendFrameHead(line, bytes, station, function);
    line += QLatin1String(": ");
    AppendHexBytes(line, bytes);
    line += after;
    return line;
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

CommunicationLoop::CommunicationLoop(const DriverExports &driver, HostLine &line, ComInfo &info)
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

bool IsPollBlock(const VarRecord &request) {
    return request.direction == 0 && request.requestKey == 0;
}

qint64 CommunicationLoop::NextProbeInMs(int station) const {
    const auto it = lastProbeNs_.find(station);
    if (health_ == nullptr || it == lastProbeNs_.end() || !health_->Silent(station)) return -1;
    const qint64 due = it->second + ProbeIntervalMs() * 1000000LL;
    return std::max<qint64>(0, (due - line_.NowNs()) / 1000000);
}

int CommunicationLoop::ProbeIntervalMs() const {
    // Never sooner than the late window: a reply the last probe is still owed
    // could otherwise be taken for the next one's.
    return std::max(probeMs_, line_.lateMs());
}

bool CommunicationLoop::ProbeNow(int station) {
    const qint64 now = line_.NowNs();
    const auto it = lastProbeNs_.find(station);
    if (it == lastProbeNs_.end()) {
        lastProbeNs_[station] = now;  // lost just now: one probe at once, then one an interval
        return true;
    }
    if (now - it->second < ProbeIntervalMs() * 1000000LL) return false;
    it->second = now;
    return true;
}

void CommunicationLoop::Skip(Turn *turn) {
    // Given up at once, as if its retries had run out, with nothing sent: the
    // block moves to the end of the list. The give-up callback of a request
    // that never went out is nobody's news.
    const int before = g_events.size();
    info_.retryCount = std::max(info_.retryCount, info_.retryLimit);
    QByteArray none;
    ComResult *result = driver_.DataCom(&none, 0);
    while (g_events.size() > before) g_events.removeLast();
    turn->skipped = true;
    // Passed over all the way round the list: every station polled is lost.
    // The line is kept (late replies taken off) until the next probe is due,
    // a little at a time so that the host stays responsive.
    if (skipsInRow_++ == 0) {
        firstSkipped_ = turn->served;
    } else if (SameBlock(turn->served, firstSkipped_)) {
        const qint64 intervalMs = ProbeIntervalMs();
        qint64 dueInMs = intervalMs;
        for (const auto &lost : lastProbeNs_)
            dueInMs =
                std::min(dueInMs, (lost.second + intervalMs * 1000000LL - line_.NowNs()) / 1000000);
        constexpr qint64 kLongestIdleMs = 100;
        line_.Idle(static_cast<int>(std::clamp<qint64>(dueInMs, 1, kLongestIdleMs)));
    }
    turn->resultCode = result->var.resultCode;
    turn->sourceList = result->sourceList;
    turn->request = result->var;
    tries_ = 0;
    ++counters_.skipped;
}

Turn CommunicationLoop::Step(const BeforeSend &beforeSend) {
    Turn turn;
    FrameRecord *frame = driver_.ComCommunication();
    if (frame == nullptr) return turn;
    if (beforeSend && !beforeSend(frame->var)) return turn;
    turn.served = frame->var;
    const bool relay = info_.relayMode != 0;
    const int expectedLength = frame->expectedReplyLength;
    turn.frame = frame->frame.left(frame->frameLength);
    const ReplyShape shape = ShapeOf(turn.frame, expectedLength, relay);
    turn.station = shape.station;
    turn.function = shape.function;
    if (health_ != nullptr && probeMs_ > 0 && IsPollBlock(turn.served)) {
        if (!health_->Silent(turn.served.station)) {
            lastProbeNs_.erase(turn.served.station);
        } else if (tries_ == 0) {
            if (!ProbeNow(turn.served.station)) {
                Skip(&turn);
                return turn;
            }
            turn.probe = true;
            ++counters_.probes;
        }
    }
    turn.sent = true;
    skipsInRow_ = 0;
    if (requestDelayMs_ > 0) QThread::msleep(static_cast<unsigned long>(requestDelayMs_));
    // A probe goes out at once: the station was silent, and what it still owes
    // a reply is given to its earlier request, not to the probe, whenever it comes.
    const LineExchange x = line_.Exchange(turn.frame, shape, !turn.probe);
    if (turn.probe) lastProbeNs_[turn.station] = line_.NowNs();  // the interval runs from its end
    QByteArray reply = x.reply;
    turn.tries = ++tries_;
    turn.exchangeNs = x.replyNs;
    turn.lateReplies = x.late.size();
    turn.heldMs = x.heldMs;
    turn.answeredEarlier = x.answeredEarlier;
    ++counters_.exchanges;
    if (x.droppedBytes > 0) ++counters_.lateDrops;
    counters_.lateReplies += x.late.size();
    // Replies a Modbus TCP header gave to no request count as strays too.
    counters_.strays += x.refused.size();
    if (x.heldMs > 0) ++counters_.held;
    if (!x.barrier.isEmpty()) {
        ++counters_.barriers;
        counters_.bytesOut += x.barrier.size();
    }
    counters_.bytesOut += turn.frame.size();
    qint64 lateBytes = 0;
    for (const QByteArray &late : x.late) lateBytes += late.size();
    counters_.bytesIn += reply.size() + x.droppedBytes + lateBytes;
    // A whole, intact frame that does not fit the request (another station or
    // function, another byte count, another write repeated) answers some
    // other request; the CRC cannot tell, since it is intact.
    const Fit fit = x.fit;
    const bool stray = fit != Fit::Fits;
    turn.reply = reply;
    if (stray) {
        ++counters_.strays;
        reply.clear();
    }
    // An exception reply is the controller's answer to this request: sent
    // again it gets the same. The count is brought to the limit, so that the
    // driver's failure of this reply gives the request up at once. A probe
    // of a lost station gets one try.
    if (ExceptionCode(reply) != 0) info_.retryCount = std::max(info_.retryCount, info_.retryLimit);
    const bool answered = !reply.isEmpty() && reply.size() == expectedLength && CrcMatches(reply);
    if (turn.probe && !answered) info_.retryCount = std::max(info_.retryCount, info_.retryLimit);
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
                // Over Modbus TCP a reply may have come and been refused by its header.
                if (!x.refused.isEmpty())
                    turn.problem += QStringLiteral(" (a reply refused: %1)")
                                        .arg(x.refused.first().section(QStringLiteral(": "), 0, 0));
                break;
            case Outcome::Stray:
                turn.problem = MisfitText(turn.reply, shape, fit);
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
    const qint64 sentAt = x.sentAtMs;
    const qint64 repliedAt = x.repliedAtMs;
    for (const QByteArray &late : x.late) {
        trace_->Write(sentAt,
                      QStringLiteral("<- %1: %2  late reply to an earlier request, not taken")
                          .arg(FrameHead(late, static_cast<quint8>(late.at(0)),
                                         turn.function < 0 ? -1 : static_cast<quint8>(late.at(1))),
                               HexBytes(late)));
    }
    if (x.droppedBytes > 0) {
        const QString more =
            x.droppedBytes > x.dropped.size()
                ? QStringLiteral(" ... (%1 more)").arg(x.droppedBytes - x.dropped.size())
                : QString();
        trace_->Write(sentAt,
                      QStringLiteral("<- late, dropped before the next request, len %1: %2%3")
                          .arg(x.droppedBytes)
                          .arg(HexBytes(x.dropped), more));
    }
    if (!x.barrier.isEmpty()) {
        trace_->Write(
            sentAt, QStringLiteral("-> %1: %2  the host's own read, after which no reply "
                                   "owed before can come: %3")
                        .arg(FrameHead(x.barrier, turn.station, turn.function), HexBytes(x.barrier),
                             x.barrierAnswered ? QStringLiteral("answered")
                                               : QStringLiteral("unanswered")));
    }
    if (x.heldMs > 0) {
        trace_->Write(sentAt,
                      QStringLiteral("-- held %1 ms: an earlier request's reply of the same "
                                     "shape may still come")
                          .arg(x.heldMs));
    }
    trace_->Write(
        sentAt,
        FrameLine("-> ", turn.frame, turn.station, turn.function,
                  turn.probe ? QStringLiteral("  (probe of lost station %1)").arg(turn.station)
                             : QString()));
    // Replies that came while this one was awaited and that the transport refused.
    for (const QString &refused : x.refused)
        trace_->Write(repliedAt, QStringLiteral("<- refused, %1").arg(refused));
    QString verdict;
    switch (turn.outcome) {
        case Outcome::Answered:
            verdict = turn.answeredEarlier
                          ? QStringLiteral("good (the late reply to this same request sent before)")
                          : QStringLiteral("good");
            break;
        case Outcome::Broadcast:
            verdict = QStringLiteral("broadcast, no reply expected");
            break;
        default:
            verdict = turn.problem;
            if (turn.probe) {
                verdict += QStringLiteral("; probe of lost station %1 unanswered, next in %2 ms")
                               .arg(turn.station)
                               .arg(probeMs_);
            } else if (turn.resultCode == 0) {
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
    trace_->Write(repliedAt, FrameLine("<- ", turn.reply, replyStation, replyFunction,
                                       QStringLiteral("  ") + verdict));
}

}  // namespace hdxhost
