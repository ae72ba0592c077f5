/*
 * Turns tag readings into log rows, writes them as CSV and reads such logs back. LogRows and
 * LogRowSource build LogRow values from tags, readings and line health; CsvLog takes these,
 * gathers their bytes in a batch and writes it out in Commit, which also begins new files when
 * rotation is on. Cycle, QualityChanges, Final and Close take mutex_ and write nothing while open_
 * is false; Write, WriteFinal, Commit and BeginFile do not lock and rely on their caller for it.
 * CsvLogReader goes the other way: ReadPlainRow handles simple lines quickly, and Next falls back
 * to SplitCsvLine for the others, both sharing one cached time.
 */
#include "csv_log.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cstdlib>
#include <vector>

namespace hdxhost {
namespace {

// The column order is fixed in several places: RowLine and CsvLog::Write emit it, and the reader
// picks fields by index, 0 for the time up to 8 for the unit. A change here has to be made in all
// of them.
const QString kHeader = QStringLiteral("time,tag,station,area,address,value,quality,raw,unit");
// Logs written before the raw and unit columns are read as well.
const QString kHeaderWithoutRaw = QStringLiteral("time,tag,station,area,address,value,quality");

// A log's values field split at its spaces; a quoted text, which may hold
// spaces and escaped quotes, stays one value.
QStringList SplitValues(const QString &field) {
    // The field 12 "a b" 7 gives three values: 12, "a b" with its quotes kept, and 7. Runs of
    // spaces give no empty values.
    QStringList values;
    const int n = field.size();
    for (int i = 0; i < n;) {
        if (field.at(i) == QLatin1Char(' ')) {
            ++i;
            continue;
        }
        int j = i;
        if (field.at(i) == QLatin1Char('"')) {
            for (++j; j < n && field.at(j) != QLatin1Char('"'); ++j)
                if (field.at(j) == QLatin1Char('\\')) ++j;
            // Steps past the closing quote. If the text ends unclosed or on a backslash, j is
            // already at or past the end, and the min keeps it within the field.
            j = std::min(j + 1, n);
        }
        while (j < n && field.at(j) != QLatin1Char(' ')) ++j;
        values.append(field.mid(i, j - i));
        i = j;
    }
    return values;
}

// Quotes a field when it holds a comma, a quote or a line break, so that SplitCsvLine gets the
// same text back: a,"b" is written as "a,""b""".
QString CsvField(const QString &text) {
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    // Inner quotes are doubled before the outer ones are put on; the other way round the outer
    // ones would be doubled too.
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// Matches the exact names QualityName gives, which are also what the writer puts in the log. On
// false, *quality is left as it was.
bool ParseQuality(const QString &text, TagQuality *quality) {
    for (TagQuality q : {TagQuality::Good, TagQuality::Stale, TagQuality::NeverRead}) {
        if (text == QualityName(q)) {
            *quality = q;
            return true;
        }
    }
    return false;
}

// The time is left out on purpose: it moves on with each cycle, so comparing it would make every
// row look changed. Station, area, address and unit are not compared either.
bool SameRow(const LogRow &a, const LogRow &b) {
    return a.tag == b.tag && a.values == b.values && a.quality == b.quality && a.raw == b.raw;
}

// A row as a CSV line, its time already written out.
QString RowLine(const LogRow &row, const QString &time) {
    // The columns and quoting are the same as in CsvLog::Write, which builds the line as bytes and
    // adds the line end. The two must stay in step.
    QString line = time;
    line.reserve(line.size() + 64);
    line += QLatin1Char(',');
    line += CsvField(row.tag);
    line += QLatin1Char(',');
    line += QString::number(row.station);
    line += QLatin1Char(',');
    line += QString::number(row.area);
    line += QLatin1Char(',');
    line += CsvField(row.address);
    line += QLatin1Char(',');
    line += CsvField(row.values.join(QLatin1Char(' ')));
    line += QLatin1Char(',');
    line += QualityName(row.quality);
    line += QLatin1Char(',');
    line += CsvField(row.raw.join(QLatin1Char(' ')));
    line += QLatin1Char(',');
    line += CsvField(row.unit);
    return line;
}

}  // namespace

namespace {

// A tag that was never read gets empty values and raw, whatever the reading holds, so its log line
// shows empty fields instead of a made-up value.
LogRow RowOf(const Tag &tag, const TagReading &reading, TagQuality quality, qint64 atMs,
             int offsetS) {
    LogRow row;
    row.atMs = atMs;
    row.offsetS = offsetS;
    row.tag = tag.name;
    row.station = tag.station;
    row.area = tag.area;
    row.address = tag.address;
    row.quality = quality;
    row.unit = tag.unit;
    if (row.quality != TagQuality::NeverRead) {
        row.values = reading.decimals;
        row.raw = reading.rawDecimals;
    }
    return row;
}

}  // namespace

// Tags, readings and health are matched by position, and the shorter of the two lists sets the
// number of rows. All rows carry the same time, so its offset is worked out once.
QList<LogRow> LogRows(const QList<Tag> &tags, const QList<TagReading> &readings,
                      const LineHealth &health, qint64 atMs) {
    QList<LogRow> rows;
    const int offset = LocalOffsetS(atMs);
    for (int i = 0; i < tags.size() && i < readings.size(); ++i)
        rows.append(RowOf(tags.at(i), readings.at(i), health.Quality(i, atMs), atMs, offset));
    return rows;
}

// The walk shared by All, Changed and QualityChanged. For each tag, pick sees the reading's
// version now, what was noted when its last row was made, and the quality now. The three share
// last_, so a row made by one counts as made for the others.
template <typename Pick>
QList<LogRow> LogRowSource::Rows(const QList<Tag> &tags, const TagReadings &readings,
                                 const QList<TagReading> &values, const LineHealth &health,
                                 qint64 atMs, Pick pick) {
    // The notes belong to positions in the tag list, not to names; another number of tags drops
    // them all.
    if (last_.size() != static_cast<size_t>(tags.size()))
        last_.assign(static_cast<size_t>(tags.size()), Last());
    QList<LogRow> rows;
    int offset = 0;
    bool haveOffset = false;  // worked out once, and only when a row is made
    for (int i = 0; i < tags.size() && i < values.size(); ++i) {
        Last &last = last_[static_cast<size_t>(i)];
        const TagQuality quality = health.Quality(i, atMs);
        if (!pick(readings.Version(i), last, quality)) continue;
        if (!haveOffset) {
            offset = LocalOffsetS(atMs);
            haveOffset = true;
        }
        rows.append(RowOf(tags.at(i), values.at(i), quality, atMs, offset));
        // Noted only when a row is made. If QualityChanged passes over a tag whose version went
        // from 5 to 6, the note still says 5, and the next Changed makes the row.
        last = Last{readings.Version(i), quality, true};
    }
    return rows;
}

QList<LogRow> LogRowSource::All(const QList<Tag> &tags, const TagReadings &readings,
                                const QList<TagReading> &values, const LineHealth &health,
                                qint64 atMs) {
    // Takes every tag, yet still renews the notes, so a Changed call after it returns just what
    // has changed since.
    return Rows(tags, readings, values, health, atMs,
                [](quint64, const Last &, TagQuality) { return true; });
}

QList<LogRow> LogRowSource::Changed(const QList<Tag> &tags, const TagReadings &readings,
                                    const QList<TagReading> &values, const LineHealth &health,
                                    qint64 atMs) {
    return Rows(tags, readings, values, health, atMs,
                [](quint64 version, const Last &last, TagQuality quality) {
                    // A tag without a row yet is always taken; after that a new reading version or
                    // another quality is enough, even if the value itself is the same.
                    return !last.made || last.version != version || last.quality != quality;
                });
}

QList<LogRow> LogRowSource::QualityChanged(const QList<Tag> &tags, const TagReadings &readings,
                                           const QList<TagReading> &values,
                                           const LineHealth &health, qint64 atMs) {
    return Rows(tags, readings, values, health, atMs,
                [](quint64, const Last &last, TagQuality quality) {
                    // A tag that has had no row is passed over here; its first one comes from All
                    // or Changed.
                    return last.made && last.quality != quality;
                });
}

QString IsoTime(qint64 atMs, int offsetS) {
    return TimeText(atMs, offsetS, TimeForm::Iso);
}

QString LocalIsoTime(qint64 atMs) {
    return IsoTime(atMs, LocalOffsetS(atMs));
}

// Takes a time with Z or a numeric offset, the colon in the offset being optional, and gives the
// instant in UTC ms plus the offset in seconds. Both outputs are set only on success, which
// callers that parse straight into their cached time rely on.
bool ParseIsoTime(const QString &text, qint64 *atMs, int *offsetS) {
    static const QRegularExpression form(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})(?:\\.(\\d{1,3}))?"
                       "(Z|([+-])(\\d{2}):?(\\d{2}))$"));
    const QRegularExpressionMatch m = form.match(text.trimmed());
    if (!m.hasMatch()) return false;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    // The fraction is filled up on the right to three digits: .5 is 500 ms and .05 is 50 ms. With
    // no fraction the text becomes 000.
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(),
                     m.captured(7).leftJustified(3, QLatin1Char('0')).toInt());
    // The pattern checks digits, not ranges, so month 13 or hour 24 gets this far and is refused
    // here.
    if (!date.isValid() || !time.isValid()) return false;
    int offset = 0;
    if (m.captured(8) != QLatin1String("Z")) {
        // The sign covers hours and minutes together: -02:30 is -(7200 + 1800) = -9000 s.
        offset = m.captured(10).toInt() * 3600 + m.captured(11).toInt() * 60;
        if (m.captured(9) == QLatin1String("-")) offset = -offset;
    }
    *atMs = QDateTime(date, time, Qt::OffsetFromUTC, offset).toMSecsSinceEpoch();
    *offsetS = offset;
    return true;
}

