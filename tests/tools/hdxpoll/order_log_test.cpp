// hdxpoll against plcsim for what engineers cross-check with other tools: one
// 32-bit value written in each word order and read back as the registers the
// controller holds; a poll log whose rows carry the seed values and the
// quality of each tag, a tag the controller refuses named as never read; and
// that log drawn by `hdxpoll plot` and rendered by rsvg-convert.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QStandardPaths>

#include "csv_log.h"
#include "hdxpoll_process.h"
#include "support/plcsim_process.h"

namespace {

using hdxpoll_test::HostRun;
using hdxpoll_test::RunHost;

using hdxpoll_test::Text;

// Device and JSON output together. A test that looks at the text output has to pass --device
// itself, as the hex read back below does.
QStringList Line(const plcsim_test::PlcsimProcess &sim) {
    return {QStringLiteral("--device"), QString::fromStdString(sim.link()),
            QStringLiteral("--json")};
}

// A word order as given to --order, with the register contents it must produce.
struct OrderRow {
    const char *order;
    QList<int> registers;  // 0x11223344 as the controller holds it, first register first
};
// The letters name the bytes of the value from the highest down: A is 0x11, B 0x22, C 0x33 and D
// 0x44. BADC therefore puts 22 11 into the first register and 44 33 into the second.
const OrderRow kOrders[] = {
    {"ABCD", {0x1122, 0x3344}},
    {"CDAB", {0x3344, 0x1122}},
    {"BADC", {0x2211, 0x4433}},
    {"DCBA", {0x4433, 0x2211}},
};

// All four orders write the same number to the same two registers. No two rows expect the same
// contents, so a write that changed nothing is caught by what the row before it left there.
TEST(WordOrderOnTheWire, OneValueInFourOrdersReachesTheRegistersAndComesBack) {
    plcsim_test::PlcsimProcess sim({"--quiet"});
    ASSERT_TRUE(sim.started());
    for (const OrderRow &row : kOrders) {
        SCOPED_TRACE(row.order);
        const QString order = QString::fromLatin1(row.order);
        const HostRun write =
            RunHost(QStringList{QStringLiteral("write"), QStringLiteral("5"), QStringLiteral("400"),
                                QStringLiteral("0x11223344"), QStringLiteral("--display"),
                                QStringLiteral("u32"), QStringLiteral("--order"), order} +
                    Line(sim));
        ASSERT_EQ(write.exitCode, 0) << Text(write.err);
        // The registers as any Modbus master sees them.
        const HostRun registers = RunHost(QStringList{QStringLiteral("read"), QStringLiteral("5"),
                                                      QStringLiteral("400"), QStringLiteral("2")} +
                                          Line(sim));
        ASSERT_EQ(registers.exitCode, 0) << Text(registers.err);
        ASSERT_EQ(registers.lines.size(), 1);
        const QJsonArray regs = registers.lines.first().value(QStringLiteral("value")).toArray();
        // JSON carries plain numbers, so for ABCD this compares with [4386, 13124], which are
        // 0x1122 and 0x3344.
        EXPECT_EQ(regs, QJsonArray({row.registers.at(0), row.registers.at(1)}));
        // Read back in the same order and shown in hex.
        const HostRun back =
            RunHost({QStringLiteral("read"), QStringLiteral("5"), QStringLiteral("400"),
                     QStringLiteral("--display"), QStringLiteral("u32"), QStringLiteral("--order"),
                     order, QStringLiteral("--format"), QStringLiteral("hex"),
                     QStringLiteral("--device"), QString::fromStdString(sim.link())});
        ASSERT_EQ(back.exitCode, 0) << Text(back.err);
        // The line says the order it read in, unless it is the driver's own.
        const QString shown = order == QLatin1String("CDAB")
                                  ? QStringLiteral("(u32 hex): 0x11223344")
                                  : QStringLiteral("(u32 %1 hex): 0x11223344").arg(order);
        // The number is the same in each round, because reading in the order of the write undoes
        // the rearrangement. For BADC the text looked for is "(u32 BADC hex): 0x11223344".
        EXPECT_TRUE(back.out.contains(shown)) << Text(back.out);
    }
}

// Writes once and reads the same place in several orders, so here the value changes and the stored
// bytes do not. 287454020 is 0x11223344 in decimal.
TEST(WordOrderOnTheWire, AreaTenValuesReadInAnotherOrderAreTheSwappedValue) {
    plcsim_test::PlcsimProcess sim({"--quiet"});
    ASSERT_TRUE(sim.started());
    const HostRun write = RunHost(QStringList{QStringLiteral("write"), QStringLiteral("10"),
                                              QStringLiteral("220"), QStringLiteral("287454020"),
                                              QStringLiteral("--display"), QStringLiteral("u32"),
                                              QStringLiteral("--order"), QStringLiteral("ABCD")} +
                                  Line(sim));
    ASSERT_EQ(write.exitCode, 0) << Text(write.err);
    // What was stored as ABCD and is read as CDAB has its 16-bit halves exchanged, 0x33441122;
    // read as DCBA all four bytes are reversed, 0x44332211.
    const struct {
        const char *order;
        qint64 value;
    } reads[] = {{"ABCD", 0x11223344}, {"CDAB", 0x33441122}, {"DCBA", 0x44332211}};
    for (const auto &r : reads) {
        SCOPED_TRACE(r.order);
        const HostRun read =
            RunHost(QStringList{QStringLiteral("read"), QStringLiteral("10"), QStringLiteral("220"),
                                QStringLiteral("--display"), QStringLiteral("u32"),
                                QStringLiteral("--order"), QString::fromLatin1(r.order)} +
                    Line(sim));
        ASSERT_EQ(read.exitCode, 0) << Text(read.err);
        ASSERT_EQ(read.lines.size(), 1);
        // A double holds every 32-bit integer exactly, so comparing for equality is sound.
        EXPECT_EQ(read.lines.first().value(QStringLiteral("value")).toDouble(), double(r.value));
    }
    // The same address accepts an order with --display u32 in the test above. Without that option
    // the read is not of 32-bit values, so an order has no meaning and the command ends with 2.
    const HostRun refused =
        RunHost(QStringList{QStringLiteral("read"), QStringLiteral("5"), QStringLiteral("400"),
                            QStringLiteral("--order"), QStringLiteral("ABCD")} +
                Line(sim));
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("32-bit values"))) << Text(refused.err);
}

