// A line that misbehaves on cue, for the communication loop's tests: a clock
// of its own that moves only when the host waits, and a controller model that
// answers each request as the case says (late, twice, from another station,
// cut short, with another byte count, or bytes that never end). Replies carry
// the simulated controller's seed pattern, so what the host credits to a
// request can be checked against what that request asked for.
#pragma once

#include <QByteArray>
#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "line.h"

namespace host_test {

constexpr qint64 kMs = 1000000;  // ns

// What the controller does with the Nth request it hears (1-based).
struct Fault {
    int delayMs = 0;        // reply this much later than usual
    bool silent = false;    // no reply at all
    bool twice = false;     // the reply, then the same reply again at once
    int otherStation = 0;   // the reply names this station instead
    int otherFunction = 0;  // the reply names this function instead
    int cutTo = 0;          // only the first bytes of the reply
    int countOff = 0;       // the byte count says this much more; length and CRC stay right
};

class ScriptedLine : public hdxhost::Line {
  public:
    // `queueing`: requests heard while a reply is still to go are answered in
    // turn afterwards (as serial device servers do); otherwise the controller
    // is deaf while busy and never answers them.
    explicit ScriptedLine(bool queueing = true) : queueing_(queueing) {}

    // The fault for the Nth request heard, and stations that never answer.
    void SetFault(int request, const Fault &fault) { faults_[request] = fault; }
    void SetDeadStation(int station) { dead_.push_back(station); }
    // From `fromMs` to `toMs` (line time) the controller answers nothing; what it
    // hears meanwhile is answered afterwards, in order (queueing) or not at all.
    void SetStall(qint64 fromMs, qint64 toMs) {
        stallFromNs_ = fromMs * kMs;
        stallToNs_ = toMs * kMs;
    }
    // Bytes that never end: every wait gets noise.
    void SetStreaming(bool on) { streaming_ = on; }
    // A slow or busy machine: every look at the clock finds this much more
    // time gone, waited for or not.
    void SetTimePerLook(qint64 ns) { timePerLookNs_ = ns; }
    // A two-wire adapter that hears itself: each request comes back as it goes out.
    void SetEcho(bool on) { echo_ = on; }
    // A USB adapter's latency timer: replies handed over `bytes` at a time,
    // one piece every `everyMs`.
    void SetHeldPieces(int bytes, int everyMs) {
        pieceBytes_ = bytes;
        pieceEveryMs_ = everyMs;
    }

    // The requests heard, and when.
    struct Heard {
        qint64 atNs;
        QByteArray frame;
    };
    const std::vector<Heard> &heard() const { return heard_; }
    // The largest read the host asked for at once, in bytes.
    int largestRead() const { return largestRead_; }

    bool Send(const QByteArray &frame, int timeoutMs) override;
    bool Receive(QByteArray *into, int waitMs, int most) override;
    bool lost() const override { return false; }
    QString lostReason() const override { return QString(); }
    bool Reopen(QString *) override { return true; }
    void Close() override {}
    qint64 NowNs() const override { return nowNs_ += timePerLookNs_; }
    qint64 WallMs() const override { return 1767225600000LL + nowNs_ / kMs; }

  private:
    void Answer(const QByteArray &request, const Fault &fault);
    void Arrive(qint64 atNs, const QByteArray &bytes);

    bool queueing_;
    mutable qint64 nowNs_ = 0;  // moved by a look at the clock too (SetTimePerLook)
    qint64 timePerLookNs_ = 0;
    qint64 busyUntilNs_ = 0;  // the controller's last reply still to go ends then
    qint64 stallFromNs_ = -1, stallToNs_ = -1;
    bool streaming_ = false;
    bool echo_ = false;
    int pieceBytes_ = 0;
    int pieceEveryMs_ = 0;
    std::map<int, Fault> faults_;
    std::vector<int> dead_;
    std::vector<Heard> heard_;
    std::multimap<qint64, QByteArray> arrivals_;  // bytes on their way, by when they come
    int largestRead_ = 0;
};

// The reply the simulated controller's seed pattern gives `request`.
QByteArray PatternReply(const QByteArray &request);

// What a Modbus TCP gateway does with the Nth request it hears (1-based).
struct GatewayFault {
    int delayMs = 0;        // reply this much later than usual
    bool silent = false;    // no reply at all
    int idOff = 0;          // the reply's transaction id is this much off the request's
    int protocol = 0;       // the reply's protocol id
    int lengthOff = 0;      // the PDU has this many bytes more (zeros) or fewer than its
                            // read's byte count says; the header counts them
    int length = -1;        // the header's length is this, whatever follows
    int otherUnit = 0;      // the reply names this unit instead
    int splitAt = 0;        // the reply comes in two pieces, this many bytes first, 1 ms apart
    bool withNext = false;  // the reply is held and sent in one piece before the next one
};

// The same controller model behind a Modbus TCP gateway: the stream under a
// ModbusTcpLine, hearing Modbus TCP requests and answering each as the case says,
// on a clock that moves only when the host waits.
class ScriptedGateway : public hdxhost::Line {
  public:
    void SetFault(int request, const GatewayFault &fault) { faults_[request] = fault; }
    // The Modbus TCP frames heard, in order.
    const std::vector<QByteArray> &heard() const { return heard_; }

    bool Send(const QByteArray &frame, int timeoutMs) override;
    bool Receive(QByteArray *into, int waitMs, int most) override;
    bool lost() const override { return false; }
    QString lostReason() const override { return QString(); }
    bool Reopen(QString *) override { return true; }
    void Close() override {}
    bool serial() const override { return false; }
    qint64 NowNs() const override { return nowNs_; }
    qint64 WallMs() const override { return 1767225600000LL + nowNs_ / kMs; }

  private:
    qint64 nowNs_ = 0;
    std::map<int, GatewayFault> faults_;
    std::vector<QByteArray> heard_;
    std::multimap<qint64, QByteArray> arrivals_;
    QByteArray held_;  // a reply sent along with the next one
};

}  // namespace host_test
