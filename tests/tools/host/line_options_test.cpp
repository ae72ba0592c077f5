// The line's settings as the tag file carries them, the RS-485 record the
// kernel is given, the poll log's rotation into files of whole cycles, and the
// hints for a generic Modbus device addressed through the area table.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <functional>

#include "area_hints.h"
#include "csv_log.h"
#include "serial_port_line.h"
#include "support/reply_crc.h"
#include "tag_file.h"

namespace {

using hdxhost::LineOptions;
using hdxhost::LineSettings;

// A tag file of one tag whose "line" object is `line`, loaded.
bool LoadLine(const QString &line, hdxhost::TagFile *file, QString *error) {
    // The directory removes itself and its contents when this function returns, so the tag file
    // must be loaded before then and nothing may keep its path.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tags.json"));
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly)) return false;
    // The stream is a temporary: it flushes into the file when it dies at the end of this
    // statement, ahead of out.close(). `line` is the inside of the object without its braces, so
    // an empty string still gives a valid "line": {}.
    QTextStream(&out) << QStringLiteral(
                             "{\"line\": {%1}, \"tags\": [{\"name\": \"t\", \"area\": 5, "
                             "\"address\": \"0\"}]}")
                             .arg(line);
    // Closed before loading, since bytes still in QFile's buffer would be missing when the path is
    // opened for reading.
    out.close();
    // Stands in for a real address parser: the area is ignored, a whole number is its own address
    // and other text gives -1. The one tag's "0" parses to 0, so a failed load points at the line
    // object.
    const hdxhost::AddressParse parse = [](int, const QString &text) {
        bool ok = false;
        const int v = text.toInt(&ok);
        return ok ? v : -1;
    };
    return hdxhost::LoadTagFile(path, parse, file, error);
}

// `line` is what goes between the braces of the line object, and `holds` judges the settings
// loaded from it. A predicate lets one case look at several fields at once.
struct KeyCase {
    const char *line;
    std::function<bool(const LineSettings &)> holds;
};

// Each case is loaded into a fresh TagFile, so a setting from one case cannot satisfy the next.
// The key sharedRetries is the inverse of its field: true in the file makes retriesPerRequest
// false, and without the key the field stays true.
TEST(TagFileLine, EveryLineOptionHasItsKey) {
    const KeyCase cases[] = {
        {"\"gapMs\": 20", [](const LineSettings &l) { return l.options.gapMs == 20; }},
        {"\"guardMs\": 300", [](const LineSettings &l) { return l.options.guardMs == 300; }},
        {"\"delayMs\": 15", [](const LineSettings &l) { return l.options.requestDelayMs == 15; }},
        {"\"intervalMs\": 1000",
         [](const LineSettings &l) { return l.options.intervalMs == 1000; }},
        {"\"reopenMs\": 250", [](const LineSettings &l) { return l.options.reopenMs == 250; }},
        {"\"sharedRetries\": true",
         [](const LineSettings &l) { return !l.options.retriesPerRequest; }},
        {"\"echo\": true", [](const LineSettings &l) { return l.options.echo; }},
        {"\"rs485\": true",
         [](const LineSettings &l) {
             // A bare true switches RS-485 on with RTS high while sending and low afterwards.
             return l.options.rs485 && l.options.rtsHighOnSend && !l.options.rtsHighAfterSend;
         }},
        {"\"rs485\": {\"rtsOnSend\": \"low\", \"rtsAfterSend\": \"high\", \"delayBeforeMs\": 2, "
         "\"delayAfterMs\": 3}",
         [](const LineSettings &l) {
             // The object form switches RS-485 on by being there. Both levels are the opposite of
             // what a bare true gives, and the delays differ from each other, so an ignored or
             // swapped key shows.
             const LineOptions &o = l.options;
             return o.rs485 && !o.rtsHighOnSend && o.rtsHighAfterSend && o.rtsDelayBeforeMs == 2 &&
                    o.rtsDelayAfterMs == 3;
         }},
        {"\"timeoutMs\": 500, \"probeMs\": 0, \"lateMs\": 4000",
         [](const LineSettings &l) {
             // A probeMs of 0 is a legal value and has to arrive as 0.
             return l.timeoutMs == 500 && l.probeMs == 0 && l.lateMs == 4000;
         }},
        {"\"baud\": 19200, \"parity\": \"even\", \"dataBits\": 7, \"stopBits\": 2",
         [](const LineSettings &l) {
             // The plain numbers 7 and 2 and the word "even" have to come out as QSerialPort's
             // enumerators, while the baud rate stays a number.
             return l.baud == 19200 && l.parity == QSerialPort::EvenParity &&
                    l.dataBits == QSerialPort::Data7 && l.stopBits == QSerialPort::TwoStop;
         }},
        // Nothing said: the defaults every host had before the keys.
        {"",
         [](const LineSettings &l) {
             // The plain delays are off at 0, but the reopen time has a default of its own, so a
             // test for 0 would be wrong there.
             const LineOptions &o = l.options;
             return o.gapMs == 0 && o.guardMs == 0 && o.requestDelayMs == 0 && o.intervalMs == 0 &&
                    o.reopenMs == hdxhost::kDefaultReopenMs && o.retriesPerRequest && !o.rs485 &&
                    !o.echo;
         }},
    };
    for (const KeyCase &c : cases) {
        SCOPED_TRACE(c.line);
        hdxhost::TagFile file;
        QString error;
        ASSERT_TRUE(LoadLine(QString::fromLatin1(c.line), &file, &error)) << error.toStdString();
        EXPECT_TRUE(c.holds(file.line));
    }
}

