// hdxpoll against plcsim for what commissioning asks: the line's settings in
// the tag file with the command line over them, RS-485 refused on a
// pseudo-terminal with the reason, the poll log in rotated files that plot
// reads as one, scan as CSV, and the hints for a generic Modbus device.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "csv_log.h"
#include "hdxpoll_process.h"
#include "support/plcsim_process.h"

namespace {

using hdxpoll_test::HostRun;
using hdxpoll_test::RunHost;
using hdxpoll_test::TempFile;
using hdxpoll_test::Text;
using plcsim_test::PlcsimProcess;

// Gives the options that put a run on the simulator's line. The baud rate goes on the command
// line, where it wins over a tag file's, so the files polled with these options need not name one.
// The test of two lines does without this helper, since its lines need a device each.
QStringList OnLink(const PlcsimProcess &sim) {
    return {QStringLiteral("--device"), QString::fromStdString(sim.link()),
            QStringLiteral("--baud"), QStringLiteral("115200")};
}

// The times the trace shows requests going out, ms since the epoch; of one
// line's requests where `line` is named ("line NAME: " after the time).
QList<qint64> RequestTimes(const QString &trace, const QString &line = QString()) {
    // Compiled once for all calls. MultilineOption lets ^ match at the start of each line of the
    // trace, not just at the start of the text. Group 1 is the time to the millisecond, group 2
    // the line's name where the trace gives one, and the arrow after them marks a request going
    // out.
    static const QRegularExpression request(
        QStringLiteral("^(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}) "
                       "(?:line ([\\w-]+): )?-> "),
        QRegularExpression::MultilineOption);
    QList<qint64> times;
    for (auto m = request.globalMatch(trace); m.hasNext();) {
        const QRegularExpressionMatch found = m.next();
        // A trace line without a name leaves group 2 null, which equals the empty default of
        // `line`. A call that names no line therefore keeps the unnamed requests and skips those
        // of named lines, so the times of two lines are not mixed.
        if (found.captured(2) != line) continue;
        const QDateTime at =
            QDateTime::fromString(found.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        times << at.toMSecsSinceEpoch();
    }
    return times;
}

// Whether successive requests went out at least `leastMs` apart.
void ExpectSpacedAtLeast(const QList<qint64> &times, int leastMs) {
    // Without a least count a trace with no requests would pass, as the loop below would have
    // nothing to compare. Four requests give three gaps. A failed ASSERT returns from this helper
    // alone: the test is marked failed, but its caller goes on.
    ASSERT_GE(times.size(), 4);
    // The stamps are whole milliseconds, and a gap may come out one short: with leastMs 60, 59
    // passes and 58 fails. There is no upper bound, so a slow machine does not fail the test. The
    // number shown on failure is the index of the later request.
    for (int i = 1; i < times.size(); ++i)
        EXPECT_GE(times.at(i) - times.at(i - 1), leastMs - 1) << i;
}

struct DelayCase {
    const char *name;
    // Put between the braces of the file's "line" object, so it holds JSON members without braces
    // of their own.
    const char *line;     // the tag file's line object
    QStringList options;  // the command line's
    int leastMs;          // between requests
};

TEST(TagFileLine, DelayFromTheFileAndTheCommandLineOverIt) {
    const DelayCase cases[] = {
        {"from the file", "\"delayMs\": 60", {}, 60},
        {"command line over the file",
         "\"delayMs\": 5",
         {QStringLiteral("--delay"), QStringLiteral("90")},
         90},
    };
    for (const DelayCase &c : cases) {
        SCOPED_TRACE(c.name);
        PlcsimProcess sim({"--stations", "1", "--quiet"});
        ASSERT_TRUE(sim.started()) << sim.ErrorText();
        const QString tags =
            TempFile(QStringLiteral("delay.json"),
                     QStringLiteral("{\"line\": {%1}, \"tags\": [{\"name\": \"t\", \"area\": 5, "
                                    "\"address\": \"0\", \"count\": 2}]}")
                         .arg(QLatin1String(c.line))
                         .toUtf8());
        // The trace is read from stderr, apart from the plain output on stdout. The case's own
        // options come last and are empty when the delay is to come from the file.
        const HostRun run =
            RunHost(QStringList{QStringLiteral("poll"), QStringLiteral("--tags"), tags,
                                QStringLiteral("--cycles"), QStringLiteral("4"),
                                QStringLiteral("--plain"), QStringLiteral("--trace")} +
                    OnLink(sim) + c.options);
        ASSERT_EQ(run.exitCode, 0) << Text(run.err);
        ExpectSpacedAtLeast(RequestTimes(run.err), c.leastMs);
    }
}

// In a file of several lines each line has its own settings, and an option
// on the command line sets every line's.
TEST(TagFileLine, EachLineItsOwnAndTheCommandLineOverAll) {
    // Each line needs a simulator of its own, as the two are polled in one run and each names its
    // own device.
    PlcsimProcess east({"--stations", "1", "--quiet"});
    PlcsimProcess west({"--stations", "1", "--quiet"});
    ASSERT_TRUE(east.started() && west.started());
    // The outer "line" gives the baud rate for both lines, and the inner ones add the device and,
    // for east alone, a delay. The arg call with two strings fills both places in one pass, so a
    // percent sign in the first path cannot be taken for the second place.
    const QString file =
        TempFile(QStringLiteral("two-delays.json"),
                 QStringLiteral(R"({
  "line": {"baud": 115200},
  "lines": [
    {"name": "east", "line": {"device": "%1", "delayMs": 60},
     "tags": [{"name": "t", "area": 5, "address": "0", "count": 2}]},
    {"name": "west", "line": {"device": "%2"},
     "tags": [{"name": "t", "area": 5, "address": "0", "count": 2}]}
  ]
})")
                     .arg(QString::fromStdString(east.link()), QString::fromStdString(west.link()))
                     .toUtf8());
    const QStringList poll = {
        QStringLiteral("poll"),     QStringLiteral("--tags"), file,
        QStringLiteral("--cycles"), QStringLiteral("4"),      QStringLiteral("--trace"),
        QStringLiteral("--json")};
    const HostRun own = RunHost(poll);
    ASSERT_EQ(own.exitCode, 0) << Text(own.err);
    ExpectSpacedAtLeast(RequestTimes(own.err, QStringLiteral("east")), 60);
    // No delay is set for west, so just its request count is checked. It shows that west was
    // polled too, and that the trace names it.
    EXPECT_GE(RequestTimes(own.err, QStringLiteral("west")).size(), 4) << Text(own.err);
    // The same file again, now with a delay on the command line: it has to replace east's 60 ms
    // and also reach west, which has none in the file.
    const HostRun over =
        RunHost(poll + QStringList{QStringLiteral("--delay"), QStringLiteral("90")});
    ASSERT_EQ(over.exitCode, 0) << Text(over.err);
    for (const char *line : {"east", "west"}) {
        SCOPED_TRACE(line);
        ExpectSpacedAtLeast(RequestTimes(over.err, QLatin1String(line)), 90);
    }
}

TEST(TagFileLine, Rs485OnAPseudoTerminalIsRefusedWithTheReason) {
    PlcsimProcess sim({"--stations", "1", "--quiet"});
    ASSERT_TRUE(sim.started()) << sim.ErrorText();
    // The simulator's link is a pseudo-terminal, which cannot take RS-485 settings. The file's
    // request for them has to end the run instead of being dropped silently.
    const QString tags = TempFile(
        QStringLiteral("rs485.json"),
        "{\"line\": {\"rs485\": {\"rtsOnSend\": \"low\", \"rtsAfterSend\": \"high\", "
        "\"delayBeforeMs\": 1}}, \"tags\": [{\"name\": \"t\", \"area\": 5, \"address\": \"0\"}]}");
    const HostRun run = RunHost(QStringList{QStringLiteral("poll"), QStringLiteral("--tags"), tags,
                                            QStringLiteral("--cycles"), QStringLiteral("1")} +
                                OnLink(sim));
    // Exit code 2 is what these tests expect when the settings are refused; a read that fails on
    // the line ends with 1, as in the generic device test below.
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.contains(QStringLiteral("TIOCSRS485")) &&
                run.err.contains(QStringLiteral("a pseudo-terminal has no RS-485 driver")))
        << Text(run.err);
}

