// The poll log: a CSV file with a row per tag per poll cycle, or only when a
// tag's value or quality changed, and the reading of such a file back.
//
//   time,tag,station,area,address,value,quality,raw,unit
//   2026-12-30T09:15:02.125+01:00,tank_level,1,5,100,4711,good,,
//   2026-12-30T09:15:02.125+01:00,tank_pct,1,5,101,50.5,good,2020,%
//
// time: when the row was taken, at the end of a poll cycle, local time with
// its offset from UTC; value: the tag's values in decimal, separated by
// spaces, as the local image held them (empty while never read), the
// engineering values of a scaled tag, "invalid" for a BCD value that is
// none, texts quoted; quality: good, stale or never read (see health.h);
// raw: a scaled tag's values as the registers hold them, empty for a tag
// without a scale, whose value is its raw value; unit: the tag's unit. A
// log of the first seven columns only, as earlier versions wrote it, is read
// as well.
#pragma once

#include <QFile>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>

#include "health.h"
#include "local_time.h"
#include "tag_values.h"

namespace hdxhost {

struct LogRow {
    qint64 atMs = 0;  // ms since the epoch
    int offsetS = 0;  // the local time's offset from UTC, in seconds
    QString tag;
    int station = 0;
    int area = 0;
    QString address;
    QStringList values;  // decimal texts: engineering values where the tag is scaled
    QStringList raw;     // a scaled tag's raw values; empty otherwise
    QString unit;
    TagQuality quality = TagQuality::NeverRead;
};

// The rows of one poll cycle at `atMs`: each tag's reading and its quality; a
// tag never read has no values, whatever the image holds.
QList<LogRow> LogRows(const QList<Tag> &tags, const QList<TagReading> &readings,
                      const LineHealth &health, qint64 atMs);

// The rows of a poll's cycles, made only where a row can differ from the
// tag's last one: a tag whose reading (TagReadings::Version) and quality are
// as they were when its last row was made gives the same row again, which a
// log of changes writes not, and a quality change not either.
class LogRowSource {
  public:
    // The rows of every tag, as LogRows; each tag's row is then its last.
    QList<LogRow> All(const QList<Tag> &tags, const TagReadings &readings,
                      const QList<TagReading> &values, const LineHealth &health, qint64 atMs);
    // The rows of the tags whose reading or quality changed since their last
    // row, and of those with no row yet; what CsvLog::Cycle of a log of
    // changes takes from every tag's row.
    QList<LogRow> Changed(const QList<Tag> &tags, const TagReadings &readings,
                          const QList<TagReading> &values, const LineHealth &health, qint64 atMs);
    // The rows of the tags that have a row and whose quality differs from
    // it: what CsvLog::QualityChanges takes from every tag's row.
    QList<LogRow> QualityChanged(const QList<Tag> &tags, const TagReadings &readings,
                                 const QList<TagReading> &values, const LineHealth &health,
                                 qint64 atMs);

  private:
    struct Last {
        quint64 version = 0;
        TagQuality quality = TagQuality::NeverRead;
        bool made = false;
    };
    // The rows of the tags `pick` takes (given the tag, its last row and its
    // quality now); each one made becomes its tag's last.
    template <typename Pick>
    QList<LogRow> Rows(const QList<Tag> &tags, const TagReadings &readings,
                       const QList<TagReading> &values, const LineHealth &health, qint64 atMs,
                       Pick pick);

