#include "serial_port_line.h"

#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cstring>

#if defined(__linux__)
#include <linux/serial.h>
#include <sys/ioctl.h>
#endif
#if defined(Q_OS_UNIX)
#include <poll.h>
#include <unistd.h>
#endif

namespace hdxhost {

namespace {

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

bool SerialPortLine::Open(const LineSettings &settings, QString *error) {
    settings_ = settings;
    port_.clearError();
    const QStringList paths = DevicePaths(settings.device);
    QString path = paths.last();
    for (const QString &candidate : paths) {
        if (QFileInfo::exists(candidate)) {
            path = candidate;
            break;
        }
    }
    pseudoTerminal_ = QFileInfo(path).canonicalFilePath().startsWith(QLatin1String("/dev/pts/"));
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
    // Lost until the device is open again: a reopen that fails leaves it lost.
    lost_ = false;
    lostReason_.clear();
    return true;
}

#if defined(__linux__)
struct serial_rs485 KernelRs485(const LineOptions &options) {
    struct serial_rs485 rs485;
    std::memset(&rs485, 0, sizeof rs485);
    rs485.flags = SER_RS485_ENABLED;
    if (options.rtsHighOnSend) rs485.flags |= SER_RS485_RTS_ON_SEND;
    if (options.rtsHighAfterSend) rs485.flags |= SER_RS485_RTS_AFTER_SEND;
    rs485.delay_rts_before_send = static_cast<__u32>(std::max(0, options.rtsDelayBeforeMs));
    rs485.delay_rts_after_send = static_cast<__u32>(std::max(0, options.rtsDelayAfterMs));
    return rs485;
}
#endif

bool SerialPortLine::EnableRs485(QString *error) {
#if defined(__linux__)
    struct serial_rs485 rs485 = KernelRs485(settings_.options);
    if (ioctl(static_cast<int>(port_.handle()), TIOCSRS485, &rs485) != 0) {
        const int code = errno;
        const QString why =
            pseudoTerminal_
                ? QStringLiteral("a pseudo-terminal has no RS-485 driver to switch")
                : QStringLiteral("an adapter that switches its driver itself needs no --rs485");
        *error = QStringLiteral(
                     "--rs485: %1 does not take the kernel's RS-485 mode (TIOCSRS485: "
                     "%2); %3")
                     .arg(port_.portName(), QString::fromLocal8Bit(std::strerror(code)), why);
        return false;
    }
    return true;
#else
    return Line::EnableRs485(error);
#endif
}

bool SerialPortLine::NoteLost() {
    if (port_.error() != QSerialPort::ResourceError) return false;
    lost_ = true;
    lostReason_ = port_.errorString();
    return true;
}

void SerialPortLine::Lose(int code) {
    lost_ = true;
    lostReason_ = QString::fromLocal8Bit(std::strerror(code));
}

bool SerialPortLine::Receive(QByteArray *into, int waitMs, int most) {
    if (lost_ || most <= 0) return false;
    if (port_.bytesAvailable() > 0) {  // what Qt holds already comes first
        *into += port_.read(most);
        return true;
    }
#if defined(Q_OS_UNIX)
    // The port's bytes read straight from its descriptor: Qt would read them
    // into its buffer and copy them out again, for every piece of a reply.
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
        const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, static_cast<size_t>(most)));
        if (n > 0) {
            into->append(chunk, static_cast<int>(n));
            return true;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
        code = n < 0 ? errno : EIO;
    } else {
        code = ready < 0 ? errno : EIO;  // hung up, or an error on the port
    }
    Lose(code);  // the device went away (unplugged, the other side closed)
    return false;
#else
    if (!port_.waitForReadyRead(waitMs)) {
        NoteLost();
        return false;
    }
    *into += port_.read(most);
    return true;
#endif
}

bool SerialPortLine::Send(const QByteArray &frame, int timeoutMs) {
    if (lost_) return false;
#if defined(Q_OS_UNIX)
    // The port's own descriptor takes the frame in one call; Qt's buffered
    // write would first wait for the port to be writable and then write.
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
        if (n < 0 && code != EAGAIN) Lose(code);
        return false;
    }
    return true;
#else
    port_.write(frame);
    if (port_.bytesToWrite() > 0 && !port_.waitForBytesWritten(timeoutMs) &&
        port_.bytesToWrite() > 0) {
        NoteLost();
        return false;
    }
    return true;
#endif
}

void SerialPortLine::Close() {
    if (port_.isOpen()) port_.close();
}

bool SerialPortLine::Reopen(QString *error) {
    Close();
    return Open(settings_, error);
}

}  // namespace hdxhost
