#include "frame_trace.h"

#include <cstdio>

#include "local_time.h"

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

void FrameTrace::Write(qint64 atMs, const QString &text) {
    const QString stamped =
        LocalTimeText(atMs, TimeForm::DateAndTime) + QLatin1Char(' ') + prefix_ + text;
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

QString HexBytes(const QByteArray &bytes) {
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

}  // namespace hdxhost