// A tag file: a register the controller serves, coils, a float, and a
// register outside what it serves (exception 02 for every read).
const char kTagFile[] = R"({
  "line": {"baud": 115200},
  "tags": [
    {"name": "level", "area": 5, "address": "100"},
    {"name": "valves", "area": 1, "address": "0", "count": 3},
    {"name": "flow", "area": 9, "address": "10", "display": "float"},
    {"name": "missing", "area": 5, "address": "5000"}
  ]
})";

// Uses EXPECT because the ASSERT macros of GoogleTest return without a value and so cannot stand
// in a function that returns one. After a failed read the caller still goes on with whatever rows
// there are, so it should check their number.
QList<hdxhost::LogRow> ReadLog(const QString &path) {
    QList<hdxhost::LogRow> rows;
    QString error;
    EXPECT_TRUE(hdxhost::ReadCsvLog(path, &rows, &error)) << Text(error);
    return rows;
}

// GoogleTest builds a new fixture for each test, so each one polls a simulator of its own with the
// same tag file.
class PollLog : public ::testing::Test {
  protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests can take the
    // simulator as started.
    void SetUp() override {
        ASSERT_TRUE(sim_.started());
        tags_ = hdxpoll_test::TempFile(QStringLiteral("log-tags.json"), kTagFile);
    }
    // Runs four cycles without retries and logs to the given file. The tag "missing" is refused
    // each time, so the tests expect exit code 1 from a poll that otherwise went well.
    HostRun Poll(const QString &log, const QStringList &more) {
        return RunHost(QStringList{QStringLiteral("poll"), QStringLiteral("--tags"), tags_,
                                   QStringLiteral("--device"), QString::fromStdString(sim_.link()),
                                   QStringLiteral("--cycles"), QStringLiteral("4"),
                                   QStringLiteral("--retry-limit"), QStringLiteral("0"),
                                   QStringLiteral("--plain"), QStringLiteral("--log"), log} +
                       more);
    }
    // The served ranges are what makes "missing" fail: widening them to take in its register would
    // turn it into a readable tag and break the expected exit codes and row counts.
    plcsim_test::PlcsimProcess sim_{{"--quiet", "--serve", "registers:40000-40999,20000-21999"}};
    QString tags_;
};

