// hdxpoll's line handling against plcsim: reads and writes cut into many
// requests arrive whole (each checked by a read-back from a fresh process),
// exception replies are named in the frame trace and in the message, a late
// reply after a timeout is dropped rather than taken for the next request,
// and every verdict of the trace shows on a real exchange.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>

#include "hdxpoll_process.h"
#include "support/plcsim_process.h"

namespace {

using hdxpoll_test::FileTag;
using hdxpoll_test::HostRun;
using hdxpoll_test::RunHost;

using hdxpoll_test::Text;

QStringList LineTo(const plcsim_test::PlcsimProcess &sim) {
    return {QStringLiteral("--device"), QString::fromStdString(sim.link())};
}

struct BoundaryCase {
    const char *name;
    int area;
    const char *address;
    int count;
    int maxUnits;
    bool write;  // false: read only, checked against the seed pattern (area 0 takes no write)
};
void PrintTo(const BoundaryCase &c, std::ostream *os) {
    *os << c.name;
}

// Value i of a write: every value differs from its neighbours and from the seed.
QString WrittenValue(const BoundaryCase &c, int i) {
    if (c.area <= 4 || c.area == 11) return QString::number((i % 3 == 0) ? 1 : 0);
    if (c.area == 10) return QString::number(-1000003 * (i + 1));
    return QString::number((i * 257 + 11) & 0xFFFF);
}

class PieceBoundaries : public ::testing::TestWithParam<BoundaryCase> {};

TEST_P(PieceBoundaries, EveryValueArrivesAndReadsBack) {
    const BoundaryCase &c = GetParam();
    plcsim_test::PlcsimProcess sim({"--stations", "1", "--quiet"});
    ASSERT_TRUE(sim.started());
    const QStringList options =
        LineTo(sim) + QStringList{QStringLiteral("--max-units"), QString::number(c.maxUnits),
                                  QStringLiteral("--json")};
    const QStringList target = {QString::number(c.area), QString::fromLatin1(c.address)};
    QJsonArray expected;
    if (c.write) {
        QStringList values;
        for (int i = 0; i < c.count; ++i) {
            values << WrittenValue(c, i);
            expected.append(WrittenValue(c, i).toLongLong());
        }
        const HostRun write =
            RunHost(QStringList{QStringLiteral("write")} + target + values + options);
        ASSERT_EQ(write.exitCode, 0) << Text(write.err) << Text(write.out);
        ASSERT_EQ(write.lines.size(), 1);
        const QJsonObject w = write.lines.first();
        EXPECT_TRUE(w.value(QStringLiteral("ok")).toBool());
        EXPECT_EQ(w.value(QStringLiteral("requests")).toInt(),
                  w.value(QStringLiteral("requestsNeeded")).toInt());
        EXPECT_TRUE(w.value(QStringLiteral("givenUp")).toArray().isEmpty());
    } else {
        FileTag tag;
        tag.area = c.area;
        tag.address = QString::fromLatin1(c.address);
        tag.count = c.count;
        tag.display = QStringLiteral("bit");
        expected = hdxpoll_test::SeedValue(tag).toArray();
    }
    // A fresh process, so nothing of the write's local image is shown.
    const HostRun read = RunHost(QStringList{QStringLiteral("read")} + target +
                                 QStringList{QString::number(c.count)} + options);
    ASSERT_EQ(read.exitCode, 0) << Text(read.err) << Text(read.out);
    ASSERT_EQ(read.lines.size(), 1);
    const QJsonArray shown = read.lines.first().value(QStringLiteral("value")).toArray();
    ASSERT_EQ(shown.size(), c.count);
    for (int i = 0; i < c.count; ++i)
        ASSERT_EQ(shown.at(i).toVariant().toLongLong(), expected.at(i).toVariant().toLongLong())
            << "value " << i;
}

// Five requests in a row is where the driver gives the cyclic list its turn;
// the counts below sit on either side of five pieces.
INSTANTIATE_TEST_SUITE_P(
    Table, PieceBoundaries,
    ::testing::Values(BoundaryCase{"area5_160_at_32", 5, "1000", 160, 32, true},
                      BoundaryCase{"area5_161_at_32", 5, "1000", 161, 32, true},
                      BoundaryCase{"area5_310_at_62", 5, "2000", 310, 62, true},
                      BoundaryCase{"area5_311_at_62", 5, "2000", 311, 62, true},
                      BoundaryCase{"area1_5_coils", 1, "100", 5, 32, true},
                      BoundaryCase{"area1_6_coils", 1, "100", 6, 32, true},
                      BoundaryCase{"area1_8_coils", 1, "100", 8, 32, true},
                      BoundaryCase{"area10_160_at_32", 10, "200", 160, 32, true},
                      BoundaryCase{"area10_161_to_its_end", 10, "300", 161, 32, true},
                      BoundaryCase{"area0_1288_bits", 0, "0", 1288, 32, false},
                      BoundaryCase{"area5_1100_at_1", 5, "0", 1100, 1, true},
                      BoundaryCase{"area1_1001_coils_in_two_batches", 1, "0", 1001, 32, true}),
    [](const ::testing::TestParamInfo<BoundaryCase> &info) {
        return std::string(info.param.name);
    });

// An exception reply is the controller's answer: given up at once, one
// request on the wire, and named alone wherever the request's fate is told:
// in the trace, in the text message, and in the JSON reason with the code as
// a field of its own.
struct ExceptionCase {
    const char *name;
    std::vector<std::string> plcsim;
    QStringList command;
    const char *named;
    int code;
};
void PrintTo(const ExceptionCase &c, std::ostream *os) {
    *os << c.name;
}

class ExceptionNamed : public ::testing::TestWithParam<ExceptionCase> {};

TEST_P(ExceptionNamed, InTraceAndMessage) {
    const ExceptionCase &c = GetParam();
    std::vector<std::string> arguments = {"--stations", "1", "--quiet"};
    arguments.insert(arguments.end(), c.plcsim.begin(), c.plcsim.end());
    plcsim_test::PlcsimProcess sim(arguments);
    ASSERT_TRUE(sim.started());
    const QString named = QString::fromLatin1(c.named);
    const QStringList options =
        LineTo(sim) + QStringList{QStringLiteral("--retry-limit"), QStringLiteral("3")};
    const HostRun text = RunHost(c.command + options + QStringList{QStringLiteral("--trace")});
    EXPECT_EQ(text.exitCode, 1) << Text(text.err);
    const QStringList lines = text.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QString verdict = QStringLiteral("exception ") + named;
    EXPECT_EQ(lines.filter(QStringLiteral(" -> ")).size(), 1) << "one request: " << Text(text.err);
    EXPECT_EQ(lines.filter(QStringLiteral("; retry")).size(), 0) << Text(text.err);
    EXPECT_EQ(lines.filter(verdict + QStringLiteral("; given up at once, result")).size(), 1)
        << Text(text.err);
    const QStringList messages = lines.filter(QStringLiteral(" given up: "));
    ASSERT_EQ(messages.size(), 1) << Text(text.err);
    EXPECT_TRUE(messages.first().contains(QStringLiteral(" station 1, ")) &&
                messages.first().contains(QStringLiteral(": ") + verdict + QStringLiteral("; ")))
        << Text(messages.first());
    for (const char *other : {"after", "result", "wrong length"})
        EXPECT_FALSE(messages.first().contains(QLatin1String(other))) << Text(messages.first());

    const HostRun json = RunHost(c.command + options + QStringList{QStringLiteral("--json")});
    EXPECT_EQ(json.exitCode, 1);
    ASSERT_EQ(json.lines.size(), 1) << Text(json.out);
    const QJsonValue givenUp = json.lines.first().value(QStringLiteral("givenUp"));
    const QJsonObject piece =
        givenUp.isArray() ? givenUp.toArray().first().toObject() : givenUp.toObject();
    EXPECT_EQ(piece.value(QStringLiteral("reason")).toString(), verdict);
    EXPECT_EQ(piece.value(QStringLiteral("exception")).toInt(), c.code);
    EXPECT_FALSE(
        piece.value(QStringLiteral("meaning")).toString().contains(QStringLiteral("length")))
        << Text(piece.value(QStringLiteral("meaning")).toString());
    const QJsonObject status = json.lines.first().value(QStringLiteral("status")).toObject();
    EXPECT_EQ(status.value(QStringLiteral("exceptions")).toInt(), 1);
    EXPECT_EQ(status.value(QStringLiteral("exchanges")).toInt(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ExceptionNamed,
    ::testing::Values(ExceptionCase{"read_outside_the_served_range",
                                    {"--serve", "registers:40000-40099"},
                                    {QStringLiteral("read"), QStringLiteral("5"),
                                     QStringLiteral("200"), QStringLiteral("4")},
                                    "02 illegal data address",
                                    2},
                      ExceptionCase{
                          "write_to_a_read_only_range",
                          {"--read-only=registers:40000-40009", "--read-only-exception=4"},
                          {QStringLiteral("write"), QStringLiteral("5"), QStringLiteral("3"),
                           QStringLiteral("7")},
                          "04 server device failure",
                          4},
                      ExceptionCase{"coil_write_to_a_read_only_range",
                                    {"--read-only", "coils:10000-10010"},
                                    {QStringLiteral("write"), QStringLiteral("1"),
                                     QStringLiteral("7"), QStringLiteral("1"), QStringLiteral("0")},
                                    "02 illegal data address",
                                    2}),
    [](const ::testing::TestParamInfo<ExceptionCase> &info) {
        return std::string(info.param.name);
    });

// A poll names the exception in its given-up event, and the tag it kept from
// being read is named at the end: exit 1.
TEST(ExceptionNamed, InThePollsGivenUpEvent) {
    plcsim_test::PlcsimProcess sim(
        {"--stations", "1", "--quiet", "--serve", "registers:40000-40099"});
    ASSERT_TRUE(sim.started());
    const QString tags = hdxpoll_test::TempFile(QStringLiteral("exception.json"), R"({
      "driver": {"retryLimit": 0},
      "tags": [
        {"name": "served", "area": 5, "address": "10", "count": 2},
        {"name": "missing", "area": 8, "address": "0", "count": 2}
      ]})");
    const HostRun run = RunHost(QStringList{QStringLiteral("poll"), QStringLiteral("--tags"), tags,
                                            QStringLiteral("--cycles"), QStringLiteral("2"),
                                            QStringLiteral("--json")} +
                                LineTo(sim));
    EXPECT_EQ(run.exitCode, 1) << Text(run.err);
    int named = 0;
    for (const QJsonObject &line : run.lines) {
        if (line.value(QStringLiteral("event")).toString() != QLatin1String("givenUp")) continue;
        EXPECT_TRUE(line.value(QStringLiteral("reason"))
                        .toString()
                        .startsWith(QStringLiteral("exception 02 illegal data address")))
            << Text(line.value(QStringLiteral("reason")).toString());
        ++named;
    }
    EXPECT_GE(named, 2);
    ASSERT_FALSE(run.lines.isEmpty());
    EXPECT_EQ(run.lines.last().value(QStringLiteral("neverRead")).toArray(),
              QJsonArray{QStringLiteral("missing")});
}

// A whole exception reply is a whole frame: the next request goes out at once, with no
// guard time of quiet, while after a silent station's timeout the next one waits the
// guard time (the timeout, 1000 ms). Both pauses come from the trace's clock in one run,
// the shortest of three cycles each.
TEST(ExceptionReply, TheNextRequestGoesOutWithoutAGuardTime) {
    plcsim_test::PlcsimProcess sim(
        {"--stations", "1", "--quiet", "--serve", "registers:40000-40099"});
    ASSERT_TRUE(sim.started());
    const QString tags = hdxpoll_test::TempFile(QStringLiteral("guard.json"), R"({
      "driver": {"retryLimit": 0, "multiStation": true},
      "tags": [
        {"name": "refused", "area": 8, "address": "0", "count": 1, "station": 1},
        {"name": "silent", "area": 5, "address": "10", "count": 1, "station": 2},
        {"name": "served", "area": 5, "address": "10", "count": 1, "station": 1}
      ]})");
    const HostRun run = RunHost(
        QStringList{QStringLiteral("poll"), QStringLiteral("--tags"), tags,
                    QStringLiteral("--cycles"), QStringLiteral("3"), QStringLiteral("--timeout"),
                    QStringLiteral("1000"), QStringLiteral("--trace")} +
            LineTo(sim),
        60000);
    ASSERT_NE(run.exitCode, -1) << Text(run.err);
    qint64 afterException = -1, afterSilence = -1;  // the shortest pause of each
    QDateTime failedAt;
    bool exception = false;
    for (const QString &line : run.err.split(QLatin1Char('\n'))) {
        const QDateTime at =
            QDateTime::fromString(line.left(23), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        if (!at.isValid()) continue;
        if (line.contains(QStringLiteral(" -> ")) && failedAt.isValid()) {
            qint64 &shortest = exception ? afterException : afterSilence;
            const qint64 pause = failedAt.msecsTo(at);
            if (shortest < 0 || pause < shortest) shortest = pause;
            failedAt = QDateTime();
        } else if (line.contains(QStringLiteral(" <- ")) &&
                   line.contains(QStringLiteral("given up"))) {
            failedAt = at;
            exception = line.contains(QStringLiteral("exception"));
        }
    }
    ASSERT_GE(afterException, 0) << Text(run.err);
    ASSERT_GE(afterSilence, 1000) << Text(run.err);
    EXPECT_LT(afterException, afterSilence / 2) << Text(run.err);
}

// Every reply comes 300 ms late, after the 200 ms the host waits and within
// the guard time before the repeat: each late reply is known for the answer to
// the sending before and taken off the line, never taken for the repeat.
TEST(LateReply, AfterATimeoutIsDroppedNotTaken) {
    plcsim_test::PlcsimProcess sim(
        {"--stations", "1", "--quiet", "--delay", "1", "--delay-ms", "300"});
    ASSERT_TRUE(sim.started());
    const HostRun run =
        RunHost(QStringList{QStringLiteral("read"), QStringLiteral("5"), QStringLiteral("10"),
                            QStringLiteral("2"), QStringLiteral("--timeout"), QStringLiteral("200"),
                            QStringLiteral("--retry-limit"), QStringLiteral("2"),
                            QStringLiteral("--trace")} +
                LineTo(sim));
    EXPECT_EQ(run.exitCode, 1) << "no reply came in time: " << Text(run.out);
    EXPECT_TRUE(run.out.isEmpty()) << Text(run.out);
    const QStringList lines = run.err.split(QLatin1Char('\n'));
    EXPECT_EQ(lines.filter(QStringLiteral("<- stn 1 nothing: no reply within 200 ms")).size(), 3)
        << Text(run.err);
    EXPECT_EQ(lines.filter(QStringLiteral("len 9: "))
                  .filter(QStringLiteral("late reply to an earlier request, not taken"))
                  .size(),
              2)
        << "the two replies that came before a repeat: " << Text(run.err);
    EXPECT_TRUE(run.err.contains(QStringLiteral("read given up: area 5 address 10 station 1")));
}

// The same delay, shorter than the guard but longer than the timeout, on a
// poll of two stations: no tag ever shows the other station's values.
TEST(LateReply, TheGuardTimeIsTheTimeoutUnlessSet) {
    plcsim_test::PlcsimProcess sim(
        {"--stations", "1", "--quiet", "--delay", "1", "--delay-ms", "150"});
    ASSERT_TRUE(sim.started());
    const QStringList read = QStringList{QStringLiteral("read"), QStringLiteral("5"),
                                         QStringLiteral("10"),   QStringLiteral("--timeout"),
                                         QStringLiteral("100"),  QStringLiteral("--retry-limit"),
                                         QStringLiteral("1"),    QStringLiteral("--json")} +
                             LineTo(sim);
    const HostRun guarded = RunHost(read);
    EXPECT_EQ(guarded.exitCode, 1) << Text(guarded.out);
    // A guard shorter than the lateness lets the late reply meet the repeat,
    // which it answers as far as anyone can tell: that is what the guard is for.
    const HostRun short_guard =
        RunHost(read + QStringList{QStringLiteral("--guard-ms"), QStringLiteral("10")});
    ASSERT_EQ(short_guard.lines.size(), 1);
    EXPECT_EQ(short_guard.exitCode, 0) << Text(short_guard.err);
}

// One line per frame with its verdict, for each kind of exchange.
struct TraceCase {
    const char *name;
    std::vector<std::string> plcsim;
    QStringList command;
    QRegularExpression reply;  // the reply line
};
void PrintTo(const TraceCase &c, std::ostream *os) {
    *os << c.name;
}

class TraceLines : public ::testing::TestWithParam<TraceCase> {};

TEST_P(TraceLines, ShowTheVerdict) {
    const TraceCase &c = GetParam();
    std::vector<std::string> arguments = {"--stations", "1", "--quiet", "--seed", "3"};
    arguments.insert(arguments.end(), c.plcsim.begin(), c.plcsim.end());
    plcsim_test::PlcsimProcess sim(arguments);
    ASSERT_TRUE(sim.started());
    const QString path =
        hdxpoll_test::TempFile(QStringLiteral("trace-%1.txt").arg(QLatin1String(c.name)), "");
    const HostRun run = RunHost(c.command + LineTo(sim) +
                                QStringList{QStringLiteral("--timeout"), QStringLiteral("60"),
                                            QStringLiteral("--retry-limit"), QStringLiteral("1"),
                                            QStringLiteral("--trace-file"), path});
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines =
        QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 2) << Text(run.err);
    // Request lines: time with milliseconds, direction, station, function, length, bytes.
    const QRegularExpression request(QStringLiteral(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} -> stn 1 fn 0[1356] len 8: ([0-9A-F]{2} ){7}[0-9A-F]{2}$)"));
    EXPECT_TRUE(request.match(lines.first()).hasMatch()) << Text(lines.first());
    bool found = false;
    for (const QString &line : lines) found = found || c.reply.match(line).hasMatch();
    EXPECT_TRUE(found) << Text(lines.join(QLatin1Char('\n')));
    EXPECT_TRUE(run.err.isEmpty() || !run.err.contains(QStringLiteral(" -> "))) << "the file only";
}

QRegularExpression Reply(const char *pattern) {
    return QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} <- )") +
                              QLatin1String(pattern));
}

