// `hdxpoll plot` run as a program on a log written by the poll's own CsvLog:
// a window of clock times and a choice of tags, a clock set back during the
// poll, and the options it refuses.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include "csv_log.h"
#include "hdxpoll_process.h"

namespace {

using hdxhost::LogRow;
using hdxhost::TagQuality;
using hdxpoll_test::HostRun;
using hdxpoll_test::RunHost;

using hdxpoll_test::Text;

// 2026-12-30T09:00:00.000+01:00
constexpr qint64 kNine = 1798617600000LL;

// Three tags, a cycle every `stepS` seconds from 09:00 for `cycles` cycles, written
// at UTC+01:00; with `setBack`, after 09:04:59 the clock is set back 30 s, to 09:04:30.
QString ThreeTags(const QString &name, int cycles, int stepS, bool setBack) {
    const QString path = hdxpoll_test::TempFile(name, QByteArray());
    hdxhost::CsvLog log;
    QString error;
    EXPECT_TRUE(log.Open(path, false, &error)) << Text(error);
    QList<LogRow> cycle;
    for (const char *tag : {"level", "flow", "speed"}) {
        LogRow row;
        row.offsetS = 3600;
        row.tag = QString::fromLatin1(tag);
        row.station = 1;
        row.area = 5;
        row.address = QStringLiteral("100");
        row.quality = TagQuality::Good;
        cycle.append(row);
    }
    for (int s = 0; s < cycles; ++s) {
        const qint64 at = kNine + 1000LL * stepS * (!setBack || s < 300 ? s : s - 30);
        for (int t = 0; t < cycle.size(); ++t) {
            cycle[t].atMs = at;
            cycle[t].values = QStringList{QString::number(s * (t + 1))};
        }
        log.Cycle(cycle);
    }
    log.Close(cycle);
    return path;
}

// Ten minutes, a cycle a second; the clock set back once.
QString TenMinutes() {
    return ThreeTags(QStringLiteral("ten.csv"), 600, 1, true);
}

std::vector<QString> Titles(const QString &svgPath) {
    QFile file(svgPath);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QString picture = QString::fromUtf8(file.readAll());
    std::vector<QString> titles;
    const QRegularExpression title(QStringLiteral("<title>([^<]*)</title>"));
    for (auto m = title.globalMatch(picture); m.hasNext();) titles.push_back(m.next().captured(1));
    return titles;
}

TEST(PlotCommand, AWindowAndTagsDrawnAndAClockSetBackReported) {
    const QString log = TenMinutes();
    const QString svg = hdxpoll_test::TempFile(QStringLiteral("window.svg"), QByteArray());
    const HostRun run =
        RunHost({QStringLiteral("plot"), log, QStringLiteral("-o"), svg, QStringLiteral("--from"),
                 QStringLiteral("09:02"), QStringLiteral("--to=2026-12-30T09:08:00.000+01:00"),
                 QStringLiteral("--tags"), QStringLiteral("speed,level")});
    ASSERT_EQ(run.exitCode, 0) << Text(run.err);
    // The 29 cycles after the clock went back that come before 09:04:59 are 87
    // rows, lines 902 to 988 (line 1 is the header, 3 rows a cycle).
    EXPECT_TRUE(
        run.err.contains(QStringLiteral("87 rows out of time order (lines 902 to 988), not drawn")))
        << Text(run.err);
    // 09:02:00 to 09:04:59 and, after the clock went back, 09:04:59 to 09:08:00:
    // 180 and 182 cycles, 362 rows of each tag.
    EXPECT_TRUE(
        run.out.contains(QStringLiteral("1803 rows, 724 between 2026-12-30T09:02:00.000+01:00 and "
                                        "2026-12-30T09:08:00.000+01:00 drawn to ")))
        << Text(run.out);
    QFile file(svg);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString picture = QString::fromUtf8(file.readAll());
    QStringList titles;
    const QRegularExpression title(QStringLiteral("<title>([^<]*)</title>"));
    for (auto m = title.globalMatch(picture); m.hasNext();) titles.append(m.next().captured(1));
    EXPECT_EQ(titles, (QStringList{QStringLiteral("speed"), QStringLiteral("level")}));
    EXPECT_TRUE(picture.contains(QStringLiteral(">2026-12-30 09:02:00 to 09:08:00 (clock time")));
    EXPECT_TRUE(picture.contains(QStringLiteral(">362 rows, 0 not good<")));
}

// Over a log from 09:00 to 11:00: a tag named twice is drawn once, --from=T is --from T,
// and a window whose end comes before its start on the clock ends on the next day.
TEST(PlotCommand, TagsNamedTwiceAndWindowsOnTheClock) {
    const QString log = ThreeTags(QStringLiteral("two-hours.csv"), 121, 60, false);
    const struct {
        const char *name;
        QStringList options;
        const char *says;
        std::vector<QString> titles;
    } cases[] = {
        {"a tag named twice",
         {QStringLiteral("--tags"), QStringLiteral("speed,speed")},
         "366 rows, 122 drawn to ",
         {QStringLiteral("speed")}},
        {"--from TIME",
         {QStringLiteral("--from"), QStringLiteral("10:00")},
         "366 rows, 186 from 2026-12-30T10:00:00.000+01:00 drawn to ",
         {QStringLiteral("level"), QStringLiteral("flow"), QStringLiteral("speed")}},
        {"--from=TIME",
         {QStringLiteral("--from=10:00")},
         "366 rows, 186 from 2026-12-30T10:00:00.000+01:00 drawn to ",
         {QStringLiteral("level"), QStringLiteral("flow"), QStringLiteral("speed")}},
        {"the end on the next day",
         {QStringLiteral("--from"), QStringLiteral("10:00"), QStringLiteral("--to"),
          QStringLiteral("09:30")},
         "366 rows, 186 between 2026-12-30T10:00:00.000+01:00 and "
         "2026-12-31T09:30:00.000+01:00 drawn to ",
         {QStringLiteral("level"), QStringLiteral("flow"), QStringLiteral("speed")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString svg = hdxpoll_test::TempFile(QStringLiteral("clock.svg"), QByteArray());
        const HostRun run = RunHost(
            QStringList{QStringLiteral("plot"), log, QStringLiteral("-o"), svg} + c.options);
        ASSERT_EQ(run.exitCode, 0) << Text(run.err);
        EXPECT_TRUE(run.out.contains(QString::fromLatin1(c.says))) << Text(run.out);
        EXPECT_EQ(Titles(svg), c.titles);
    }
}

// A log that comes through a pipe (an archived log unpacked on the way) is read
// as it comes: a pipe knows it is at its end only when a read finds nothing.
TEST(PlotCommand, ALogThroughAPipe) {
    QFile log(TenMinutes());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray bytes = log.readAll();
    const QString svg = hdxpoll_test::TempFile(QStringLiteral("piped.svg"), QByteArray());
    for (const QByteArray &input : {bytes, QByteArray()}) {
        SCOPED_TRACE(input.size());
        hdxpoll_test::ChildProcess plot;
        plot.start(
            QStringLiteral(HDXPOLL_PROGRAM),
            {QStringLiteral("plot"), QStringLiteral("/dev/stdin"), QStringLiteral("-o"), svg});
        ASSERT_TRUE(plot.waitForStarted(20000));
        plot.write(input);
        plot.closeWriteChannel();
        ASSERT_TRUE(plot.waitForFinished(60000));
        const QString out = QString::fromLocal8Bit(plot.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(plot.readAllStandardError());
        if (input.isEmpty()) {
            EXPECT_EQ(plot.exitCode(), 2);
            EXPECT_TRUE(err.contains(QStringLiteral("/dev/stdin: empty, not a log"))) << Text(err);
        } else {
            // The 87 rows after the clock went back are left out.
            EXPECT_EQ(plot.exitCode(), 0) << Text(err);
            EXPECT_TRUE(out.contains(QStringLiteral("/dev/stdin: 1803 rows, 1716 drawn to ")))
                << Text(out);
        }
    }
}

TEST(PlotCommand, WhatItCannotDrawIsRefused) {
    const QString log = TenMinutes();
    const struct {
        QStringList options;
        const char *says;
    } cases[] = {
        {{QStringLiteral("--from"), QStringLiteral("9 o'clock")},
         "--from \"9 o'clock\" is not a clock time"},
        {{QStringLiteral("--to=09:15+01:00")}, "--to \"09:15+01:00\" is not a clock time"},
        {{QStringLiteral("--tags"), QStringLiteral(",")}, "--tags names no tag"},
        {{QStringLiteral("--tags=level,pressure")}, "ten.csv: no tag \"pressure\" in the log"},
        {{QStringLiteral("--from"), QStringLiteral("2026-12-31T00:00")},
         "ten.csv: no rows from 2026-12-31T00:00:00.000+01:00"},
        {{QStringLiteral("--from")}, "unexpected \"--from\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.says);
        const HostRun run = RunHost(QStringList{QStringLiteral("plot"), log} + c.options);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.err.contains(QString::fromLatin1(c.says))) << Text(run.err);
    }
}

}  // namespace
