#include "frame_trace.h"

#include <cstdio>

#include "csv_log.h"

namespace hdxhost {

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
    const QString stamped = ClockTime(at) + QLatin1Char(' ') + prefix_ + text;
    if (sink_) sink_(stamped);
    if (!toStderr_ && !file_.isOpen()) return;
    const QByteArray line = (stamped + QLatin1Char('\n')).toLocal8Bit();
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
    // The same form as the poll log's, +00:00 rather than Z at UTC.
    return IsoTime(at.toMSecsSinceEpoch(), at.offsetFromUtc());
}

QString HexBytes(const QByteArray &bytes) {
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

}  // namespace hdxhost