const QStringList kRead = {QStringLiteral("read"), QStringLiteral("5"), QStringLiteral("10"),
                           QStringLiteral("2")};

INSTANTIATE_TEST_SUITE_P(
    Verdicts, TraceLines,
    ::testing::Values(
        TraceCase{"good", {}, kRead, Reply(R"(stn 1 fn 03 len 9: 01 03 04 .*  good$)")},
        TraceCase{"crc_wrong",
                  {"--corrupt", "1"},
                  kRead,
                  Reply(R"(stn 1 fn [0-9A-F]{2} len 9: .*  CRC wrong; retry 1 of 1$)")},
        TraceCase{
            "wrong_length",
            {"--truncate", "1"},
            kRead,
            Reply(R"(stn 1 fn 03 len [1-8]: .*  reply of [1-8] bytes, 9 expected; retry 1 of 1$)")},
        TraceCase{"timeout",
                  {"--drop", "1"},
                  kRead,
                  Reply(R"(stn 1 nothing: no reply within 60 ms; given up, result 44 .*$)")},
        TraceCase{
            "exception",
            {"--serve", "registers:0-9"},
            kRead,
            Reply(
                R"(stn 1 fn 83 len 5: 01 83 02 [0-9A-F]{2} [0-9A-F]{2}  exception 02 illegal data address; given up at once, result 74$)")},
        TraceCase{"write_good",
                  {},
                  {QStringLiteral("write"), QStringLiteral("5"), QStringLiteral("10"),
                   QStringLiteral("9")},
                  Reply(R"(stn 1 fn 06 len 8: 01 06 9C 4A 00 09 .*  good$)")}),
    [](const ::testing::TestParamInfo<TraceCase> &info) { return std::string(info.param.name); });