// Reads only: a one-register write's acknowledgement is its request's bytes.
TEST(TagFileLine, EchoSuppressionOnALineWithoutEchoLosesNoRead) {
    PlcsimProcess sim({"--stations", "1", "--quiet"});
    ASSERT_TRUE(sim.started()) << sim.ErrorText();
    const QString tags =
        TempFile(QStringLiteral("echo.json"),
                 "{\"line\": {\"echo\": true}, \"tags\": [{\"name\": \"t\", \"area\": 5, "
                 "\"address\": \"0\", \"count\": 4}]}");
    // The answer to a read of four registers carries their data, so it differs from the request
    // and cannot be mistaken for an echo of it. The simulator sends no echo, and the poll must
    // still take each answer as an answer. A lost read would have to show in the exit code, the
    // one thing checked.
    const HostRun run = RunHost(QStringList{QStringLiteral("poll"), QStringLiteral("--tags"), tags,
                                            QStringLiteral("--cycles"), QStringLiteral("3"),
                                            QStringLiteral("--json")} +
                                OnLink(sim));
    EXPECT_EQ(run.exitCode, 0) << Text(run.err);
}

// Each case adds its options to a simulated poll of one cycle, so an option accepted by mistake
// ends the run soon with a wrong exit code instead of polling on. The texts quote the option and
// the value as given, which ties the refusal to the right option.
TEST(CommandLine, LineAndLogOptionsRefusedWithTheReason) {
    const struct {
        QStringList arguments;
        const char *says;
    } cases[] = {
        {{QStringLiteral("--rs485"), QStringLiteral("--rs485-rts"), QStringLiteral("up")},
         "--rs485-rts up: not high or low"},
        {{QStringLiteral("--rs485-before"), QStringLiteral("5")},
         "--rs485-before applies with --rs485 only"},
        {{QStringLiteral("--rs485"), QStringLiteral("--rs485-after"), QStringLiteral("1001")},
         "--rs485-after 1001: not a whole number from 0 to 1000"},
        {{QStringLiteral("--log"), QStringLiteral("x.csv"), QStringLiteral("--log-every"),
          QStringLiteral("10x")},
         "--log-every 10x: not a time"},
        {{QStringLiteral("--log"), QStringLiteral("x.csv"), QStringLiteral("--log-every"),
          QStringLiteral("0s")},
         "--log-every 0s: not a time of at least 1 s"},
        {{QStringLiteral("--log"), QStringLiteral("x.csv"), QStringLiteral("--log-max-mb"),
          QStringLiteral("0")},
         "--log-max-mb 0: not a size"},
        {{QStringLiteral("--log-max-mb"), QStringLiteral("5")}, "--log-max-mb needs --log FILE"},
        {{QStringLiteral("--csv")}, "--csv applies to scan only"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.says);
        const HostRun run =
            RunHost(QStringList{QStringLiteral("poll"), QStringLiteral("--simulate"),
                                QStringLiteral("--cycles"), QStringLiteral("1")} +
                    c.arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.err.contains(QLatin1String(c.says))) << Text(run.err);
    }
    // Tried on scan, the command that --csv belongs to, so that the refusal can come from the pair
    // of options and not from the command.
    const HostRun both = RunHost({QStringLiteral("scan"), QStringLiteral("--simulate"),
                                  QStringLiteral("--csv"), QStringLiteral("--json")});
    EXPECT_EQ(both.exitCode, 2);
    EXPECT_TRUE(both.err.contains(QStringLiteral("--csv and --json exclude each other")))
        << Text(both.err);
}