QString CsvLine(const LogRow &row) {
    return RowLine(row, IsoTime(row.atMs, row.offsetS));
}

// Splits one line into unquoted fields: a,"b,c", gives a, then b,c, then an empty field for the
// trailing comma. An empty line gives one empty field. It returns false just when a quote is never
// closed.
bool SplitCsvLine(const QString &line, QStringList *fields) {
    fields->clear();
    const int n = line.size();
    for (int i = 0;;) {
        // The end of the line is tested first: after a trailing comma i equals n, and this branch
        // then adds the last, empty field without reading past the text.
        if (i >= n || line.at(i) != QLatin1Char('"')) {
            // Unquoted: the text up to the next comma, quotes in it as they stand.
            const int comma = line.indexOf(QLatin1Char(','), i);
            fields->append(line.mid(i, comma < 0 ? -1 : comma - i));
            if (comma < 0) return true;
            i = comma + 1;
            continue;
        }
        // Quoted: commas inside belong to the field, "" is one quote; text after
        // the closing quote is kept up to the next comma.
        QString field;
        bool quoted = true;
        for (++i; i < n; ++i) {
            const QChar c = line.at(i);
            if (quoted) {
                if (c != QLatin1Char('"')) {
                    field += c;
                } else if (i + 1 < n && line.at(i + 1) == QLatin1Char('"')) {
                    field += c;
                    // Skips the second quote of the pair, which would otherwise be taken for the
                    // closing one.
                    ++i;
                } else {
                    quoted = false;
                }
            } else if (c == QLatin1Char(',')) {
                break;
            } else {
                field += c;
            }
        }
        if (quoted) return false;
        fields->append(field);
        if (i >= n) return true;
        ++i;
    }
}

