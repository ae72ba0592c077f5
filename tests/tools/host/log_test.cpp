// The poll log: ISO 8601 times with their offset, CSV quoting, a row per tag
// per cycle or only on change, the closing rows, and reading a log back.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <utility>
#include <vector>

#include "csv_log.h"
#include "health.h"
#include "tag_values.h"

namespace {

using hdxhost::LogRow;
using hdxhost::TagQuality;

// 2026-12-30T08:15:02.125Z
constexpr qint64 kAt = 1798618502125LL;

// The same instant is written at several offsets. At -09:30 the local time is 22:45 of the day
// before, so the date has to follow the offset and not just the hour.
TEST(IsoTime, MillisecondsAndTheOffsetFromUtc) {
    const struct {
        int offsetS;
        const char *text;
    } rows[] = {{0, "2026-12-30T08:15:02.125+00:00"},
                {3600, "2026-12-30T09:15:02.125+01:00"},
                {-5 * 3600, "2026-12-30T03:15:02.125-05:00"},
                {5 * 3600 + 1800, "2026-12-30T13:45:02.125+05:30"},
                {-9 * 3600 - 1800, "2026-12-29T22:45:02.125-09:30"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(hdxhost::IsoTime(kAt, row.offsetS).toStdString(), row.text);
        qint64 back = 0;
        // Starts at 1, which no row uses, so the row with offset 0 passes only if the parser
        // really stores the 0.
        int offset = 1;
        ASSERT_TRUE(hdxhost::ParseIsoTime(QString::fromLatin1(row.text), &back, &offset));
        EXPECT_EQ(back, kAt);
        EXPECT_EQ(offset, row.offsetS);
    }
    qint64 at = 0;
    int offset = 0;
    // A trailing Z is read as UTC, though IsoTime itself writes +00:00.
    EXPECT_TRUE(hdxhost::ParseIsoTime(QStringLiteral("2026-12-30T08:15:02.125Z"), &at, &offset));
    EXPECT_EQ(at, kAt);
    // Refused are a space in place of the T, a month 13, a time without an offset and plain words.
    // A time with no offset names no definite instant.
    for (const char *bad : {"2026-12-30 08:15:02.125+00:00", "2026-13-30T08:15:02.125+00:00",
                            "2026-12-30T08:15:02.125", "yesterday"})
        EXPECT_FALSE(hdxhost::ParseIsoTime(QString::fromLatin1(bad), &at, &offset)) << bad;
    // The machine's own offset is the one written.
    EXPECT_EQ(hdxhost::LocalIsoTime(kAt), hdxhost::IsoTime(kAt, hdxhost::LocalOffsetS(kAt)));
}

// The offset is left at LogRow's own default, which the CSV line expected below shows as +00:00,
// so these rows do not depend on the machine's zone.
LogRow Row(qint64 at, const char *tag, QStringList values, TagQuality quality) {
    LogRow row;
    row.atMs = at;
    row.tag = QString::fromLatin1(tag);
    row.station = 2;
    row.area = 5;
    row.address = QStringLiteral("100");
    row.values = values;
    row.quality = quality;
    return row;
}

TEST(CsvLine, FieldsWithCommasAndQuotesAreQuotedAndSplitBack) {
    // The tag holds both characters that force quoting, and two values, one negative, show how
    // several share a field.
    const LogRow row = Row(kAt, "level, \"tank 2\"", {QStringLiteral("1"), QStringLiteral("-2")},
                           TagQuality::Stale);
    const QString line = hdxhost::CsvLine(row);
    // Quotes inside the tag are doubled and the field is wrapped in quotes. The values are joined
    // by a space into one field, and the two commas at the end are the empty raw and unit columns.
    EXPECT_EQ(line.toStdString(),
              "2026-12-30T08:15:02.125+00:00,\"level, \"\"tank 2\"\"\",2,5,100,1 -2,stale,,");
    QStringList fields;
    ASSERT_TRUE(hdxhost::SplitCsvLine(line, &fields));
    // The empty fields at the end count too: seven filled ones and two empty.
    EXPECT_EQ(fields.size(), 9);
    EXPECT_EQ(fields.at(1), row.tag);
    EXPECT_EQ(fields.at(5), QStringLiteral("1 -2"));
    // A quote left open makes the line invalid; the rest is not taken as a field.
    EXPECT_FALSE(hdxhost::SplitCsvLine(QStringLiteral("a,\"open"), &fields));
}

TEST(CsvLine, SplitsQuotedAndUnquotedFields) {
    const struct {
        const char *line;
        // Since an empty list means refused, an empty line, which does split, is expected as a
        // list of one empty field.
        QStringList fields;  // empty: refused
    } cases[] = {
        {"", {QString()}},
        {"a", {QStringLiteral("a")}},
        {"a,,b", {QStringLiteral("a"), QString(), QStringLiteral("b")}},
        {"a,", {QStringLiteral("a"), QString()}},
        {"\"a,b\",c", {QStringLiteral("a,b"), QStringLiteral("c")}},
        {"x,\"a\"\"b\"", {QStringLiteral("x"), QStringLiteral("a\"b")}},
        {"\"\",x", {QString(), QStringLiteral("x")}},
        {"\"ab\"cd,e", {QStringLiteral("abcd"), QStringLiteral("e")}},  // text after the quote kept
        {"ab\"cd,e", {QStringLiteral("ab\"cd"), QStringLiteral("e")}},  // a quote inside stands
        {"\"a\"\"", {}},
        {"a,\"open", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        QStringList fields;
        const bool split = hdxhost::SplitCsvLine(QString::fromUtf8(c.line), &fields);
        // Checked before the fields are compared, as a refused line has none to compare. In the
        // refused case of "a followed by two quotes, the pair reads as one quote inside the field,
        // which is then never closed.
        ASSERT_EQ(split, !c.fields.isEmpty());
        if (split) {
            EXPECT_EQ(fields, c.fields);
        }
    }
}

TEST(CsvLogReader, AWholeFilesBytesReadRowByRow) {
    // Windows line ends, a blank line, rows of one cycle sharing their time,
    // one time that differs from the last only in its offset, and a quoted tag.
    QByteArray bytes =
        "time,tag,station,area,address,value,quality\r\n"
        "2026-12-30T08:15:02.125+00:00,level,1,5,100,10,good\r\n"
        "2026-12-30T08:15:02.125+00:00,\"a, \"\"b\"\"\",2,10,200,1 -2,stale\r\n"
        "\r\n"
        "2026-12-30T08:15:02.125+01:00,level,1,5,100,,never read\r\n"
        "2026-12-30T08:15:03.125+01:00,level,1,5,100,11,good\r\n"
        "2026-12-30T08:15:03.125+01:00,level,x,5,100,11,good\r\n"
        "2026-12-30T08:15:04.125+01:00,level,1,5,100,12,good\r\n";
    QBuffer in(&bytes);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    // The name given here is what starts the reader's error messages, so it need not be a file's
    // path.
    hdxhost::CsvLogReader reader(&in, QStringLiteral("bytes"));
    const struct {
        qint64 line, atMs;
        int offsetS;
        const char *tag;
        QStringList values;
        TagQuality quality;
    } rows[] = {
        {2, kAt, 0, "level", {QStringLiteral("10")}, TagQuality::Good},
        {3, kAt, 0, "a, \"b\"", {QStringLiteral("1"), QStringLiteral("-2")}, TagQuality::Stale},
        {5, kAt - 3600000, 3600, "level", {}, TagQuality::NeverRead},
        {6, kAt - 3599000, 3600, "level", {QStringLiteral("11")}, TagQuality::Good},
    };
    for (const auto &want : rows) {
        SCOPED_TRACE(want.line);
        LogRow row;
        ASSERT_TRUE(reader.Next(&row)) << reader.error().toStdString();
        EXPECT_EQ(reader.line(), want.line);
        EXPECT_EQ(row.atMs, want.atMs);
        EXPECT_EQ(row.offsetS, want.offsetS);
        EXPECT_EQ(row.tag, QString::fromUtf8(want.tag));
        EXPECT_EQ(row.values, want.values);
        EXPECT_EQ(row.quality, want.quality);
    }
    LogRow row;
    EXPECT_FALSE(reader.Next(&row));
    EXPECT_EQ(reader.error(), QStringLiteral("bytes: line 7 is not a log row "
                                             "(time,tag,station,area,address,value,quality)"));
    EXPECT_FALSE(reader.Next(&row)) << "no row after a line that is none";
}

TEST(CsvLogReader, ALongLineAndALastLineWithoutItsEnd) {
    // A tag of 5000 characters makes each line far longer than a usual row, and it must still come
    // back whole.
    const QString tag(5000, QLatin1Char('t'));
    QByteArray bytes = "time,tag,station,area,address,value,quality\n";
    for (int i = 0; i < 3; ++i) {
        // A station of -1 is read as it stands, and the extra spaces around and between 7 and 8
        // must not turn into empty values.
        bytes += "2026-12-30T08:15:02.125+00:00," + tag.toLatin1() + ",-1,5,100, 7  8 ,good";
        // The last line goes without its line end and still has to count as a full row.
        if (i < 2) bytes += '\n';
    }
    QBuffer in(&bytes);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    hdxhost::CsvLogReader reader(&in, QStringLiteral("bytes"));
    LogRow row;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(reader.Next(&row)) << reader.error().toStdString();
        EXPECT_EQ(row.tag, tag);
        EXPECT_EQ(row.station, -1);
        EXPECT_EQ(row.values, (QStringList{QStringLiteral("7"), QStringLiteral("8")}));
    }
    EXPECT_FALSE(reader.Next(&row));
    // Next returns false both at the end and on failure; the empty error text is what tells the
    // end apart.
    EXPECT_TRUE(reader.error().isEmpty()) << reader.error().toStdString();
    // The header and three rows make four, so the attempt to read past the end did not count a
    // further line.
    EXPECT_EQ(reader.line(), 4);
}

// A device that gives a log's first lines and then fails, as a file on a
// dying disk or a dropped share does.
class FailingDevice : public QIODevice {
  public:
    explicit FailingDevice(QByteArray start) : start_(std::move(start)) {
        // Opened here so that a reader can be handed the device at once.
        open(QIODevice::ReadOnly);
    }
    // As a sequential device it has no size or position to go by, so its end shows only through
    // what readData returns.
    bool isSequential() const override { return true; }

  protected:
    qint64 readData(char *data, qint64 most) override {
        // The failure comes only after the given bytes are used up, and -1 with an error string is
        // how a QIODevice tells an error from having no data.
        if (start_.isEmpty()) {
            setErrorString(QStringLiteral("input/output error"));
            return -1;
        }
        // A caller may ask for less than is left; the remainder stays in start_ for the next call.
        const qint64 n = std::min<qint64>(most, start_.size());
        // Copied out before the removal below, which shifts the remaining bytes to the front.
        std::memcpy(data, start_.constData(), size_t(n));
        start_.remove(0, int(n));
        return n;
    }
    // QIODevice declares this pure virtual, so it has to exist even for a device opened for
    // reading only.
    qint64 writeData(const char *, qint64) override { return -1; }

  private:
    QByteArray start_;
};

TEST(CsvLogReader, ADeviceThatFailsMidLogStopsTheReadingWithItsLine) {
    FailingDevice in(
        "time,tag,station,area,address,value,quality\n"
        "2026-12-30T08:15:02.125+00:00,level,1,5,100,10,good\n");
    hdxhost::CsvLogReader reader(&in, QStringLiteral("share.csv"));
    LogRow row;
    // The row received before the failure is still delivered; the error belongs to the line after
    // it.
    ASSERT_TRUE(reader.Next(&row)) << reader.error().toStdString();
    EXPECT_FALSE(reader.Next(&row));
    EXPECT_EQ(reader.error(),
              QStringLiteral("share.csv: line 3 cannot be read: input/output error"));
}

// Text mode turns Windows line ends into plain ones. A file that does not open gives an empty
// list, which the caller checks for before it uses the first line.
QStringList FileLines(const QString &path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly | QIODevice::Text);
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Three cycles of two tags: the level changes once, the valve never; the
// level's third read failed.
QList<QList<LogRow>> Cycles() {
    // The level's value is 10 throughout and just its quality turns stale in the third cycle; the
    // valve goes from no value to 1 in the second. Both kinds of change must be noticed by a log
    // of changes.
    const QStringList one = {QStringLiteral("1")};
    return {
        {Row(kAt, "level", {QStringLiteral("10")}, TagQuality::Good),
         Row(kAt, "valve", {}, TagQuality::NeverRead)},
        {Row(kAt + 100, "level", {QStringLiteral("10")}, TagQuality::Good),
         Row(kAt + 100, "valve", one, TagQuality::Good)},
        {Row(kAt + 200, "level", {QStringLiteral("10")}, TagQuality::Stale),
         Row(kAt + 200, "valve", one, TagQuality::Good)},
    };
}

// Three cycles of two tags plus two closing rows make eight. With changes only, the first cycle
// gives both tags, the second the valve, the third the level, and closing gives both again: six.
TEST(CsvLog, ARowPerTagPerCycleOrOnlyOnChange) {
    QTemporaryDir dir;
    const struct {
        bool changesOnly;
        std::vector<std::string> rows;  // tag and quality of each row after the header
        std::vector<qint64> afterMs;    // each row's time, ms after the first cycle's
    } modes[] = {
        {false,
         {"level good", "valve never read", "level good", "valve good", "level stale", "valve good",
          "level stale", "valve good"},
         {0, 0, 100, 100, 200, 200, 200, 200}},
        {true,
         {"level good", "valve never read", "valve good", "level stale", "level stale",
          "valve good"},
         {0, 0, 100, 200, 200, 200}},
    };
    for (const auto &mode : modes) {
        SCOPED_TRACE(mode.changesOnly ? "changes only" : "every cycle");
        // Both modes use the same path, so the second run's counts hold only if Open starts the
        // file afresh.
        const QString path = dir.filePath(QStringLiteral("log.csv"));
        hdxhost::CsvLog log;
        QString error;
        ASSERT_TRUE(log.Open(path, mode.changesOnly, &error)) << error.toStdString();
        const QList<QList<LogRow>> cycles = Cycles();
        for (const QList<LogRow> &cycle : cycles) log.Cycle(cycle);
        // The closing rows are the last cycle's, time included, which is why 200 appears again at
        // the end of afterMs.
        log.Close(cycles.last());
        EXPECT_FALSE(log.failed());
        const QStringList lines = FileLines(path);
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.first(),
                  QStringLiteral("time,tag,station,area,address,value,quality,raw,unit"));
        std::vector<std::string> got;
        for (const QString &line : lines.mid(1)) {
            QStringList f;
            ASSERT_TRUE(hdxhost::SplitCsvLine(line, &f));
            // Field 1 is the tag and field 6 the quality, counted from 0 in the header checked
            // above.
            got.push_back((f.at(1) + QLatin1Char(' ') + f.at(6)).toStdString());
        }
        EXPECT_EQ(got, mode.rows);

        QList<LogRow> back;
        // The nine-column file the log wrote must also pass its own reader, which is where the
        // times come from.
        ASSERT_TRUE(hdxhost::ReadCsvLog(path, &back, &error)) << error.toStdString();
        ASSERT_EQ(static_cast<size_t>(back.size()), mode.rows.size());
        std::vector<qint64> times;
        for (const LogRow &row : back) times.push_back(row.atMs - kAt);
        EXPECT_EQ(times, mode.afterMs);
        EXPECT_EQ(back.first().values, QStringList{QStringLiteral("10")});
        // The second row is the valve's first in both modes, so one check by index serves for
        // both.
        EXPECT_EQ(back.at(1).quality, TagQuality::NeverRead);
        EXPECT_TRUE(back.at(1).values.isEmpty()) << "a value never read is left empty";
    }
}

// Only changes logged: a tag that turned stale between cycles (a request given up)
// gets its stale row then, and not again at the next cycle end when nothing changed;
// the closing row is written whatever the last one was.
TEST(CsvLog, AQualityChangeBetweenCyclesIsLoggedOnce) {
    // Five rows are offered before closing and two are kept: good at 0 and stale at 50. Those at
    // 100, 150 and 200 repeat the value and quality last logged, whichever of the two calls brings
    // them.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("changes.csv"));
    hdxhost::CsvLog log;
    QString error;
    ASSERT_TRUE(log.Open(path, true, &error)) << error.toStdString();
    const QStringList ten = {QStringLiteral("10")};
    log.Cycle({Row(kAt, "level", ten, TagQuality::Good)});
    log.QualityChanges({Row(kAt + 50, "level", ten, TagQuality::Stale)});
    log.Cycle({Row(kAt + 100, "level", ten, TagQuality::Stale)});
    log.QualityChanges({Row(kAt + 150, "level", ten, TagQuality::Stale)});
    log.Cycle({Row(kAt + 200, "level", ten, TagQuality::Stale)});
    // Same value and quality as the row at 50, but written all the same, so the log shows how long
    // the last state lasted.
    log.Close({Row(kAt + 250, "level", ten, TagQuality::Stale)});
    QList<LogRow> back;
    ASSERT_TRUE(hdxhost::ReadCsvLog(path, &back, &error)) << error.toStdString();
    std::vector<std::pair<qint64, TagQuality>> rows;
    for (const LogRow &row : back) rows.emplace_back(row.atMs - kAt, row.quality);
    EXPECT_EQ(rows, (std::vector<std::pair<qint64, TagQuality>>{
                        {0, TagQuality::Good}, {50, TagQuality::Stale}, {250, TagQuality::Stale}}));
}

// A tag's logged quality is judged at the row's time, the stale age included: one
// kept unread past it by another station's retries is logged stale with no failure
// of its own.
TEST(LogRows, ATagUnreadPastTheStaleAgeIsLoggedStale) {
    hdxhost::Tag waiting;
    waiting.name = QStringLiteral("waiting");
    waiting.area = 5;
    waiting.start = 100;
    waiting.address = QStringLiteral("100");
    // Matches the station of the exchange recorded below; the tag's freshness rests on that
    // exchange.
    waiting.station = 2;
    const QList<hdxhost::Tag> tags{waiting};
    hdxhost::LineHealth health(tags);
    health.SetStaleAgeMs(1000);
    hdxhost::ExchangeReport read;
    read.station = 2;
    read.served = {{0, 0, 1}};
    // The age of the value is counted from this time, so the rows below give their times relative
    // to it.
    read.atMs = kAt;
    health.Record(read);
    hdxhost::TagReading reading;
    reading.decimals = QStringList{QStringLiteral("7")};
    // The limit itself still counts as fresh: at 1000 ms the tag is good, and one millisecond more
    // makes it stale, with no failed exchange recorded.
    const struct {
        qint64 afterMs;
        TagQuality quality;
    } rows[] = {{0, TagQuality::Good}, {1000, TagQuality::Good}, {1001, TagQuality::Stale}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.afterMs);
        // The readings are passed in the order of the tags. The time passed last is the one the
        // quality is judged at, so the same health gives different answers from row to row.
        const QList<LogRow> logged = hdxhost::LogRows(tags, {reading}, health, kAt + r.afterMs);
        ASSERT_EQ(logged.size(), 1);
        EXPECT_EQ(logged.first().quality, r.quality);
        EXPECT_EQ(logged.first().values, reading.decimals) << "the last value read, kept";
    }
}