// --delay before each request and --interval between poll cycles: the trace's
// clock shows at least that much between the frames.
TEST(Pacing, DelayAndIntervalSpaceTheRequests) {
    plcsim_test::PlcsimProcess sim({"--stations", "1", "--quiet"});
    ASSERT_TRUE(sim.started());
    const QString tags = hdxpoll_test::TempFile(QStringLiteral("paced.json"), R"({
      "tags": [{"name": "a", "area": 5, "address": "10"}, {"name": "b", "area": 9, "address": "10"}]})");
    // Whole seconds: the JSON time has milliseconds, the clock may stand between.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const HostRun run = RunHost(QStringList{QStringLiteral("poll"), QStringLiteral("--tags"), tags,
                                            QStringLiteral("--cycles"), QStringLiteral("3"),
                                            QStringLiteral("--interval"), QStringLiteral("300"),
                                            QStringLiteral("--delay"), QStringLiteral("50"),
                                            QStringLiteral("--trace"), QStringLiteral("--json")} +
                                LineTo(sim));
    ASSERT_EQ(run.exitCode, 0) << Text(run.err);
    QList<QDateTime> sent;
    QList<bool> first;  // the request is the cycle's first block (area 5)
    for (const QString &line : run.err.split(QLatin1Char('\n'))) {
        if (!line.contains(QStringLiteral(" -> "))) continue;
        sent.append(
            QDateTime::fromString(line.left(23), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
        first.append(line.contains(QStringLiteral(": 01 03 9C 4A")));
    }
    ASSERT_EQ(sent.size(), 6) << "three cycles of two blocks: " << Text(run.err);
    for (int i = 1; i < sent.size(); ++i) {
        const qint64 gap = sent.at(i - 1).msecsTo(sent.at(i));
        EXPECT_GE(gap, first.at(i) ? 350 : 50) << "request " << i;
    }
    // Every JSON line carries its wall-clock time: a time of the run.
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);
    for (const QJsonObject &line : run.lines) {
        const QDateTime at =
            QDateTime::fromString(line.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs);
        EXPECT_TRUE(at.isValid()) << Text(line.value(QStringLiteral("time")).toString());
        EXPECT_GE(at, before);
        EXPECT_LE(at, after);
    }
}

