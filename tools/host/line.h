// The line as a host's exchange sees it: bytes out, bytes in within a wait,
// and a clock. One implementation per transport (a serial port, RTU bytes over
// TCP to a serial device server, Modbus TCP to a gateway or a TCP device, which
// carries each RTU frame as a Modbus TCP one), and scripted ones in the tests, so the rules
// of an exchange (when a reply ends, which reply answers which request) are
// written once, above this seam, and tested without a process or a device.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace hdxhost {

class Line {
  public:
    virtual ~Line() = default;

    // Writes the whole frame; false when it could not go out within timeoutMs,
    // or the line went away (then lost() says so).
    virtual bool Send(const QByteArray &frame, int timeoutMs) = 0;
    // Appends to `into` what arrives within waitMs, at most `most` bytes (the
    // rest stays on the line for the next call); returns as soon as some bytes
    // are in. False when none came in time or the line went away.
    virtual bool Receive(QByteArray *into, int waitMs, int most) = 0;

    // The line failed under us (device unplugged, the other side gone).
    virtual bool lost() const = 0;
    virtual QString lostReason() const = 0;
    // Closes the line and opens it again as it was opened: a USB adapter put
    // back, a server's connection made anew.
    virtual bool Reopen(QString *error) = 0;
    virtual void Close() = 0;
    // The kernel's RS-485 mode (RTS on while sending); `error` where the line
    // has no such mode.
    virtual bool EnableRs485(QString *error);
    // Whether the line is a real serial line, whose bytes take their wire time
    // (not a pseudo-terminal or a TCP connection).
    virtual bool serial() const { return true; }
    // Whether the transport itself knows which request a reply answers (Modbus
    // TCP's transaction id): Receive then gives only the reply to the request
    // last sent, whole, and nothing else can be taken for it.
    virtual bool matchesReplies() const { return false; }
    // What such a transport kept out of Receive since it was last asked: whole
    // replies to earlier requests, as RTU frames, and why others were refused.
    virtual void TakeSetAside(QList<QByteArray> * /*late*/, QStringList * /*refused*/) {}

    // A steady clock, ns, for the exchange's waits and the replies' deadlines.
    virtual qint64 NowNs() const;
    // Wall-clock time, ms since the epoch, for the trace.
    virtual qint64 WallMs() const;
};

}  // namespace hdxhost