TEST(CsvLog, AFileThatIsNoLogIsRefusedWithItsLine) {
    QTemporaryDir dir;
    // An empty file, a wrong header, an unknown quality word and a row with too few fields each
    // have to be refused. In the third case a good row comes first, and the load as a whole still
    // fails.
    const struct {
        const char *content;
        const char *says;
    } rows[] = {
        {"", "empty"},
        {"a,b,c\n", "line 1 is not the header"},
        {"time,tag,station,area,address,value,quality\n"
         "2026-12-30T08:15:02.125+00:00,level,1,5,100,10,good\n"
         "2026-12-30T08:15:02.225+00:00,level,1,5,100,10,fine\n",
         "line 3 is not a log row"},
        {"time,tag,station,area,address,value,quality\nnot,a,row\n", "line 2"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.says);
        const QString path = dir.filePath(QStringLiteral("bad.csv"));
        QFile file(path);
        // The cases share one file name, so what the case before wrote has to be cut off.
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(row.content);
        // Closed first, so that the content is on disk when ReadCsvLog opens the path by itself.
        file.close();
        QList<LogRow> back;
        QString error;
        EXPECT_FALSE(hdxhost::ReadCsvLog(path, &back, &error));
        EXPECT_TRUE(error.contains(QString::fromLatin1(row.says))) << error.toStdString();
    }
    hdxhost::CsvLog log;
    QString error;
    // Open does not create missing directories; it fails and says so in the error text.
    EXPECT_FALSE(log.Open(dir.filePath(QStringLiteral("no/such/dir/log.csv")), false, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("cannot be written"))) << error.toStdString();
}

}  // namespace