// The refusals cover an unknown key, a wrong type, a fraction and values out of range. Set against
// the test above they bracket the limits: reopenMs takes 250 but not 5, and intervalMs takes 1000
// but not 86400001.
TEST(TagFileLine, UnknownAndIllTypedKeysAreRefusedByName) {
    const struct {
        const char *line;
        const char *says;
    } refused[] = {
        {"\"gap\": 20", "line.gap"},
        {"\"gapMs\": \"20\"", "line.gapMs"},
        {"\"gapMs\": 2.5", "line.gapMs"},
        {"\"guardMs\": -1", "line.guardMs"},
        {"\"intervalMs\": 86400001", "line.intervalMs"},
        {"\"reopenMs\": 5", "line.reopenMs"},
        {"\"echo\": \"yes\"", "line.echo"},
        {"\"sharedRetries\": 2", "line.sharedRetries"},
        {"\"rs485\": \"on\"", "line.rs485"},
        {"\"rs485\": {\"rtsOnSend\": \"up\"}", "line.rs485.rtsOnSend"},
        {"\"rs485\": {\"delayBeforeMs\": 1001}", "line.rs485.delayBeforeMs"},
        {"\"rs485\": {\"polarity\": \"low\"}", "line.rs485.polarity"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.line);
        hdxhost::TagFile file;
        QString error;
        EXPECT_FALSE(LoadLine(QString::fromLatin1(c.line), &file, &error));
        // The message must carry the key's dotted path, nested keys included: a bad level inside
        // the rs485 object is reported as line.rs485.rtsOnSend, not just as line.rs485.
        EXPECT_TRUE(error.contains(QString::fromLatin1(c.says))) << error.toStdString();
    }
}