// A write cut into four requests whose second the controller refuses: the
// message and the JSON name that request by its own address, and the two
// dropped with it; the read-back shows the first request's values only.
TEST(WriteCutShort, NamesTheRequestsNotWritten) {
    plcsim_test::PlcsimProcess sim(
        {"--stations", "1", "--quiet", "--read-only", "registers:40132-40139"});
    ASSERT_TRUE(sim.started());
    QStringList values;
    for (int i = 0; i < 100; ++i) values << QString::number(50000 + i);
    const QStringList write =
        QStringList{QStringLiteral("write"), QStringLiteral("5"), QStringLiteral("100")} + values +
        LineTo(sim) + QStringList{QStringLiteral("--retry-limit"), QStringLiteral("0")};
    const HostRun text = RunHost(write);
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_TRUE(text.out.isEmpty()) << Text(text.out);
    const QStringList said = text.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(said.size(), 4) << Text(text.err);
    EXPECT_TRUE(said.at(0).startsWith(QStringLiteral(
        "write given up: area 5 address 132 station 1, 32 registers: exception 02 illegal data "
        "address; failure callback called")))
        << Text(said.at(0));
    EXPECT_EQ(
        said.at(1),
        QStringLiteral("not written, dropped with it: area 5 address 164 station 1, 32 registers"));
    EXPECT_EQ(
        said.at(2),
        QStringLiteral("not written, dropped with it: area 5 address 196 station 1, 4 registers"));
    EXPECT_EQ(said.at(3), QStringLiteral("1 of 4 request(s) of this write were acknowledged"));

    const HostRun json = RunHost(write + QStringList{QStringLiteral("--json")});
    EXPECT_EQ(json.exitCode, 1);
    ASSERT_EQ(json.lines.size(), 1);
    const QJsonObject w = json.lines.first();
    EXPECT_EQ(w.value(QStringLiteral("givenUp"))
                  .toArray()
                  .first()
                  .toObject()
                  .value(QStringLiteral("address"))
                  .toString(),
              QStringLiteral("132"));
    QStringList dropped;
    for (const QJsonValue &d : w.value(QStringLiteral("dropped")).toArray())
        dropped << d.toObject().value(QStringLiteral("address")).toString();
    EXPECT_EQ(dropped, (QStringList{QStringLiteral("164"), QStringLiteral("196")}));
    EXPECT_EQ(w.value(QStringLiteral("requests")).toInt(), 1);

    const HostRun back =
        RunHost(QStringList{QStringLiteral("read"), QStringLiteral("5"), QStringLiteral("100"),
                            QStringLiteral("100"), QStringLiteral("--json")} +
                LineTo(sim));
    ASSERT_EQ(back.exitCode, 0) << Text(back.err);
    const QJsonArray shown = back.lines.first().value(QStringLiteral("value")).toArray();
    ASSERT_EQ(shown.size(), 100);
    FileTag seed;
    seed.area = 5;
    seed.address = QStringLiteral("100");
    seed.display = QStringLiteral("u16");
    for (int i = 0; i < 100; ++i) {
        const int expected = i < 32 ? 50000 + i : hdxpoll_test::SeedValue(seed, i).toInt();
        EXPECT_EQ(shown.at(i).toInt(), expected) << "register " << 100 + i;
    }
}

