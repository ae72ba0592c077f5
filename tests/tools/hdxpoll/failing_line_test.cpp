// hdxpoll on a line that fails, against plcsim: a controller that stops
// answering (stopped with SIGSTOP, its line still there) makes its station
// lost and every tag stale in the JSON and the log, and the exit status says
// so; a controller killed and restarted on the same link (the device gone
// and back) is reopened and polled on by itself; a dead line's --cycles
// counts whole scans; with no terminal the status line comes at a steady pace.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <memory>

#include "csv_log.h"
#include "hdxpoll_process.h"
#include "support/plcsim_process.h"

namespace {

using hdxhost::LogRow;
using hdxhost::TagQuality;
using hdxpoll_test::HostRun;

using hdxpoll_test::Text;

// hdxpoll running in the background while the test does things to its line.
class BackgroundHost {
  public:
    explicit BackgroundHost(const QStringList &arguments) {
        hdxpoll_test::EnsureApplication();
        process_.start(QStringLiteral(HDXPOLL_PROGRAM), arguments);
        started_ = process_.waitForStarted(5000);
    }
    ~BackgroundHost() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.kill();
        process_.waitForFinished(5000);
    }

    bool started() const { return started_; }
    // Waits until a JSON line on stdout for which `wanted` holds has come;
    // false when hdxpoll ended or `ms` passed first.
    bool WaitFor(const std::function<bool(const QJsonObject &)> &wanted, int ms = 30000) {
        QElapsedTimer clock;
        clock.start();
        while (true) {
            while (process_.canReadLine()) {
                const QJsonDocument d = QJsonDocument::fromJson(process_.readLine());
                if (!d.isObject()) continue;
                lines_.append(d.object());
                if (wanted(d.object())) return true;
            }
            if (process_.state() == QProcess::NotRunning || clock.elapsed() > ms) return false;
            process_.waitForReadyRead(50);
        }
    }
    bool WaitForEvent(const QString &event, int ms = 30000) {
        return WaitFor(
            [&](const QJsonObject &o) {
                return o.value(QStringLiteral("event")).toString() == event;
            },
            ms);
    }
    // The next poll cycle's line.
    bool WaitForCycle(QJsonObject *line = nullptr) {
        return WaitFor([line](const QJsonObject &o) {
            if (!o.contains(QStringLiteral("cycle"))) return false;
            if (line != nullptr) *line = o;
            return true;
        });
    }
    // SIGTERM to this hdxpoll alone (its pid checked), then its end.
    HostRun Stop() {
        const qint64 pid = process_.processId();
        if (pid > 0 && process_.state() != QProcess::NotRunning)
            kill(static_cast<pid_t>(pid), SIGTERM);
        return Finish();
    }
    // Waits for hdxpoll to end by itself.
    HostRun Finish(int ms = 30000) {
        HostRun run;
        if (process_.waitForFinished(ms) && process_.exitStatus() == QProcess::NormalExit)
            run.exitCode = process_.exitCode();
        WaitFor([](const QJsonObject &) { return false; }, 0);  // the lines still buffered
        run.lines = lines_;
        run.err = QString::fromLocal8Bit(process_.readAllStandardError());
        return run;
    }

  private:
    hdxpoll_test::ChildProcess process_;
    bool started_ = false;
    QList<QJsonObject> lines_;
};

bool AllTags(const QJsonObject &line, const QString &quality) {
    const QJsonArray tags = line.value(QStringLiteral("tags")).toArray();
    for (const QJsonValue &t : tags) {
        if (t.toObject().value(QStringLiteral("quality")).toString() != quality) return false;
    }
    return !tags.isEmpty();
}

// Whether every tag is good in one of the next `cycles` poll cycles.
bool GoodWithin(BackgroundHost &host, int cycles) {
    QJsonObject line;
    for (int i = 0; i < cycles; ++i) {
        if (!host.WaitForCycle(&line)) return false;
        if (AllTags(line, QStringLiteral("good"))) return true;
    }
    return false;
}

// Signals one plcsim, by a pid checked to be its own.
void Signal(const plcsim_test::PlcsimProcess &sim, int signal) {
    ASSERT_GT(sim.pid(), 0);
    ASSERT_EQ(kill(sim.pid(), signal), 0);
}