// The rows of a rotated log's files, each file's header checked.
int RowsOf(const QStringList &files) {
    // Uses EXPECT and not ASSERT because the function returns a value, and ASSERT needs a void
    // one. A file that did not open reads as empty, and splitting that still gives one empty
    // piece, so first() stays valid and the header check fails.
    int rows = 0;
    for (const QString &path : files) {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = f.readAll().split('\n');
        EXPECT_TRUE(lines.first().startsWith("time,tag,station,area,address,value,quality"))
            << lines.first().toStdString();
        // Skips the header and adds one for each line that is not empty. The newline at the end of
        // a file leaves an empty last piece, which must not count as a row.
        for (const QByteArray &line : lines.mid(1)) rows += !line.isEmpty();
    }
    return rows;
}

TEST(LogRotation, PollWritesFilesOfWholeCyclesAndPlotReadsThemAsOne) {
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("poll.csv"));
    // The simulated, unpaced poll needs no plcsim and no waiting. A limit of 0.004 MB is 4000
    // bytes, small enough for twelve cycles to fill more than one file.
    const HostRun poll = RunHost(
        {QStringLiteral("poll"), QStringLiteral("--simulate"), QStringLiteral("--unpaced"),
         QStringLiteral("--cycles"), QStringLiteral("12"), QStringLiteral("--plain"),
         QStringLiteral("--log"), log, QStringLiteral("--log-max-mb"), QStringLiteral("0.004")},
        60000);
    ASSERT_EQ(poll.exitCode, 0) << Text(poll.err);
    const QStringList files = hdxhost::RotatedLogFiles(log);
    // With a single file the checks below would hold without any rotation, so at least two are
    // required.
    ASSERT_GE(files.size(), 2) << Text(QDir(dir.path()).entryList().join(QLatin1Char(' ')));
    EXPECT_FALSE(QFile::exists(log));  // the set is named after it
    // The limit counts a megabyte as 1,000,000 bytes and is not to be passed even by the cycle
    // that ends a file.
    for (const QString &f : files) EXPECT_LE(QFileInfo(f).size(), 4000) << Text(f);
    const int rows = RowsOf(files);
    // Rows never split: every file holds whole cycles of the example's tags.
    QList<hdxhost::LogRow> first;
    QString error;
    ASSERT_TRUE(hdxhost::ReadCsvLog(files.first(), &first, &error)) << Text(error);
    QStringList tags;
    // The distinct tags of the first file give the number of rows in a cycle, as each tag has one
    // row in it. If there were four tags, a file of 20 rows would pass below and one of 21 would
    // show a cycle cut in two.
    for (const hdxhost::LogRow &r : first)
        if (!tags.contains(r.tag)) tags << r.tag;
    for (const QString &f : files) {
        QList<hdxhost::LogRow> fileRows;
        ASSERT_TRUE(hdxhost::ReadCsvLog(f, &fileRows, &error)) << Text(error);
        EXPECT_EQ(fileRows.size() % tags.size(), 0) << Text(f);
    }

    // By the name given to poll, and by the files in any order: one log.
    QStringList reversed;
    for (const QString &f : files) reversed.prepend(f);
    const struct {
        const char *name;
        QStringList logs;
    } plots[] = {{"by its name", {log}}, {"files reversed", reversed}};
    // The first plot gets a name under which no file exists, so plot must find the set from it.
    // The second gets the files newest first and must put them in order itself. Both must report
    // the row total counted above, which a file left out or read twice would change.
    for (const auto &p : plots) {
        SCOPED_TRACE(p.name);
        const QString svg = dir.filePath(QStringLiteral("plot.svg"));
        const HostRun plot = RunHost(QStringList{QStringLiteral("plot")} + p.logs +
                                     QStringList{QStringLiteral("-o"), svg});
        ASSERT_EQ(plot.exitCode, 0) << Text(plot.err);
        EXPECT_TRUE(plot.out.contains(QStringLiteral("%1 rows").arg(rows))) << Text(plot.out);
        EXPECT_TRUE(plot.out.contains(QStringLiteral("(%1 files)").arg(files.size())))
            << Text(plot.out);
        EXPECT_FALSE(plot.err.contains(QStringLiteral("out of time order"))) << Text(plot.err);
    }
}

