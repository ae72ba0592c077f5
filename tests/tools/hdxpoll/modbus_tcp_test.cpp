// hdxpoll over Modbus TCP: `--device modbus-tcp://HOST:PORT` against
// `plcsim --listen modbus-tcp://` on the loopback. Reads of every unit give the
// simulator's values, writes read back (a broadcast to unit 0 reaches every
// station), a scan lists exactly the units that answer, and a poll traces the
// same RTU frames and verdicts as over a pty. Replies whose header is damaged
// (transaction id, protocol id, unit id) and late replies are never credited.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>

#include "hdxpoll_process.h"
#include "support/plcsim_process.h"

namespace {

using hdxpoll_test::Args;
using hdxpoll_test::FileTag;
using hdxpoll_test::HostRun;
using hdxpoll_test::RunHost;
using hdxpoll_test::Text;
using plcsim_test::PlcsimProcess;

// The address comes from the simulator's own link, so a simulator started on port 0 is reached at
// the port it really got.
QStringList Device(const PlcsimProcess &sim) {
    return {QStringLiteral("--device"), QString::fromStdString(sim.link())};
}

// Takes the status object of the last JSON line. With no lines it is an empty object, in which
// toInt() turns a missing counter into 0, so a check for zero would pass on no output at all.
// Assert that there are lines before relying on such a check.
QJsonObject StatusOf(const HostRun &run) {
    return run.lines.isEmpty() ? QJsonObject()
                               : run.lines.last().value(QStringLiteral("status")).toObject();
}

// Each unit: bits, registers, 32-bit values of area 10, floats; two stations.
const FileTag kReads[] = {
    {QStringLiteral("registers"), 5, QStringLiteral("0"), 4, 1, QStringLiteral("u16")},
    {QStringLiteral("signed"), 5, QStringLiteral("102"), 3, 7, QStringLiteral("s16")},
    {QStringLiteral("bits"), 1, QStringLiteral("3"), 5, 7, QStringLiteral("bit")},
    {QStringLiteral("dwords"), 10, QStringLiteral("200"), 2, 1, QStringLiteral("u32")},
    {QStringLiteral("float"), 9, QStringLiteral("10"), 1, 7, QStringLiteral("float")},
};

TEST(ModbusTcp, ReadsTheSimulatorsValues) {
    // Port 0 lets the system pick a free port, so tests running side by side do not collide.
    PlcsimProcess sim({"--listen", "modbus-tcp://127.0.0.1:0", "--stations", "1,7", "--quiet"});
    ASSERT_TRUE(sim.started()) << sim.ErrorText();
    // rfind with position 0 can match at the very start only, which makes this a "starts with"
    // check: it gives 0 on a match and npos otherwise.
    ASSERT_EQ(sim.link().rfind("modbus-tcp://127.0.0.1:", 0), 0u) << sim.link();
    for (const FileTag &tag : kReads) {
        SCOPED_TRACE(Text(tag.name));
        const HostRun read =
            RunHost(QStringList{QStringLiteral("read"), QString::number(tag.area), tag.address,
                                QString::number(tag.count), QStringLiteral("--station"),
                                QString::number(tag.station), QStringLiteral("--display"),
                                tag.display, QStringLiteral("--json")} +
                    Device(sim));
        ASSERT_EQ(read.exitCode, 0) << Text(read.err);
        ASSERT_EQ(read.lines.size(), 1) << Text(read.out);
        // The expected value is worked out from the same tag that built the command line, so a new
        // row in kReads needs no expected value of its own.
        EXPECT_TRUE(hdxpoll_test::SameValue(read.lines.first().value(QStringLiteral("value")),
                                            hdxpoll_test::SeedValue(tag), tag.display))
            << Text(read.out);
        EXPECT_EQ(StatusOf(read).value(QStringLiteral("failures")).toInt(), 0);
    }
}

// One write and its read back. The values go onto the command line as they stand, and their number
// becomes the count of the read, so the two cannot drift apart.
struct WriteCase {
    int area;
    const char *address;
    const char *display;
    int station;  // 0: a broadcast, read back from every station
    QStringList values;
};

// The cases run in turn against one simulator, so each has addresses of its own. Negative numbers
// are there for the sign of 16-bit and 32-bit values, and 2.5 is exact in a 32-bit float, so
// nothing is lost to rounding.
const WriteCase kWrites[] = {
    {5, "300", "s16", 1, {QStringLiteral("1234"), QStringLiteral("-5")}},
    {1, "7", "bit", 7, {QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("1")}},
    {10, "203", "s32", 7, {QStringLiteral("-5"), QStringLiteral("123456789")}},
    {9, "20", "float", 1, {QStringLiteral("2.5")}},
    {5, "500", "u16", 0, {QStringLiteral("4242"), QStringLiteral("77")}},
};

TEST(ModbusTcp, AWriteReadsBack) {
    PlcsimProcess sim({"--listen", "modbus-tcp://127.0.0.1:0", "--stations", "1,7", "--quiet"});
    ASSERT_TRUE(sim.started()) << sim.ErrorText();
    for (const WriteCase &c : kWrites) {
        SCOPED_TRACE(testing::Message() << "area " << c.area << " address " << c.address << " "
                                        << c.display << " station " << c.station);
        // The write and the reads after it share these arguments and the display, so what is read
        // back is the same place in the same form.
        const QStringList target = {QString::number(c.area), QString::fromLatin1(c.address)};
        const QStringList display = {QStringLiteral("--display"), QString::fromLatin1(c.display),
                                     QStringLiteral("--json")};
        const HostRun write =
            RunHost(QStringList{QStringLiteral("write")} + target + c.values +
                    QStringList{QStringLiteral("--station"), QString::number(c.station)} + display +
                    Device(sim));
        ASSERT_EQ(write.exitCode, 0) << Text(write.err);
        ASSERT_EQ(write.lines.size(), 1);
        EXPECT_TRUE(write.lines.first().value(QStringLiteral("ok")).toBool());
        QJsonArray expected;
        for (const QString &v : c.values) expected.append(v.toDouble());
        // A single value is compared as a bare number and several as an array: {"2.5"} becomes
        // 2.5, while {"1234", "-5"} becomes [1234, -5].
        const QJsonValue want = c.values.size() == 1 ? expected.at(0) : QJsonValue(expected);
        // Station 0 stands for the stations the simulator was started with, so this list must
        // follow its --stations option. Reading each one makes the broadcast case fail if just one
        // of them missed the write.
        for (int station : c.station == 0 ? std::vector<int>{1, 7} : std::vector<int>{c.station}) {
            const HostRun read =
                RunHost(QStringList{QStringLiteral("read")} + target +
                        QStringList{QString::number(c.values.size()), QStringLiteral("--station"),
                                    QString::number(station)} +
                        display + Device(sim));
            ASSERT_EQ(read.exitCode, 0) << Text(read.err);
            ASSERT_EQ(read.lines.size(), 1);
            EXPECT_TRUE(hdxpoll_test::SameValue(read.lines.first().value(QStringLiteral("value")),
                                                want, QString::fromLatin1(c.display)))
                << "station " << station << ": " << Text(read.out);
        }
    }
}

// A station list as given to --stations, and the units expected to answer. The lists are compared
// in order, so answered must be written in the order the scan reports.
struct TcpScanCase {
    const char *stations;
    QList<int> answered;
};

// The simulator has units 1, 7 and 200. The second case steps around 1 and 7: its ranges name 5 +
// 13 + 3 = 21 units, of which 200 alone exists.
const TcpScanCase kTcpScans[] = {
    {"1-10", {1, 7}},
    {"2-6,8-20,199-201", {200}},
    {"7,200", {7, 200}},
};

TEST(ModbusTcp, AScanListsTheUnitsThatAnswer) {
    PlcsimProcess sim({"--listen", "modbus-tcp://127.0.0.1:0", "--stations", "1,7,200", "--quiet"});
    ASSERT_TRUE(sim.started()) << sim.ErrorText();
    for (const TcpScanCase &c : kTcpScans) {
        SCOPED_TRACE(c.stations);
        // A unit that does not exist shows itself by silence alone, so it costs waiting time: 20
        // of the 21 units in the second case have to run into the timeout.
        const HostRun scan =
            RunHost(QStringList{QStringLiteral("scan"), QStringLiteral("--stations"),
                                QString::fromLatin1(c.stations), QStringLiteral("--timeout"),
                                QStringLiteral("300"), QStringLiteral("--json")} +
                        Device(sim),
                    180000);
        ASSERT_EQ(scan.exitCode, 0) << Text(scan.err);
        ASSERT_EQ(scan.lines.size(), 1) << Text(scan.out);
        QList<int> answered;
        // An entry without a station number would become 0, which is in none of the expected
        // lists, so a malformed answer fails the comparison.
        for (const QJsonValue &v : scan.lines.first().value(QStringLiteral("answered")).toArray())
            answered << v.toObject().value(QStringLiteral("station")).toInt();
        EXPECT_EQ(answered, c.answered);
    }
}

// A file's lines with the leading time taken off each: what two runs share.
QStringList Untimed(const QString &path) {
    QFile file(path);
    // A file that cannot be opened gives an empty list, the same as an empty file. Two such lists
    // compare equal, so a caller comparing traces must first check that one of them has lines.
    if (!file.open(QIODevice::ReadOnly)) return {};
    // Matches the first two space-separated fields with the space after each, so "A B rest"
    // becomes "rest". The anchor keeps the remainder of the line untouched, whatever fields it
    // holds.
    const QRegularExpression time(QStringLiteral("^\\S+ \\S+ "));
    QStringList lines;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n')))
        if (!line.isEmpty()) lines << QString(line).remove(time);
    return lines;
}

// The outcome of a poll together with its trace, already stripped of times so that two runs can be
// compared directly.
struct PollRun {
    HostRun run;
    QStringList trace;
};

// Polls the tags of panel.json and collects the trace. The name goes into the trace file's name,
// so two polls in one test should be given different names. Further options such as --cycles come
// last on the command line.
PollRun Poll(const PlcsimProcess &sim, const QString &name, const QStringList &more = {}) {
    const QString trace = hdxpoll_test::TempFile(name + QStringLiteral(".trace"), {});
    PollRun out;
    out.run = RunHost(QStringList{QStringLiteral("poll"), QStringLiteral("--tags"),
                                  hdxpoll_test::ExampleFile(QStringLiteral("panel.json")),
                                  QStringLiteral("--json"), QStringLiteral("--trace-file"), trace} +
                          Device(sim) + more,
                      60000);
    // Read only after RunHost has come back with the finished run, since the trace is written
    // while the poll goes on.
    out.trace = Untimed(trace);
    return out;
}

// Checks the values that are shown and passes over tags without one, so it succeeds when no tag
// has a value. A test that needs every tag read must check that separately, as the pty comparison
// does.
void ExpectSeedValues(const QJsonObject &final) {
    for (const FileTag &tag :
         hdxpoll_test::ReadFileTags(hdxpoll_test::ExampleFile(QStringLiteral("panel.json")))) {
        const QJsonObject shown = hdxpoll_test::TagIn(final, tag.name);
        // A tag may have failed under faults; a value shown is the simulator's.
        if (!shown.contains(QStringLiteral("value"))) continue;
        EXPECT_TRUE(hdxpoll_test::SameValue(shown.value(QStringLiteral("value")),
                                            hdxpoll_test::SeedValue(tag), tag.display))
            << Text(tag.name);
    }
}

// Two simulators with the same stations are polled with the same tag file and number of cycles, so
// the link is the one thing that differs between the runs.
TEST(ModbusTcp, APollTracesTheSameFramesAsOverAPty) {
    PlcsimProcess pty({"--stations", "1,2", "--quiet"});
    PlcsimProcess tcp({"--listen", "modbus-tcp://127.0.0.1:0", "--stations", "1,2", "--quiet"});
    ASSERT_TRUE(pty.started()) << pty.ErrorText();
    ASSERT_TRUE(tcp.started()) << tcp.ErrorText();
    const QStringList cycles = Args({"--cycles", "3"});
    const PollRun overPty = Poll(pty, QStringLiteral("mbtcp-pty"), cycles);
    const PollRun overTcp = Poll(tcp, QStringLiteral("mbtcp-tcp"), cycles);
    ASSERT_EQ(overTcp.run.exitCode, 0) << Text(overTcp.run.err);
    ASSERT_EQ(overPty.run.exitCode, 0) << Text(overPty.run.err);
    ASSERT_FALSE(overTcp.run.lines.isEmpty());
    const QJsonObject final = overTcp.run.lines.last();
    EXPECT_TRUE(final.value(QStringLiteral("neverRead")).toArray().isEmpty());
    EXPECT_EQ(StatusOf(overTcp.run).value(QStringLiteral("failures")).toInt(), 0);
    // ExpectSeedValues skips a tag without a value, so the presence of each value is established
    // here first.
    for (const FileTag &tag :
         hdxpoll_test::ReadFileTags(hdxpoll_test::ExampleFile(QStringLiteral("panel.json"))))
        EXPECT_TRUE(hdxpoll_test::TagIn(final, tag.name).contains(QStringLiteral("value")))
            << Text(tag.name);
    ExpectSeedValues(final);
    // Two empty traces would be equal, so this has to hold before the comparison means anything.
    ASSERT_FALSE(overTcp.trace.isEmpty());
    // Line by line and in order: one extra retry or a different verdict in either run makes the
    // lists differ.
    EXPECT_EQ(overTcp.trace, overPty.trace);
}

// The device named in the tag file, not on the command line.
TEST(ModbusTcp, TheTagFileNamesTheDevice) {
    PlcsimProcess sim({"--listen", "modbus-tcp://127.0.0.1:0", "--stations", "3", "--quiet"});
    ASSERT_TRUE(sim.started()) << sim.ErrorText();
    // The raw string is closed inside the device's quotes, the link is put in, and the next raw
    // string starts with the closing quote. The link goes in without JSON escaping, so it must not
    // contain quotes or backslashes.
    const QByteArray file = R"({"line": {"device": ")" + QByteArray::fromStdString(sim.link()) +
                            R"("}, "driver": {"defaultStation": 3}, "tags": [
  {"name": "level", "area": 5, "address": "7", "count": 2, "station": 3, "display": "u16"},
  {"name": "run", "area": 1, "address": "4", "count": 3, "station": 3, "display": "bit"}]})";
    const QString tags = hdxpoll_test::TempFile(QStringLiteral("mbtcp-tags.json"), file);
    // There is no --device here, so the simulator can be reached through the tag file alone.
    const HostRun poll =
        RunHost({QStringLiteral("poll"), QStringLiteral("--tags"), tags, QStringLiteral("--cycles"),
                 QStringLiteral("2"), QStringLiteral("--json")});
    ASSERT_EQ(poll.exitCode, 0) << Text(poll.err);
    ASSERT_FALSE(poll.lines.isEmpty());
    const QList<FileTag> fileTags = hdxpoll_test::ReadFileTags(tags);
    // Without this, a tag file read as empty would let the loop below pass without checking
    // anything.
    ASSERT_EQ(fileTags.size(), 2);
    for (const FileTag &tag : fileTags)
        EXPECT_TRUE(hdxpoll_test::SameValue(
            hdxpoll_test::TagIn(poll.lines.last(), tag.name).value(QStringLiteral("value")),
            hdxpoll_test::SeedValue(tag), tag.display))
            << Text(tag.name) << ": " << Text(poll.out);
}