// Two tags on two read blocks of station 1.
QString TwoBlockTags() {
    return hdxpoll_test::TempFile(QStringLiteral("two-blocks.json"), R"({
      "tags": [{"name": "level", "area": 5, "address": "10", "count": 2},
               {"name": "flow", "area": 9, "address": "10", "display": "float"}]})");
}

QStringList PollOn(const QString &link, const QString &log) {
    return {QStringLiteral("poll"),
            QStringLiteral("--tags"),
            TwoBlockTags(),
            QStringLiteral("--device"),
            link,
            QStringLiteral("--log"),
            log,
            QStringLiteral("--timeout"),
            QStringLiteral("50"),
            QStringLiteral("--retry-limit"),
            QStringLiteral("1"),
            QStringLiteral("--interval"),
            QStringLiteral("20"),
            QStringLiteral("--reopen-ms"),
            QStringLiteral("100"),
            QStringLiteral("--json")};
}

// Each tag's qualities in the log, in order, with runs of the same merged:
// "good stale good".
QMap<QString, QString> QualityRuns(const QString &path) {
    QList<LogRow> rows;
    QString error;
    EXPECT_TRUE(hdxhost::ReadCsvLog(path, &rows, &error)) << Text(error);
    QMap<QString, QStringList> runs;
    for (const LogRow &row : rows) {
        QStringList &r = runs[row.tag];
        const QString q = hdxhost::QualityName(row.quality);
        if (r.isEmpty() || r.last() != q) r.append(q);
    }
    QMap<QString, QString> joined;
    for (auto it = runs.begin(); it != runs.end(); ++it)
        joined[it.key()] = it.value().join(QLatin1Char(' '));
    return joined;
}

int StaleRows(const QString &path, const QString &tag) {
    QList<LogRow> rows;
    QString error;
    hdxhost::ReadCsvLog(path, &rows, &error);
    int n = 0;
    for (const LogRow &row : rows) n += row.tag == tag && row.quality == TagQuality::Stale;
    return n;
}

// What the line does, and what the JSON, the log and the exit status must say.
struct StallCase {
    const char *name;
    bool resumes;  // the controller answers again after it was lost
    int exitCode;
    const char *logRuns;  // every tag's qualities in the log
};
void PrintTo(const StallCase &c, std::ostream *os) {
    *os << c.name;
}

class ControllerStalls : public ::testing::TestWithParam<StallCase> {};

TEST_P(ControllerStalls, ItsStationIsLostAndEveryTagStale) {
    const StallCase &c = GetParam();
    plcsim_test::PlcsimProcess sim({"--stations", "1", "--quiet"});
    ASSERT_TRUE(sim.started());
    const QString log =
        hdxpoll_test::TempFile(QStringLiteral("stall-%1.csv").arg(QLatin1String(c.name)), "");
    BackgroundHost host(PollOn(QString::fromStdString(sim.link()), log));
    ASSERT_TRUE(host.started());
    QJsonObject line;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(host.WaitForCycle(&line));
    EXPECT_TRUE(AllTags(line, QStringLiteral("good")));

    Signal(sim, SIGSTOP);  // nothing answers; the line stays
    ASSERT_TRUE(host.WaitForEvent(QStringLiteral("stationLost")));
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(host.WaitForCycle(&line));
        EXPECT_TRUE(AllTags(line, QStringLiteral("stale"))) << "cycle after the loss";
        for (const QJsonValue &t : line.value(QStringLiteral("tags")).toArray())
            EXPECT_TRUE(t.toObject().value(QStringLiteral("staleSince")).isString());
    }
    if (c.resumes) {
        Signal(sim, SIGCONT);
        ASSERT_TRUE(host.WaitForEvent(QStringLiteral("stationBack")));
        // The requests it missed are answered late when it goes on: dropped,
        // they may cost a cycle or two more.
        EXPECT_TRUE(GoodWithin(host, 4)) << "good again once it answers";
    }
    const HostRun run = host.Stop();
    if (!c.resumes) Signal(sim, SIGCONT);  // so that it can be stopped in turn
    EXPECT_EQ(run.exitCode, c.exitCode) << Text(run.err);
    ASSERT_FALSE(run.lines.isEmpty());
    EXPECT_TRUE(run.lines.last().contains(QStringLiteral("final"))) << "the summary at the end";
    const QJsonObject station = run.lines.last()
                                    .value(QStringLiteral("status"))
                                    .toObject()
                                    .value(QStringLiteral("stations"))
                                    .toArray()
                                    .first()
                                    .toObject();
    EXPECT_EQ(station.value(QStringLiteral("lost")).toBool(), !c.resumes);
    const QMap<QString, QString> runs = QualityRuns(log);
    for (const QString &tag : {QStringLiteral("level"), QStringLiteral("flow")}) {
        EXPECT_EQ(Text(runs.value(tag)), c.logRuns) << Text(tag);
        EXPECT_GE(StaleRows(log, tag), 3) << "the loss, and every cycle after it";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ControllerStalls,
    ::testing::Values(StallCase{"stopped_to_the_end", false, 4, "good stale"},
                      StallCase{"stopped_then_answering_again", true, 0, "good stale good"}),
    [](const ::testing::TestParamInfo<StallCase> &info) { return std::string(info.param.name); });

