// A serial port as the host's line: the port opened with the tag file's line
// settings, the request written straight to its descriptor and the reply's
// pieces read straight from it on Unix.
#pragma once

#include <QSerialPort>
#include <QString>

#include "line.h"
#include "tag_file.h"

#if defined(__linux__)
#include <linux/serial.h>
#endif

namespace hdxhost {

#if defined(__linux__)
// The kernel's RS-485 record for the options: the mode on, RTS's level while
// a frame goes out and after it, and the delays around sending.
struct serial_rs485 KernelRs485(const LineOptions &options);
#endif

class SerialPortLine : public Line {
  public:
    // Opens the device with the line settings; `error` names the device and why.
    bool Open(const LineSettings &settings, QString *error);

    bool Send(const QByteArray &frame, int timeoutMs) override;
    bool Receive(QByteArray *into, int waitMs, int most) override;
    bool lost() const override { return lost_; }
    QString lostReason() const override { return lostReason_; }
    bool Reopen(QString *error) override;
    void Close() override;
    // With the RS-485 levels and delays of the options it was opened with.
    bool EnableRs485(QString *error) override;
    // A pseudo-terminal carries bytes at once, at no baud: no wire time to keep.
    bool serial() const override { return !pseudoTerminal_; }

  private:
    // After a failed wait or write: marks the line lost when the device went away.
    bool NoteLost();
    void Lose(int code);

    QSerialPort port_;
    LineSettings settings_;  // as last opened
    bool lost_ = false;
    QString lostReason_;
    bool pseudoTerminal_ = false;
};

}  // namespace hdxhost
