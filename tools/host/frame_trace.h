// The frame trace: one line per frame on the line, with wall-clock time, for
// an engineer to read beside a line analyser or another master's log.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <functional>
#include <utility>

namespace hdxhost {

class FrameTrace {
  public:
    // Lines go to standard error.
    void ToStandardError() { toStderr_ = true; }
    // Lines go to `path` too, which is created or emptied.
    bool OpenFile(const QString &path, QString *error);
    // Each line is handed to `sink` too, as it would be written, without its
    // line end; called on the thread that runs the communication loop.
    void ToSink(std::function<void(const QString &line)> sink) { sink_ = std::move(sink); }
    bool active() const { return toStderr_ || file_.isOpen() || sink_; }
    // Written after the time on every line: "line east: " for one line of several.
    void SetPrefix(const QString &prefix) { prefix_ = prefix; }

    // "2026-12-30 08:40:01.123 " (local time at `atMs`) then `text`.
    void Write(qint64 atMs, const QString &text);

  private:
    bool toStderr_ = false;
    QString prefix_;
    QFile file_;
    std::function<void(const QString &line)> sink_;
};

// Bytes as spaced hex pairs: "01 03 9C 40".
QString HexBytes(const QByteArray &bytes);
// The same appended to `out`: a trace line is made in one string.
void AppendHexBytes(QString &out, const QByteArray &bytes);

}  // namespace hdxhost
