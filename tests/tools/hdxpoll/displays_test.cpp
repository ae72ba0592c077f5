// hdxpoll against plcsim with the displays past 32 bits and engineering
// values: 64-bit values written in each word order reach the registers (four
// of them, or two area-10 values) and come back; texts and BCD written and
// read, a BCD register that is none read as such; a scaled write and read; a
// poll of a tag file with all of them, its JSON, its log and the log drawn.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>

#include "csv_log.h"
#include "hdxpoll_process.h"
#include "support/plcsim_process.h"

namespace {

using hdxpoll_test::Args;
using hdxpoll_test::HostRun;
using hdxpoll_test::RunHost;
using hdxpoll_test::Text;

// Each test gets a new fixture and so a simulator of its own: registers written in one test are
// not there in the next, and each test writes what it reads. Write and Read run hdxpoll as a
// separate process each time, so a value can pass from one to the other through the controller
// alone.
class Displays : public ::testing::Test {
  protected:
    // A fatal failure here keeps the test body from running against a simulator that is not there.
    void SetUp() override { ASSERT_TRUE(sim_.started()); }
    // hdxpoll `arguments` against the simulated controller, JSON out.
    HostRun Run(const QStringList &arguments) {
        // The device and --json go after the caller's arguments. A test that wants the table
        // instead of JSON calls RunHost itself.
        return RunHost(arguments + QStringList{QStringLiteral("--device"),
                                               QString::fromStdString(sim_.link()),
                                               QStringLiteral("--json")});
    }
    // The one JSON line of a read, or an empty object when it failed.
    QJsonObject Read(const QStringList &arguments) {
        const HostRun run = Run(QStringList{QStringLiteral("read")} + arguments);
        EXPECT_EQ(run.exitCode, 0) << Text(run.err);
        EXPECT_EQ(run.lines.size(), 1) << Text(run.out);
        // On a run without output the empty object makes the caller's comparisons fail, where
        // first() on an empty list would be invalid.
        return run.lines.isEmpty() ? QJsonObject() : run.lines.first();
    }
    void Write(const QStringList &arguments) {
        const HostRun run = Run(QStringList{QStringLiteral("write")} + arguments);
        EXPECT_EQ(run.exitCode, 0) << Text(run.err);
    }
    plcsim_test::PlcsimProcess sim_{{"--quiet"}};
};

// The first register holds the value's top 16 bits in ABCD. CDAB reverses the registers and keeps
// the bytes inside them, BADC swaps the two bytes of each register, and HGFEDCBA reverses all
// eight bytes. An area-10 value joins two neighbours: 0x7788 and 0x5566 give 0x77885566. The LL
// suffix makes these 64-bit integers, since 0x88776655 does not fit a signed int.
const struct {
    const char *order;
    const char *name64;    // as the JSON names it
    QJsonArray registers;  // 0x1122334455667788 in area 5, first register first
    QJsonArray areaTen;    // the same in area 10, read as u32 ABCD
} kOrders[] = {
    {"ABCD", "ABCDEFGH", {0x1122, 0x3344, 0x5566, 0x7788}, {0x11223344LL, 0x55667788LL}},
    {"CDAB", "GHEFCDAB", {0x7788, 0x5566, 0x3344, 0x1122}, {0x77885566LL, 0x33441122LL}},
    {"BADC", "BADCFEHG", {0x2211, 0x4433, 0x6655, 0x8877}, {0x22114433LL, 0x66558877LL}},
    {"HGFEDCBA", "HGFEDCBA", {0x8877, 0x6655, 0x4433, 0x2211}, {0x88776655LL, 0x44332211LL}},
};

// Each value is checked first as plain registers or ABCD words and then in the order it was
// written in. Reading it back in that order alone would not do: a mistake made alike in writing
// and reading would cancel out.
TEST_F(Displays, SixtyFourBitsInEachOrderReachTheRegistersAndComeBack) {
    for (const auto &row : kOrders) {
        SCOPED_TRACE(row.order);
        const QString order = QString::fromLatin1(row.order);
        // Area 5: four registers; area 10: two 32-bit values.
        Write(Args({"5", "700", "0x1122334455667788", "--display", "u64", "--order"}) << order);
        EXPECT_EQ(Read(Args({"5", "700", "4"})).value(QStringLiteral("value")).toArray(),
                  row.registers);
        Write(Args({"10", "230", "0x1122334455667788", "--display", "u64", "--order"}) << order);
        EXPECT_EQ(Read(Args({"10", "230", "2", "--display", "u32", "--order", "ABCD"}))
                      .value(QStringLiteral("value"))
                      .toArray(),
                  row.areaTen);
        for (const char *area : {"5", "10"}) {
            const QJsonObject back = Read(
                Args({area, *area == '5' ? "700" : "230", "--display", "u64", "--order"}) << order);
            // Past 2^53 the value's digits go as a text, exactly.
            EXPECT_EQ(back.value(QStringLiteral("value")).toString(),
                      QStringLiteral("1234605616436508552"));
            // A four-letter order given for a 64-bit value is reported by its eight-letter name,
            // such as GHEFCDAB for CDAB.
            EXPECT_EQ(Text(back.value(QStringLiteral("order")).toString()), row.name64);
        }
    }
    // Signed and double values in the driver's own order.
    const struct {
        const char *display;
        const char *written;
        double read;
    } values[] = {{"s64", "-5", -5}, {"double", "-1.5e300", -1.5e300}, {"double", "0.1", 0.1}};
    // These are small enough or floating, so JSON carries them as numbers. The comparison is
    // exact: 0.1 has no exact binary form and must come back as the very same double.
    for (const auto &v : values) {
        SCOPED_TRACE(v.written);
        Write(Args({"10", "240", v.written, "--display", v.display}));
        EXPECT_EQ(Read(Args({"10", "240", "--display", v.display}))
                      .value(QStringLiteral("value"))
                      .toDouble(),
                  v.read);
    }
}

TEST_F(Displays, TextsAndBcdWrittenAndRead) {
    Write(Args({"5", "800", "PUMP 1", "--display", "string", "--length", "4"}));
    // Two characters a register, the first in the high byte: "PU" is 0x5055, "MP" 0x4D50 and " 1"
    // 0x2031. The six characters fill three of the four registers, and the rest is zero.
    EXPECT_EQ(Read(Args({"5", "800", "4"})).value(QStringLiteral("value")).toArray(),
              (QJsonArray{0x5055, 0x4D50, 0x2031, 0x0000}));
    const struct {
        const char *order;
        const char *text;
    } texts[] = {{"high-first", "PUMP 1"}, {"low-first", "UPPM1"}};
    // The registers stay as written and only the reading changes. Low byte first gives "UP", "PM"
    // and "1 "; the space, now last, is not part of the expected text, and neither are the zeros.
    for (const auto &t : texts) {
        SCOPED_TRACE(t.order);
        const QJsonObject back = Read(
            Args({"5", "800", "--display", "string", "--length", "4", "--byte-order", t.order}));
        EXPECT_EQ(Text(back.value(QStringLiteral("value")).toString()), t.text);
    }
    // Several texts at once, one argument each.
    Write(Args({"5", "810", "ab", "cd", "--display", "string", "--length", "1"}));
    EXPECT_EQ(Read(Args({"5", "810", "2", "--display", "string", "--length", "1"}))
                  .value(QStringLiteral("value"))
                  .toArray(),
              (QJsonArray{QStringLiteral("ab"), QStringLiteral("cd")}));

    // BCD keeps one decimal digit in each nibble, so decimal 1234 is stored as 0x1234, not as
    // 0x04D2. The plain read shows the stored bits.
    Write(Args({"5", "820", "1234", "--display", "bcd16"}));
    EXPECT_EQ(Read(Args({"5", "820"})).value(QStringLiteral("value")).toInt(), 0x1234);
    Write(Args({"5", "821", "12345678", "--display", "bcd32", "--order", "ABCD"}));
    EXPECT_EQ(Read(Args({"5", "821", "2"})).value(QStringLiteral("value")).toArray(),
              (QJsonArray{0x1234, 0x5678}));
    // A register whose nibbles are not digits reads as no number.
    Write(Args({"5", "823", "0x12A4"}));
    const QJsonObject invalid = Read(Args({"5", "823", "--display", "bcd16"}));
    // The member must be there and be null: a missing one would be undefined, for which isNull()
    // is false.
    EXPECT_TRUE(invalid.value(QStringLiteral("value")).isNull());
    // Run would add --json, so the table is asked for directly. It shows the raw register next to
    // the word invalid.
    const HostRun table = RunHost(Args({"read", "5", "823", "--display", "bcd16", "--device"})
                                  << QString::fromStdString(sim_.link()));
    EXPECT_TRUE(table.out.contains(QStringLiteral("(bcd16): invalid(0x12A4)"))) << Text(table.out);

    // Refused before the line opens: exit 2, the register left as it was.
    const QStringList refused[] = {
        Args({"5", "820", "12345", "--display", "bcd16"}),
        Args({"5", "820", "0x12A4", "--display", "bcd16"}),
        Args({"5", "800", "TOO LONG!", "--display", "string", "--length", "4"}),
        Args({"5", "800", "x", "--display", "string"}),
        Args({"5", "800", "1", "--length", "4"}),
        Args({"5", "9998", "1", "--display", "u64"}),
        Args({"10", "200", "x", "--display", "string", "--length", "1"}),
    };
    // The cases are five digits for a four-digit BCD, a nibble that is no digit, nine characters
    // for eight bytes, a string without a length, a length without a string, a u64 that would need
    // addresses 9998 to 10001, and a string in area 10.
    for (const QStringList &args : refused) {
        SCOPED_TRACE(Text(args.join(QLatin1Char(' '))));
        const HostRun run = Run(QStringList{QStringLiteral("write")} + args);
        EXPECT_EQ(run.exitCode, 2) << Text(run.err);
        EXPECT_FALSE(run.err.isEmpty());
    }
    // Two of the refused writes were aimed at this register, which must still hold the earlier
    // value.
    EXPECT_EQ(Read(Args({"5", "820"})).value(QStringLiteral("value")).toInt(), 0x1234);
}

// The raw value is the engineering value less the offset, divided by the scale: 50.5 / 0.025 =
// 2020. The write reports that raw value, a plain read confirms it in the register, and a scaled
// read gives both.
TEST_F(Displays, EngineeringValuesWrittenAndReadWithTheirRaw) {
    const HostRun write =
        Run(Args({"write", "5", "900", "50.5", "--scale", "0.025", "--unit", "%"}));
    ASSERT_EQ(write.exitCode, 0) << Text(write.err);
    ASSERT_EQ(write.lines.size(), 1);
    EXPECT_EQ(write.lines.first().value(QStringLiteral("raw")).toArray(), QJsonArray{2020});
    EXPECT_EQ(Read(Args({"5", "900"})).value(QStringLiteral("value")).toInt(), 2020);
    const QJsonObject back = Read(Args({"5", "900", "--scale", "0.025", "--unit", "%"}));
    EXPECT_EQ(back.value(QStringLiteral("value")).toDouble(), 50.5);
    EXPECT_EQ(back.value(QStringLiteral("raw")).toInt(), 2020);
    EXPECT_EQ(Text(back.value(QStringLiteral("unit")).toString()), "%");
    const HostRun table = RunHost(
        Args({"read", "5", "900", "--scale", "0.025", "--offset", "-10", "--unit", "%", "--device"})
        << QString::fromStdString(sim_.link()));
    // The offset is added after scaling: 2020 * 0.025 - 10 = 40.5.
    EXPECT_TRUE(table.out.contains(QStringLiteral("(u16): 40.5 %"))) << Text(table.out);

    const struct {
        const char *value;
        const char *says;
    } refused[] = {{"50.01", "the nearest that can be written are 50 % and 50.025 %"},
                   {"1700", "outside the u16 range"},
                   {"0x10", "in decimal"}};
    // 50.01 / 0.025 is 2000.4, between raw 2000 (50 %) and 2001 (50.025 %), and is refused rather
    // than rounded. 1700 would need raw 68000, above 65535. Hex is taken in unscaled writes but
    // not where a scale applies.
    for (const auto &r : refused) {
        SCOPED_TRACE(r.value);
        const HostRun run =
            Run(Args({"write", "5", "900", r.value, "--scale", "0.025", "--unit", "%"}));
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.err.contains(QString::fromLatin1(r.says))) << Text(run.err);
    }
    EXPECT_EQ(Read(Args({"5", "900"})).value(QStringLiteral("value")).toInt(), 2020);
}

