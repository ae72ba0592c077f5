#include "serial_line.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QUrl>
#include <cerrno>
#include <cmath>
#include <cstring>

#if defined(__linux__)
#include <linux/serial.h>
#include <sys/ioctl.h>
#endif
#if defined(Q_OS_UNIX)
#include <poll.h>
#include <unistd.h>
#endif

#include "modbus_exception.h"

namespace hdxhost {

namespace {

// How long a connection to a serial device server may take to be made.
constexpr int kConnectTimeoutMs = 3000;

// The paths a device name may mean, in the order they are tried: a name that
// exists as given (a link in the current directory, say) is that file; a bare
// name such as ttyUSB0 is looked up in /dev as the port library does. Windows
// names its ports COM1, COM2, ..., which are taken as they are.
QStringList DevicePaths(const QString &name) {
#if defined(_WIN32)
    return {name};
#else
    if (name.contains(QLatin1Char('/'))) return {name};
    return {QStringLiteral("./") + name, QStringLiteral("/dev/") + name};
#endif
}

}  // namespace

bool IsTcpDevice(const QString &device) {
    return device.startsWith(QLatin1String("tcp://"));
}

bool SerialLine::Open(const LineSettings &settings, int gapMs, QString *error) {
    if (settings.device.isEmpty()) {
        *error = QStringLiteral(
            "no serial device given: name one with --device (such as /dev/ttyUSB0 or COM3), in the "
            "tag file's line.device, or use --simulate");
        return false;
    }
    if (IsTcpDevice(settings.device)) {
        if (!Connect(settings.device, error)) return false;
        TakeTiming(settings, gapMs);
        return true;
    }
    const QStringList paths = DevicePaths(settings.device);
    QString path = paths.last();
    for (const QString &candidate : paths) {
        if (QFileInfo::exists(candidate)) {
            path = candidate;
            break;
        }
    }
    // A path the port library takes as it is, not a name it looks up in /dev.
    port_.setPortName(path.startsWith(QLatin1String("./")) ? QFileInfo(path).absoluteFilePath()
                                                           : path);
    if (!port_.open(QIODevice::ReadWrite)) {
        const QString tried =
            paths.size() > 1 ? QStringLiteral(" (tried %1)").arg(paths.join(QStringLiteral(", ")))
                             : QString();
        *error = QStringLiteral("cannot open serial device %1%2: %3")
                     .arg(settings.device, tried, port_.errorString());
        return false;
    }
    const bool set = port_.setBaudRate(settings.baud) && port_.setParity(settings.parity) &&
                     port_.setDataBits(settings.dataBits) && port_.setStopBits(settings.stopBits) &&
                     port_.setFlowControl(QSerialPort::NoFlowControl);
    if (!set) {
        *error =
            QStringLiteral("cannot set %1 to %2 baud, parity %3, %4 data bits, %5 stop bits: %6")
                .arg(settings.device)
                .arg(settings.baud)
                .arg(ParityName(settings.parity))
                .arg(static_cast<int>(settings.dataBits))
                .arg(static_cast<int>(settings.stopBits))
                .arg(port_.errorString());
        port_.close();
        return false;
    }
    TakeTiming(settings, gapMs);
    return true;
}

bool SerialLine::Connect(const QString &device, QString *error) {
    const QUrl url(device);
    const int port = url.port();
    if (!url.isValid() || url.host().isEmpty() || port <= 0 || !url.path().isEmpty()) {
        *error = QStringLiteral("%1 is not tcp://HOST:PORT (a serial device server's address)")
                     .arg(device);
        return false;
    }
    tcp_ = true;
    socket_.connectToHost(url.host(), static_cast<quint16>(port));
    if (!socket_.waitForConnected(kConnectTimeoutMs)) {
        const bool silent = socket_.error() == QAbstractSocket::SocketTimeoutError;
        *error = QStringLiteral("cannot connect to %1: %2")
                     .arg(device,
                          silent ? QStringLiteral("no answer within %1 ms").arg(kConnectTimeoutMs)
                                 : socket_.errorString());
        socket_.abort();
        tcp_ = false;
        return false;
    }
    // Requests go out as they are written, not gathered by Nagle's rule.
    socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    return true;
}

void SerialLine::TakeTiming(const LineSettings &settings, int gapMs) {
    settings_ = settings;
    gapMs_ = gapMs;
    baud_ = settings.baud;
    characterBits_ = 1.0 + static_cast<int>(settings.dataBits) +
                     (settings.parity == QSerialPort::NoParity ? 0 : 1) +
                     (settings.stopBits == QSerialPort::TwoStop ? 2 : 1);
    timeoutMs_ = settings.timeoutMs;
    // End of frame: 3.5 characters of silence, and 1.75 ms above 19200 baud as
    // Modbus RTU fixes it; whole milliseconds for the wait.
    const double t35 = baud_ > 19200 ? 0.00175 : 3.5 * CharacterSeconds();
    silenceMs_ = gapMs > 0 ? gapMs : std::max(2, static_cast<int>(std::ceil(t35 * 1000.0)));
    lost_ = false;
    guardNext_ = false;
}

bool SerialLine::EnableRs485(QString *error) {
    if (tcp_) {
        *error = QStringLiteral(
            "--rs485: the line is a TCP connection; the serial device server drives its own "
            "RS-485 port");
        return false;
    }
#if defined(__linux__)
    struct serial_rs485 rs485;
    std::memset(&rs485, 0, sizeof rs485);
    rs485.flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;  // RTS low again after sending
    if (ioctl(static_cast<int>(port_.handle()), TIOCSRS485, &rs485) != 0) {
        const int code = errno;
        *error = QStringLiteral(
                     "--rs485: %1 does not take the kernel's RS-485 mode (%2); an "
                     "adapter that switches its driver itself needs no --rs485")
                     .arg(port_.portName(), QString::fromLocal8Bit(std::strerror(code)));
        return false;
    }
    return true;
#else
    *error = QStringLiteral(
        "--rs485: this system has no kernel RS-485 mode to switch on; set the adapter's own "
        "direction control instead");
    return false;
#endif
}

bool SerialLine::NoteLost() {
    if (tcp_) {
        if (socket_.state() == QAbstractSocket::ConnectedState) return false;
        lost_ = true;
        lostReason_ = socket_.error() == QAbstractSocket::RemoteHostClosedError
                          ? QStringLiteral("the connection was closed by the other side")
                          : socket_.errorString();
        return true;
    }
    if (port_.error() != QSerialPort::ResourceError) return false;
    lost_ = true;
    lostReason_ = port_.errorString();
    return true;
}

bool SerialLine::Receive(QByteArray *into, int waitMs) {
    QIODevice &line = device();
    if (line.bytesAvailable() > 0) {  // what Qt holds already comes first
        *into += line.readAll();
        return true;
    }
#if defined(Q_OS_UNIX)
    // A serial port's bytes read straight from its descriptor: Qt would read
    // them into its buffer and copy them out again, for every piece of a reply.
    if (!tcp_) {
        const int fd = static_cast<int>(port_.handle());
        pollfd p{fd, POLLIN, 0};
        int ready = 0;
        do {
            ready = poll(&p, 1, waitMs);
        } while (ready < 0 && errno == EINTR);
        if (ready == 0) return false;
        int code = 0;
        if (ready > 0 && (p.revents & POLLIN)) {
            char chunk[512];
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n > 0) {
                into->append(chunk, static_cast<int>(n));
                return true;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
            code = n < 0 ? errno : EIO;
        } else {
            code = ready < 0 ? errno : EIO;  // hung up, or an error on the port
        }
        // The device went away (unplugged, the other side closed).
        lost_ = true;
        lostReason_ = QString::fromLocal8Bit(std::strerror(code));
        return false;
    }
#endif
    if (!line.waitForReadyRead(waitMs)) {
        NoteLost();
        return false;
    }
    *into += line.readAll();
    return true;
}

QIODevice &SerialLine::device() {
    if (tcp_) return socket_;
    return port_;
}

bool SerialLine::Send(const QByteArray &frame, int timeoutMs) {
#if defined(Q_OS_UNIX)
    // A serial port's own descriptor takes the frame in one call; Qt's buffered
    // write would first wait for the port to be writable and then write.
    if (!tcp_) {
        const int fd = static_cast<int>(port_.handle());
        qint64 sent = 0;
        while (sent < frame.size()) {
            const ssize_t n =
                ::write(fd, frame.constData() + sent, static_cast<size_t>(frame.size() - sent));
            if (n > 0) {
                sent += n;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            const int code = errno;
            pollfd p{fd, POLLOUT, 0};
            if (n < 0 && code == EAGAIN && poll(&p, 1, timeoutMs) > 0 &&
                !(p.revents & (POLLERR | POLLHUP)))
                continue;
            // Not writable within the wire time and timeout, or gone away.
            if (n < 0 && code != EAGAIN) {
                lost_ = true;
                lostReason_ = QString::fromLocal8Bit(std::strerror(code));
            }
            return false;
        }
        return true;
    }
#endif
    device().write(frame);
    if (device().bytesToWrite() > 0 && !device().waitForBytesWritten(timeoutMs) &&
        device().bytesToWrite() > 0) {
        NoteLost();
        return false;
    }
    return true;
}

QByteArray SerialLine::WaitForQuiet() {
    QByteArray dropped;
    QElapsedTimer total;
    total.start();
    const int guard = guardMs();
    // A line that never falls quiet (another master talking) is waited for
    // ten guard times at most; its bytes are dropped all the same.
    while (!lost_ && total.elapsed() < 10LL * guard) {
        if (device().bytesAvailable() == 0 && !device().waitForReadyRead(guard)) {
            NoteLost();
            break;  // quiet for the guard time
        }
        dropped += device().readAll();
    }
    dropped += device().readAll();
    return dropped;
}

void SerialLine::Close() {
    if (port_.isOpen()) port_.close();
    if (tcp_) socket_.abort();
    tcp_ = false;
}

bool SerialLine::Reopen(QString *error) {
    Close();
    port_.clearError();
    return Open(settings_, gapMs_, error);
}

LineExchange SerialLine::Exchange(const QByteArray &frame, int expectedLength) {
    LineExchange x;
    QByteArray &reply = x.reply;
    if (lost_) return x;
    if (guardNext_) x.dropped = WaitForQuiet();
    guardNext_ = false;
    // Whatever came since, and whatever Qt had buffered already.
    Receive(&x.dropped, 0);
    if (lost_ || NoteLost()) {
        x.sentAtMs = x.repliedAtMs = QDateTime::currentMSecsSinceEpoch();
        return x;
    }
    // The whole request in one write: the port carries it at its baud, unbroken,
    // as a UART sends a frame. Its wire time is allowed for.
    const int sendMs =
        timeoutMs_ + static_cast<int>(frame.size() * CharacterSeconds() * 1000.0) + 1;
    QElapsedTimer handedOver;  // the exchange's time, from the request's write on
    handedOver.start();
    if (!Send(frame, sendMs)) {
        x.sentAtMs = x.repliedAtMs = QDateTime::currentMSecsSinceEpoch();
        return x;
    }
    x.sentAtMs = QDateTime::currentMSecsSinceEpoch();
    if (expectedLength <= 0) {  // broadcast: nobody answers
        x.repliedAtMs = x.sentAtMs;
        return x;
    }

    QElapsedTimer clock;
    clock.start();
    // A reply still coming after its own wire time plus the timeout is noise.
    const qint64 limitMs = timeoutMs_ +
                           static_cast<qint64>(expectedLength * CharacterSeconds() * 1000.0) +
                           2 * silenceMs_;
    while (reply.size() < expectedLength) {
        int waitMs = 0;
        if (reply.isEmpty()) {
            waitMs = static_cast<int>(timeoutMs_ - clock.elapsed());
            if (waitMs <= 0) break;
        } else if (clock.elapsed() > limitMs || ExceptionCode(reply) != 0) {
            break;  // noise past the reply's time, or a whole exception reply
        } else {
            // The bytes still to come take their wire time at the baud; the reply
            // ends at the end-of-frame silence after that. A reply handed over in
            // pieces (a USB adapter's latency timer, a paced simulator) is not
            // cut short, and the wait wakes once a piece, not once a byte.
            waitMs = silenceMs_ + static_cast<int>(std::ceil((expectedLength - reply.size()) *
                                                             CharacterSeconds() * 1000.0));
        }
        if (!Receive(&reply, waitMs)) {
            if (lost_) break;
            if (!reply.isEmpty()) break;  // silence after bytes: end of frame
            continue;
        }
    }
    x.repliedAtMs = QDateTime::currentMSecsSinceEpoch();
    x.replyNs = handedOver.nsecsElapsed();
    // Cut short or never came: the rest, or the whole reply, may still be on
    // its way. A complete exception reply is a whole frame and needs no wait.
    guardNext_ = reply.size() < expectedLength && ExceptionCode(reply) == 0;
    return x;
}

}  // namespace hdxhost
