// hdxpoll scan against plcsim serving stations 1, 7 and 200: every station of the line
// is asked once and exactly those three are listed, with the time each took and any
// exception; the scan costs a timeout a silent station, not a guard time as well.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonArray>

#include "hdxpoll_host.h"
#include "plcsim_process.h"

namespace {

using hdxpoll_test::HostRun;
using hdxpoll_test::RunHost;
using plcsim_test::PlcsimProcess;

// gtest prints a std::string as text, while a QString has no stream operator for std::ostream, so
// failure messages go through this conversion to UTF-8.
std::string Text(const QString &s) {
    return s.toStdString();
}

// Keeps the order of the JSON array, so comparing the result with {1, 7, 200} checks the listing
// order as well as the members. An entry without a "station" number turns up as 0, which matches
// no expected station.
QList<int> Stations(const QJsonArray &answered) {
    QList<int> stations;
    for (const QJsonValue &v : answered)
        stations << v.toObject().value(QStringLiteral("station")).toInt();
    return stations;
}

// The reply timeout: what an answer has to come within, on a loaded machine too; each
// silent station costs it once.
constexpr int kTimeoutMs = 100;

// One scan of the same three stations, once with the register served and once with it refused. An
// exception of 0 means the station answers with a value and the JSON must then hold null for it.
struct ScanCase {
    const char *name;
    std::vector<std::string> serve;  // plcsim's access for every station
    int exception;                   // what each station answers the scan's register with
    const char *stations;            // --stations, or null for the whole line
    int asked;
};

// The second list is 10 stations from 1-10 and 11 from 195-205, 21 in all, and still covers 1, 7
// and 200. The first leaves the list out and so takes in stations 1 to 247.
const ScanCase kScans[] = {
    {"RegisterServed", {}, 0, nullptr, 247},
    // Area 5 address 0 is Modbus 40000: outside what is served, refused as an address.
    {"RegisterRefused", {"--serve", "registers:0-9"}, 2, "1-10,195-205", 21},
};

TEST(Scan, ListsExactlyTheStationsThatAnswer) {
    for (const ScanCase &c : kScans) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments{"--stations", "1,7,200", "--quiet"};
        arguments.insert(arguments.end(), c.serve.begin(), c.serve.end());
        PlcsimProcess sim(arguments);
        ASSERT_TRUE(sim.started()) << sim.ErrorText();
        QStringList scan{QStringLiteral("scan"),
                         QStringLiteral("--device"),
                         QString::fromStdString(sim.link()),
                         QStringLiteral("--baud"),
                         QStringLiteral("115200"),
                         QStringLiteral("--timeout"),
                         QString::number(kTimeoutMs),
                         QStringLiteral("--json")};
        // Left out when null, so that the scan's own default range is what the first case
        // exercises.
        if (c.stations != nullptr)
            scan << QStringLiteral("--stations") << QLatin1String(c.stations);
        // In the first case 244 of the 247 stations stay silent, which at 100 ms each is 24.4 s of
        // timeouts before the run can end.
        const HostRun json = RunHost(scan, 60000);
        ASSERT_EQ(json.exitCode, 0) << Text(json.err);
        ASSERT_EQ(json.lines.size(), 1) << Text(json.out);
        const QJsonObject result = json.lines.first();
        EXPECT_EQ(result.value(QStringLiteral("asked")).toInt(), c.asked);
        const QJsonArray answered = result.value(QStringLiteral("answered")).toArray();
        EXPECT_EQ(Stations(answered), (QList<int>{1, 7, 200}));
        for (const QJsonValue &v : answered) {
            const QJsonObject a = v.toObject();
            // A missing "ms" reads as 0.0, so the strict comparison also catches an entry that
            // carries no time.
            EXPECT_GT(a.value(QStringLiteral("ms")).toDouble(), 0.0);
            EXPECT_LT(a.value(QStringLiteral("ms")).toDouble(), kTimeoutMs) << "within the timeout";
            if (c.exception == 0) {
                // The key has to be there with an explicit null: a missing key gives an undefined
                // value, for which isNull() is false.
                EXPECT_TRUE(a.value(QStringLiteral("exception")).isNull());
            } else {
                EXPECT_EQ(a.value(QStringLiteral("exception")).toInt(), c.exception);
                EXPECT_EQ(a.value(QStringLiteral("exceptionName")).toString(),
                          QStringLiteral("02 illegal data address"));
            }
        }
        EXPECT_TRUE(result.value(QStringLiteral("garbled")).toArray().isEmpty());
        EXPECT_EQ(sim.Stop(), 0);
        // Taken after the simulator has stopped, when the scan is over. Requests to silent
        // stations count too, so the first case expects 247 requests against 3 replies.
        const auto counts = sim.Counts();
        EXPECT_EQ(counts.requests, c.asked) << "each station asked once, no repeat";
        EXPECT_EQ(counts.replies, 3);
    }
}

