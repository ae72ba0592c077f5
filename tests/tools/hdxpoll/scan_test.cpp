// hdxpoll scan against plcsim serving stations 1, 7 and 200: every station of the line
// is asked once and exactly those three are listed, with the time each took and any
// exception; the scan costs a timeout a silent station, not a guard time as well.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonArray>
#include <algorithm>

#include "hdxpoll_process.h"
#include "support/plcsim_process.h"

namespace {

using hdxpoll_test::HostRun;
using hdxpoll_test::RunHost;
using plcsim_test::PlcsimProcess;

using hdxpoll_test::Text;

QList<int> Stations(const QJsonArray &answered) {
    QList<int> stations;
    for (const QJsonValue &v : answered)
        stations << v.toObject().value(QStringLiteral("station")).toInt();
    return stations;
}

struct ScanCase {
    const char *name;
    std::vector<std::string> serve;  // plcsim's access for every station
    int exception;                   // what each station answers the scan's register with
    const char *stations;            // the scan's list: all 247, or a few around those served
    int asked;
};

// The timeout is ample for plcsim on a loaded machine: a station that missed it would
// be left out of the list.
const ScanCase kScans[] = {
    {"EveryStation", {}, 0, "1-247", 247},
    // Area 5 address 0 is Modbus 40000: outside what is served, refused as an address.
    {"RegisterRefused", {"--serve", "registers:0-9"}, 2, "1-8,199-201,247", 12},
};

TEST(Scan, ListsExactlyTheStationsThatAnswer) {
    for (const ScanCase &c : kScans) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments{"--stations", "1,7,200", "--quiet"};
        arguments.insert(arguments.end(), c.serve.begin(), c.serve.end());
        PlcsimProcess sim(arguments);
        ASSERT_TRUE(sim.started()) << sim.ErrorText();
        const HostRun json = RunHost({QStringLiteral("scan"), QStringLiteral("--device"),
                                      QString::fromStdString(sim.link()), QStringLiteral("--baud"),
                                      QStringLiteral("115200"), QStringLiteral("--timeout"),
                                      QStringLiteral("50"), QStringLiteral("--stations"),
                                      QLatin1String(c.stations), QStringLiteral("--json")});
        ASSERT_EQ(json.exitCode, 0) << Text(json.err);
        ASSERT_EQ(json.lines.size(), 1) << Text(json.out);
        const QJsonObject result = json.lines.first();
        EXPECT_EQ(result.value(QStringLiteral("asked")).toInt(), c.asked);
        const QJsonArray answered = result.value(QStringLiteral("answered")).toArray();
        EXPECT_EQ(Stations(answered), (QList<int>{1, 7, 200}));
        for (const QJsonValue &v : answered) {
            const QJsonObject a = v.toObject();
            EXPECT_TRUE(a.value(QStringLiteral("ms")).isDouble());
            EXPECT_GE(a.value(QStringLiteral("ms")).toDouble(), 0.0);
            if (c.exception == 0) {
                EXPECT_TRUE(a.value(QStringLiteral("exception")).isNull());
            } else {
                EXPECT_EQ(a.value(QStringLiteral("exception")).toInt(), c.exception);
                EXPECT_EQ(a.value(QStringLiteral("exceptionName")).toString(),
                          QStringLiteral("02 illegal data address"));
            }
        }
        EXPECT_TRUE(result.value(QStringLiteral("garbled")).toArray().isEmpty());
        EXPECT_EQ(sim.Stop(), 0);
        const auto counts = sim.Counts();
        EXPECT_EQ(counts.requests, c.asked) << "each station asked once, no repeat";
        EXPECT_EQ(counts.replies, 3);
    }
}

TEST(Scan, PlainListAndSummary) {
    PlcsimProcess sim({"--listen", "tcp://127.0.0.1:0", "--stations", "1,7,200", "--quiet"});
    ASSERT_TRUE(sim.started()) << sim.ErrorText();
    const HostRun plain =
        RunHost({QStringLiteral("scan"), QStringLiteral("--device"),
                 QString::fromStdString(sim.link()), QStringLiteral("--stations"),
                 QStringLiteral("1-10,200"), QStringLiteral("--timeout"), QStringLiteral("100")});
    ASSERT_EQ(plain.exitCode, 0) << Text(plain.err);
    const QStringList lines = plain.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4) << Text(plain.out);
    EXPECT_TRUE(lines.at(0).startsWith(QStringLiteral("station   1  answered in ")))
        << Text(lines.at(0));
    EXPECT_TRUE(lines.at(1).startsWith(QStringLiteral("station   7  answered in ")));
    EXPECT_TRUE(lines.at(2).startsWith(QStringLiteral("station 200  answered in ")));
    EXPECT_TRUE(
        lines.at(3).startsWith(QStringLiteral("scan: 3 of 11 stations answered (1, 7, 200) in ")))
        << Text(lines.at(3));
}

