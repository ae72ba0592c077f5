#include "serial_line.h"

#include <QElapsedTimer>
#include <QThread>
#include <cmath>

namespace hdxpoll {

bool SerialLine::Open(const LineSettings &settings, int gapMs, QString *error) {
    if (settings.device.isEmpty()) {
        *error = QStringLiteral(
            "no serial device given: name one with --device (such as /dev/ttyUSB0 or COM3), in the "
            "tag file's line.device, or use --simulate");
        return false;
    }
    port_.setPortName(settings.device);
    if (!port_.open(QIODevice::ReadWrite)) {
        *error = QStringLiteral("cannot open serial device %1: %2")
                     .arg(settings.device, port_.errorString());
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
    baud_ = settings.baud;
    timeoutMs_ = settings.timeoutMs;
    // End of frame: 3.5 characters of silence, and 1.75 ms above 19200 baud as
    // Modbus RTU fixes it; whole milliseconds for the wait.
    const double t35 = baud_ > 19200 ? 0.00175 : 3.5 * CharacterSeconds();
    silenceMs_ = gapMs > 0 ? gapMs : std::max(2, static_cast<int>(std::ceil(t35 * 1000.0)));
    lost_ = false;
    return true;
}

void SerialLine::Close() {
    if (port_.isOpen()) port_.close();
}

QByteArray SerialLine::Exchange(const QByteArray &frame, int expectedLength) {
    QByteArray reply;
    if (lost_) return reply;
    port_.clear(QSerialPort::Input);
    port_.readAll();  // whatever Qt had buffered already
    if (paceRequests_) {
        // Each character is handed over when a real line would have carried it
        // whole, so the far end never sees a request before its wire time.
        QElapsedTimer sending;
        sending.start();
        const qint64 characterNs = static_cast<qint64>(CharacterSeconds() * 1e9);
        for (int i = 0; i < frame.size(); ++i) {
            while (sending.nsecsElapsed() < (i + 1) * characterNs) QThread::usleep(20);
            port_.write(frame.constData() + i, 1);
            port_.flush();
        }
    } else {
        port_.write(frame);
    }
    // The whole frame on the wire takes its character times; allow for them.
    const int sendMs =
        timeoutMs_ + static_cast<int>(frame.size() * CharacterSeconds() * 1000.0) + 1;
    if (port_.bytesToWrite() > 0 && !port_.waitForBytesWritten(sendMs) &&
        port_.bytesToWrite() > 0) {
        if (port_.error() == QSerialPort::ResourceError) {
            lost_ = true;
            lostReason_ = port_.errorString();
        }
        return reply;
    }
    if (expectedLength <= 0) return reply;  // broadcast: nobody answers

    QElapsedTimer clock;
    clock.start();
    // A reply still coming after its own wire time plus the timeout is noise.
    const qint64 limitMs = timeoutMs_ +
                           static_cast<qint64>(expectedLength * CharacterSeconds() * 1000.0) +
                           2 * silenceMs_;
    while (reply.size() < expectedLength) {
        int waitMs = silenceMs_;
        if (reply.isEmpty()) {
            waitMs = static_cast<int>(timeoutMs_ - clock.elapsed());
            if (waitMs <= 0) break;
        } else if (clock.elapsed() > limitMs) {
            break;
        }
        if (port_.bytesAvailable() == 0 && !port_.waitForReadyRead(waitMs)) {
            if (port_.error() == QSerialPort::ResourceError) {
                lost_ = true;
                lostReason_ = port_.errorString();
                break;
            }
            if (!reply.isEmpty()) break;  // silence after bytes: end of frame
            continue;
        }
        reply += port_.readAll();
    }
    return reply;
}

}  // namespace hdxpoll