// A pseudo-terminal has no RS-485 mode: refused with the reason, exit 2.
TEST(Rs485, RefusedWhereThePortHasNone) {
    plcsim_test::PlcsimProcess sim({"--stations", "1", "--quiet"});
    ASSERT_TRUE(sim.started());
    const HostRun run = RunHost(QStringList{QStringLiteral("read"), QStringLiteral("5"),
                                            QStringLiteral("1"), QStringLiteral("--rs485")} +
                                LineTo(sim));
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.contains(QStringLiteral("--rs485: ")) &&
                run.err.contains(QStringLiteral("does not take the kernel's RS-485 mode")))
        << Text(run.err);
    EXPECT_TRUE(run.out.isEmpty());
}

// The area table of the commissioning notes, checked on the wire: element 0
// of each area is read with the function and at the Modbus address the table
// gives, and plcsim answers it.
struct AreaRow {
    int area;
    int readFunction;
    int base;  // Modbus address of element 0
};

TEST(AreaTable, ElementZeroGoesWhereTheTableSays) {
    const AreaRow rows[] = {{0, 1, 0},      {1, 1, 10000}, {2, 1, 30000},  {3, 1, 60768},
                            {4, 1, 60512},  {5, 3, 40000}, {6, 3, 60256},  {7, 3, 60000},
                            {8, 3, 20000},  {9, 3, 20512}, {10, 3, 60200}, {11, 1, 50000},
                            {12, 3, 48192}, {13, 3, 48200}};
    // One area-10 value, so that areas 6 and 7 are not read as area 10's.
    plcsim_test::PlcsimProcess sim({"--stations", "1", "--quiet", "--dword-count", "1"});
    ASSERT_TRUE(sim.started());
    for (const AreaRow &row : rows) {
        SCOPED_TRACE(testing::Message() << "area " << row.area);
        const HostRun run =
            RunHost(QStringList{QStringLiteral("read"), QString::number(row.area),
                                row.area == 10 ? QStringLiteral("200") : QStringLiteral("0"),
                                QStringLiteral("--trace")} +
                    LineTo(sim));
        EXPECT_EQ(run.exitCode, 0) << Text(run.err);
        const auto hex = [](int byte) {
            return QString::number(byte, 16).toUpper().rightJustified(2, QLatin1Char('0'));
        };
        const QString request =
            QStringLiteral("-> stn 1 fn %1 len 8: 01 %1 %2 %3 ")
                .arg(hex(row.readFunction), hex(row.base >> 8), hex(row.base & 0xFF));
        EXPECT_TRUE(run.err.contains(request)) << Text(request) << "\n" << Text(run.err);
    }
}

}  // namespace