TEST_F(PollLog, ARowPerTagPerCycleWithTheValueAndQuality) {
    const QString log = hdxpoll_test::TempFile(QStringLiteral("every.csv"), QByteArray());
    const HostRun run = Poll(log, {});
    EXPECT_EQ(run.exitCode, 1) << "a tag was never read";
    EXPECT_TRUE(run.err.contains(QStringLiteral("missing"))) << Text(run.err);
    const QList<hdxhost::LogRow> rows = ReadLog(log);
    // Four cycles and the closing rows, four tags each.
    ASSERT_EQ(rows.size(), 5 * 4);
    const QList<hdxpoll_test::FileTag> tags = hdxpoll_test::ReadFileTags(tags_);
    qint64 previous = 0;
    for (int i = 0; i < rows.size(); ++i) {
        const hdxhost::LogRow &row = rows.at(i);
        // Rows come in the tag file's order, cycle after cycle, so the remainder picks the tag:
        // row 6 is the third row of the second cycle and belongs to "flow". The 4 must follow the
        // number of tags in kTagFile.
        const hdxpoll_test::FileTag &tag = tags.at(i % 4);
        SCOPED_TRACE(Text(row.tag));
        EXPECT_EQ(row.tag, tag.name);
        EXPECT_EQ(row.area, tag.area);
        EXPECT_EQ(row.address, tag.address);
        EXPECT_EQ(row.station, 1);
        // Times may be equal, as rows of one cycle can fall into the same millisecond, but they
        // must not go back.
        EXPECT_GE(row.atMs, previous);
        previous = row.atMs;
        if (tag.name == QLatin1String("missing")) {
            EXPECT_EQ(row.quality, hdxhost::TagQuality::NeverRead);
            EXPECT_TRUE(row.values.isEmpty());
            continue;
        }
        EXPECT_EQ(row.quality, hdxhost::TagQuality::Good);
        const QJsonValue seed = hdxpoll_test::SeedValue(tag);
        // The log holds values as text, so they are turned into the form of the seed: "valves" has
        // three and becomes an array, while a single value is compared as a bare number.
        QJsonArray shown;
        for (const QString &v : row.values) shown.append(v.toDouble());
        EXPECT_TRUE(hdxpoll_test::SameValue(shown.size() == 1 ? shown.at(0) : QJsonValue(shown),
                                            seed, tag.display))
            << Text(row.values.join(QLatin1Char(' ')));
    }
}

// The same poll logs 20 rows in the test above and 8 here. The refused tag adds no more than the
// others, since staying unread is not a change either.
TEST_F(PollLog, OnlyChangesAndTheClosingRowsWithLogChanges) {
    const QString log = hdxpoll_test::TempFile(QStringLiteral("changes.csv"), QByteArray());
    const HostRun run = Poll(log, {QStringLiteral("--log-changes")});
    EXPECT_EQ(run.exitCode, 1);
    // plcsim's values stand still: the first cycle's rows and the closing ones.
    EXPECT_EQ(ReadLog(log).size(), 2 * 4);
}