// Every reply's header damaged: none is credited, and each request is given up.
TEST(ModbusTcp, ADamagedHeaderIsNeverCredited) {
    // Started without --quiet, because the end of the test waits for the simulator's own messages
    // about what it damaged. The fixed seed keeps the choice of fields repeatable.
    PlcsimProcess sim({"--listen", "modbus-tcp://127.0.0.1:0", "--corrupt", "1", "--seed", "3"});
    ASSERT_TRUE(sim.started()) << sim.ErrorText();
    // Four rounds of four tries each give the sixteen replies that the closing loop counts on to
    // cover the three header fields.
    for (int round = 0; round < 4; ++round) {
        const HostRun read =
            RunHost(Args({"read", "5", "0", "4", "--timeout", "100", "--json"}) + Device(sim));
        EXPECT_EQ(read.exitCode, 1) << Text(read.err) << Text(read.out);
        ASSERT_FALSE(read.lines.isEmpty());
        // The key must be there and hold null: a missing key gives an undefined value, for which
        // isNull() is false.
        EXPECT_TRUE(read.lines.first().value(QStringLiteral("value")).isNull()) << Text(read.out);
        // The last try's reply: refused by its header, or another unit's.
        const QString reason = read.lines.first().value(QStringLiteral("reason")).toString();
        EXPECT_TRUE(reason.contains(QStringLiteral("a reply refused: ")) ||
                    reason.contains(QStringLiteral("a reply from station ")))
            << Text(read.out);
        // The request is counted as given up once, however many tries it took, while strays counts
        // each refused reply.
        const QJsonObject status = StatusOf(read);
        EXPECT_EQ(status.value(QStringLiteral("givenUp")).toInt(), 1);
        EXPECT_EQ(status.value(QStringLiteral("strays")).toInt(), 4);  // one a try
    }
    // Each of the three fields was damaged at least once over the sixteen replies.
    for (const char *field : {"transaction id", "protocol id", "unit id"})
        EXPECT_TRUE(sim.WaitForErrorText(std::string("corrupted the reply's ") + field, 5000))
            << field;
}

