// hdxpoll polling two serial lines at once from one tag file: a plcsim on
// each of two pseudo-terminals, each line served by a driver of its own (the
// installed library for the first line, a private copy for the second).
// Every tag's value must be its own controller's seed, in the JSON lines and
// in the one log, each row naming its line; and what cannot serve several
// lines is refused.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include "csv_log.h"
#include "hdxpoll_process.h"
#include "support/plcsim_process.h"

namespace {

using hdxpoll_test::FileTag;
using hdxpoll_test::HostRun;
using hdxpoll_test::RunHost;

using hdxpoll_test::Text;

// Line east: one controller, station 1. Line west: stations 2 and 3 in
// multi-station mode. Both poll area 5 from 100, so a value that strayed to
// the other line shows as the other station's.
QString TwoLineFile(
    const std::string &east, const std::string &west,
    const QString &name = QStringLiteral("two-lines.json"),
    const QString &shared = QStringLiteral(R"("line": {"baud": 115200, "timeoutMs": 1000},)")) {
    return hdxpoll_test::TempFile(
        name, QStringLiteral(R"({
  %3
  "lines": [
    {"name": "east", "line": {"device": "%1"},
     "tags": [{"name": "level", "area": 5, "address": "100", "count": 3},
              {"name": "pump", "area": 1, "address": "0", "count": 4}]},
    {"name": "west", "line": {"device": "%2"}, "driver": {"multiStation": true},
     "tags": [{"name": "level", "area": 5, "address": "100", "count": 3, "station": 2},
              {"name": "total", "area": 10, "address": "201", "count": 2, "station": 3}]}
  ]
})")
                  .arg(QString::fromStdString(east), QString::fromStdString(west), shared)
                  .toUtf8());
}

struct LineTag {
    const char *line;
    FileTag tag;
};
const LineTag kTags[] = {
    {"east", {QStringLiteral("level"), 5, QStringLiteral("100"), 3, 1, QStringLiteral("u16")}},
    {"east", {QStringLiteral("pump"), 1, QStringLiteral("0"), 4, 1, QStringLiteral("bit")}},
    {"west", {QStringLiteral("level"), 5, QStringLiteral("100"), 3, 2, QStringLiteral("u16")}},
    {"west", {QStringLiteral("total"), 10, QStringLiteral("201"), 2, 3, QStringLiteral("s32")}},
};

// The driver file each line's first output line names: "line west: ... driver FILE".
QHash<QString, QString> Drivers(const QString &out) {
    const QRegularExpression driverLine(QStringLiteral("^line (\\w+): .* driver (.+)$"),
                                        QRegularExpression::MultilineOption);
    QHash<QString, QString> drivers;
    for (auto m = driverLine.globalMatch(out); m.hasNext();) {
        const QRegularExpressionMatch match = m.next();
        drivers.insert(match.captured(1), match.captured(2));
    }
    return drivers;
}

QString Qualified(const LineTag &t) {
    return QLatin1String(t.line) + QLatin1Char('/') + t.tag.name;
}