// The controller killed, its pseudo-terminal gone: the device is lost. Started
// again on the same link after a while, it is reopened and polled on, each loss
// and return said and logged, as often as it happens; asked to stop on a lost
// line, hdxpoll stops with exit 3 and its summary; not asked, a device still gone
// at the end of --duration ends the poll with exit 3 all the same.
struct RestartCase {
    const char *name;
    int restartAfterMs;  // -1: never
    int restarts;
    bool stopOnLostLine;
};
void PrintTo(const RestartCase &c, std::ostream *os) {
    *os << c.name;
}

int Events(const QList<QJsonObject> &lines, const char *event) {
    int n = 0;
    for (const QJsonObject &line : lines)
        n += line.value(QStringLiteral("event")).toString() == QLatin1String(event);
    return n;
}

class ControllerRestarted : public ::testing::TestWithParam<RestartCase> {};

TEST_P(ControllerRestarted, ThePollRidesThroughTheLostLine) {
    const RestartCase &c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string link = QDir(dir.path()).filePath(QStringLiteral("line")).toStdString();
    const std::vector<std::string> arguments = {"--stations", "1", "--quiet"};
    auto sim = std::make_unique<plcsim_test::PlcsimProcess>(arguments, false, link);
    ASSERT_TRUE(sim->started());
    const QString log =
        hdxpoll_test::TempFile(QStringLiteral("restart-%1.csv").arg(QLatin1String(c.name)), "");
    QStringList options = PollOn(QString::fromStdString(link), log);
    if (c.stopOnLostLine) options << QStringLiteral("--stop-on-lost-line");
    // Ample for three cycles, the loss and the reopening that fails till the end.
    if (c.restartAfterMs < 0 && !c.stopOnLostLine)
        options << QStringLiteral("--duration") << QStringLiteral("8");
    BackgroundHost host(options);
    ASSERT_TRUE(host.started());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(host.WaitForCycle());
    QString expectedRuns = QStringLiteral("good");
    for (int loss = 0; loss < std::max(1, c.restarts); ++loss) {
        SCOPED_TRACE(testing::Message() << "loss " << loss + 1);
        QElapsedTimer sinceKill;
        EXPECT_EQ(sim->Stop(), 0);
        sinceKill.start();
        ASSERT_TRUE(host.WaitForEvent(QStringLiteral("lineLost")));
        expectedRuns += QStringLiteral(" stale");
        if (c.restartAfterMs < 0) break;
        // The time the controller is away is the case's (at least that long); the
        // test waits for events.
        if (sinceKill.elapsed() < c.restartAfterMs)
            QThread::msleep(static_cast<unsigned long>(c.restartAfterMs - sinceKill.elapsed()));
        sim = std::make_unique<plcsim_test::PlcsimProcess>(arguments, false, link);
        ASSERT_TRUE(sim->started());
        ASSERT_TRUE(host.WaitForEvent(QStringLiteral("lineBack")));
        EXPECT_TRUE(GoodWithin(host, 2)) << "good again within two cycles of the restart";
        expectedRuns += QStringLiteral(" good");
    }
    const HostRun run = c.restartAfterMs < 0 ? host.Finish() : host.Stop();
    EXPECT_EQ(run.exitCode, c.restartAfterMs < 0 ? 3 : 0) << Text(run.err);
    ASSERT_FALSE(run.lines.isEmpty());
    EXPECT_TRUE(run.lines.last().contains(QStringLiteral("final")));
    EXPECT_EQ(Events(run.lines, "lineLost"), std::max(1, c.restarts));
    EXPECT_EQ(Events(run.lines, "lineBack"), c.restarts);
    if (c.restartAfterMs < 0) {
        EXPECT_TRUE(AllTags(run.lines.last(), QStringLiteral("stale")));
    }
    for (const QString &tag : {QStringLiteral("level"), QStringLiteral("flow")})
        EXPECT_EQ(Text(QualityRuns(log).value(tag)), Text(expectedRuns)) << Text(tag);
    // The line was lost (and came back); the station was never given up on its
    // own account, so nothing is said of it.
    for (const QJsonObject &line : run.lines) {
        const QString event = line.value(QStringLiteral("event")).toString();
        EXPECT_NE(event, QStringLiteral("stationLost")) << Text(run.out);
        EXPECT_NE(event, QStringLiteral("stationBack")) << Text(run.out);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ControllerRestarted,
                         ::testing::Values(RestartCase{"back_after_200_ms", 200, 1, false},
                                           RestartCase{"back_after_2_s", 2000, 1, false},
                                           RestartCase{"stopped_and_back_twice", 200, 2, false},
                                           RestartCase{"stop_on_lost_line", -1, 0, true},
                                           RestartCase{"gone_to_the_end", -1, 0, false}),
                         [](const ::testing::TestParamInfo<RestartCase> &info) {
                             return std::string(info.param.name);
                         });

// Without --stop-on-lost-line, a device gone and still gone at the end of
// --duration: the poll says so and ends with exit 3.
TEST(LostLine, ADeviceStillGoneAtTheEndOfTheDuration) {
    auto sim = std::make_unique<plcsim_test::PlcsimProcess>(
        std::vector<std::string>{"--stations", "1", "--quiet"});
    ASSERT_TRUE(sim->started());
    BackgroundHost host({QStringLiteral("poll"), QStringLiteral("--tags"), TwoBlockTags(),
                         QStringLiteral("--device"), QString::fromStdString(sim->link()),
                         QStringLiteral("--timeout"), QStringLiteral("50"),
                         QStringLiteral("--reopen-ms"), QStringLiteral("100"),
                         QStringLiteral("--duration"), QStringLiteral("6")});
    ASSERT_TRUE(host.started());
    // Polling once plcsim has counted requests.
    QElapsedTimer clock;
    clock.start();
    bool polling = false;
    while (!polling && clock.elapsed() < 10000) {
        Signal(*sim, SIGUSR1);
        QThread::msleep(20);
        polling = sim->Counts().requests >= 3;
    }
    ASSERT_TRUE(polling) << sim->ErrorText();
    sim.reset();  // stopped, its link gone
    const HostRun run = host.Finish();
    EXPECT_EQ(run.exitCode, 3) << Text(run.err);
    EXPECT_TRUE(run.err.contains(QStringLiteral("still lost at the end"))) << Text(run.err);
}

// A line on which nothing answers in time, with the lost station polled as
// any other (--probe-ms 0): --cycles 3 is three scans of both blocks, each
// request sent limit + 1 times, not five sends of the first block; no log row
// is ever good, and the station is lost.
struct DeadCase {
    const char *name;
    std::vector<std::string> faults;
    QStringList host;  // further options of the poll
};
void PrintTo(const DeadCase &c, std::ostream *os) {
    *os << c.name;
}

class DeadLine : public ::testing::TestWithParam<DeadCase> {};

TEST_P(DeadLine, CyclesCountWholeScans) {
    constexpr int kCycles = 3;
    std::vector<std::string> arguments = {"--stations", "1", "--quiet"};
    arguments.insert(arguments.end(), GetParam().faults.begin(), GetParam().faults.end());
    plcsim_test::PlcsimProcess sim(arguments);
    ASSERT_TRUE(sim.started());
    const QString log = hdxpoll_test::TempFile(
        QStringLiteral("dead-%1.csv").arg(QLatin1String(GetParam().name)), "");
    const HostRun run = hdxpoll_test::RunHost(
        QStringList{QStringLiteral("poll"), QStringLiteral("--tags"), TwoBlockTags(),
                    QStringLiteral("--device"), QString::fromStdString(sim.link()),
                    QStringLiteral("--cycles"), QString::number(kCycles),
                    QStringLiteral("--timeout"), QStringLiteral("60"),
                    QStringLiteral("--retry-limit"), QStringLiteral("1"), QStringLiteral("--log"),
                    log, QStringLiteral("--json"), QStringLiteral("--probe-ms"),
                    QStringLiteral("0")} +
        GetParam().host);
    EXPECT_EQ(run.exitCode, 4) << "station 1 lost: " << Text(run.err);
    ASSERT_FALSE(run.lines.isEmpty());
    const QJsonObject final = run.lines.last();
    const QJsonObject status = final.value(QStringLiteral("status")).toObject();
    EXPECT_EQ(status.value(QStringLiteral("cycles")).toInt(), kCycles);
    EXPECT_EQ(status.value(QStringLiteral("exchanges")).toInt(), kCycles * 2 * 2);
    EXPECT_EQ(status.value(QStringLiteral("givenUp")).toInt(), kCycles * 2);
    EXPECT_EQ(final.value(QStringLiteral("neverRead")).toArray().size(), 2);
    const QMap<QString, QString> runs = QualityRuns(log);
    for (const QString &tag : {QStringLiteral("level"), QStringLiteral("flow")})
        EXPECT_EQ(Text(runs.value(tag)), "never read") << Text(tag);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeadLine,
    ::testing::Values(DeadCase{"every_reply_dropped", {"--drop", "1"}, {}},
                      // Late past the timeout, within the guard: dropped, never taken.
                      DeadCase{"every_reply_late",
                               {"--delay", "1", "--delay-ms", "100"},
                               {QStringLiteral("--guard-ms"), QStringLiteral("500")}}),
    [](const ::testing::TestParamInfo<DeadCase> &info) { return std::string(info.param.name); });

// With no terminal, a status line about once a second and at the end, while
// every change of a value is still printed.
TEST(PlainOutput, StatusAtASteadyPaceChangesAsTheyCome) {
    plcsim_test::TemporaryFile memory("counting.json", R"({"stations": [{"station": 1, "values": [
        {"name": "count", "area": 5, "address": "10", "signal": {"kind": "counter", "rate": 20}}]}]})");
    plcsim_test::PlcsimProcess sim({"--quiet", "--memory", memory.path()});
    ASSERT_TRUE(sim.started()) << sim.ErrorText();
    const QString tags = hdxpoll_test::TempFile(QStringLiteral("counting-tags.json"), R"({
      "tags": [{"name": "count", "area": 5, "address": "10"}]})");
    const HostRun run = hdxpoll_test::RunHost(
        {QStringLiteral("poll"), QStringLiteral("--tags"), tags, QStringLiteral("--device"),
         QString::fromStdString(sim.link()), QStringLiteral("--duration"), QStringLiteral("2.5")});
    EXPECT_EQ(run.exitCode, 0) << Text(run.err);
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QStringList status = lines.filter(QRegularExpression(QStringLiteral("^cycles \\d+ ")));
    ASSERT_FALSE(status.isEmpty()) << Text(run.out);
    const int cycles = status.last().section(QLatin1Char(' '), 1, 1).toInt();
    // Compared within the run: a loaded machine runs fewer cycles, not more status lines.
    EXPECT_GT(cycles, 2 * status.size()) << "many cycles a status line";
    EXPECT_LE(status.size(), 5) << "about one a second and the last";
    EXPECT_GT(lines.filter(QRegularExpression(QStringLiteral("^count "))).size(), status.size())
        << "the counter moved twenty times a second: " << Text(run.out);
}

}  // namespace