// The quiet the scan keeps after each silent station, read off the trace's clock: from
// the line saying the station gave nothing to the next request. 31 stations at 100 ms,
// 28 of them silent. Without --guard-ms a silent station costs its timeout and no guard
// time of the timeout's length after it: the shortest of the 28 pauses is far below the
// timeout (a loaded machine would have to stall the host at every one of them to make
// it look otherwise). With --guard-ms 100 each pause is at least the guard time.
QList<qint64> PausesAfterSilence(const QString &trace) {
    QList<qint64> pauses;
    QDateTime silentAt;
    for (const QString &line : trace.split(QLatin1Char('\n'))) {
        const QDateTime at =
            QDateTime::fromString(line.left(23), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        if (!at.isValid()) continue;
        if (line.contains(QStringLiteral(" <- ")) && line.contains(QStringLiteral(" nothing: ")))
            silentAt = at;
        if (line.contains(QStringLiteral(" -> ")) && silentAt.isValid()) {
            pauses.append(silentAt.msecsTo(at));
            silentAt = QDateTime();
        }
    }
    return pauses;
}

TEST(Scan, TakesATimeoutASilentStationAndNoGuardTime) {
    PlcsimProcess sim({"--stations", "1,7,200", "--quiet"});
    ASSERT_TRUE(sim.started()) << sim.ErrorText();
    const auto pauses = [&](const QStringList &extra) {
        const HostRun run =
            RunHost(QStringList{QStringLiteral("scan"), QStringLiteral("--device"),
                                QString::fromStdString(sim.link()), QStringLiteral("--stations"),
                                QStringLiteral("1-30,200"), QStringLiteral("--timeout"),
                                QStringLiteral("100"), QStringLiteral("--json"),
                                QStringLiteral("--trace")} +
                    extra);
        EXPECT_EQ(run.exitCode, 0) << Text(run.err);
        EXPECT_FALSE(run.lines.isEmpty());
        if (!run.lines.isEmpty()) {
            EXPECT_EQ(Stations(run.lines.first().value(QStringLiteral("answered")).toArray()),
                      (QList<int>{1, 7, 200}));
        }
        const QList<qint64> found = PausesAfterSilence(run.err);
        // Stations 2-6, 8-30: the one before 200 is silent too.
        EXPECT_EQ(found.size(), 28) << Text(run.err);
        return found;
    };
    const QList<qint64> plain = pauses({});
    ASSERT_FALSE(plain.isEmpty());
    EXPECT_LT(*std::min_element(plain.begin(), plain.end()), 50)
        << "a guard time of the timeout's length after each silent station";
    const QList<qint64> guarded = pauses({QStringLiteral("--guard-ms"), QStringLiteral("100")});
    ASSERT_FALSE(guarded.isEmpty());
    EXPECT_GE(*std::min_element(guarded.begin(), guarded.end()), 100) << "the guard time asked";
}

// Each answer's time runs from the request's going out to the reply's end: at least
// the wire time of both frames (plcsim paced at 9600 baud takes it), and no more than the
// line waits for a reply: the timeout for its first byte, then its own wire time and the
// end-of-frame silence. That silence is 20 ms, as on every simulated line: plcsim hands
// its pieces over from a program a busy machine may pause.
TEST(Scan, AnAnswersTimeIsItsExchangeOnTheWire) {
    PlcsimProcess sim({"--stations", "1,7", "--quiet", "--pace", "--baud", "9600"});
    ASSERT_TRUE(sim.started()) << sim.ErrorText();
    const HostRun run = RunHost(
        {QStringLiteral("scan"), QStringLiteral("--device"), QString::fromStdString(sim.link()),
         QStringLiteral("--baud"), QStringLiteral("9600"), QStringLiteral("--stations"),
         QStringLiteral("1-3,7"), QStringLiteral("--timeout"), QStringLiteral("1000"),
         QStringLiteral("--gap-ms"), QStringLiteral("20"), QStringLiteral("--json")});
    ASSERT_EQ(run.exitCode, 0) << Text(run.err);
    ASSERT_EQ(run.lines.size(), 1) << Text(run.out);
    const QJsonArray answered = run.lines.first().value(QStringLiteral("answered")).toArray();
    ASSERT_EQ(Stations(answered), (QList<int>{1, 7}));
    // An 8-byte request and a 7-byte reply, 11 bits a character.
    const double wireMs = 15 * 11 * 1000.0 / 9600;
    for (const QJsonValue &a : answered) {
        const double ms = a.toObject().value(QStringLiteral("ms")).toDouble(-1);
        EXPECT_GE(ms, wireMs) << "station "
                              << a.toObject().value(QStringLiteral("station")).toInt();
        EXPECT_LE(ms, 1000 + 7 * 11 * 1000.0 / 9600 + 2 * 20) << "an answer within the timeout";
    }
}

TEST(Scan, NoStationAnsweringAndBadListsAreSaid) {
    PlcsimProcess sim({"--stations", "9", "--quiet"});
    ASSERT_TRUE(sim.started()) << sim.ErrorText();
    const HostRun none =
        RunHost({QStringLiteral("scan"), QStringLiteral("--device"),
                 QString::fromStdString(sim.link()), QStringLiteral("--stations"),
                 QStringLiteral("1-3"), QStringLiteral("--timeout"), QStringLiteral("10")});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_TRUE(none.out.contains(QStringLiteral("scan: 0 of 3 stations answered in")))
        << Text(none.out);
    for (const char *list : {"0", "248", "5-2", "1,x", "1-2-3"}) {
        const HostRun bad = RunHost({QStringLiteral("scan"), QStringLiteral("--device"),
                                     QString::fromStdString(sim.link()),
                                     QStringLiteral("--stations"), QLatin1String(list)});
        EXPECT_EQ(bad.exitCode, 2) << list;
        EXPECT_TRUE(bad.err.contains(QStringLiteral("--stations"))) << Text(bad.err);
    }
    const HostRun wrongCommand =
        RunHost({QStringLiteral("read"), QStringLiteral("5"), QStringLiteral("0"),
                 QStringLiteral("--stations"), QStringLiteral("1"), QStringLiteral("--device"),
                 QString::fromStdString(sim.link())});
    EXPECT_EQ(wrongCommand.exitCode, 2);
    EXPECT_TRUE(wrongCommand.err.contains(QStringLiteral("--stations applies to scan only")))
        << Text(wrongCommand.err);
}

}  // namespace