// For plc.csv and n = 2 the name is plc-, the local date and time, then _2.csv; n = 1 adds no
// number. Only the last suffix is split off, so a.b.csv keeps a.b in front of the stamp.
QString RotatedLogName(const QString &path, qint64 atMs, int n) {
    const QFileInfo named(path);
    QString name = named.completeBaseName() + QLatin1Char('-') +
                   QDateTime::fromMSecsSinceEpoch(atMs).toString(QStringLiteral("yyyyMMdd-HHmmss"));
    if (n > 1) name += QStringLiteral("_%1").arg(n);
    if (!named.suffix().isEmpty()) name += QLatin1Char('.') + named.suffix();
    return named.dir().filePath(name);
}

QStringList RotatedLogFiles(const QString &path) {
    const QFileInfo named(path);
    const QString suffix = named.suffix().isEmpty() ? QString() : QLatin1Char('.') + named.suffix();
    // Has to match what RotatedLogName builds. The base name and suffix are escaped so that a dot
    // in them stands for itself.
    const QRegularExpression form(QStringLiteral("^%1-(\\d{8}-\\d{6})(?:_(\\d+))?%2$")
                                      .arg(QRegularExpression::escape(named.completeBaseName()),
                                           QRegularExpression::escape(suffix)));
    struct File {
        QString stamp;
        int n;
        QString path;
    };
    std::vector<File> files;
    const QDir dir = named.dir();
    for (const QString &entry : dir.entryList(QDir::Files)) {
        const QRegularExpressionMatch m = form.match(entry);
        if (!m.hasMatch()) continue;
        // A name without a number is the first of its second and counts as 1.
        files.push_back({m.captured(1), m.captured(2).isEmpty() ? 1 : m.captured(2).toInt(),
                         dir.filePath(entry)});
    }
    // The stamps are all digits of one width, so their text order is time order. The numbers are
    // compared as numbers, which puts _10 after _2; sorting the names would not.
    std::sort(files.begin(), files.end(), [](const File &a, const File &b) {
        return a.stamp != b.stamp ? a.stamp < b.stamp : a.n < b.n;
    });
    QStringList paths;
    for (const File &f : files) paths << f.path;
    return paths;
}