// The order of the tags matters: the last test compares the log's final rows with its table by
// position. The addresses are those the test writes to before it polls.
const char kTagFile[] = R"({
  "tags": [
    {"name": "level", "area": 5, "address": "900", "scale": 0.025, "unit": "%"},
    {"name": "label", "area": 5, "address": "800", "display": "string", "length": 4},
    {"name": "code", "area": 5, "address": "823", "display": "bcd16"},
    {"name": "total", "area": 10, "address": "240", "display": "s64"},
    {"name": "plain", "area": 5, "address": "820"}
  ]
})";

TEST_F(Displays, PollShowsLogsAndDrawsThem) {
    Write(Args({"5", "900", "2020"}));
    Write(Args({"5", "800", "PUMP 1", "--display", "string", "--length", "4"}));
    Write(Args({"5", "823", "0x12A4"}));
    Write(Args({"10", "240", "-5", "--display", "s64"}));
    Write(Args({"5", "820", "7"}));
    const QString tags = hdxpoll_test::TempFile(QStringLiteral("displays.json"), kTagFile);
    const QString log = hdxpoll_test::TempFile(QStringLiteral("displays.csv"), QByteArray());
    // Two cycles on one log file; the checks below look at the last cycle, in the JSON and in the
    // log.
    const HostRun poll =
        Run(Args({"poll", "--cycles", "2", "--log"}) << log << QStringLiteral("--tags") << tags);
    ASSERT_EQ(poll.exitCode, 0) << Text(poll.err);
    ASSERT_FALSE(poll.lines.isEmpty());
    const QJsonObject &last = poll.lines.last();
    const struct {
        const char *tag;
        QJsonValue value;
        QJsonValue raw;  // undefined: none given
        const char *unit;
        const char *logged;
        const char *loggedRaw;
    } rows[] = {
        {"level", 50.5, 2020, "%", "50.5", "2020"},
        {"label", QStringLiteral("PUMP 1"), QJsonValue::Undefined, "", "\"PUMP 1\"", ""},
        {"code", QJsonValue(), QJsonValue::Undefined, "", "invalid", ""},
        {"total", -5, QJsonValue::Undefined, "", "-5", ""},
        {"plain", 7, QJsonValue::Undefined, "", "7", ""},
    };
    // Null and undefined are different here: the invalid BCD tag must have a null value, while a
    // tag without a scale must have no "raw" at all. A missing unit reads as an empty string,
    // which is what the table gives for it.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.tag);
        const QJsonObject tag = hdxpoll_test::TagIn(last, QString::fromLatin1(row.tag));
        EXPECT_EQ(tag.value(QStringLiteral("value")), row.value);
        EXPECT_EQ(tag.value(QStringLiteral("raw")), row.raw);
        EXPECT_EQ(Text(tag.value(QStringLiteral("unit")).toString()), row.unit);
    }
    QList<hdxhost::LogRow> logged;
    QString error;
    ASSERT_TRUE(hdxhost::ReadCsvLog(log, &logged, &error)) << Text(error);
    ASSERT_GE(logged.size(), 5);
    for (int i = 0; i < 5; ++i) {
        const auto &row = rows[i];
        SCOPED_TRACE(row.tag);
        // The last five rows are one cycle: with ten rows in the log, i = 0 looks at index 5. The
        // text's quotes are part of the logged value, and an invalid BCD is logged as the word
        // invalid.
        const hdxhost::LogRow &got = logged.at(logged.size() - 5 + i);
        EXPECT_EQ(Text(got.tag), row.tag);
        EXPECT_EQ(Text(got.values.join(QLatin1Char(' '))), row.logged);
        EXPECT_EQ(Text(got.raw.join(QLatin1Char(' '))), row.loggedRaw);
        EXPECT_EQ(Text(got.unit), row.unit);
    }
    // Drawn: the scaled tag with its unit, the BCD tag as a gap-only line,
    // the text named as not a number.
    const QString svg = hdxpoll_test::TempFile(QStringLiteral("displays.svg"), QByteArray());
    const HostRun plot = RunHost({QStringLiteral("plot"), log, QStringLiteral("-o"), svg});
    ASSERT_EQ(plot.exitCode, 0) << Text(plot.err);
    QFile file(svg);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString picture = QString::fromUtf8(file.readAll());
    // The tag "code" has no valid value in the log and must still get its titled line, while
    // "label" is named as left out.
    EXPECT_TRUE(picture.contains(QStringLiteral("in %"))) << "the unit in the panel's head";
    EXPECT_TRUE(picture.contains(QStringLiteral("not plotted (values not numbers): label")));
    EXPECT_TRUE(picture.contains(QStringLiteral("<title>code</title>")));
}

}  // namespace