// Late replies come with their own transaction's id: each is known for the late
// answer it is, never for the reply to the request awaited, and no request waits.
TEST(ModbusTcp, ALateReplyIsKnownByItsTransaction) {
    // A delayed reply takes 150 ms against a timeout of 100 ms, so it arrives some 50 ms after its
    // request has timed out, when another try or request may already be waiting. Shortening the
    // delay below the timeout would leave no late replies to test.
    PlcsimProcess sim({"--listen", "modbus-tcp://127.0.0.1:0", "--stations", "1,2", "--delay",
                       "0.3", "--delay-ms", "150", "--seed", "11", "--quiet"});
    ASSERT_TRUE(sim.started()) << sim.ErrorText();
    const PollRun poll =
        Poll(sim, QStringLiteral("mbtcp-late"), Args({"--cycles", "8", "--timeout", "100"}));
    ASSERT_FALSE(poll.run.lines.isEmpty()) << Text(poll.run.err);
    const QJsonObject status = StatusOf(poll.run);
    // Shows that late replies really occurred; without them the checks below would prove nothing.
    EXPECT_GT(status.value(QStringLiteral("lateReplies")).toInt(), 0) << Text(poll.run.out);
    EXPECT_EQ(status.value(QStringLiteral("held")).toInt(), 0);
    EXPECT_EQ(status.value(QStringLiteral("barriers")).toInt(), 0);
    ExpectSeedValues(poll.run.lines.last());
    // Joined into one text so that a single search covers the whole trace. The newlines keep a
    // phrase from matching across two entries.
    const QString trace = poll.trace.join(QLatin1Char('\n'));
    EXPECT_TRUE(trace.contains(QStringLiteral("late reply to an earlier request, not taken")));
    EXPECT_FALSE(trace.contains(QStringLiteral("the late reply to this same request")));
}