bool CsvLog::Open(const QString &path, bool changesOnly, QString *error,
                  const LogRotation &rotation) {
    path_ = path;
    rotation_ = rotation;
    changesOnly_ = changesOnly;
    // The same object can be opened again; the file of the earlier log is closed first.
    if (file_.isOpen()) file_.close();
    if (rotation.on()) {
        // Its files are begun as rows come; the folder must take them.
        const QFileInfo folder(QFileInfo(path).absolutePath());
        if (!folder.isDir() || !folder.isWritable()) {
            *error = QStringLiteral("%1: cannot be written: %2 is no folder that can be written")
                         .arg(path, QDir::toNativeSeparators(folder.filePath()));
            return false;
        }
        // No file exists yet: Commit begins the first one when it has rows, and names it after
        // their time.
        open_ = true;
        return true;
    }
    file_.setFileName(path);
    // Without rotation an existing file at this path is emptied.
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        *error = QStringLiteral("%1: cannot be written: %2").arg(path, file_.errorString());
        return false;
    }
    // A header that cannot be written does not make Open fail; it is kept in failed_.
    failed_ = file_.write((kHeader + QLatin1Char('\n')).toUtf8()) < 0 || !file_.flush();
    open_ = true;
    return true;
}

// Closes the current file of the set and begins the next with its header. On false no file is
// open.
bool CsvLog::BeginFile(qint64 atMs, QString *error) {
    if (file_.isOpen()) file_.close();
    // A file of the set is never written over: one begun within the same
    // second, or left by an earlier poll, gets the next number.
    for (int n = 1; n <= 1000; ++n) {
        const QString name = RotatedLogName(path_, atMs, n);
        if (QFileInfo::exists(name)) continue;
        file_.setFileName(name);
        // NewOnly makes the open fail if the file has appeared since the check above; that ends in
        // the error, not in the next number.
        if (!file_.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Text)) {
            *error = QStringLiteral("%1: cannot be written: %2").arg(name, file_.errorString());
            return false;
        }
        const QByteArray header = (kHeader + QLatin1Char('\n')).toUtf8();
        if (file_.write(header) < 0 || !file_.flush()) failed_ = true;
        // The header counts towards the size limit, but not as a row: fileRows_ at 0 tells Commit
        // that the file holds no data yet.
        fileBytes_ = header.size();
        fileRows_ = 0;
        fileStartMs_ = atMs;
        return true;
    }
    *error = QStringLiteral("%1: a thousand files of the log begun at %2 exist already")
                 .arg(path_, LocalIsoTime(atMs));
    return false;
}