namespace {

// Values on the command line as a controls engineer types them: negative,
// infinite, not a number, a signed zero, after "--"; each read back as bits
// from the controller.
TEST(CommandLineValues, AfterTheAddressAValueIsAValue) {
    plcsim_test::PlcsimProcess sim({"--stations", "1", "--quiet"});
    ASSERT_TRUE(sim.started());
    const QString device = QString::fromStdString(sim.link());
    const struct {
        QStringList write;  // after "write"
        const char *display;
        const char *bits;  // read back with --format hex
    } rows[] = {
        {{QStringLiteral("5"), QStringLiteral("214"), QStringLiteral("-inf")},
         "float",
         "0xFF800000"},
        {{QStringLiteral("5"), QStringLiteral("216"), QStringLiteral("-nan")},
         "float",
         "0xFFC00000"},
        {{QStringLiteral("5"), QStringLiteral("218"), QStringLiteral("-0")}, "float", "0x80000000"},
        {{QStringLiteral("5"), QStringLiteral("220"), QStringLiteral("-1.5e-2")},
         "float",
         "0xBC75C28F"},
        {{QStringLiteral("5"), QStringLiteral("222"), QStringLiteral("-7")}, "s16", "0xFFF9"},
        {{QStringLiteral("5"), QStringLiteral("223"), QStringLiteral("--"), QStringLiteral("-8")},
         "s16",
         "0xFFF8"},
        {{QStringLiteral("10"), QStringLiteral("230"), QStringLiteral("-0x10")},
         "s32",
         "0xFFFFFFF0"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(Text(row.write.join(QLatin1Char(' '))));
        const QStringList options = {QStringLiteral("--display"), QLatin1String(row.display),
                                     QStringLiteral("--device"), device};
        // The options go first, so that "--" ends them before the values.
        const HostRun write =
            hdxpoll_test::RunHost(QStringList{QStringLiteral("write")} + options + row.write);
        ASSERT_EQ(write.exitCode, 0) << Text(write.err) << Text(write.out);
        EXPECT_TRUE(write.out.startsWith(QStringLiteral("wrote area "))) << Text(write.out);
        const HostRun read = hdxpoll_test::RunHost(
            QStringList{QStringLiteral("read"), row.write.at(0), row.write.at(1),
                        QStringLiteral("--format"), QStringLiteral("hex")} +
            options);
        ASSERT_EQ(read.exitCode, 0) << Text(read.err);
        EXPECT_TRUE(read.out.trimmed().endsWith(QStringLiteral(": ") + QLatin1String(row.bits)))
            << Text(read.out);
    }
}

// A device name that exists as given is used as given: a link in the current
// directory, named bare.
TEST(DeviceName, ANameInTheCurrentDirectoryIsUsedAsGiven) {
    plcsim_test::PlcsimProcess sim({"--stations", "1", "--quiet"});
    ASSERT_TRUE(sim.started());
    const HostRun run =
        hdxpoll_test::RunHost({QStringLiteral("read"), QStringLiteral("5"), QStringLiteral("10"),
                               QStringLiteral("--device"), QStringLiteral("line")},
                              20000, QString::fromStdString(sim.directory()));
    EXPECT_EQ(run.exitCode, 0) << Text(run.err);
    EXPECT_TRUE(run.out.startsWith(QStringLiteral("area 5 address 10 station 1"))) << Text(run.out);
}

// A read whose line goes away under it says so, exit 3.
TEST(LostLine, AReadCutShortByTheDeviceGoingAway) {
    auto sim = std::make_unique<plcsim_test::PlcsimProcess>(std::vector<std::string>{
        "--stations", "1", "--quiet", "--delay", "1", "--delay-ms", "20000"});
    ASSERT_TRUE(sim->started());
    BackgroundHost host({QStringLiteral("read"), QStringLiteral("5"), QStringLiteral("10"),
                         QStringLiteral("--timeout"), QStringLiteral("2000"),
                         QStringLiteral("--device"), QString::fromStdString(sim->link())});
    ASSERT_TRUE(host.started());
    // The request is on its way once plcsim has counted it.
    QElapsedTimer clock;
    clock.start();
    bool sent = false;
    while (!sent && clock.elapsed() < 10000) {
        Signal(*sim, SIGUSR1);
        QThread::msleep(20);
        sent = sim->Counts().requests >= 1;
    }
    ASSERT_TRUE(sent) << sim->ErrorText();
    sim->Stop();
    const HostRun run = host.Finish();
    EXPECT_EQ(run.exitCode, 3) << Text(run.err);
    EXPECT_TRUE(run.err.contains(QStringLiteral("serial line ") +
                                 QString::fromStdString(sim->link()) + QStringLiteral(" lost: ")))
        << Text(run.err);
}

}  // namespace