// What the simulator is started with, and what the scan must then print for the two stations that
// exist.
struct ScanCsvCase {
    const char *name;
    std::vector<std::string> serve;
    // Compared as the start of a row, once the time is cut out: "1,12.345,2,02 illegal data
    // address" becomes "1,2,02 illegal data address". For a plain answer just the station is
    // compared.
    const char *row1, *row7;  // the CSV rows of stations 1 and 7, without the time
    bool hint;
};

// Scans stations 1 to 8 where 1 and 7 exist. A station that refuses the address has still
// answered, so both cases count 2 of 8. In the second the simulator serves registers 0 to 9 alone,
// so the probe at Modbus address 40000 is refused and the hint is due.
TEST(Scan, AnswersAsCsv) {
    const ScanCsvCase cases[] = {
        {"answered", {}, "1,", "7,", false},
        {"refused as an address",
         {"--serve", "registers:0-9"},
         "1,2,02 illegal data address",
         "7,2,02 illegal data address",
         true},
    };
    for (const ScanCsvCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments{"--stations", "1,7", "--quiet"};
        arguments.insert(arguments.end(), c.serve.begin(), c.serve.end());
        PlcsimProcess sim(arguments);
        ASSERT_TRUE(sim.started()) << sim.ErrorText();
        const HostRun run =
            RunHost(QStringList{QStringLiteral("scan"), QStringLiteral("--csv"),
                                QStringLiteral("--stations"), QStringLiteral("1-8"),
                                QStringLiteral("--timeout"), QStringLiteral("100")} +
                    OnLink(sim));
        ASSERT_EQ(run.exitCode, 0) << Text(run.err);
        const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The header and two rows: the six silent stations get no row.
        ASSERT_EQ(lines.size(), 3) << Text(run.out);
        EXPECT_EQ(lines.at(0), QStringLiteral("station,ms,exception,exceptionName"));
        // The time between station and exception: a number of ms.
        const QRegularExpression time(QStringLiteral(",\\d+\\.\\d{3}"));
        for (int i = 0; i < 2; ++i) {
            QString row = lines.at(i + 1);
            EXPECT_TRUE(row.contains(time)) << Text(row);
            row.remove(time);
            EXPECT_TRUE(row.startsWith(QLatin1String(i == 0 ? c.row1 : c.row7))) << Text(row);
        }
        EXPECT_TRUE(run.err.contains(QStringLiteral("scan: 2 of 8 stations answered")))
            << Text(run.err);
        // Compares the presence of the hint with what the case expects, so a hint after a normal
        // answer fails too. It is looked for on stderr, away from the CSV.
        EXPECT_EQ(run.err.contains(QStringLiteral("hint: area 5 address 0 asks Modbus address "
                                                  "40000")),
                  c.hint)
            << Text(run.err);
    }
}

