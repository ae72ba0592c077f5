// The serial line the host owns: one request out, one reply in.
#pragma once

#include <QByteArray>
#include <QSerialPort>
#include <QString>

#include "tag_file.h"

namespace hdxpoll {

class SerialLine {
  public:
    // Opens the device with the line settings; `error` names the device.
    bool Open(const LineSettings &settings, int gapMs, QString *error);
    void Close();
    // Sends requests a character at a time at the baud, as a UART would; for a
    // pseudo-terminal, which would otherwise carry a request in no time.
    void PaceRequests(bool pace) { paceRequests_ = pace; }

    // Sends `frame` and collects its reply. With `expectedLength` 0 (station
    // 0, broadcast) nothing is awaited. The reply ends once `expectedLength`
    // bytes are in, or at the end-of-frame silence after the first byte, or at
    // the response timeout when nothing came. Input waiting from an earlier
    // exchange is discarded first, so a late reply is never taken for this one.
    QByteArray Exchange(const QByteArray &frame, int expectedLength);

    // The line failed under us (device unplugged, the other side gone).
    bool lost() const { return lost_; }
    QString lostReason() const { return lostReason_; }

    // Wire time of one character: start bit, 8 data bits, parity or a second
    // stop bit, stop bit; 11 bits as Modbus RTU counts it.
    double CharacterSeconds() const { return 11.0 / baud_; }
    int silenceMs() const { return silenceMs_; }

  private:
    QSerialPort port_;
    qint32 baud_ = 9600;
    int timeoutMs_ = 200;
    int silenceMs_ = 2;
    bool paceRequests_ = false;
    bool lost_ = false;
    QString lostReason_;
};

}  // namespace hdxpoll