// Writes the gathered rows in one go and empties the batch. With no rows it does nothing, so a
// quiet cycle neither begins a file nor touches the disk.
void CsvLog::Commit() {
    if (batch_.isEmpty()) return;
    const bool first = rotation_.on() && !file_.isOpen();
    // The check comes before the write and a batch is never split: with a limit of 1000 bytes, 950
    // in the file and 80 in the batch, 1030 is over and a new file takes all 80. A file with no
    // rows yet is never due, so a batch larger than the limit still gets written. Age runs from
    // the file's start to the time of the batch's first row.
    const bool due = rotation_.on() && file_.isOpen() && fileRows_ > 0 &&
                     ((rotation_.maxBytes > 0 && fileBytes_ + batch_.size() > rotation_.maxBytes) ||
                      (rotation_.everyMs > 0 && batchAtMs_ - fileStartMs_ >= rotation_.everyMs));
    if (first || due) {
        QString error;
        if (!BeginFile(batchAtMs_, &error)) {
            // BeginFile has closed the old file, so the isOpen test below fails and this batch is
            // dropped.
            failed_ = true;
            open_ = false;  // nothing more is written
        } else if (due && changesOnly_) {
            // The new file shows every tag from its start: each tag not in
            // this batch with its last row, as it still stands.
            QByteArray rows = batch_;
            const qint64 count = batchRows_;
            // The batch is set aside and emptied so that Write can put the carried-over rows in
            // front of it; the new rows follow them. batchAtMs_ is kept, so the time of the batch
            // does not change.
            batch_.clear();
            batchRows_ = 0;
            const qint64 atMs = batchAtMs_;
            const int offsetS = batchOffsetS_;
            for (const QString &tag : tagOrder_) {
                if (batchTags_.contains(tag)) continue;
                LogRow row = last_.value(tag);
                // The carried-over row gets the time of the new batch, since it stands for the
                // tag's state at the start of this file.
                row.atMs = atMs;
                row.offsetS = offsetS;
                Write(row);
            }
            batch_ += rows;
            batchRows_ += count;
        }
    }
    if (file_.isOpen()) {
        if (fileRows_ == 0) fileStartMs_ = batchAtMs_;
        if (file_.write(batch_) < 0 || !file_.flush()) failed_ = true;
        fileBytes_ += batch_.size();
        fileRows_ += batchRows_;
    }
    batch_.clear();
    batchRows_ = 0;
    // -1 marks an empty batch, and the next row written sets its time.
    batchAtMs_ = -1;
    batchTags_.clear();
}

// Only appends the row to batch_; nothing reaches the file until Commit. It does not touch last_
// either, so callers keep that up to date themselves.
void CsvLog::Write(const LogRow &row) {
    // The offset is compared as well as the instant, because the same instant with another offset
    // is written as another text.
    if (timeText_.isEmpty() || row.atMs != timeMs_ || row.offsetS != timeOffsetS_) {
        timeMs_ = row.atMs;
        timeOffsetS_ = row.offsetS;
        timeText_ = IsoTime(row.atMs, row.offsetS);
        timeBytes_ = timeText_.toUtf8();
    }
    // The line in bytes, in a buffer kept from row to row: the time text
    // once a cycle, the numbers without a text of their own.
    QByteArray &line = line_;
    line.clear();
    line += timeBytes_;
    line += ',';
    line += CsvField(row.tag).toUtf8();
    line += ',';
    line += QByteArray::number(row.station);
    line += ',';
    line += QByteArray::number(row.area);
    line += ',';
    line += CsvField(row.address).toUtf8();
    line += ',';
    line += CsvField(row.values.join(QLatin1Char(' '))).toUtf8();
    line += ',';
    line += QualityName(row.quality).toLatin1();
    line += ',';
    if (!row.raw.isEmpty()) line += CsvField(row.raw.join(QLatin1Char(' '))).toUtf8();
    line += ',';
    if (!row.unit.isEmpty()) line += CsvField(row.unit).toUtf8();
    line += '\n';
    // The first row dates the whole batch: Commit names a new file after this time and measures
    // the file's age with it.
    if (batchAtMs_ < 0) {
        batchAtMs_ = row.atMs;
        batchOffsetS_ = row.offsetS;
    }
    batch_ += line;
    ++batchRows_;
    // Commit needs these names to tell which tags a new file must still be given.
    if (rotation_.on()) batchTags_.insert(row.tag);
}

