// A serial device server's TCP connection as the host's line, carrying the
// same RTU bytes as the serial line behind it ("tcp://HOST:PORT", no Modbus
// TCP header).
#pragma once

#include <QString>
#include <QTcpSocket>

#include "line.h"

namespace hdxhost {

// Whether a device name is a serial device server's address, tcp://HOST:PORT.
bool IsTcpDevice(const QString &device);

class TcpLine : public Line {
  public:
    // Connects to tcp://HOST:PORT (or modbus-tcp://HOST[:PORT], the stream
    // under Modbus TCP's frames); `error` says why not.
    bool Open(const QString &device, QString *error);

    bool Send(const QByteArray &frame, int timeoutMs) override;
    bool Receive(QByteArray *into, int waitMs, int most) override;
    bool lost() const override { return lost_; }
    QString lostReason() const override { return lostReason_; }
    bool Reopen(QString *error) override;
    void Close() override;
    bool EnableRs485(QString *error) override;
    bool serial() const override { return false; }

  private:
    // After a failed wait or write: marks the line lost when the other side went away.
    bool NoteLost();

    QTcpSocket socket_;
    QString device_;
    bool lost_ = false;
    QString lostReason_;
};

}  // namespace hdxhost