// Has a suite name of its own because GoogleTest does not allow TEST and TEST_F in one suite, and
// it needs a simulator with other options than the fixture's.
TEST(PollLogQuality, ARepliesDroppedMakeTagsStaleWithTheirLastValue) {
    // Half the replies dropped, none repeated: reads are given up now and then.
    plcsim_test::PlcsimProcess sim({"--quiet", "--drop", "0.5", "--seed", "7"});
    ASSERT_TRUE(sim.started());
    const QString tags = hdxpoll_test::TempFile(
        QStringLiteral("stale-tags.json"),
        R"({"line": {"timeoutMs": 30}, "tags": [{"name": "level", "area": 5, "address": "100"}]})");
    const QString log = hdxpoll_test::TempFile(QStringLiteral("stale.csv"), QByteArray());
    // With no retries, one dropped reply is enough to give up a read. Thirty cycles at a drop rate
    // of one half leave ample room for both good and stale rows, and the fixed seed makes the
    // drops repeatable.
    const HostRun run =
        RunHost({QStringLiteral("poll"), QStringLiteral("--tags"), tags, QStringLiteral("--device"),
                 QString::fromStdString(sim.link()), QStringLiteral("--cycles"),
                 QStringLiteral("30"), QStringLiteral("--retry-limit"), QStringLiteral("0"),
                 // Polled on after each give-up, not passed over until a probe.
                 QStringLiteral("--probe-ms"), QStringLiteral("0"), QStringLiteral("--plain"),
                 QStringLiteral("--log"), log});
    const QList<hdxhost::LogRow> rows = ReadLog(log);
    ASSERT_FALSE(rows.isEmpty()) << Text(run.err);
    const QJsonValue seed = hdxpoll_test::SeedValue(hdxpoll_test::ReadFileTags(tags).first());
    int stale = 0, good = 0;
    // Set by the first row that has a value. Rows marked as never read are accepted before that
    // point only, because a later failure must show as stale.
    bool readOnce = false;
    for (const hdxhost::LogRow &row : rows) {
        if (row.quality == hdxhost::TagQuality::NeverRead) {
            EXPECT_FALSE(readOnce) << "a tag once read is never again \"never read\"";
            EXPECT_TRUE(row.values.isEmpty());
            continue;
        }
        readOnce = true;
        (row.quality == hdxhost::TagQuality::Stale ? stale : good) += 1;
        // Must come before first() below, which may not be called on an empty list.
        ASSERT_EQ(row.values.size(), 1);
        EXPECT_EQ(row.values.first().toInt(), seed.toInt()) << "a stale row keeps the last value";
    }
    // Both kinds must have occurred; a log with nothing but unread rows would pass through the
    // loop without a value being compared.
    EXPECT_GT(stale, 0);
    EXPECT_GT(good, 0);
}

TEST_F(PollLog, TheLogDrawnAndRendered) {
    const QString log = hdxpoll_test::TempFile(QStringLiteral("drawn.csv"), QByteArray());
    // Exit code 1 comes from the refused tag alone; the log is complete and can be drawn.
    ASSERT_EQ(Poll(log, {}).exitCode, 1);
    const QString svg = hdxpoll_test::TempFile(QStringLiteral("drawn.svg"), QByteArray());
    const HostRun plot = RunHost({QStringLiteral("plot"), log, QStringLiteral("-o"), svg});
    ASSERT_EQ(plot.exitCode, 0) << Text(plot.err);
    QFile file(svg);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString picture = QString::fromUtf8(file.readAll());
    // "missing" has no values in the log, yet it must still have its title in the picture.
    for (const char *tag : {"level", "valves", "flow", "missing"})
        EXPECT_TRUE(picture.contains(QStringLiteral("<title>%1</title>").arg(QLatin1String(tag))))
            << tag;
    const QString renderer = QStandardPaths::findExecutable(QStringLiteral("rsvg-convert"));
    // A machine without the renderer fails the test here instead of skipping the rest of it.
    ASSERT_FALSE(renderer.isEmpty()) << "rsvg-convert (Debian librsvg2-bin) is not installed";
    hdxpoll_test::ChildProcess render;
    render.start(renderer, {QStringLiteral("-o"), svg + QStringLiteral(".png"), svg});
    // The exit code means something only once the process has ended, and waitForFinished() gives
    // false if that takes longer than 30 seconds.
    ASSERT_TRUE(render.waitForFinished(30000));
    EXPECT_EQ(render.exitCode(), 0) << render.readAllStandardError().toStdString();
    // The size of a file that does not exist is 0, so this also catches a renderer that reported
    // success and wrote nothing.
    EXPECT_GT(QFile(svg + QStringLiteral(".png")).size(), 5000);

    // The tag file exists and can be read but is JSON, so the refusal has to come from looking at
    // the content, not from failing to open the file.
    const HostRun notALog = RunHost({QStringLiteral("plot"), tags_});
    EXPECT_EQ(notALog.exitCode, 2);
    EXPECT_TRUE(notALog.err.contains(QStringLiteral("not the header"))) << Text(notALog.err);
}

}  // namespace