void CsvLog::Cycle(const QList<LogRow> &rows) {
    QMutexLocker lock(&mutex_);
    if (!open_) return;
    for (const LogRow &row : rows) {
        const auto last = last_.find(row.tag);
        // The comparison is with the tag's last logged row, not with the last cycle, so in
        // changes-only mode the log has one row for each new state.
        if (changesOnly_ && last != last_.end() && SameRow(*last, row)) continue;
        Write(row);
        if (last != last_.end()) {
            *last = row;
        } else {
            // The first row of a tag also fixes its place in tagOrder_, the order in which
            // carried-over rows are written.
            last_.insert(row.tag, row);
            tagOrder_.append(row.tag);
        }
    }
    // Written and flushed every cycle: a poll ended by Ctrl-C or a lost line
    // keeps its log.
    Commit();
}

// Logs a row when the tag's quality differs from its last logged row, whether or not the log is
// changes-only.
void CsvLog::QualityChanges(const QList<LogRow> &rows) {
    QMutexLocker lock(&mutex_);
    if (!open_) return;
    for (const LogRow &row : rows) {
        // A tag with no row yet gets its first one with the cycle.
        const auto last = last_.constFind(row.tag);
        if (last == last_.constEnd() || row.quality == last->quality) continue;
        Write(row);
        // Remembered so that a changes-only Cycle does not log the same state a second time.
        last_.insert(row.tag, row);
    }
    Commit();
}

// Writes the rows as given, neither compared with last_ nor stored there. The caller holds mutex_.
void CsvLog::WriteFinal(const QList<LogRow> &rows) {
    for (const LogRow &row : rows) Write(row);
    Commit();
}

// Leaves the log open, unlike Close.
void CsvLog::Final(const QList<LogRow> &rows) {
    QMutexLocker lock(&mutex_);
    if (open_) WriteFinal(rows);
}

// Writes the last rows before closing; a second call finds open_ false and does nothing.
void CsvLog::Close(const QList<LogRow> &rows) {
    QMutexLocker lock(&mutex_);
    if (!open_) return;
    WriteFinal(rows);
    file_.close();
    open_ = false;
}

// Keeps the pointer, so the device must already be open for reading and must outlive the reader.
// The name is used in error texts.
CsvLogReader::CsvLogReader(QIODevice *in, const QString &name) : in_(in), name_(name) {}

namespace {

// A station or area as CsvLog writes it: digits, perhaps a minus.
bool PlainNumber(const QByteArray &text, int *number) {
    int i = text.startsWith('-') ? 1 : 0;
    // Asks for one to nine digits: 999999999 still fits an int, so the sum below cannot overflow.
    // Longer numbers are left to the general reading.
    if (text.size() <= i || text.size() > i + 9) return false;
    int n = 0;
    for (; i < text.size(); ++i) {
        if (text.at(i) < '0' || text.at(i) > '9') return false;
        n = n * 10 + (text.at(i) - '0');
    }
    *number = text.startsWith('-') ? -n : n;
    return true;
}

}  // namespace

// The next line without its line end, in buffer_, valid until the next call:
// 1, or 0 at the end of the log, -1 when the device fails. A pipe is not
// asked beforehand whether it is at its end: it only knows once a read finds
// nothing more.
int CsvLogReader::ReadLine(QByteArray *line) {
    if (buffer_.isEmpty()) buffer_.resize(4096);
    if (!in_->isSequential() && in_->atEnd()) return 0;
    qint64 length = 0;
    for (;;) {
        // readLine ends its data with a zero byte, so it gives at most room - 1 bytes. A line of
        // 5000 bytes gives 4095 first, which fills the room without a line end; the buffer grows
        // to 8192 and the next read adds the other 905.
        const qint64 room = buffer_.size() - length;
        const qint64 got = in_->readLine(buffer_.data() + length, room);
        if (got < 0 && length == 0) {
            // A file, a pipe among them, reads -1 at its end too: only its error says more.
            const auto *file = qobject_cast<const QFileDevice *>(in_);
            if (file) return file->error() == QFileDevice::NoError ? 0 : -1;
            return in_->isSequential() || !in_->atEnd() ? -1 : 0;
        }
        // The device ended or failed after part of a line; what was read so far counts as the last
        // line.
        if (got <= 0) break;
        length += got;
        // Ended by a line end, or short of the room: the line is whole.
        if (buffer_.at(int(length) - 1) == '\n' || got < room - 1) break;
        buffer_.resize(buffer_.size() * 2);  // a line longer than the buffer
    }
    if (length == 0) return 0;
    while (length > 0 &&
           (buffer_.at(int(length) - 1) == '\n' || buffer_.at(int(length) - 1) == '\r'))
        --length;
    *line = QByteArray::fromRawData(buffer_.constData(), int(length));
    return 1;
}