#if defined(__linux__)
// Built on Linux only, because struct serial_rs485 and the SER_RS485 flags come from the kernel's
// headers.
TEST(Rs485, TheKernelRecordCarriesLevelsAndDelays) {
    // The two levels are tried in their four combinations. Delays of 5 and 7 differ so that
    // swapping before and after would fail, and with both levels low the enabled flag must stand
    // alone.
    const struct {
        bool onSend, afterSend;
        int before, after;
        __u32 flags;
    } cases[] = {
        {true, false, 0, 0, SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND},
        {false, true, 0, 0, SER_RS485_ENABLED | SER_RS485_RTS_AFTER_SEND},
        {true, true, 5, 7, SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND | SER_RS485_RTS_AFTER_SEND},
        {false, false, 1, 0, SER_RS485_ENABLED},
    };
    for (const auto &c : cases) {
        LineOptions o;
        o.rs485 = true;
        o.rtsHighOnSend = c.onSend;
        o.rtsHighAfterSend = c.afterSend;
        o.rtsDelayBeforeMs = c.before;
        o.rtsDelayAfterMs = c.after;
        const struct serial_rs485 record = hdxhost::KernelRs485(o);
        // The flags are compared whole rather than bit by bit, so a stray extra flag fails as well
        // as a missing one.
        EXPECT_EQ(record.flags, c.flags);
        EXPECT_EQ(record.delay_rts_before_send, static_cast<__u32>(c.before));
        EXPECT_EQ(record.delay_rts_after_send, static_cast<__u32>(c.after));
    }
}
#endif

// The offset is the machine's own at that instant, so the text written depends on the local zone
// while atMs does not. Tests here vary the tag, time and value; the rest is fixed.
hdxhost::LogRow Row(const QString &tag, qint64 atMs, int value) {
    hdxhost::LogRow row;
    row.atMs = atMs;
    row.offsetS = hdxhost::LocalOffsetS(atMs);
    row.tag = tag;
    row.station = 1;
    row.area = 5;
    row.address = QStringLiteral("0");
    row.values = QStringList{QString::number(value)};
    row.quality = hdxhost::TagQuality::Good;
    return row;
}

// Each file of the rotated log: its lines, header first.
QList<QStringList> FileLines(const QStringList &files) {
    QList<QStringList> all;
    for (const QString &path : files) {
        QFile f(path);
        // An EXPECT, because gtest's ASSERT macros return void and cannot be used in a function
        // that returns a value. A file that did not open adds an empty list, which the caller's
        // check for lines then catches.
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        // Skipping empty parts drops the piece after the last line end, which would otherwise
        // count as a row.
        all.append(QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts));
    }
    return all;
}

// In `rotation` the first number is the limit in bytes and the second the limit in milliseconds,
// with 0 for no limit. With a 4000 ms limit and a cycle a second, ten cycles fall into files of 4,
// 4 and 2, hence three files.
struct RotationCase {
    const char *name;
    hdxhost::LogRotation rotation;
    bool changesOnly;
    int cycles;
    qint64 stepMs;  // between cycles
    int files;      // written
};

