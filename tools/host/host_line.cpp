#include "host_line.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <algorithm>
#include <cmath>

#include "modbus_exception.h"
#include "modbus_tcp_line.h"
#include "tcp_line.h"
#if defined(_WIN32)
#include "win32_serial_line.h"
#else
#include "serial_port_line.h"
#endif

namespace hdxhost {

// The real transports' clocks: steady for waits, the system's for the trace.
qint64 Line::NowNs() const {
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.nsecsElapsed();
}

qint64 Line::WallMs() const {
    return QDateTime::currentMSecsSinceEpoch();
}

bool Line::EnableRs485(QString *error) {
    *error = QStringLiteral(
        "--rs485: this system has no kernel RS-485 mode to switch on; set the adapter's own "
        "direction control instead");
    return false;
}

namespace {

constexpr qint64 kNsPerMs = 1000000;
// A USB serial adapter hands over what it holds when its latency timer runs
// out, 16 ms unless set otherwise: a piece of a reply that comes 12 to 20 ms
// after the one before it, well after its own bytes' wire time and a UART's
// receive timeout of 4 characters, was held back there.
constexpr qint64 kHeldPieceLeastNs = 12 * kNsPerMs;
constexpr qint64 kHeldPieceMostNs = 20 * kNsPerMs;

// Milliseconds to wait for `ns`, rounded up, never negative.
int WaitMs(qint64 ns) {
    return ns <= 0 ? 0 : static_cast<int>((ns + kNsPerMs - 1) / kNsPerMs);
}

}  // namespace

HostLine::HostLine() = default;

HostLine::HostLine(std::unique_ptr<Line> line, const LineSettings &settings, int gapMs)
    : line_(std::move(line)) {
    TakeTiming(settings, gapMs);
}

HostLine::~HostLine() = default;

bool HostLine::Open(const LineSettings &settings, int gapMs, QString *error) {
    if (settings.device.isEmpty()) {
#if defined(_WIN32)
        *error = QStringLiteral(
            "no serial device given: name one with --device (such as COM3, or tcp://HOST:PORT) or "
            "in the tag file's line.device");
#else
        *error = QStringLiteral(
            "no serial device given: name one with --device (such as /dev/ttyUSB0 or COM3), in the "
            "tag file's line.device, or use --simulate");
#endif
        return false;
    }
    if (IsModbusTcpDevice(settings.device)) {
        auto tcp = std::make_unique<ModbusTcpLine>();
        if (!tcp->Open(settings.device, error)) return false;
        line_ = std::move(tcp);
    } else if (IsTcpDevice(settings.device)) {
        auto tcp = std::make_unique<TcpLine>();
        if (!tcp->Open(settings.device, error)) return false;
        line_ = std::move(tcp);
    } else {
#if defined(_WIN32)
        auto port = std::make_unique<Win32SerialLine>();
#else
        auto port = std::make_unique<SerialPortLine>();
#endif
        if (!port->Open(settings, error)) return false;
        line_ = std::move(port);
    }
    TakeTiming(settings, gapMs);
    return true;
}

void HostLine::TakeTiming(const LineSettings &settings, int gapMs) {
    settings_ = settings;
    gapMs_ = gapMs;
    baud_ = settings.baud;
    characterBits_ = 1.0 + static_cast<int>(settings.dataBits) +
                     (settings.parity == SerialFormat::NoParity ? 0 : 1) +
                     (settings.stopBits == SerialFormat::TwoStop ? 2 : 1);
    timeoutMs_ = settings.timeoutMs;
    // End of frame: 3.5 characters of silence, and 1.75 ms above 19200 baud as
    // Modbus RTU fixes it; whole milliseconds for the wait.
    const double t35 = baud_ > 19200 ? 0.00175 : 3.5 * CharacterSeconds();
    silenceMs_ = gapMs > 0 ? gapMs : std::max(2, static_cast<int>(std::ceil(t35 * 1000.0)));
    guardNext_ = false;
    late_.Clear();
}

int HostLine::lateMs() const {
    return lateMs_ > 0 ? lateMs_ : std::max(2000, 10 * timeoutMs_);
}

bool HostLine::EnableRs485(QString *error) {
    return line_->EnableRs485(error);
}

bool HostLine::lost() const {
    return line_ && line_->lost();
}

QString HostLine::lostReason() const {
    return line_ ? line_->lostReason() : QString();
}

bool HostLine::serial() const {
    return !line_ || line_->serial();
}

void HostLine::Close() {
    if (line_) line_->Close();
}

bool HostLine::Reopen(QString *error) {
    if (!line_) return Open(settings_, gapMs_, error);
    guardNext_ = false;
    late_.Clear();  // whatever was on its way went with the old line
    return line_->Reopen(error);
}

QString HostLine::LatencyHint() const {
    // The last piece of a reply is held back only when it is short, so a
    // fifth of the replies in pieces is telling.
    if (heldPieceReplies_ < 3 || 5 * heldPieceReplies_ < piecedReplies_) return QString();
    return QStringLiteral(
               "hint: %1 of %2 replies that came in pieces had a piece held back about 16 ms, "
               "as a USB serial adapter's latency timer does; each exchange waits for it, and "
               "a reply whose end is held past the end-of-frame silence is cut short. On Linux "
               "read the timer in /sys/bus/usb-serial/devices/ttyUSB0/latency_timer and write "
               "1 there (as root), or keep --gap-ms above the timer")
        .arg(heldPieceReplies_)
        .arg(piecedReplies_);
}

bool HostLine::TakeEcho(const QByteArray &frame, qint64 sentNs, QByteArray *bytes) {
    // The echo comes as the request goes out on the wire; the reply's own
    // timeout bounds the wait for it.
    const qint64 deadline = sentNs + WireNs(frame.size()) + timeoutMs_ * kNsPerMs;
    while (bytes->size() < frame.size() && frame.startsWith(*bytes) && !line_->lost()) {
        const qint64 left = deadline - line_->NowNs();
        if (left <= 0 || !line_->Receive(bytes, WaitMs(left), frame.size() - bytes->size())) break;
    }
    if (!bytes->startsWith(frame)) return false;  // no echo, or not this one: the reply's bytes
    bytes->remove(0, frame.size());
    return true;
}

qint64 HostLine::WireNs(int bytes) const {
    return static_cast<qint64>(bytes * CharacterSeconds() * 1e9);
}

void HostLine::Drop(const QByteArray &bytes, LineExchange *x) {
    const int room = kKeptDropped - x->dropped.size();
    if (room > 0) x->dropped += bytes.left(room);
    x->droppedBytes += bytes.size();
}

void HostLine::SortArrived(QByteArray *bytes, LineExchange *x, bool final) {
    while (!bytes->isEmpty()) {
        const int whole = WholeFrameAtHead(*bytes);
        if (whole > 0) {
            const QByteArray frame = bytes->left(whole);
            bytes->remove(0, whole);
            QByteArray answered;
            const qint64 now = line_->NowNs();
            if (late_.Claim(frame, now, &answered))
                x->late.append(frame);
            else
                Drop(frame, x);  // answers nothing this host still waits for
            continue;
        }
        const int length = ReplyFrameLength(*bytes);
        if (!final && length >= 0 && (length == 0 || bytes->size() < length))
            return;  // more to come
        // Bytes that start no whole frame: noise, or the rest of a reply cut short.
        Drop(*bytes, x);
        bytes->clear();
    }
}

void HostLine::TakeWaiting(LineExchange *x, int waitMs) {
    QByteArray bytes;
    int wait = waitMs;
    // A line that never falls quiet is left to the next exchange after 16 frames' worth.
    for (int pieces = 0; pieces < 16 && line_->Receive(&bytes, wait, kLongestFrame); ++pieces) {
        SortArrived(&bytes, x, false);
        // A frame begun comes whole within its wire time and the silence.
        const int length = ReplyFrameLength(bytes);
        wait = bytes.isEmpty() || length < 0
                   ? 0
                   : silenceMs_ + WaitMs(WireNs(std::max(length, 3) - bytes.size()));
    }
    SortArrived(&bytes, x, true);
}

void HostLine::WaitForQuiet(LineExchange *x) {
    const qint64 start = line_->NowNs();
    const qint64 guardNs = guardMs() * kNsPerMs;
    // A line that never falls quiet (another master talking) is waited for
    // ten guard times at most; its bytes are dropped all the same.
    QByteArray bytes;
    while (!line_->lost() && line_->NowNs() - start < 10 * guardNs) {
        if (!line_->Receive(&bytes, guardMs(), kLongestFrame)) break;  // quiet for the guard time
        SortArrived(&bytes, x, false);
    }
    SortArrived(&bytes, x, true);
}

void HostLine::Idle(int ms) {
    if (!line_ || line_->lost()) return;
    LineExchange x;
    const qint64 until = line_->NowNs() + ms * kNsPerMs;
    QByteArray bytes;
    for (qint64 now = line_->NowNs(); now < until && !line_->lost(); now = line_->NowNs()) {
        if (!line_->Receive(&bytes, WaitMs(until - now), kLongestFrame)) continue;
        SortArrived(&bytes, &x, false);
    }
    SortArrived(&bytes, &x, true);
    line_->TakeSetAside(&x.late, &x.refused);  // nobody's news while idle
}

bool HostLine::AskBarrier(const QByteArray &request, LineExchange *x) {
    if (request.size() < 6) return false;
    const int station = static_cast<quint8>(request.at(0));
    const int function = static_cast<quint8>(request.at(1));
    if (function < 1 || function > 4) return false;
    // A count whose reply length no owed reply of this function has.
    const QList<ReplyShape> owed = late_.ShapesOf(station);
    const bool bits = function <= 2;
    int count = 0;
    int length = 0;
    for (int n = 1; n <= 125 && count == 0; ++n) {
        length = 5 + (bits ? n : 2 * n);
        bool taken = false;
        for (const ReplyShape &s : owed)
            taken = taken || (s.function == function && s.length == length);
        if (!taken) count = bits ? 8 * n : n;
    }
    if (count == 0) return false;
    QByteArray barrier = request.left(4);  // station, function, start
    barrier.append(static_cast<char>(count >> 8));
    barrier.append(static_cast<char>(count & 0xFF));
    const quint16 crc = ModbusCrc(barrier.constData(), barrier.size());
    barrier.append(static_cast<char>(crc & 0xFF));
    barrier.append(static_cast<char>(crc >> 8));
    x->barrier = barrier;
    const ReplyShape shape = ShapeOf(barrier, length, false);
    const qint64 sent = line_->NowNs();
    if (!line_->Send(barrier, timeoutMs_ + WaitMs(WireNs(barrier.size())) + 1)) return false;
    QByteArray bytes;
    if (echo_) TakeEcho(barrier, sent, &bytes);
    // Replies owed before it may come first: each taken off as it comes.
    while (!line_->lost()) {
        const qint64 left = timeoutMs_ * kNsPerMs + WireNs(kLongestFrame) - (line_->NowNs() - sent);
        if (left <= 0) break;
        const int waitMs = bytes.isEmpty()
                               ? WaitMs(left)
                               : silenceMs_ + WaitMs(WireNs(kLongestFrame - bytes.size()));
        if (!line_->Receive(&bytes, waitMs, kLongestFrame - bytes.size())) {
            if (bytes.isEmpty()) continue;
            break;  // silence after bytes that make no frame
        }
        for (int whole = WholeFrameAtHead(bytes); whole > 0; whole = WholeFrameAtHead(bytes)) {
            const QByteArray frame = bytes.left(whole);
            bytes.remove(0, whole);
            QByteArray answered;
            if (FitOf(frame, shape) == Fit::Fits && (frame.at(1) & 0x80) == 0) {
                x->barrierAnswered = true;
                late_.Forget(station);  // everything owed before it came, or never will
                lastReplyEndNs_ = line_->NowNs();
                if (!bytes.isEmpty()) Drop(bytes, x);
                return true;
            }
            if (late_.Claim(frame, line_->NowNs(), &answered))
                x->late.append(frame);
            else
                Drop(frame, x);
        }
    }
    Drop(bytes, x);
    // Not answered in time: its reply may come late too, and is known for its own.
    late_.Expect(barrier, shape, sent + lateMs() * kNsPerMs);
    guardNext_ = true;
    return false;
}

LineExchange HostLine::Exchange(const QByteArray &frame, const ReplyShape &shape, bool hold) {
    LineExchange x = ExchangeOnLine(frame, shape, hold);
    if (line_) line_->TakeSetAside(&x.late, &x.refused);
    return x;
}

LineExchange HostLine::ExchangeOnLine(const QByteArray &frame, const ReplyShape &shape, bool hold) {
    const int expectedLength = shape.length;
    // The transport tells which reply answers which request: none is owed late.
    const bool matched = line_ && line_->matchesReplies();
    const bool relay = shape.function < 0;
    LineExchange x;
    if (!line_ || line_->lost()) return x;
    if (guardNext_) WaitForQuiet(&x);
    guardNext_ = false;
    // Whatever came since: late replies claimed, the rest dropped. A serial
    // line keeps 3.5 characters of silence after a reply before the next
    // request, as Modbus RTU asks: a second reply sent straight after the first
    // is caught here, not taken for the next request's.
    int silentMs = 0;
    if (line_->serial() && lastReplyEndNs_ >= 0) {
        const qint64 t35Ns =
            baud_ > 19200 ? 1750000 : static_cast<qint64>(3.5 * CharacterSeconds() * 1e9);
        silentMs = WaitMs(lastReplyEndNs_ + t35Ns - line_->NowNs());
    }
    TakeWaiting(&x, silentMs);
    // A reply still on its way to an earlier request of the same shape would
    // be taken for this one's: the request waits until it came or cannot come.
    const qint64 heldFrom = line_->NowNs();
    // Only a request that had a reply to wait for was held: the time a busy
    // machine takes to reach the send otherwise is no hold.
    const bool held = hold && late_.ConfusableUntil(frame, shape, heldFrom) > 0;
    // Rather than wait out the late window, ask the controller a question of
    // its own first: once that is answered, nothing it owed before can come.
    if (held && !relay && AskBarrier(frame, &x)) {
        if (guardNext_) WaitForQuiet(&x);
        guardNext_ = false;
    }
    for (qint64 until = held ? late_.ConfusableUntil(frame, shape, line_->NowNs()) : 0;
         until > 0 && !line_->lost(); until = late_.ConfusableUntil(frame, shape, line_->NowNs())) {
        QByteArray bytes;
        if (line_->Receive(&bytes, WaitMs(until - line_->NowNs()), kLongestFrame)) {
            // The rest of a frame comes within its wire time and the silence.
            while (WholeFrameAtHead(bytes) == 0 && ReplyFrameLength(bytes) >= 0 &&
                   line_->Receive(&bytes, silenceMs_ + WaitMs(WireNs(kLongestFrame - bytes.size())),
                                  kLongestFrame - bytes.size())) {
            }
        }
        SortArrived(&bytes, &x, true);
    }
    if (held) x.heldMs = (line_->NowNs() - heldFrom) / kNsPerMs;
    if (line_->lost()) {
        x.sentAtMs = x.repliedAtMs = line_->WallMs();
        return x;
    }

    // The whole request in one write: the line carries it at its baud,
    // unbroken, as a UART sends a frame. Its wire time is allowed for.
    const int sendMs = timeoutMs_ + WaitMs(WireNs(frame.size())) + 1;
    const qint64 handedOver = line_->NowNs();  // the exchange's time, from the request's write on
    if (!line_->Send(frame, sendMs)) {
        x.sentAtMs = x.repliedAtMs = line_->WallMs();
        return x;
    }
    x.sentAtMs = line_->WallMs();
    const qint64 sent = line_->NowNs();
    QByteArray &reply = x.reply;
    if (echo_) x.echoed = TakeEcho(frame, sent, &reply);
    if (expectedLength <= 0) {  // broadcast: nobody answers
        x.repliedAtMs = x.sentAtMs;
        return x;
    }

    // A reply still coming after its own wire time plus the timeout is noise.
    const qint64 limitNs =
        timeoutMs_ * kNsPerMs + WireNs(expectedLength) + 2 * silenceMs_ * kNsPerMs;
    // The reply's pieces: how many, and whether one was held back far longer
    // than its bytes take on the wire (a USB adapter's latency timer).
    int pieces = reply.isEmpty() ? 0 : 1;
    qint64 lastPieceNs = line_->NowNs();
    for (;;) {
        // A whole reply at the head that answers an earlier request still
        // waited for, not this one: taken off, and this one's awaited on.
        for (int whole = WholeFrameAtHead(reply); whole > 0; whole = WholeFrameAtHead(reply)) {
            const QByteArray head = reply.left(whole);
            QByteArray answered;
            // This request's own reply, or the late one to its own earlier
            // sending, is judged below.
            late_.Expire(line_->NowNs());
            if (!late_.Answers(head, &answered) || answered == frame) break;
            late_.Claim(head, line_->NowNs(), &answered);
            x.late.append(head);
            reply.remove(0, whole);
        }
        // The longest frame that can come now: this request's reply, or a
        // longer one its first bytes announce.
        const int announced = ReplyFrameLength(reply);
        const int longest = std::min(kLongestFrame, std::max(expectedLength, announced));
        const int wholeAtHead = WholeFrameAtHead(reply);
        const bool exceptionAtHead = wholeAtHead == 5 && (static_cast<quint8>(reply.at(1)) & 0x80);
        if (reply.size() >= longest || exceptionAtHead ||
            (wholeAtHead > 0 && wholeAtHead == reply.size() && announced != expectedLength &&
             FitOf(reply, shape) != Fit::Fits))
            break;  // whole: its own reply, an exception, or another whole frame
        const qint64 elapsed = line_->NowNs() - sent;
        int waitMs = 0;
        if (reply.isEmpty()) {
            waitMs = WaitMs(timeoutMs_ * kNsPerMs - elapsed);
            if (waitMs <= 0) break;
        } else if (elapsed > limitNs) {
            break;  // noise past the reply's time
        } else if (matched) {
            waitMs = 0;  // handed up whole: what is not in now is not coming
        } else {
            // The bytes still to come take their wire time at the baud; the reply
            // ends at the end-of-frame silence after that. A reply handed over in
            // pieces (a USB adapter's latency timer, a paced simulator) is not
            // cut short, and the wait wakes once a piece, not once a byte.
            waitMs = silenceMs_ + WaitMs(WireNs(longest - reply.size()));
        }
        const int had = reply.size();
        if (!line_->Receive(&reply, waitMs, longest - reply.size())) {
            if (line_->lost()) break;
            if (!reply.isEmpty()) break;  // silence after bytes: end of frame
            continue;
        }
        const qint64 now = line_->NowNs();
        const qint64 gap = now - lastPieceNs;
        if (had > 0 && gap >= kHeldPieceLeastNs && gap <= kHeldPieceMostNs &&
            gap > 3 * WireNs(reply.size() - had) / 2 + WireNs(4))
            x.heldPieces = true;
        lastPieceNs = now;
        ++pieces;
    }
    if (pieces > 1) {
        ++piecedReplies_;
        if (x.heldPieces) ++heldPieceReplies_;
    }
    x.repliedAtMs = line_->WallMs();
    x.replyNs = line_->NowNs() - handedOver;
    lastReplyEndNs_ = reply.isEmpty() ? -1 : line_->NowNs();

    // Is it this request's reply? Only a whole, intact frame that fits can be:
    // whole by its own header, or of the length asked for with its CRC right
    // (a byte count the request did not ask for shows only so).
    const bool intact =
        reply.size() >= 2 && (WholeFrameAtHead(reply) == reply.size() ||
                              (reply.size() == expectedLength && CrcMatches(reply)));
    x.fit = intact ? FitOf(reply, shape) : Fit::Fits;
    const bool exception = ExceptionCode(reply) != 0;
    if (intact && x.fit == Fit::Fits && (reply.size() == expectedLength || exception)) {
        QByteArray answered;
        if (late_.Claim(reply, line_->NowNs(), &answered)) {
            // The answer to this same request sent before, late: it answers
            // this one too, whose own reply may still come.
            x.answeredEarlier = true;
            late_.Expect(frame, shape, sent + lateMs() * kNsPerMs);
        }
        return x;
    }
    // Nothing came, or a whole frame that answers another request: this one's
    // own reply may still come. Bytes of a reply cut short or damaged were its
    // answer; the guard time below lets the rest of them pass.
    // Over Modbus TCP its late reply is known by its transaction id.
    if (matched) return x;
    if (reply.isEmpty() || intact) late_.Expect(frame, shape, sent + lateMs() * kNsPerMs);
    // Cut short or never came: the rest, or the whole reply, may still be on
    // its way; the next request waits for the line to be quiet first.
    guardNext_ = reply.size() < expectedLength && !exception;
    return x;
}

}  // namespace hdxhost