// Tag names, addresses and units come back row after row, so each is decoded once and the stored
// text handed out again.
QString CsvLogReader::Text(const QByteArray &bytes) {
    const auto known = texts_.constFind(bytes);
    if (known != texts_.constEnd()) return *known;
    // A log has as many names as its tag file; a table grown past that is no such log.
    if (texts_.size() >= 4096) texts_.clear();
    const QString text = QString::fromUtf8(bytes);
    // The key needs bytes of its own: the ones passed in point into buffer_, which the next line
    // overwrites.
    texts_.insert(QByteArray(bytes.constData(), bytes.size()), text);
    return text;
}

// A line as CsvLog writes it for plain names: no quotes, seven fields, whole
// numbers for station and area, one of the three qualities, a time in its
// form. It is read from its bytes without a copy per field. Anything else is
// left to the general reading (false), which gives the same row or names the
// line.
bool CsvLogReader::ReadPlainRow(const QByteArray &line, LogRow *row) {
    if (line.contains('"')) return false;
    const char *p = line.constData();
    const int n = line.size();
    int start[9], end[9], count = 0;
    // Runs one step past the last byte so that the end of the line closes the last field, as a
    // comma would.
    for (int i = 0, from = 0; i <= n; ++i) {
        if (i < n && p[i] != ',') continue;
        // Stops before a field too many is stored; start and end have room for nine.
        if (count == columns_) return false;
        start[count] = from;
        end[count] = i;
        ++count;
        from = i + 1;
    }
    if (count != columns_) return false;
    auto field = [&](int k) { return QByteArray::fromRawData(p + start[k], end[k] - start[k]); };
    int station = 0, area = 0;
    if (!PlainNumber(field(2), &station) || !PlainNumber(field(3), &area)) return false;
    static const QByteArray kQualities[] = {QualityName(TagQuality::Good).toLatin1(),
                                            QualityName(TagQuality::Stale).toLatin1(),
                                            QualityName(TagQuality::NeverRead).toLatin1()};
    const QByteArray quality = field(6);
    const int q = quality == kQualities[0]   ? 0
                  : quality == kQualities[1] ? 1
                  : quality == kQualities[2] ? 2
                                             : -1;
    if (q < 0) return false;
    const QByteArray time = field(0);
    // Rows of one cycle share their time text, so the costly parse runs once for them. Next's
    // general reading uses the same cache.
    if (timeText_.isEmpty() || time != timeText_) {
        qint64 atMs = 0;
        int offsetS = 0;
        if (!ParseIsoTime(QString::fromUtf8(time), &atMs, &offsetS)) return false;
        timeText_ = QByteArray(time.constData(), time.size());
        timeMs_ = atMs;
        timeOffsetS_ = offsetS;
    }
    // The row is filled in after the last check, so a false return leaves it untouched.
    row->atMs = timeMs_;
    row->offsetS = timeOffsetS_;
    row->tag = Text(field(1));
    row->station = station;
    row->area = area;
    row->address = Text(field(4));
    row->quality = q == 0 ? TagQuality::Good : q == 1 ? TagQuality::Stale : TagQuality::NeverRead;
    const auto values = [&](int k) {
        QStringList list;
        // With no quotes in the line, a split at spaces is enough; as in SplitValues, empty pieces
        // are dropped.
        for (int i = start[k]; i < end[k];) {
            int j = i;
            while (j < end[k] && p[j] != ' ') ++j;
            if (j > i) list.append(QString::fromUtf8(p + i, j - i));
            i = j + 1;
        }
        return list;
    };
    row->values = values(5);
    row->raw = columns_ > 7 ? values(7) : QStringList();
    row->unit = columns_ > 7 ? Text(field(8)) : QString();
    return true;
}