TEST(Scan, PlainListAndSummary) {
    // Port 0 has the system pick a free port, and sim.link() is what the scan is then given as its
    // device. This is the one scan here over TCP, and it names no baud rate.
    PlcsimProcess sim({"--listen", "tcp://127.0.0.1:0", "--stations", "1,7,200", "--quiet"});
    ASSERT_TRUE(sim.started()) << sim.ErrorText();
    const HostRun plain = RunHost({QStringLiteral("scan"), QStringLiteral("--device"),
                                   QString::fromStdString(sim.link()), QStringLiteral("--stations"),
                                   QStringLiteral("1-10,200"), QStringLiteral("--timeout"),
                                   QString::number(kTimeoutMs)});
    ASSERT_EQ(plain.exitCode, 0) << Text(plain.err);
    // Without --json the output is one line a station and a summary. Skipping empty parts drops
    // the piece after the last newline, which leaves 3 + 1 = 4 lines.
    const QStringList lines = plain.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4) << Text(plain.out);
    // Station numbers are padded to three columns. The comparison stops before the time, which
    // differs from run to run.
    EXPECT_TRUE(lines.at(0).startsWith(QStringLiteral("station   1  answered in ")))
        << Text(lines.at(0));
    EXPECT_TRUE(lines.at(1).startsWith(QStringLiteral("station   7  answered in ")));
    EXPECT_TRUE(lines.at(2).startsWith(QStringLiteral("station 200  answered in ")));
    EXPECT_TRUE(
        lines.at(3).startsWith(QStringLiteral("scan: 3 of 11 stations answered (1, 7, 200) in ")))
        << Text(lines.at(3));
}

// 31 stations at 100 ms: 3.1 s of timeouts. Waiting a guard time of quiet after each
// silent station as well would double it.
TEST(Scan, TakesAboutATimeoutASilentStation) {
    PlcsimProcess sim({"--stations", "1,7,200", "--quiet"});
    ASSERT_TRUE(sim.started()) << sim.ErrorText();
    QElapsedTimer clock;
    clock.start();
    const HostRun run = RunHost({QStringLiteral("scan"), QStringLiteral("--device"),
                                 QString::fromStdString(sim.link()), QStringLiteral("--stations"),
                                 QStringLiteral("1-30,200"), QStringLiteral("--timeout"),
                                 QStringLiteral("100"), QStringLiteral("--json")});
    const qint64 ms = clock.elapsed();
    ASSERT_EQ(run.exitCode, 0) << Text(run.err);
    EXPECT_EQ(Stations(run.lines.first().value(QStringLiteral("answered")).toArray()),
              (QList<int>{1, 7, 200}));
    // Stations 1, 7 and 200 answer, so 28 of the 31 run into their timeout: 2800 ms is the least
    // the scan can take if it waits for each of them in full.
    EXPECT_GE(ms, 28 * 100);
    EXPECT_LT(ms, 28 * 100 * 3 / 2 + 1500) << "a guard time after each silent station";
}

TEST(Scan, NoStationAnsweringAndBadListsAreSaid) {
    PlcsimProcess sim({"--stations", "9", "--quiet"});
    ASSERT_TRUE(sim.started()) << sim.ErrorText();
    // Station 9 is served but not asked, so the line works and yet nobody answers. No reply is
    // awaited here, which is why a timeout of 10 ms is enough.
    const HostRun none =
        RunHost({QStringLiteral("scan"), QStringLiteral("--device"),
                 QString::fromStdString(sim.link()), QStringLiteral("--stations"),
                 QStringLiteral("1-3"), QStringLiteral("--timeout"), QStringLiteral("10")});
    // A scan that ran and found nobody exits with 1 and still prints its summary; arguments that
    // are refused exit with 2, as below.
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_TRUE(none.out.contains(QStringLiteral("scan: 0 of 3 stations answered in")))
        << Text(none.out);
    // 0 and 248 lie just outside 1 to 247, 5-2 runs backwards, x is no number and 1-2-3 has one
    // dash too many.
    for (const char *list : {"0", "248", "5-2", "1,x", "1-2-3"}) {
        const HostRun bad = RunHost({QStringLiteral("scan"), QStringLiteral("--device"),
                                     QString::fromStdString(sim.link()),
                                     QStringLiteral("--stations"), QLatin1String(list)});
        EXPECT_EQ(bad.exitCode, 2) << list;
        EXPECT_TRUE(bad.err.contains(QStringLiteral("--stations"))) << Text(bad.err);
    }
    // The list is a valid one here; it is the read command that makes it an error.
    const HostRun wrongCommand =
        RunHost({QStringLiteral("read"), QStringLiteral("5"), QStringLiteral("0"),
                 QStringLiteral("--stations"), QStringLiteral("1"), QStringLiteral("--device"),
                 QString::fromStdString(sim.link())});
    EXPECT_EQ(wrongCommand.exitCode, 2);
    EXPECT_TRUE(wrongCommand.err.contains(QStringLiteral("--stations applies to scan only")))
        << Text(wrongCommand.err);
}

}  // namespace