    std::vector<Last> last_;
};

// ISO 8601 with milliseconds and the offset: 2026-12-30T09:15:02.125+01:00.
QString IsoTime(qint64 atMs, int offsetS);
// The same in this machine's local time at `atMs`.
QString LocalIsoTime(qint64 atMs);
// Reads what IsoTime writes (a Z for UTC too); false for anything else.
bool ParseIsoTime(const QString &text, qint64 *atMs, int *offsetS);

// One row as a CSV line, without the line end.
QString CsvLine(const LogRow &row);
// Splits a CSV line into fields (quoted fields may hold commas and quotes).
bool SplitCsvLine(const QString &line, QStringList *fields);

// When a log goes on in a new file: before a file would grow past maxBytes,
// or once its first row is everyMs old; 0 for never.
struct LogRotation {
    qint64 maxBytes = 0;
    qint64 everyMs = 0;
    bool on() const { return maxBytes > 0 || everyMs > 0; }
};

// The file of a rotated log `path` begun at `atMs` (local time): its name with
// the time inserted before the suffix, poll.csv -> poll-20261230-091502.csv,
// and _2, _3, ... after the time for the second, third file begun within one
// second; RotatedLogFiles puts them in the order they were written.
QString RotatedLogName(const QString &path, qint64 atMs, int n = 1);
// The files of the rotated log `path` that its folder holds, in the order
// they were written; empty when there are none.
QStringList RotatedLogFiles(const QString &path);

class CsvLog {
  public:
    // Creates or truncates `path` and writes the header. `changesOnly`: a
    // row only when a tag's value or quality differs from its last row. With
    // `rotation` on, the log is a set of files named by RotatedLogName, each
    // with its header and whole cycles of rows, none written over; a log of
    // changes starts each new file with every tag's last row. A rotated log's
    // first file is begun with its first rows, named by their time.
    bool Open(const QString &path, bool changesOnly, QString *error,
              const LogRotation &rotation = LogRotation());
    bool isOpen() const { return open_; }
    // The file being written.
    QString currentPath() const { return file_.fileName(); }
    // The rows of one poll cycle, one per tag in a fixed order.
    void Cycle(const QList<LogRow> &rows);
    // The rows whose quality differs from the tag's last row, written at
    // once: a tag that turns stale mid-cycle (its block given up, its station
    // or the line lost) says so at the time of the failure.
    void QualityChanges(const QList<LogRow> &rows);
    // Every tag's last row, whether changed or not, so that the log shows
    // until when each value held.
    void Final(const QList<LogRow> &rows);
    // Final, then the file is closed.
    void Close(const QList<LogRow> &rows);
    // A write to the file failed (disk full, file gone).
    bool failed() const { return failed_; }

  private:
    // The row into the batch of rows written together.
    void Write(const LogRow &row);
    void WriteFinal(const QList<LogRow> &rows);
    // The batch into the file, after starting the next file if it is due.
    void Commit();
    // Closes the file and begins the next of the rotated log, named by `atMs`.
    bool BeginFile(qint64 atMs, QString *error);

    // Several lines' polls may write one log from threads of their own: each
    // call writes its rows whole. Tags are told apart by name.
    QMutex mutex_;
    QFile file_;
    // The time text of the row last written: the rows of a cycle share it.
    qint64 timeMs_ = 0;
    int timeOffsetS_ = 0;
    QString timeText_;
    QByteArray timeBytes_;  // the same in UTF-8
    QByteArray line_;       // the line being written, kept from row to row
    bool changesOnly_ = false;
    bool open_ = false;  // rows are taken; a rotated log's file is begun with its first
    QString path_;       // as named; a rotated log's files are named after it
    LogRotation rotation_;
    qint64 fileBytes_ = 0;    // written into the file being written
    qint64 fileRows_ = 0;     // rows in it
    qint64 fileStartMs_ = 0;  // its first row's time
    QByteArray batch_;        // rows not yet written
    qint64 batchAtMs_ = -1;   // the first of them's time
    qint64 batchRows_ = 0;
    int batchOffsetS_ = 0;
    QSet<QString> batchTags_;  // their tags
    QStringList tagOrder_;     // tags in the order of their first rows
    std::atomic<bool> failed_{false};
    QHash<QString, LogRow> last_;  // the row last written per tag
};

// Reads a log written by CsvLog row by row, one line held at a time, so that
// a log of any length can be read. Works on any device open for reading: a
// file, a pipe, a buffer of a whole file's bytes.
class CsvLogReader {
  public:
    // `name` names the log in messages.
    CsvLogReader(QIODevice *in, const QString &name);
    // The next row: false at the end of the log, or at a line that is not a
    // log row (then error() names it).
    bool Next(LogRow *row);
    // Empty after a clean end; else what is wrong and on which line.
    const QString &error() const { return error_; }
    // The line the last row came from; the header is line 1.
    qint64 line() const { return line_; }

  private:
    int ReadLine(QByteArray *line);
    bool ReadPlainRow(const QByteArray &line, LogRow *row);
    QString Text(const QByteArray &bytes);

    QIODevice *in_;
    QString name_;
    QByteArray buffer_;  // the line being read, kept from line to line
    QString error_;
    qint64 line_ = 0;
    int columns_ = 9;  // 7 in a log without the raw and unit columns
    // The time text of the last row and what it says: the rows of a poll
    // cycle share it, so it is parsed once per cycle.
    QByteArray timeText_;
    qint64 timeMs_ = 0;
    int timeOffsetS_ = 0;
    // Tag names and addresses as read: every cycle repeats them.
    QHash<QByteArray, QString> texts_;
};

// Reads a whole log written by CsvLog. On a mistake `error` names the line.
bool ReadCsvLog(const QString &path, QList<LogRow> *rows, QString *error);
// The same from `in`, named `name` in messages.
bool ReadCsvLog(QIODevice *in, const QString &name, QList<LogRow> *rows, QString *error);

}  // namespace hdxhost