TEST(LogRotation, FilesOfWholeCyclesEachWithItsHeader) {
    const qint64 start = QDateTime(QDate(2026, 12, 30), QTime(9, 0)).toMSecsSinceEpoch();
    const RotationCase cases[] = {
        // Rows of under 50 bytes, three a cycle: 400 bytes hold the header and two cycles.
        {"by size", {400, 0}, false, 10, 1000, 5},
        {"by time", {0, 4000}, false, 10, 1000, 3},
        {"by time, changes only", {0, 4000}, true, 10, 1000, 3},
        {"neither", {0, 0}, false, 10, 1000, 1},
    };
    const QStringList tags = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    for (const RotationCase &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("poll.csv"));
        QStringList written;  // every row as written, in order
        {
            // The log lives in this inner block so that it is closed and destroyed before its
            // files are read.
            hdxhost::CsvLog log;
            QString error;
            ASSERT_TRUE(log.Open(path, c.changesOnly, &error, c.rotation)) << error.toStdString();
            for (int cycle = 0; cycle < c.cycles; ++cycle) {
                QList<hdxhost::LogRow> rows;
                // In a log of changes only "a" changes after the first cycle.
                for (const QString &tag : tags)
                    rows << Row(tag, start + cycle * c.stepMs,
                                tag == QLatin1String("a") ? cycle : 7);
                log.Cycle(rows);
            }
            // An empty list adds no closing rows, so the files hold just what the cycles gave and
            // the counts below work out.
            log.Close(QList<hdxhost::LogRow>());
            EXPECT_FALSE(log.failed());
        }
        // Without rotation the log is the given path itself; with it, the rows are in the files
        // named after that path.
        const QStringList files =
            c.rotation.on() ? hdxhost::RotatedLogFiles(path) : QStringList{path};
        ASSERT_EQ(files.size(), c.files)
            << QDir(dir.path()).entryList().join(QLatin1Char(' ')).toStdString();
        // Kept across the files, so the times must not step back from one file to the next either.
        qint64 lastMs = 0;
        int aRows = 0;
        for (const QStringList &lines : FileLines(files)) {
            ASSERT_FALSE(lines.isEmpty());
            EXPECT_TRUE(lines.first().startsWith(
                QStringLiteral("time,tag,station,area,address,value,quality")))
                << lines.first().toStdString();
            const QStringList rows = lines.mid(1);
            // Every tag in every file: a cycle's rows, or a log of changes'
            // carried rows, never split.
            for (const QString &tag : tags) {
                // The commas on both sides make the tag match as a whole field, not as a letter
                // inside another one.
                EXPECT_TRUE(rows.filter(QStringLiteral(",%1,").arg(tag)).size() >= 1)
                    << tag.toStdString();
            }
            if (!c.changesOnly) {
                // Each cycle gives three rows here, so a remainder would mean a cycle was split
                // between two files. A log of changes has no such fixed count.
                EXPECT_EQ(rows.size() % 3, 0);
            }
            for (const QString &line : rows) {
                qint64 atMs = 0;
                int offset = 0;
                ASSERT_TRUE(
                    hdxhost::ParseIsoTime(line.section(QLatin1Char(','), 0, 0), &atMs, &offset));
                // Equal times are allowed because the rows of one cycle share theirs.
                EXPECT_GE(atMs, lastMs);  // the files in the order they were written
                lastMs = atMs;
                aRows += line.section(QLatin1Char(','), 1, 1) == QLatin1String("a");
            }
            if (c.rotation.maxBytes > 0) {
                // The 1 restores the last line end, which the split removed. With one-byte line
                // ends the header takes 53 bytes and a row 47, so two cycles make 335, while a
                // third would make 476 and pass the 400 allowed.
                EXPECT_LE(lines.join(QLatin1Char('\n')).size() + 1, c.rotation.maxBytes);
            }
        }
        // The value of "a" changes in each cycle, so both modes log it ten times. A row carried
        // into a new file in addition to the changed one would raise the count.
        EXPECT_EQ(aRows, c.cycles);  // each of a's rows once, none lost
    }
}

TEST(LogRotation, NamesSortAsWrittenAndNoneIsWrittenOver) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("plant.log.csv"));
    const qint64 at = QDateTime(QDate(2026, 12, 30), QTime(9, 15, 2)).toMSecsSinceEpoch();
    // The stamp is local time and goes before the last extension, so the ".log" inside the name
    // stays where it is.
    EXPECT_EQ(QFileInfo(hdxhost::RotatedLogName(path, at)).fileName(),
              QStringLiteral("plant.log-20261230-091502.csv"));
    EXPECT_EQ(QFileInfo(hdxhost::RotatedLogName(path, at, 2)).fileName(),
              QStringLiteral("plant.log-20261230-091502_2.csv"));
    // An earlier poll's file of the same second stays; the next number is taken.
    for (const QString &name :
         {hdxhost::RotatedLogName(path, at, 1), hdxhost::RotatedLogName(path, at - 1000, 3),
          dir.filePath(QStringLiteral("plant.log-notes.csv"))}) {
        // Three files are there beforehand: one of the very second the log will want, one of the
        // second before with number 3, and one whose name has no time stamp.
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old\n");
    }
    hdxhost::CsvLog log;
    QString error;
    // Rows one second apart and a log that starts a new file every second.
    ASSERT_TRUE(log.Open(path, false, &error, {0, 1000}));
    // The name for 09:15:02 is taken, so this row's file gets number 2. The next row comes exactly
    // 1000 ms later, and reaching the limit is enough to start the file for 09:15:03.
    log.Cycle({Row(QStringLiteral("a"), at, 1)});
    log.Cycle({Row(QStringLiteral("a"), at + 1000, 2)});
    log.Close(QList<hdxhost::LogRow>());
    // The notes file shares the prefix but has no stamp, and must not be listed as part of the
    // log.
    const QStringList files = hdxhost::RotatedLogFiles(path);
    QStringList names;
    for (const QString &f : files) names << QFileInfo(f).fileName();
    // Each file named by its first row's time; the earlier poll's files kept.
    const QStringList expected = {
        QStringLiteral("plant.log-20261230-091501_3.csv"),
        QStringLiteral("plant.log-20261230-091502.csv"),
        QStringLiteral("plant.log-20261230-091502_2.csv"),
        QStringLiteral("plant.log-20261230-091503.csv"),
    };
    EXPECT_EQ(names, expected) << names.join(QLatin1Char(' ')).toStdString();
    // Index 1 is the earlier file of the same second. Its content shows it was neither truncated
    // nor appended to.
    QFile old(files.value(1));
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("old\n"));
}

