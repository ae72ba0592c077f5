// The serial line the host owns: one request out, one reply in.
#pragma once

#include <QByteArray>
#include <QSerialPort>
#include <QString>

#include "tag_file.h"

namespace hdxpoll {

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
};

class SerialLine {
  public:
    // Opens the device with the line settings; `error` names the device.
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

    QSerialPort port_;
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

}  // namespace hdxpoll
