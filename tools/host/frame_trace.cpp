/*
 * Stamps a text with local time and a prefix and sends the line to as many as three places: a
 * callback, standard error and a file. Write builds the line once for all of them; the hex helpers
 * render bytes as text in that style.
 */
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
    QString stamped;
    stamped.reserve(24 + prefix_.size() + text.size());
    stamped += LocalTimeText(atMs, TimeForm::DateAndTime);
    stamped += QLatin1Char(' ');
    stamped += prefix_;
    stamped += text;
    if (sink_) sink_(stamped);
    // With only a callback set the line is done here, which saves the conversion to local 8-bit
    // text.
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
    QString text;
    AppendHexBytes(text, bytes);
    return text;
}

void AppendHexBytes(QString &out, const QByteArray &bytes) {
    if (bytes.isEmpty()) return;
    static const char kDigits[] = "0123456789ABCDEF";
    const int at = out.size();
    // Two digits a byte and a blank between bytes: 4 bytes take 11 characters. No bytes would give
    // -1, hence the early return.
    out.resize(at + 3 * bytes.size() - 1);
    QChar *to = out.data() + at;
    for (int i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes.at(i));
        if (i > 0) *to++ = QLatin1Char(' ');
        *to++ = QLatin1Char(kDigits[b >> 4]);
        *to++ = QLatin1Char(kDigits[b & 0xF]);
    }
}

}  // namespace hdxhost
