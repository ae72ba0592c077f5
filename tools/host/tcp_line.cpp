/*
 * Carries request and reply bytes over a blocking QTcpSocket and adds no framing of its own. Open
 * checks the device name, connects and clears the lost state. Send and Receive then work until
 * NoteLost finds the socket no longer connected; from then on both return false at once until an
 * Open succeeds, directly or through Reopen. A false from either may thus be a mere timeout, and
 * lost() tells the two apart.
 */
#include "tcp_line.h"

#include <QUrl>

namespace hdxhost {

namespace {

// How long a connection to a serial device server may take to be made.
constexpr int kConnectTimeoutMs = 3000;

}  // namespace

bool IsTcpDevice(const QString &device) {
    return device.startsWith(QLatin1String("tcp://"));
}

bool TcpLine::Open(const QString &device, QString *error) {
    device_ = device;
    const QUrl url(device);
    // Modbus TCP has a port of its own, 502, taken when none is named.
    const bool modbus = url.scheme() == QLatin1String("modbus-tcp");
    const int port = url.port(modbus ? 502 : -1);
    if (!url.isValid() || url.host().isEmpty() || port <= 0 || !url.path().isEmpty()) {
        *error =
            modbus ? QStringLiteral(
                         "%1 is not modbus-tcp://HOST[:PORT] (a Modbus TCP gateway's or "
                         "device's address)")
                         .arg(device)
                   : QStringLiteral("%1 is not tcp://HOST:PORT (a serial device server's address)")
                         .arg(device);
        return false;
    }
    socket_.connectToHost(url.host(), static_cast<quint16>(port));
    if (!socket_.waitForConnected(kConnectTimeoutMs)) {
        const bool silent = socket_.error() == QAbstractSocket::SocketTimeoutError;
        *error = QStringLiteral("cannot connect to %1: %2")
                     .arg(device,
                          silent ? QStringLiteral("no answer within %1 ms").arg(kConnectTimeoutMs)
                                 : socket_.errorString());
        // Drops the unfinished attempt so that the next connectToHost starts from an unconnected
        // socket; the error text is taken before this.
        socket_.abort();
        return false;
    }
    // Requests go out as they are written, not gathered by Nagle's rule.
    socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    lost_ = false;  // lost until connected again: a reconnect that fails leaves it lost
    lostReason_.clear();
    return true;
}

bool TcpLine::EnableRs485(QString *error) {
    *error = QStringLiteral(
        "--rs485: the line is a TCP connection; the serial device server drives its own "
        "RS-485 port");
    return false;
}

bool TcpLine::NoteLost() {
    // A wait that ran out on a live connection is no loss.
    if (socket_.state() == QAbstractSocket::ConnectedState) return false;
    lost_ = true;
    lostReason_ = socket_.error() == QAbstractSocket::RemoteHostClosedError
                      ? QStringLiteral("the connection was closed by the other side")
                      : socket_.errorString();
    return true;
}

bool TcpLine::Receive(QByteArray *into, int waitMs, int most) {
    if (lost_ || most <= 0) return false;
    // waitForReadyRead waits for new bytes, so what is already buffered, such as the rest beyond
    // an earlier `most`, must be looked for first.
    if (socket_.bytesAvailable() == 0 && !socket_.waitForReadyRead(waitMs)) {
        NoteLost();
        return false;
    }
    *into += socket_.read(most);
    return true;
}

bool TcpLine::Send(const QByteArray &frame, int timeoutMs) {
    if (lost_ || NoteLost()) return false;
    socket_.write(frame);
    // The second look at bytesToWrite lets a failed wait pass when nothing is left to send.
    if (socket_.bytesToWrite() > 0 && !socket_.waitForBytesWritten(timeoutMs) &&
        socket_.bytesToWrite() > 0) {
        NoteLost();
        return false;
    }
    return true;
}

void TcpLine::Close() {
    socket_.abort();
}

bool TcpLine::Reopen(QString *error) {
    Close();
    return Open(device_, error);
}

}  // namespace hdxhost