struct HintCase {
    const char *name;
    std::vector<std::string> device;  // how plcsim plays a generic device
    QStringList read;
    // Must appear in the plain run's stderr and begin the JSON "hint" member, whose text includes
    // the word "hint:" itself.
    const char *says;
};

// Each case sets up a device on which a read by area and address fails, then reads it twice, once
// for people and once as JSON.
TEST(GenericDevice, ReadsSayWhatTheAreaTableMeans) {
    const HintCase cases[] = {
        {"registers from 0 only",
         {"--serve", "registers:0-99"},
         {QStringLiteral("5"), QStringLiteral("0")},
         "hint: area 5 address 0 asks Modbus address 40000"},
        {"16-bit registers where area 10 lies",
         {"--dword-count", "1"},
         {QStringLiteral("10"), QStringLiteral("201"), QStringLiteral("2")},
         "hint: area 10 holds 32-bit values, one Modbus address each"},
    };
    for (const HintCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments{"--stations", "1", "--quiet"};
        arguments.insert(arguments.end(), c.device.begin(), c.device.end());
        PlcsimProcess sim(arguments);
        ASSERT_TRUE(sim.started()) << sim.ErrorText();
        const HostRun plain = RunHost(QStringList{QStringLiteral("read")} + c.read + OnLink(sim));
        EXPECT_EQ(plain.exitCode, 1) << Text(plain.err);
        EXPECT_TRUE(plain.err.contains(QLatin1String(c.says))) << Text(plain.err);
        const HostRun json = RunHost(QStringList{QStringLiteral("read"), QStringLiteral("--json")} +
                                     c.read + OnLink(sim));
        // A failed read still prints its one JSON object, and the hint travels in it.
        ASSERT_EQ(json.lines.size(), 1) << Text(json.out);
        EXPECT_TRUE(json.lines.first()
                        .value(QStringLiteral("hint"))
                        .toString()
                        .startsWith(QLatin1String(c.says)))
            << Text(json.out);
    }
    // A device that answers as the family does gets no hint.
    PlcsimProcess sim({"--stations", "1", "--quiet"});
    ASSERT_TRUE(sim.started()) << sim.ErrorText();
    // The same read as in the second case, now with the simulator's usual area 10. It succeeds, so
    // the hint must depend on the device's answer and not on the area asked for.
    const HostRun good = RunHost(QStringList{QStringLiteral("read"), QStringLiteral("10"),
                                             QStringLiteral("201"), QStringLiteral("2")} +
                                 OnLink(sim));
    EXPECT_EQ(good.exitCode, 0) << Text(good.err);
    EXPECT_FALSE(good.err.contains(QStringLiteral("hint:"))) << Text(good.err);
}

}  // namespace