// A Modbus RTU frame with its CRC.
QByteArray Frame(std::initializer_list<int> bytes) {
    // The cast keeps the low eight bits, so values above 0x7F such as 0x9C are stored as the byte
    // meant even where char is signed.
    QByteArray f;
    for (int b : bytes) f.append(static_cast<char>(b));
    return hdx::test::WithModbusCrc(f);
}

TEST(AreaHints, SayWhatTheAreaTableMeansForAGenericDevice) {
    const struct {
        const char *name;
        int area;
        // A read request is station, function, start address and count, high bytes first: 0x9C
        // 0x40 is address 40000, and 0x50 0x2A is 20522. A refusal repeats the function with its
        // top bit set, then the exception code, where 2 is an illegal address. An empty reply
        // means that nothing came.
        QByteArray request, reply;
        std::vector<const char *> says;  // empty: no hint
    } cases[] = {
        {"area 5 refused",
         5,
         Frame({1, 3, 0x9C, 0x40, 0, 1}),
         Frame({1, 0x83, 2}),
         {"area 5 address 0 asks Modbus address 40000",
          "whose registers start at 0 is reached by no area", "area 8 20000-20999"}},
        {"area 9 refused",
         9,
         Frame({1, 3, 0x50, 0x2A, 0, 1}),
         Frame({1, 0x83, 2}),
         {"area 9 address 10 asks Modbus address 20522"}},
        {"coils refused",
         1,
         Frame({1, 1, 0x27, 0x10, 0, 8}),
         Frame({1, 0x81, 2}),
         {"coil 10000", "Coil 0 is area 0 address 0"}},
        {"area 10 of 16-bit registers",
         10,
         Frame({1, 3, 0xEB, 0x28, 0, 2}),
         Frame({1, 3, 4, 0, 1, 0, 2}),
         {"expects 8 data bytes (13 in all)", "4 data bytes are two an address",
          "area 7 address 200"}},
        {"area 10 answered right",
         10,
         Frame({1, 3, 0xEB, 0x28, 0, 2}),
         Frame({1, 3, 8, 0, 1, 0, 2, 0, 3, 0, 4}),
         {}},
        {"a write refused as an address",
         5,
         Frame({1, 6, 0x9C, 0x40, 0, 1}),
         Frame({1, 0x86, 2}),
         {}},
        {"another exception", 5, Frame({1, 3, 0x9C, 0x40, 0, 1}), Frame({1, 0x83, 4}), {}},
        {"nothing came", 5, Frame({1, 3, 0x9C, 0x40, 0, 1}), QByteArray(), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString hint = hdxhost::AreaHint(c.area, c.request, c.reply);
        // This works both ways: a missing hint fails, and so does one where none is due, as after
        // a refused write, exception code 4 or a reply of the right length.
        EXPECT_EQ(hint.isEmpty(), c.says.empty()) << hint.toStdString();
        for (const char *s : c.says)
            EXPECT_TRUE(hint.contains(QLatin1String(s))) << s << " in " << hint.toStdString();
    }
}

}  // namespace
