// The host's line: one request out, one reply in, on whichever transport the
// device names (a serial port, "tcp://HOST:PORT" for a serial device server
// carrying the same RTU bytes, or "modbus-tcp://HOST:PORT" for a Modbus TCP
// gateway or device, whose transaction ids match the replies). The rules of
// an exchange live here, once for every transport: when a reply ends, the
// quiet kept after a failed exchange, and which reply answers which request.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

#include "late_replies.h"
#include "line.h"
#include "reply_frames.h"
#include "tag_file.h"

namespace hdxhost {

// One request sent and what came back.
struct LineExchange {
    // The bytes the request is answered with, as the driver is to judge them;
    // empty when nothing came.
    QByteArray reply;
    // Bytes that came before the request went out and answer nothing waited
    // for, dropped so that they are never taken for this request; the first
    // kKeptDropped of them are kept here for the trace.
    QByteArray dropped;
    qint64 droppedBytes = 0;
    // Whole replies to earlier requests that came late, before this request
    // went out or while its own reply was awaited: taken off the line.
    QList<QByteArray> late;
    // Replies the transport refused, each "why: bytes" (Modbus TCP: a frame of
    // another protocol, a transaction no request awaits, a length that does not fit).
    QStringList refused;
    // The request waited before it went out, so that a reply still on its way
    // to an earlier request of the same shape could not be taken for its own.
    qint64 heldMs = 0;
    // A read of the host's own sent first for that, whose answer told that the
    // replies owed before it came or never will; empty when none.
    QByteArray barrier;
    bool barrierAnswered = false;
    // How the reply stands to the request, judged once here: a whole, intact
    // frame that does not fit answers another request; anything not intact
    // (nothing, cut short, damaged) is left to the driver's check as Fits.
    Fit fit = Fit::Fits;
    // The reply is the late answer to an earlier sending of this same request:
    // the same question, so it answers this one too.
    bool answeredEarlier = false;
    // Wall-clock times, ms since the epoch; a QDateTime is made of them only
    // for a trace line, as local time costs a time-zone lookup.
    qint64 sentAtMs = 0;     // the request's last byte handed to the line
    qint64 repliedAtMs = 0;  // the reply's end, or the timeout
    qint64 replyNs = 0;      // from the request handed over to the reply's end
    // The request's own bytes came back first (a two-wire adapter hearing
    // itself) and were dropped.
    bool echoed = false;
    // The reply came in pieces held back far longer than their wire time, as
    // a USB adapter's latency timer holds them.
    bool heldPieces = false;
};

// Dropped bytes kept for the trace; the rest are counted only.
constexpr int kKeptDropped = 256;

class HostLine {
  public:
    HostLine();
    // A line on a transport made already (the tests' scripted line), with the
    // timing of `settings` (its device is not opened).
    HostLine(std::unique_ptr<Line> line, const LineSettings &settings, int gapMs);
    ~HostLine();

    // Opens the device with the line settings, or connects to tcp://HOST:PORT
    // (the baud then times the reply as on the server's serial side); `error`
    // names the device and why.
    bool Open(const LineSettings &settings, int gapMs, QString *error);
    void Close();
    // Closes the device and opens it again with the settings of the last Open.
    bool Reopen(QString *error);
    // Puts the port into the kernel's RS-485 mode (RTS on while sending, off
    // after). False with `error` where the port or the system has no such mode.
    bool EnableRs485(QString *error);
    // Quiet time the line must keep after an exchange that timed out or came
    // short, before the next request goes out; 0 takes the response timeout.
    void SetGuardMs(int ms) { guardMs_ = ms; }
    int guardMs() const { return guardMs_ > 0 ? guardMs_ : timeoutMs_; }
    // How long after its request a reply may still come and be known for the
    // late answer it is; 0 takes ten response timeouts, at least 2 s.
    void SetLateMs(int ms) { lateMs_ = ms; }
    int lateMs() const;
    // A two-wire adapter that hears itself: the exact bytes of each request,
    // coming back ahead of its reply, are dropped.
    void SetEcho(bool on) { echo_ = on; }

    // Replies whose pieces were held back, as a USB adapter's latency timer
    // does, and all replies of more than one piece.
    qint64 heldPieceReplies() const { return heldPieceReplies_; }
    qint64 piecedReplies() const { return piecedReplies_; }
    // A hint for the operator when most replies came so: what the adapter's
    // latency timer is and where to read it; empty otherwise.
    QString LatencyHint() const;

