#include "frame_trace.h"

#include <cstdio>

namespace hdxpoll {

bool FrameTrace::OpenFile(const QString &path, QString *error) {
    file_.setFileName(path);
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        *error =
            QStringLiteral("--trace-file %1: cannot write it: %2").arg(path, file_.errorString());
        return false;
    }
    return true;
}

void FrameTrace::Write(const QDateTime &at, const QString &text) {
    const QByteArray line =
        (ClockTime(at) + QLatin1Char(' ') + text + QLatin1Char('\n')).toLocal8Bit();
    if (toStderr_) {
        std::fputs(line.constData(), stderr);
        std::fflush(stderr);
    }
    if (file_.isOpen()) {
        file_.write(line);
        file_.flush();
    }
}

QString ClockTime(const QDateTime &at) {
    return at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

QString IsoTime(const QDateTime &at) {
    QDateTime withOffset = at;
    withOffset.setOffsetFromUtc(at.offsetFromUtc());
    return withOffset.toString(Qt::ISODateWithMs);
}

QString HexBytes(const QByteArray &bytes) {
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

}  // namespace hdxpoll