// No simulator is started: the refusal has to come from the arguments, with exit code 2, and not
// from a failed exchange, which ends with 1 in the damaged-header test.
TEST(ModbusTcp, RelayFramesAreRefused) {
    const HostRun relay =
        RunHost(Args({"read", "5", "0", "--relay", "--device", "modbus-tcp://127.0.0.1:502"}));
    EXPECT_EQ(relay.exitCode, 2);
    EXPECT_TRUE(relay.err.contains(QStringLiteral("relay frames have no Modbus TCP form")))
        << Text(relay.err);
}

// The first address has no host and the second has something after the port. The port itself is
// optional, as the brackets in the expected message say.
TEST(ModbusTcp, AnAddressThatIsNotHostAndPortIsNamed) {
    for (const char *device : {"modbus-tcp://", "modbus-tcp://127.0.0.1:502/x"}) {
        SCOPED_TRACE(device);
        const HostRun bad =
            RunHost({QStringLiteral("read"), QStringLiteral("5"), QStringLiteral("0"),
                     QStringLiteral("--device"), QLatin1String(device)});
        EXPECT_EQ(bad.exitCode, 2);
        EXPECT_TRUE(bad.err.contains(QStringLiteral("is not modbus-tcp://HOST[:PORT]")))
            << Text(bad.err);
    }
}

}  // namespace