    // Sends `frame` in one write and collects its reply. With `expectedLength`
    // 0 (station 0, broadcast) nothing is awaited. The reply ends once
    // `expectedLength` bytes are in (or a whole exception reply), or at the
    // end-of-frame silence after the wire time of the bytes still missing, or
    // at the response timeout when nothing came; no more bytes are collected
    // than the longest frame that can come. After a timeout or a short reply
    // the next exchange first waits for the guard time of quiet. A whole reply
    // to an earlier request still waited for is taken off the line, before the
    // request goes out or while its reply is awaited, and a request whose reply
    // could be taken for such a late one waits until it came or can no longer;
    // without `hold` it goes out at once, and a reply that either could be is
    // still given to the earlier request.
    // `shape` is ShapeOf the frame (relay frames: function -1).
    // Over Modbus TCP the transaction id tells which request a reply answers:
    // no request is held, no guard time kept, and the reply ends once it came.
    LineExchange Exchange(const QByteArray &frame, const ReplyShape &shape, bool hold = true);

    bool lost() const;
    QString lostReason() const;
    // A real serial line; false for a TCP connection, whose bytes take no wire time.
    bool serial() const;

    // Wire time of one character as Modbus RTU counts it for its silences:
    // 11 bits (start, 8 data, parity or a second stop bit, stop).
    double CharacterSeconds() const { return 11.0 / baud_; }
    // Wire time of one character with this line's own framing: start bit,
    // data bits, parity bit if any, stop bits.
    double FramedCharacterSeconds() const { return characterBits_ / baud_; }
    int silenceMs() const { return silenceMs_; }
    int timeoutMs() const { return timeoutMs_; }
    qint32 baud() const { return baud_; }
    // Requests still waited for, whose replies may come late.
    int awaitedLate() const { return late_.size(); }
    Line *transport() { return line_.get(); }
    // Keeps the line for `ms` with nothing to send: late replies that come are
    // taken off, anything else dropped.
    void Idle(int ms);
    // The transport's steady clock, ns.
    qint64 NowNs() const { return line_ ? line_->NowNs() : 0; }

  private:
    LineExchange ExchangeOnLine(const QByteArray &frame, const ReplyShape &shape, bool hold);
    // The character times, silence and timeout of the line settings.
    void TakeTiming(const LineSettings &settings, int gapMs);
    // Reads and drops input until the line has been quiet for the guard time.
    void WaitForQuiet(LineExchange *x);
    // What the line holds now, without waiting.
    // Asks `station` a read no reply it still owes can be taken for (the
    // request's own function and start, another count), so that its answer,
    // which comes after every reply owed before it, tells that they came or
    // never will: true once answered. Modbus RTU reads only.
    bool AskBarrier(const QByteArray &request, LineExchange *x);
    // Waits `waitMs` for the first; a frame begun is awaited whole.
    void TakeWaiting(LineExchange *x, int waitMs);
    // Whole late replies at the head of `bytes` taken off into x->late, and
    // what answers nothing dropped, as far as the bytes make whole frames; with
    // `final` the incomplete rest is dropped too.
    void SortArrived(QByteArray *bytes, LineExchange *x, bool final);
    void Drop(const QByteArray &bytes, LineExchange *x);
    // The request's echo at the head of what comes after `sentNs`, dropped;
    // what comes past it is left in `bytes`. True when it came whole.
    bool TakeEcho(const QByteArray &frame, qint64 sentNs, QByteArray *bytes);
    qint64 WireNs(int bytes) const;

    std::unique_ptr<Line> line_;
    LineSettings settings_;  // as last opened
    int gapMs_ = 0;
    qint32 baud_ = 9600;
    double characterBits_ = 10;
    int timeoutMs_ = 200;
    int silenceMs_ = 2;
    int guardMs_ = 0;
    int lateMs_ = 0;
    bool guardNext_ = false;
    bool echo_ = false;
    qint64 heldPieceReplies_ = 0;
    qint64 piecedReplies_ = 0;
    qint64 lastReplyEndNs_ = -1;  // when the last reply's last byte came
    LateReplies late_;
};

}  // namespace hdxhost
