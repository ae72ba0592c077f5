// The serial line the host owns: one request out, one reply in. The line is a
// serial port, or a TCP connection to a serial device server that carries the
// same RTU bytes ("tcp://HOST:PORT", no Modbus TCP header): the exchange, its
// timing and the lost-line rules are the same for both.
#pragma once

#include <QByteArray>
#include <QSerialPort>
#include <QString>
#include <QTcpSocket>

#include "tag_file.h"

namespace hdxhost {

// Whether a device name is a serial device server's address, tcp://HOST:PORT.
bool IsTcpDevice(const QString &device);

// One request sent and what came back.
struct LineExchange {
    QByteArray reply;
    // Bytes that arrived before the request went out: late replies of an
    // earlier exchange, dropped so that they are never taken for this one.
    QByteArray dropped;
    // Wall-clock times, ms since the epoch; a QDateTime is made of them only
    // for a trace line, as local time costs a time-zone lookup.
    qint64 sentAtMs = 0;     // the request's last byte handed to the port
    qint64 repliedAtMs = 0;  // the reply's end, or the timeout
    qint64 replyNs = 0;      // from the request handed over to the reply's end
};

class SerialLine {
  public:
    // Opens the device with the line settings, or connects to tcp://HOST:PORT
    // (the baud then times the reply as on the server's serial side); `error`
    // names the device and why.
    bool Open(const LineSettings &settings, int gapMs, QString *error);
    void Close();
    // Closes the device and opens it again with the settings of the last
    // Open: a USB adapter put back, a controller's link made anew.
    bool Reopen(QString *error);
    // Puts the port into the kernel's RS-485 mode (RTS on while sending, off
    // after). False with `error` where the port or the system has no such mode.
    bool EnableRs485(QString *error);
    // Quiet time the line must keep after an exchange that timed out or came
    // short, before the next request goes out; 0 takes the response timeout.
    void SetGuardMs(int ms) { guardMs_ = ms; }
    int guardMs() const { return guardMs_ > 0 ? guardMs_ : timeoutMs_; }

    // Sends `frame` in one write and collects its reply. With `expectedLength`
    // 0 (station 0, broadcast) nothing is awaited. The reply ends once
    // `expectedLength` bytes are in (or a whole exception reply), or at the
    // end-of-frame silence after the wire time of the bytes still missing, or
    // at the response timeout when nothing came. After a timeout or a short
    // reply the next exchange first waits for the guard time of quiet, so a
    // late reply is dropped, not taken for the next request.
    LineExchange Exchange(const QByteArray &frame, int expectedLength);

    // The line failed under us (device unplugged, the other side gone).
    bool lost() const { return lost_; }
    QString lostReason() const { return lostReason_; }

    // Wire time of one character as Modbus RTU counts it for its silences:
    // 11 bits (start, 8 data, parity or a second stop bit, stop).
    double CharacterSeconds() const { return 11.0 / baud_; }
    // Wire time of one character with this line's own framing: start bit,
    // data bits, parity bit if any, stop bits.
    double FramedCharacterSeconds() const { return characterBits_ / baud_; }
    int silenceMs() const { return silenceMs_; }
    int timeoutMs() const { return timeoutMs_; }
    qint32 baud() const { return baud_; }

  private:
    // After a failed wait or write: marks the line lost, and says so, when the
    // device went away (unplugged, the other side closed).
    bool NoteLost();
    // Reads and drops input until the line has been quiet for the guard time.
    QByteArray WaitForQuiet();
    // Connects to a serial device server.
    bool Connect(const QString &device, QString *error);
    // The character times, silence and timeout of the line settings.
    void TakeTiming(const LineSettings &settings, int gapMs);
    // The open port or connection.
    QIODevice &device();
    // Adds the bytes that come within waitMs to `into`; false when none came or
    // the line was lost.
    bool Receive(QByteArray *into, int waitMs);
    // Writes the whole frame; false when it could not go out within timeoutMs.
    bool Send(const QByteArray &frame, int timeoutMs);

    QSerialPort port_;
    QTcpSocket socket_;
    bool tcp_ = false;       // the line is socket_, not port_
    LineSettings settings_;  // as last opened
    int gapMs_ = 0;
    qint32 baud_ = 9600;
    double characterBits_ = 10;
    int timeoutMs_ = 200;
    int silenceMs_ = 2;
    int guardMs_ = 0;
    bool guardNext_ = false;
    bool lost_ = false;
    QString lostReason_;
};

}  // namespace hdxhost