TEST(TwoLines, HdxpollPollsBothAtOnceEachWithItsOwnDriver) {
    plcsim_test::PlcsimProcess east({"--stations", "1", "--quiet"});
    plcsim_test::PlcsimProcess west({"--stations", "2,3", "--quiet"});
    ASSERT_TRUE(east.started());
    ASSERT_TRUE(west.started());
    const QString file = TwoLineFile(east.link(), west.link());
    const QString log = hdxpoll_test::TempFile(QStringLiteral("two-lines.csv"), "");

    const HostRun run =
        RunHost({QStringLiteral("poll"), QStringLiteral("--tags"), file, QStringLiteral("--cycles"),
                 QStringLiteral("5"), QStringLiteral("--json"), QStringLiteral("--log"), log},
                60000);
    ASSERT_EQ(run.exitCode, 0) << Text(run.err);

    // Each line ends with a final JSON line of its own, naming the line.
    QHash<QString, QJsonObject> finals;
    for (const QJsonObject &line : run.lines) {
        if (line.contains(QStringLiteral("final")))
            finals.insert(line.value(QStringLiteral("line")).toString(), line);
    }
    ASSERT_EQ(finals.size(), 2) << Text(run.out);
    for (const LineTag &t : kTags) {
        SCOPED_TRACE(Text(Qualified(t)));
        const QJsonObject tag =
            hdxpoll_test::TagIn(finals.value(QLatin1String(t.line)), Qualified(t));
        ASSERT_FALSE(tag.isEmpty()) << "not in line " << t.line << "'s final line";
        EXPECT_EQ(tag.value(QStringLiteral("quality")).toString(), QStringLiteral("good"));
        EXPECT_TRUE(hdxpoll_test::SameValue(tag.value(QStringLiteral("value")),
                                            hdxpoll_test::SeedValue(t.tag), t.tag.display))
            << Text(QString::fromUtf8(QJsonDocument(tag).toJson(QJsonDocument::Compact)));
    }
    for (plcsim_test::PlcsimProcess *sim : {&east, &west}) {
        ASSERT_EQ(sim->Stop(), 0);
        EXPECT_GE(sim->Counts().requests, 5) << sim->link() << " was not polled";
    }

    // One log for both lines: every row names its line in its tag, and holds
    // its own controller's values.
    QList<hdxhost::LogRow> rows;
    QString error;
    ASSERT_TRUE(hdxhost::ReadCsvLog(log, &rows, &error)) << Text(error);
    for (const LineTag &t : kTags) {
        SCOPED_TRACE(Text(Qualified(t)));
        int seen = 0;
        for (const hdxhost::LogRow &row : rows) {
            if (row.tag != Qualified(t)) continue;
            ++seen;
            EXPECT_EQ(row.station, t.tag.station);
            EXPECT_EQ(row.quality, hdxhost::TagQuality::Good);
            QJsonArray values;
            for (const QString &v : row.values) values.append(v.toDouble());
            const QJsonValue seed = hdxpoll_test::SeedValue(t.tag);
            EXPECT_TRUE(hdxpoll_test::SameValue(
                values.size() == 1 ? values.first() : QJsonValue(values), seed, t.tag.display))
                << Text(row.values.join(QLatin1Char(' ')));
        }
        EXPECT_GE(seen, 5 + 1) << "a row per cycle and a last one";
    }
}

// With --shared-retries a good reply leaves the failure count as it is: each line's
// trace counts its own failures on, across its good replies ("retry 2 of 5" after a
// good reply), and back from 0 only once a request is given up; the other line's
// failures never enter it. plcsim drops a quarter of the replies on each line.
TEST(TwoLines, SharedRetriesAreCountedPerLine) {
    plcsim_test::PlcsimProcess east(
        {"--stations", "1", "--quiet", "--drop", "0.25", "--seed", "3"});
    plcsim_test::PlcsimProcess west(
        {"--stations", "2,3", "--quiet", "--drop", "0.25", "--seed", "11"});
    ASSERT_TRUE(east.started());
    ASSERT_TRUE(west.started());
    // Short timeouts and five tries a request, shared by both lines.
    const QString file = TwoLineFile(
        east.link(), west.link(), QStringLiteral("shared-retries.json"),
        QStringLiteral(
            R"("line": {"baud": 115200, "timeoutMs": 50}, "driver": {"retryLimit": 5},)"));
    const HostRun run =
        RunHost({QStringLiteral("poll"), QStringLiteral("--tags"), file, QStringLiteral("--cycles"),
                 QStringLiteral("20"), QStringLiteral("--shared-retries"),
                 QStringLiteral("--trace"), QStringLiteral("--json")},
                120000);
    ASSERT_NE(run.exitCode, -1) << Text(run.err);
    const QRegularExpression retry(QStringLiteral("; retry (\\d+) of 5$"));
    for (const char *name : {"east", "west"}) {
        SCOPED_TRACE(name);
        const QString prefix = QStringLiteral(" line %1: <- ").arg(QLatin1String(name));
        int count = 0;           // the line's failures since its last give-up
        int acrossAGood = 0;     // retries counted on from before a good reply
        bool goodSince = false;  // a good reply since the last failure
        int replies = 0;
        for (const QString &line : run.err.split(QLatin1Char('\n'))) {
            if (!line.contains(prefix)) continue;
            ++replies;
            const QRegularExpressionMatch m = retry.match(line);
            if (m.hasMatch()) {
                ++count;
                EXPECT_EQ(m.captured(1).toInt(), count) << Text(line);
                if (goodSince && count >= 2) ++acrossAGood;
                count = m.captured(1).toInt();
                goodSince = false;
            } else if (line.contains(QStringLiteral("; given up"))) {
                count = 0;
                goodSince = false;
            } else if (line.endsWith(QStringLiteral("  good"))) {
                goodSince = true;
            }
        }
        EXPECT_GT(replies, 40) << "twenty cycles of two blocks";
        EXPECT_GT(acrossAGood, 0) << "a failure counted on after a good reply";
    }
}

