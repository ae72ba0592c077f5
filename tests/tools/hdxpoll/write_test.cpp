// hdxpoll writing to plcsim through the driver's queued writes: every unit
// (bits, registers, 32-bit values) reaches the simulator in Modbus and relay
// mode, a broadcast reaches every station, a silent station's write is given
// up through the failure callback, and under faults every write either
// reached the simulator or was reported given up.
#include <gtest/gtest.h>

#include <QJsonArray>

#include "hdxpoll_process.h"
#include "support/plcsim_process.h"

namespace {

using hdxpoll_test::HostRun;
using hdxpoll_test::RunHost;

using hdxpoll_test::Text;

// One write command and the read that checks it. Area, address and values go onto the command line
// as text, and the number of values is also the count the read asks for.
struct WriteRow {
    int area;
    const char *address;
    const char *display;
    QStringList values;
};

// One row per unit and area kind; the addresses stay clear of the seed-pattern
// overlap of area 10 with areas 6 and 7.
const WriteRow kRows[] = {
    {1, "7", "bit", {QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("1")}},
    {2, "40", "bit", {QStringLiteral("0"), QStringLiteral("1")}},
    {3, "9", "bit", {QStringLiteral("1")}},
    {4, "100", "bit", {QStringLiteral("1"), QStringLiteral("1")}},
    {11, "33", "bit", {QStringLiteral("0")}},
    {5, "300", "u16", {QStringLiteral("1"), QStringLiteral("65535"), QStringLiteral("3")}},
    {5, "310", "s32", {QStringLiteral("-100000")}},
    {6, "240", "s16", {QStringLiteral("-2")}},
    {7, "10", "u16", {QStringLiteral("4660")}},
    {9, "20", "float", {QStringLiteral("2.5"), QStringLiteral("-0.125")}},
    {12, "3", "u16", {QStringLiteral("12")}},
    {13, "7", "u16", {QStringLiteral("13")}},
    {10, "203", "s32", {QStringLiteral("-5"), QStringLiteral("123456789")}},
    {10, "260", "u32", {QStringLiteral("4000000000")}},
    {10, "210", "float", {QStringLiteral("3.75")}},
};

// The options and the station go to both the write and the read of a row, so both runs address the
// line in the same way. The station has to be one the simulator below serves, 1 or 2.
struct LineMode {
    const char *name;
    QStringList options;  // how hdxpoll is set up for the line
    int station;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing case would be shown as raw bytes instead of its name.
void PrintTo(const LineMode &c, std::ostream *os) {
    *os << c.name;
}

class WriteEveryUnit : public ::testing::TestWithParam<LineMode> {};

// Each row is written by one hdxpoll process and read by another, so the value read cannot come
// from the writer's memory: it has to come from the simulator, which lives through all the rows.
// The 15 rows make 30 runs for each mode. An ASSERT that fails ends the mode there, and later rows
// are not tried.
TEST_P(WriteEveryUnit, ReadsBackWhatWasWritten) {
    const LineMode &mode = GetParam();
    plcsim_test::PlcsimProcess sim({"--stations", "1,2", "--quiet"});
    ASSERT_TRUE(sim.started());
    const QStringList line =
        QStringList{QStringLiteral("--device"), QString::fromStdString(sim.link()),
                    QStringLiteral("--station"), QString::number(mode.station)} +
        mode.options;
    for (const WriteRow &row : kRows) {
        SCOPED_TRACE(testing::Message()
                     << "area " << row.area << " address " << row.address << " " << row.display);
        const QStringList target = {QString::number(row.area), QString::fromLatin1(row.address)};
        const QStringList display = {QStringLiteral("--display"), QString::fromLatin1(row.display),
                                     QStringLiteral("--json")};
        const HostRun write =
            RunHost(QStringList{QStringLiteral("write")} + target + row.values + line + display);
        ASSERT_EQ(write.exitCode, 0) << Text(write.err);
        ASSERT_EQ(write.lines.size(), 1);
        EXPECT_TRUE(write.lines.first().value(QStringLiteral("ok")).toBool());
        EXPECT_GE(write.lines.first().value(QStringLiteral("requests")).toInt(), 1);

        // The count is in values of the row's display, not in registers: the s32 row at area 10
        // address 203 has two values and asks for 2.
        const HostRun read =
            RunHost(QStringList{QStringLiteral("read")} + target +
                    QStringList{QString::number(row.values.size())} + line + display);
        ASSERT_EQ(read.exitCode, 0) << Text(read.err);
        ASSERT_EQ(read.lines.size(), 1);
        QJsonArray expected;
        for (const QString &v : row.values) expected.append(v.toDouble());
        // A single value is reported bare and several as an array, so the expectation takes the
        // same shape: "-2" becomes -2, while "2.5" and "-0.125" become [2.5, -0.125].
        const QJsonValue want = row.values.size() == 1 ? expected.at(0) : QJsonValue(expected);
        EXPECT_TRUE(hdxpoll_test::SameValue(read.lines.first().value(QStringLiteral("value")), want,
                                            QString::fromLatin1(row.display)))
            << Text(read.out);
    }
}

// Set during static initialisation, before main, so ExampleFile must not depend on anything main
// sets up. Both parameter lists below use it, so it has to be declared above them.
const QString kPanel = hdxpoll_test::ExampleFile(QStringLiteral("panel.json"));

// The names become part of the test names, so they have to be unique and keep to letters, digits
// and underscores. The case with the tag file is also the one that addresses station 2.
INSTANTIATE_TEST_SUITE_P(
    Modes, WriteEveryUnit,
    ::testing::Values(LineMode{"modbus_single_station", {}, 1},
                      LineMode{"modbus_multi_station", {QStringLiteral("--tags"), kPanel}, 2},
                      LineMode{"relay_frames", {QStringLiteral("--relay")}, 1}),
    [](const ::testing::TestParamInfo<LineMode> &info) { return std::string(info.param.name); });

struct BroadcastCase {
    const char *name;
    QStringList options;
};
void PrintTo(const BroadcastCase &c, std::ostream *os) {
    *os << c.name;
}

class Broadcast : public ::testing::TestWithParam<BroadcastCase> {};

// The broadcast gives the host nothing to confirm delivery with, so the proof is indirect: each
// station is read on its own afterwards, and the simulator's count of replies shows that the write
// drew none.
TEST_P(Broadcast, StationZeroReachesEveryStationWithoutAReply) {
    plcsim_test::PlcsimProcess sim({"--stations", "1,2,3", "--quiet"});
    ASSERT_TRUE(sim.started());
    const QStringList device = {QStringLiteral("--device"), QString::fromStdString(sim.link())};
    const HostRun write = RunHost(QStringList{QStringLiteral("write"), QStringLiteral("5"),
                                              QStringLiteral("500"), QStringLiteral("4242"),
                                              QStringLiteral("77"), QStringLiteral("--station"),
                                              QStringLiteral("0"), QStringLiteral("--timeout"),
                                              QStringLiteral("60000"), QStringLiteral("--json")} +
                                  device + GetParam().options);
    ASSERT_EQ(write.exitCode, 0) << Text(write.err);
    ASSERT_EQ(write.lines.size(), 1);
    EXPECT_TRUE(write.lines.first().value(QStringLiteral("ok")).toBool());
    // No reply is awaited after a frame to station 0. A host that waited for one would
    // take the whole minute of the timeout: RunHost ends it at 20 s, with no exit status.
    EXPECT_LT(write.lines.first()
                  .value(QStringLiteral("status"))
                  .toObject()
                  .value(QStringLiteral("elapsedMs"))
                  .toInt(),
              60000);
    for (int station = 1; station <= 3; ++station) {
        const HostRun read =
            RunHost(QStringList{QStringLiteral("read"), QStringLiteral("5"), QStringLiteral("500"),
                                QStringLiteral("2"), QStringLiteral("--station"),
                                QString::number(station), QStringLiteral("--json")} +
                    device + GetParam().options);
        ASSERT_EQ(read.exitCode, 0) << Text(read.err);
        // value(0) gives an empty object when the run printed no line, so a missing result fails
        // this comparison instead of indexing past the end of the list.
        EXPECT_EQ(read.lines.value(0).value(QStringLiteral("value")).toArray(),
                  (QJsonArray{4242, 77}))
            << "station " << station;
    }
    // The simulator is ended before its counts are read, so no later reply can change them.
    EXPECT_EQ(sim.Stop(), 0);
    // One reply for each of the three reads. A station that answered the broadcast would raise the
    // count to 4 or more, and so would a read that was repeated and answered twice.
    EXPECT_EQ(sim.Counts().replies, 3) << "only the three reads were answered";
}

INSTANTIATE_TEST_SUITE_P(Modes, Broadcast,
                         ::testing::Values(BroadcastCase{"single_station", {}},
                                           BroadcastCase{"multi_station",
                                                         {QStringLiteral("--tags"), kPanel}}),
                         [](const ::testing::TestParamInfo<BroadcastCase> &info) {
                             return std::string(info.param.name);
                         });

// The simulator serves station 1 only, so requests to station 9 run into the timeout each time.
// Exit status 1 stands for a request given up, apart from the 2 that the other tests expect for a
// bad command line or a connection that cannot be made.
TEST(SilentStation, WriteAndReadAreGivenUpThroughTheFailureCallback) {
    plcsim_test::PlcsimProcess sim({"--stations", "1", "--quiet"});
    ASSERT_TRUE(sim.started());
    const QStringList line = {QStringLiteral("--device"),      QString::fromStdString(sim.link()),
                              QStringLiteral("--station"),     QStringLiteral("9"),
                              QStringLiteral("--timeout"),     QStringLiteral("50"),
                              QStringLiteral("--retry-limit"), QStringLiteral("2")};
    const HostRun write =
        RunHost(QStringList{QStringLiteral("write"), QStringLiteral("5"), QStringLiteral("10"),
                            QStringLiteral("1"), QStringLiteral("--json")} +
                line);
    EXPECT_EQ(write.exitCode, 1);
    ASSERT_EQ(write.lines.size(), 1) << Text(write.out);
    const QJsonObject w = write.lines.first();
    EXPECT_FALSE(w.value(QStringLiteral("ok")).toBool());
    // The callback comes once for the write as a whole, not once for each of its three unanswered
    // exchanges.
    EXPECT_EQ(w.value(QStringLiteral("failureCallbacks")).toInt(), 1);
    const QJsonObject given = w.value(QStringLiteral("givenUp")).toArray().first().toObject();
    EXPECT_EQ(given.value(QStringLiteral("station")).toInt(), 9);
    EXPECT_EQ(given.value(QStringLiteral("result")).toInt(), 43) << "no reply, request key 2";
    EXPECT_EQ(
        w.value(QStringLiteral("status")).toObject().value(QStringLiteral("exchanges")).toInt(), 3)
        << "sent retry limit + 1 times";

    // Run without --json, so the outcome is looked for as plain text on stderr, and stdout has to
    // stay empty: a caller that reads only stdout must not take some default for a value from the
    // station.
    const HostRun read = RunHost(
        QStringList{QStringLiteral("read"), QStringLiteral("5"), QStringLiteral("10")} + line);
    EXPECT_EQ(read.exitCode, 1);
    EXPECT_TRUE(read.err.contains(QStringLiteral("read given up: area 5 address 10 station 9")))
        << Text(read.err);
    EXPECT_TRUE(read.err.contains(QStringLiteral("failure callback called"))) << Text(read.err);
    EXPECT_TRUE(read.out.isEmpty()) << "no value shown for a read given up";
}

struct WriteFaultCase {
    const char *name;
    // Arguments for plcsim, not for hdxpoll: the host is run the same way in each case.
    std::vector<std::string> faults;
};
void PrintTo(const WriteFaultCase &c, std::ostream *os) {
    *os << c.name;
}

class WritesUnderFaults : public ::testing::TestWithParam<WriteFaultCase> {};

// Each write has to end in one of two ways: exit status 0 and the value found in the simulator, or
// exit status 1 with the failure reported. A write given up is not read back, since its request
// may have arrived and only the reply been lost, so neither the old nor the new value would be
// wrong.
TEST_P(WritesUnderFaults, EachWriteReachedTheSimulatorOrWasReportedGivenUp) {
    std::vector<std::string> arguments = {"--stations", "1", "--quiet", "--seed", "5"};
    arguments.insert(arguments.end(), GetParam().faults.begin(), GetParam().faults.end());
    plcsim_test::PlcsimProcess sim(arguments);
    ASSERT_TRUE(sim.started());
    const QStringList line = {QStringLiteral("--device"),      QString::fromStdString(sim.link()),
                              QStringLiteral("--timeout"),     QStringLiteral("40"),
                              QStringLiteral("--retry-limit"), QStringLiteral("3"),
                              QStringLiteral("--json")};
    int reached = 0, givenUp = 0, failures = 0;
    // No two passes share a target, so a value left by an earlier write cannot pass for a later
    // one. Passes 0, 1 and 2 write 5000 to area 5 address 700, 1 to area 1 address 101 and 5002 to
    // area 10 address 232; pass 3 returns to area 5 at address 703.
    for (int i = 0; i < 12; ++i) {
        // Alternately a register, a bit and an area-10 value, each a new value.
        const int kind = i % 3;
        const QString area = kind == 0   ? QStringLiteral("5")
                             : kind == 1 ? QStringLiteral("1")
                                         : QStringLiteral("10");
        const QString address = QString::number(kind == 0   ? 700 + i
                                                : kind == 1 ? 100 + i
                                                            : 230 + i);
        // The bit changes with each round of three: passes 1, 4, 7 and 10 write 1, 0, 1 and 0, so
        // both states are tested.
        const QString value =
            kind == 1 ? QString::number((i / 3) % 2 == 0 ? 1 : 0) : QString::number(5000 + i);
        SCOPED_TRACE(testing::Message() << "area " << Text(area) << " address " << Text(address));
        const HostRun write =
            RunHost(QStringList{QStringLiteral("write"), area, address, value} + line);
        ASSERT_TRUE(write.exitCode == 0 || write.exitCode == 1) << Text(write.err);
        ASSERT_EQ(write.lines.size(), 1);
        const QJsonObject w = write.lines.first();
        // Added before the outcome is looked at, so that failures which a repeat made good are
        // counted as well as those of writes given up. Each run is a new process with its own
        // status, hence the sum here.
        failures +=
            w.value(QStringLiteral("status")).toObject().value(QStringLiteral("failures")).toInt();
        if (write.exitCode == 1) {
            ++givenUp;
            EXPECT_FALSE(w.value(QStringLiteral("ok")).toBool());
            EXPECT_GE(w.value(QStringLiteral("failureCallbacks")).toInt(), 1);
            EXPECT_FALSE(w.value(QStringLiteral("givenUp")).toArray().isEmpty());
            continue;
        }
        // Acknowledged: the simulator holds it. The read back may itself meet
        // the faults, so it is tried a few times.
        ++reached;
        QJsonValue shown;
        bool read = false;
        // Each attempt is a whole run with its own repeats, up to 4 exchanges for a request at a
        // retry limit of 3. Only four runs failing in a row end the test.
        for (int attempt = 0; attempt < 4 && !read; ++attempt) {
            const HostRun back = RunHost(QStringList{QStringLiteral("read"), area, address} + line);
            read = back.exitCode == 0 && !back.lines.isEmpty();
            if (read) shown = back.lines.first().value(QStringLiteral("value"));
        }
        ASSERT_TRUE(read) << "four reads given up in a row";
        // The default of -1 is a value no pass writes. With the usual default of 0, a result that
        // is missing or not a number would pass for a bit written as 0.
        EXPECT_EQ(shown.toDouble(-1), value.toDouble())
            << "an acknowledged write must have reached the simulator";
    }
    EXPECT_EQ(reached + givenUp, 12);
    // Without this the test could pass with no fault ever met, having shown nothing about repeats
    // or giving up.
    EXPECT_GT(failures, 0) << "the faults reached the host";
}

// Each kind of fault runs alone, so a failing case tells whether lost or damaged frames brought it
// out.
INSTANTIATE_TEST_SUITE_P(Faults, WritesUnderFaults,
                         ::testing::Values(WriteFaultCase{"drop_20_percent", {"--drop", "0.2"}},
                                           WriteFaultCase{"corrupt_20_percent",
                                                          {"--corrupt", "0.2"}}),
                         [](const ::testing::TestParamInfo<WriteFaultCase> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