// Gives the next row. False means either the end of the log, with error_ empty, or a failure,
// after which every further call returns false too. On a failure the row may be partly filled.
bool CsvLogReader::Next(LogRow *row) {
    if (!error_.isEmpty()) return false;
    for (;;) {
        QByteArray bytes;
        const int read = ReadLine(&bytes);
        if (read == 0) {
            if (line_ == 0) error_ = QStringLiteral("%1: empty, not a log").arg(name_);
            return false;
        }
        // Counted before the failure check, so that the message names the line that could not be
        // read. Blank lines and the header count too.
        ++line_;
        if (read < 0) {
            error_ = QStringLiteral("%1: line %2 cannot be read: %3")
                         .arg(name_)
                         .arg(line_)
                         .arg(in_->errorString());
            return false;
        }
        if (line_ == 1) {
            // The header decides how many fields each later row must have; the shorter form has no
            // raw and unit, and these are then left empty in the rows.
            if (bytes.trimmed() == kHeaderWithoutRaw.toLatin1()) columns_ = 7;
            if (bytes.trimmed() != kHeader.toLatin1() && columns_ != 7) {
                error_ = QStringLiteral("%1: line 1 is not the header \"%2\"").arg(name_, kHeader);
                return false;
            }
            continue;
        }
        if (bytes.trimmed().isEmpty()) continue;
        if (ReadPlainRow(bytes, row)) return true;
        QStringList f;
        bool stationOk = false, areaOk = false, timeOk = false;
        if (SplitCsvLine(QString::fromUtf8(bytes), &f) && f.size() == columns_) {
            row->station = f.at(2).toInt(&stationOk);
            row->area = f.at(3).toInt(&areaOk);
            // The time field comes first; CsvLog never quotes it.
            timeOk = !timeText_.isEmpty() && bytes.startsWith(timeText_) &&
                     bytes.size() > timeText_.size() && bytes.at(timeText_.size()) == ',';
            // A failed parse leaves timeMs_ and timeOffsetS_ alone, so they still belong to the
            // cached timeText_.
            if (!timeOk && ParseIsoTime(f.at(0), &timeMs_, &timeOffsetS_)) {
                timeText_ = bytes.left(bytes.indexOf(','));
                timeOk = true;
            }
        }
        // With a wrong number of fields stationOk is still false, and the test stops before
        // f.at(6), which may not exist.
        if (!stationOk || !areaOk || !timeOk || !ParseQuality(f.at(6), &row->quality)) {
            error_ = QStringLiteral("%1: line %2 is not a log row (%3)")
                         .arg(name_)
                         .arg(line_)
                         .arg(columns_ == 7 ? kHeaderWithoutRaw : kHeader);
            return false;
        }
        row->atMs = timeMs_;
        row->offsetS = timeOffsetS_;
        row->tag = f.at(1);
        row->address = f.at(4);
        row->values = SplitValues(f.at(5));
        row->raw = columns_ > 7 ? SplitValues(f.at(7)) : QStringList();
        row->unit = columns_ > 7 ? f.at(8) : QString();
        return true;
    }
}

// Rows read before a bad line stay in the list even when the result is false.
bool ReadCsvLog(QIODevice *in, const QString &name, QList<LogRow> *rows, QString *error) {
    rows->clear();
    CsvLogReader reader(in, name);
    LogRow row;
    while (reader.Next(&row)) rows->append(row);
    *error = reader.error();
    return error->isEmpty();
}

// Opened without text mode, since the reader strips \\r and \\n itself. If the open fails, rows is
// not cleared.
bool ReadCsvLog(const QString &path, QList<LogRow> *rows, QString *error) {
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: cannot be read: %2").arg(path, in.errorString());
        return false;
    }
    return ReadCsvLog(&in, path, rows, error);
}

}  // namespace hdxhost