// The one log of several lines on a device that takes no bytes: the poll runs, and
// ends saying the log is incomplete, exit 2.
TEST(TwoLines, ALogThatCannotBeWrittenIsSaidAtTheEnd) {
    plcsim_test::PlcsimProcess east({"--stations", "1", "--quiet"});
    plcsim_test::PlcsimProcess west({"--stations", "2,3", "--quiet"});
    ASSERT_TRUE(east.started());
    ASSERT_TRUE(west.started());
    const HostRun run =
        RunHost({QStringLiteral("poll"), QStringLiteral("--tags"),
                 TwoLineFile(east.link(), west.link()), QStringLiteral("--cycles"),
                 QStringLiteral("3"), QStringLiteral("--log"), QStringLiteral("/dev/full")},
                60000);
    EXPECT_EQ(run.exitCode, 2) << Text(run.err);
    EXPECT_TRUE(run.err.contains(QStringLiteral("/dev/full: not every row could be written")))
        << Text(run.err);
}

TEST(TwoLines, TheSecondLineGetsAPrivateCopyThatGoesWithTheRun) {
    plcsim_test::PlcsimProcess east({"--stations", "1", "--quiet"});
    plcsim_test::PlcsimProcess west({"--stations", "2,3", "--quiet"});
    ASSERT_TRUE(east.started());
    ASSERT_TRUE(west.started());
    const HostRun run = RunHost(
        {QStringLiteral("poll"), QStringLiteral("--tags"), TwoLineFile(east.link(), west.link()),
         QStringLiteral("--cycles"), QStringLiteral("2"), QStringLiteral("--plain")},
        60000);
    ASSERT_EQ(run.exitCode, 0) << Text(run.err);
    const QHash<QString, QString> drivers = Drivers(run.out);
    ASSERT_EQ(drivers.size(), 2) << Text(run.out);
    const QFileInfo installed(drivers.value(QStringLiteral("east")));
    const QFileInfo copy(drivers.value(QStringLiteral("west")));
    EXPECT_NE(installed.canonicalFilePath(), copy.absoluteFilePath());
    EXPECT_TRUE(copy.fileName().contains(QStringLiteral("_west"))) << Text(copy.fileName());
    EXPECT_TRUE(copy.absolutePath().startsWith(QDir::tempPath())) << Text(copy.absolutePath());
    EXPECT_FALSE(QFileInfo::exists(copy.absolutePath())) << "the private folder stayed";
    // Rows say their line.
    EXPECT_TRUE(run.out.contains(QStringLiteral("east/level"))) << Text(run.out);
    EXPECT_TRUE(run.out.contains(QStringLiteral("line west: cycles 2"))) << Text(run.out);
}

// A line that names the installed file itself has it; the line naming none
// gets a copy, not the same file a second time.
TEST(TwoLines, ALineNamingTheInstalledFileLeavesTheOtherACopy) {
    plcsim_test::PlcsimProcess east({"--stations", "1", "--quiet"});
    plcsim_test::PlcsimProcess west({"--stations", "2", "--quiet"});
    ASSERT_TRUE(east.started());
    ASSERT_TRUE(west.started());
    const QString file = hdxpoll_test::TempFile(
        QStringLiteral("named-installed.json"),
        QStringLiteral(R"({"line": {"baud": 115200},
  "lines": [{"name": "east", "library": "%3", "line": {"device": "%1"},
             "tags": [{"name": "level", "area": 5, "address": "100"}]},
            {"name": "west", "line": {"device": "%2"}, "driver": {"defaultStation": 2},
             "tags": [{"name": "level", "area": 5, "address": "100"}]}]})")
            .arg(QString::fromStdString(east.link()), QString::fromStdString(west.link()),
                 QStringLiteral(NR_HDX_LIBRARY_PATH))
            .toUtf8());
    const HostRun run =
        RunHost({QStringLiteral("poll"), QStringLiteral("--tags"), file, QStringLiteral("--cycles"),
                 QStringLiteral("2"), QStringLiteral("--plain")},
                60000);
    ASSERT_EQ(run.exitCode, 0) << Text(run.err);
    const QHash<QString, QString> drivers = Drivers(run.out);
    ASSERT_EQ(drivers.size(), 2) << Text(run.out);
    EXPECT_EQ(QFileInfo(drivers.value(QStringLiteral("east"))).canonicalFilePath(),
              QFileInfo(QStringLiteral(NR_HDX_LIBRARY_PATH)).canonicalFilePath());
    EXPECT_TRUE(drivers.value(QStringLiteral("west")).contains(QStringLiteral("_west")))
        << Text(run.out);
    // Each line's value is its own station's: 40100 + 0x1000 and + 0x2000.
    EXPECT_TRUE(run.out.contains(QRegularExpression(QStringLiteral("east/level .* 44196\\b"))))
        << Text(run.out);
    EXPECT_TRUE(run.out.contains(QRegularExpression(QStringLiteral("west/level .* 48292\\b"))))
        << Text(run.out);
}

