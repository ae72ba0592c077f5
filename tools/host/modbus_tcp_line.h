// Modbus TCP as the host's line ("modbus-tcp://HOST:PORT"): a gateway in front
// of serial controllers, or a device that speaks Modbus TCP itself. The driver
// still makes and judges RTU frames; this transport carries each request as a
// Modbus TCP frame (the MBAP header: transaction id, protocol 0, length, unit
// id from the frame's station, then the PDU without the CRC) and hands the
// reply back as the RTU frame the driver expects, its CRC made anew.
//
// The transaction id tells which request a reply answers, so a late reply is
// never taken for the current request's: it is handed to the host line as the
// late answer to its own earlier request, and a reply that answers no request
// still awaited is refused. The host line's guesses for RTU (holding a request
// back, a read of its own to flush what is owed) are not needed here.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <deque>
#include <memory>

#include "line.h"

namespace hdxhost {

// Whether a device name is a Modbus TCP address, modbus-tcp://HOST:PORT.
bool IsModbusTcpDevice(const QString &device);

// The Modbus TCP header: transaction, protocol, length, unit.
constexpr int kMbapHeader = 7;
// The longest Modbus TCP frame: header and a PDU of 253 bytes.
constexpr int kLongestMbapFrame = kMbapHeader + 253;

class ModbusTcpLine : public Line {
  public:
    ModbusTcpLine() = default;
    // Over a byte stream made already (the tests' scripted gateway).
    explicit ModbusTcpLine(std::unique_ptr<Line> stream) : stream_(std::move(stream)) {}

    // Connects to modbus-tcp://HOST:PORT; `error` says why not.
    bool Open(const QString &device, QString *error);

    // `frame` is an RTU frame (station, PDU, CRC); it goes out as a Modbus TCP
    // frame with the next transaction id. False for bytes that are no RTU frame.
    bool Send(const QByteArray &frame, int timeoutMs) override;
    // The reply to the request last sent, as an RTU frame; nothing else.
    bool Receive(QByteArray *into, int waitMs, int most) override;
    bool lost() const override;
    QString lostReason() const override;
    bool Reopen(QString *error) override;
    void Close() override;
    bool EnableRs485(QString *error) override;
    bool serial() const override { return false; }
    bool matchesReplies() const override { return true; }
    void TakeSetAside(QList<QByteArray> *late, QStringList *refused) override;
    qint64 NowNs() const override;
    qint64 WallMs() const override;

    // The transaction id the next request goes out with.
    quint16 nextTransaction() const { return nextId_; }

  private:
    struct Sent {
        quint16 id;
        quint8 unit;
    };
    // Whole Modbus TCP frames taken off the head of the stream's bytes and judged.
    void SortFrames();
    // No request awaited, none earlier, no bytes kept: a new or renewed connection.
    void ForgetWhatWasUnderway();
    void Refuse(const QString &why, const QByteArray &bytes);

    std::unique_ptr<Line> stream_;
    quint16 nextId_ = 1;
    bool awaiting_ = false;  // a reply to `current_` is still to come
    Sent current_{0, 0};
    // Earlier requests whose replies never came: a reply that comes for one of
    // them late is its own, and taken off. Oldest first, bounded.
    std::deque<Sent> earlier_;
    QByteArray in_;     // the stream's bytes that make no whole frame yet
    QByteArray ready_;  // the current request's reply as an RTU frame, not yet handed up
    QList<QByteArray> late_;
    QStringList refused_;
};

}  // namespace hdxhost