struct Refusal {
    const char *name;
    const char *file;      // the tag file; %1 the device
    const char *argument;  // an extra argument, or null
    const char *command;   // poll, read
    const char *message;   // part of the refusal
};
const Refusal kRefusals[] = {
    {"DeviceOnTheCommandLine",
     R"({"lines": [{"name": "a", "line": {"device": "%1"}, "tags": [{"name": "x", "area": 5, "address": "0"}]}]})",
     "--device=/dev/null", "poll", "--device: "},
    {"ReadOfSeveralLines",
     R"({"lines": [{"name": "a", "line": {"device": "%1"}, "tags": [{"name": "x", "area": 5, "address": "0"}]}]})",
     nullptr, "read", "read takes a tag file of one line"},
    {"TagsBesideLines",
     R"({"tags": [], "lines": [{"name": "a", "tags": [{"name": "x", "area": 5, "address": "0"}]}]})",
     nullptr, "poll", "field \"tags\": a file of several lines gives each line its tags"},
    {"LineNamedTwice", R"({"lines": [{"name": "a", "tags": []}, {"name": "a", "tags": []}]})",
     nullptr, "poll", "line 2 \"a\": field \"name\": \"a\" is already the name of an earlier line"},
    {"LineNameWithASlash", R"({"lines": [{"name": "a/b", "tags": []}]})", nullptr, "poll",
     "line 1: field \"name\": \"a/b\" is not a line name"},
    {"TagOfALineWrong",
     R"({"lines": [{"name": "a", "tags": [{"name": "x", "area": 1, "address": "8"}]}]})", nullptr,
     "poll", "line 1 \"a\": tag 1 \"x\": field \"address\""},
    {"OneLibraryForTwoLines",
     R"({"lines": [{"name": "a", "library": "%2", "line": {"device": "%1"}, "tags": [{"name": "x", "area": 5, "address": "0"}]},
                   {"name": "b", "library": "%2", "line": {"device": "%1"}, "tags": [{"name": "x", "area": 5, "address": "0"}]}]})",
     nullptr, "poll", "one file loaded twice is one driver"},
};

class LinesRefused : public ::testing::TestWithParam<Refusal> {};

TEST_P(LinesRefused, WithTheReason) {
    const Refusal &c = GetParam();
    plcsim_test::PlcsimProcess sim({"--quiet"});
    ASSERT_TRUE(sim.started());
    const QString file = hdxpoll_test::TempFile(
        QStringLiteral("refused-%1.json").arg(QLatin1String(c.name)),
        QString::fromUtf8(c.file)
            .replace(QStringLiteral("%1"), QString::fromStdString(sim.link()))
            .replace(QStringLiteral("%2"), QStringLiteral(NR_HDX_LIBRARY_PATH))
            .toUtf8());
    QStringList arguments{QLatin1String(c.command), QStringLiteral("--tags"), file};
    if (QLatin1String(c.command) == QLatin1String("read"))
        arguments << QStringLiteral("5") << QStringLiteral("0");
    if (c.argument != nullptr) arguments << QLatin1String(c.argument);
    const HostRun run = RunHost(arguments);
    EXPECT_EQ(run.exitCode, 2) << Text(run.err);
    EXPECT_TRUE(run.err.contains(QLatin1String(c.message))) << Text(run.err);
}

INSTANTIATE_TEST_SUITE_P(Cases, LinesRefused, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
