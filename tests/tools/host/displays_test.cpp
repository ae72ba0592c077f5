// The displays past 32 bits and the engineering values: 64-bit values in the
// four word orders, in registers and in area-10 values; texts in either byte
// order; BCD and its refusals; scale, offset and unit, read and written; the
// tag file's keys for them; the log's raw and unit columns.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTextStream>
#include <cmath>
#include <limits>

#include "csv_log.h"
#include "tag_file.h"
#include "tag_test_support.h"
#include "tag_values.h"

namespace {

using hdxhost::Display;
using hdxhost::Radix;
using hdxhost::Tag;
using hdxhost::TagReading;
using hdxhost::TextByteOrder;
using hdxhost::WordOrder;

std::string Std(const QString &s) {
    return s.toStdString();
}

using host_test::Registers;

// Builds the bytes DecodeTagValues takes without going through the encoder, so a test can feed it
// registers no write would produce. Each register goes low byte first: 0x1234 becomes 34 12. The
// registers keep the order they are listed in; word order is left to the tag.
QByteArray HostBytes(const QList<int> &registers) {
    QByteArray bytes;
    for (int r : registers) {
        bytes.append(static_cast<char>(r & 0xFF));
        bytes.append(static_cast<char>((r >> 8) & 0xFF));
    }
    return bytes;
}

// Everything not set here keeps the defaults of Tag, and tests change the result where they need
// to. Some expectations rest on those defaults: the log test finds station 1 in its lines, and the
// 64-bit test finds that CDAB is the order left unsaid.
Tag MakeTag(int area, Display display) {
    Tag tag;
    tag.name = QStringLiteral("t");
    tag.area = area;
    tag.address = area == 10 ? QStringLiteral("200") : QStringLiteral("0");
    tag.display = display;
    return tag;
}

// Encodes one value, failing the test when it is refused.
QByteArray Encoded(const Tag &tag, const QString &value, int *count = nullptr) {
    QByteArray data;
    int units = 0;
    QString error;
    // An EXPECT and not an ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. After a refusal the caller therefore goes on with whatever data
    // holds, and the test is already marked as failed.
    EXPECT_TRUE(hdxhost::EncodeTagValues(tag, {value}, &data, &units, &error)) << Std(error);
    if (count != nullptr) *count = units;
    return data;
}

// Bytes A to H of 0x1122334455667788 are 11 to 88.
const struct {
    // The four-letter names stretch to eight bytes. CDAB reverses the registers and keeps the
    // bytes inside each, so 0x7788 comes first; BADC keeps the registers in place and swaps their
    // bytes, 0x1122 to 0x2211; DCBA does both, which reverses all eight bytes.
    WordOrder order;
    const char *name64;
    QList<int> registers;
} kOrders64[] = {
    {WordOrder::ABCD, "ABCDEFGH", {0x1122, 0x3344, 0x5566, 0x7788}},
    {WordOrder::CDAB, "GHEFCDAB", {0x7788, 0x5566, 0x3344, 0x1122}},
    {WordOrder::BADC, "BADCFEHG", {0x2211, 0x4433, 0x6655, 0x8877}},
    {WordOrder::DCBA, "HGFEDCBA", {0x8877, 0x6655, 0x4433, 0x2211}},
};

TEST(Display64, OneValueInFourOrdersAsFourRegistersOrTwoAreaTenValues) {
    for (const auto &row : kOrders64) {
        SCOPED_TRACE(row.name64);
        for (int area : {5, 10}) {
            SCOPED_TRACE(area);
            Tag tag = MakeTag(area, Display::U64);
            tag.order = row.order;
            int count = 0;
            const QByteArray data = Encoded(tag, QStringLiteral("0x1122334455667788"), &count);
            EXPECT_EQ(Registers(data), row.registers);
            // Four registers, or two area-10 values of two units each.
            EXPECT_EQ(count, 4);
            // Elements counts addresses of the area, while the encoder's count is in 16-bit units.
            // An area-10 value is 32 bits wide, so the same 64-bit number is 2 elements there and
            // 4 registers in area 5.
            EXPECT_EQ(tag.Elements(), area == 10 ? 2 : 4);
            // Set only after encoding: a value written with 0x is accepted by its prefix, and the
            // radix decides how the decoded value is shown.
            tag.radix = Radix::Hex;
            EXPECT_EQ(Std(hdxhost::DecodeTagValues(tag, data).text), "0x1122334455667788");
            // The default order CDAB is not named in the display text; the other three are, by
            // their eight-letter names even though the tag holds the four-letter one.
            EXPECT_EQ(Std(hdxhost::DisplayText(tag)),
                      row.order == WordOrder::CDAB ? "u64 hex"
                                                   : "u64 " + std::string(row.name64) + " hex");
        }
    }
}

// Each display's values as a table, JSON and a log show them.
TEST(Display64, ValuesShownAndWrittenBack) {
    const double kNaN = std::numeric_limits<double>::quiet_NaN();
    // The radix changes the table's text only: -2 in hex is 0xFFFFFFFFFFFFFFFE there and still -2
    // in the log and in JSON. A hex input to a double is its bit pattern, not a number, so
    // 0x3FF8000000000000 is 1.5. The double nearest 1e-320 has few significant bits left: the
    // table's 15 digits give 9.99988867182683e-321, while the log keeps the short form.
    const struct {
        Display display;
        Radix radix;
        const char *written;
        const char *text;     // the table's
        const char *decimal;  // the log's
        // A number up to 2^53 in magnitude, a string of digits beyond it. The rule goes by size,
        // not by whether a double could hold the value: -2^63 would fit a double exactly and is a
        // string all the same.
        QJsonValue json;
    } rows[] = {
        {Display::S64, Radix::Decimal, "-1", "-1", "-1", -1},
        {Display::S64, Radix::Decimal, "-9223372036854775808", "-9223372036854775808",
         "-9223372036854775808", QStringLiteral("-9223372036854775808")},
        {Display::S64, Radix::Decimal, "9007199254740992", "9007199254740992", "9007199254740992",
         9007199254740992.0},
        // Past 2^53 a JSON number would round: the digits go as text.
        {Display::S64, Radix::Decimal, "9007199254740993", "9007199254740993", "9007199254740993",
         QStringLiteral("9007199254740993")},
        {Display::U64, Radix::Decimal, "18446744073709551615", "18446744073709551615",
         "18446744073709551615", QStringLiteral("18446744073709551615")},
        {Display::S64, Radix::Hex, "-2", "0xFFFFFFFFFFFFFFFE", "-2", -2},
        {Display::U64, Radix::Binary, "0b1_00000001",
         "0b00000000_00000000_00000000_00000000_00000000_00000000_00000001_00000001", "257", 257},
        {Display::Double, Radix::Decimal, "0.1", "0.1", "0.1", 0.1},
        {Display::Double, Radix::Decimal, "-1.5e300", "-1.5e+300", "-1.5e+300", -1.5e300},
        {Display::Double, Radix::Hex, "1.5", "0x3FF8000000000000", "1.5", 1.5},
        {Display::Double, Radix::Decimal, "0x3FF8000000000000", "1.5", "1.5", 1.5},
        {Display::Double, Radix::Decimal, "1e-320", "9.99988867182683e-321", "1e-320", 1e-320},
        {Display::Double, Radix::Hex, "-inf", "0xFFF0000000000000", "-inf",
         -std::numeric_limits<double>::infinity()},
        {Display::Double, Radix::Hex, "nan", "0x7FF8000000000000", "nan", kNaN},
        {Display::Bcd16, Radix::Decimal, "1234", "1234", "1234", 1234},
        {Display::Bcd16, Radix::Hex, "9999", "0x9999", "9999", 9999},
        {Display::Bcd16, Radix::Decimal, "0x0042", "42", "42", 42},
        {Display::Bcd32, Radix::Hex, "12345678", "0x12345678", "12345678", 12345678},
        {Display::Bcd32, Radix::Decimal, "0", "0", "0", 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.written);
        Tag tag = MakeTag(5, row.display);
        tag.radix = row.radix;
        // Each row makes the full round: the written text is encoded to registers and decoded
        // again, so a mistake in either direction shows, unless both make the same one.
        const TagReading reading =
            hdxhost::DecodeTagValues(tag, Encoded(tag, QString::fromLatin1(row.written)));
        EXPECT_EQ(Std(reading.text), row.text);
        EXPECT_EQ(reading.decimals, QStringList{QString::fromLatin1(row.decimal)});
        // NaN is unequal even to itself, so comparing that row with its expected value would fail
        // on a correct result. The row is tested with isnan instead.
        if (row.json.isDouble() && std::isnan(row.json.toDouble()))
            EXPECT_TRUE(std::isnan(reading.json.toDouble()));
        else
            EXPECT_EQ(reading.json, row.json);
        EXPECT_TRUE(reading.rawDecimals.isEmpty()) << "an unscaled tag keeps no raw copy";
    }
}

TEST(Bcd, DigitsInTheRegistersWordOrderIncluded) {
    // Each decimal digit takes four bits, so 1234 is the register 0x1234. Word order then moves
    // the bytes as for any 32-bit value: 12345678 is the bytes 12 34 56 78, and DCBA turns them
    // round to 78 56 34 12, registers 0x7856 and 0x3412.
    const struct {
        Display display;
        WordOrder order;
        const char *written;
        QList<int> registers;
    } rows[] = {
        {Display::Bcd16, WordOrder::CDAB, "1234", {0x1234}},
        {Display::Bcd32, WordOrder::ABCD, "12345678", {0x1234, 0x5678}},
        {Display::Bcd32, WordOrder::CDAB, "12345678", {0x5678, 0x1234}},
        {Display::Bcd32, WordOrder::DCBA, "12345678", {0x7856, 0x3412}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.written);
        Tag tag = MakeTag(5, row.display);
        tag.order = row.order;
        const QByteArray data = Encoded(tag, QString::fromLatin1(row.written));
        EXPECT_EQ(Registers(data), row.registers);
        EXPECT_EQ(hdxhost::DecodeTagValues(tag, data).decimals,
                  QStringList{QString::fromLatin1(row.written)});
    }
}

TEST(Bcd, ValuesNotBcdAreRefusedAndReadAsInvalid) {
    // A decimal input is checked against the range, a hex one is taken as the register's pattern
    // and checked digit by digit: 0x12A4 fails on its A, though 12A4 would fit the 16 bits.
    const struct {
        Display display;
        const char *written;
        const char *says;
    } refused[] = {
        {Display::Bcd16, "10000", "outside the bcd16 range, 0 to 9999"},
        {Display::Bcd16, "-1", "BCD holds no sign"},
        {Display::Bcd16, "0x12A4", "not BCD"},
        {Display::Bcd16, "1.5", "not a whole number"},
        {Display::Bcd32, "100000000", "0 to 99999999"},
        {Display::Bcd32, "0xF0000000", "not BCD"},
    };
    for (const auto &row : refused) {
        SCOPED_TRACE(row.written);
        QByteArray data;
        int count = 0;
        QString error;
        EXPECT_FALSE(hdxhost::EncodeTagValues(
            MakeTag(5, row.display), {QString::fromLatin1(row.written)}, &data, &count, &error));
        EXPECT_TRUE(error.contains(QString::fromLatin1(row.says))) << Std(error);
    }
    // A nibble past 9 read back is no number, nor a wrong one.
    Tag tag = MakeTag(5, Display::Bcd16);
    tag.count = 2;
    // The first register holds the digit A and the second is a good 99. One bad value must not
    // take its neighbours with it or shift their places.
    const TagReading reading = hdxhost::DecodeTagValues(tag, HostBytes({0x12A4, 0x0099}));
    // With a count above 1 the JSON is an array. The bad value is null in it and the word invalid
    // in the log's list, while the table adds the pattern, so that the reader can see what the
    // register held.
    EXPECT_EQ(reading.json, QJsonValue(QJsonArray{QJsonValue(), 99}));
    EXPECT_EQ(reading.decimals, (QStringList{QStringLiteral("invalid"), QStringLiteral("99")}));
    EXPECT_EQ(Std(reading.text), "invalid(0x12A4) 99");
}

TEST(Text, CharactersInEitherByteOrderTrimmedOnReadPaddedOnWrite) {
    // HighFirst puts the first character in the high byte: P is 0x50 and U is 0x55, so "PU" is
    // 0x5055, and 0x5550 when the low byte comes first. PUMP1 fills two and a half registers, and
    // a NUL pads the rest. Characters are stored as Latin-1, one byte each, so the two UTF-8 bytes
    // of an accented e become the single byte 0xE9. A tab is shown as \x09 and stored as it is.
    const struct {
        TextByteOrder order;
        const char *written;
        QList<int> registers;  // a text of three registers
        const char *shown;
    } rows[] = {
        {TextByteOrder::HighFirst, "PUMP1", {0x5055, 0x4D50, 0x3100}, "\"PUMP1\""},
        {TextByteOrder::LowFirst, "PUMP1", {0x5550, 0x504D, 0x0031}, "\"PUMP1\""},
        {TextByteOrder::HighFirst, "", {0, 0, 0}, "\"\""},
        {TextByteOrder::HighFirst, "A B  ", {0x4120, 0x4220, 0x2000}, "\"A B\""},
        {TextByteOrder::HighFirst, "say \"hi\"", {}, nullptr},  // 8 characters: refused
        {TextByteOrder::HighFirst, "a\tb", {0x6109, 0x6200, 0x0000}, "\"a\\x09b\""},
        {TextByteOrder::HighFirst,
         "\xC3\xA9t\xC3\xA9",
         {0xE974, 0xE900, 0x0000},
         "\"\xC3\xA9t\xC3\xA9\""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.written);
        Tag tag = MakeTag(5, Display::String);
        tag.length = 3;
        tag.textOrder = row.order;
        QByteArray data;
        int count = 0;
        QString error;
        const QString text = QString::fromUtf8(row.written);
        // A row without a shown text is one the encoder must refuse: three registers hold six
        // characters and the text has eight.
        if (row.shown == nullptr) {
            EXPECT_FALSE(hdxhost::EncodeTagValues(tag, {text}, &data, &count, &error));
            EXPECT_TRUE(error.contains(QStringLiteral("holds 6 (3 registers)"))) << Std(error);
            continue;
        }
        ASSERT_TRUE(hdxhost::EncodeTagValues(tag, {text}, &data, &count, &error)) << Std(error);
        // The whole length is written even for a shorter or empty text, so nothing of a longer
        // text stays behind in the registers.
        EXPECT_EQ(count, 3);
        EXPECT_EQ(Registers(data), row.registers);
        const TagReading reading = hdxhost::DecodeTagValues(tag, data);
        EXPECT_EQ(Std(reading.text), row.shown);
        // Only trailing spaces go. For the empty text find_last_not_of gives npos, and npos + 1
        // wraps to 0, so the expected string is empty as well.
        EXPECT_EQ(Std(reading.json.toString()),
                  Std(text).substr(0, Std(text).find_last_not_of(' ') + 1));
        // What the table shows can be typed back.
        EXPECT_EQ(hdxhost::WrittenValues(tag, reading.text), QStringList{reading.json.toString()});
    }
    // Trailing NULs and spaces are padding; one inside is kept.
    Tag tag = MakeTag(5, Display::String);
    tag.length = 2;
    // The bytes are A, NUL, B and a space: the space at the end is dropped and the NUL in the
    // middle stays. The length of 3 is given because a plain literal would end at that NUL.
    EXPECT_EQ(Std(hdxhost::DecodeTagValues(tag, HostBytes({0x4100, 0x4220})).json.toString()),
              std::string("A\0B", 3));
    // A character of more than a byte is refused, not cut.
    QByteArray data;
    int count = 0;
    QString error;
    // The euro sign is one character and two registers have room for four, so it is the character
    // that is refused here, not the length.
    EXPECT_FALSE(
        hdxhost::EncodeTagValues(tag, {QString::fromUtf8("\xE2\x82\xAC")}, &data, &count, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("Latin-1"))) << Std(error);
}

// raw 0 to 4000 shown as 0 to 100 %: the engineering value shown and written.
TEST(Engineering, ScaleOffsetAndUnitReadAndWritten) {
    // The value shown is raw * scale + offset. 0xFFFE as s16 is -2, and -2 * 0.5 - 40 = -41;
    // 0x86A0, 0x0001 in CDAB order is 0x000186A0 = 100000, times 0.001 is 100; an s64 of 3 with
    // scale -2 and offset 1 is -5.
    const struct {
        Display display;
        double scale, offset;
        const char *unit;
        QList<int> registers;  // the raw value
        const char *text;
        double json;
        const char *raw;
    } rows[] = {
        {Display::U16, 0.025, 0, "%", {2020}, "50.5 %", 50.5, "2020"},
        {Display::U16, 0.1, 0, "bar", {1234}, "123.4 bar", 123.4, "1234"},
        {Display::S16, 0.5, -40, "degC", {0xFFFE}, "-41 degC", -41, "-2"},
        {Display::U32, 1e-3, 0, "m3", {0x86A0, 0x0001}, "100 m3", 100, "100000"},
        {Display::Float, 100, 0, "mbar", {0x0000, 0x3FC0}, "150 mbar", 150, "1.5"},
        {Display::Bcd16, 0.01, 0, "", {0x1234}, "12.34", 12.34, "1234"},
        {Display::S64, -2, 1, "", {0x0003, 0, 0, 0}, "-5", -5, "3"},
        {Display::U16, 1, 0, "rpm", {1500}, "1500 rpm", 1500, ""},  // a unit alone
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        Tag tag = MakeTag(5, row.display);
        tag.order = WordOrder::CDAB;
        tag.scale = row.scale;
        tag.offset = row.offset;
        tag.unit = QString::fromLatin1(row.unit);
        const QByteArray raw = HostBytes(row.registers);
        const TagReading reading = hdxhost::DecodeTagValues(tag, raw);
        EXPECT_EQ(Std(reading.text), row.text);
        // Doubles are compared exactly here, so 1234 * 0.1 has to come out as the double 123.4
        // itself and not as a neighbour left by rounding.
        EXPECT_EQ(reading.json.toDouble(), row.json);
        EXPECT_EQ(Std(reading.rawDecimals.join(QLatin1Char(' '))), row.raw);
        QJsonObject out;
        hdxhost::InsertEngineering(tag, reading, true, &out);
        // A unit alone does not make a tag scaled: with scale 1 and offset 0 the value shown is
        // the raw one, so the rpm row has no "raw" key and an empty raw list.
        EXPECT_EQ(out.contains(QStringLiteral("raw")), tag.Scaled());
        EXPECT_EQ(Std(out.value(QStringLiteral("unit")).toString()), row.unit);
        // The engineering value written gives the raw registers back, typed
        // as the table shows it, the unit included.
        const QStringList typed = hdxhost::WrittenValues(tag, reading.text);
        ASSERT_EQ(typed.size(), 1) << Std(typed.join(QLatin1Char('|')));
        QByteArray data;
        int count = 0;
        QString error;
        ASSERT_TRUE(hdxhost::EncodeTagValues(tag, typed, &data, &count, &error)) << Std(error);
        EXPECT_EQ(Registers(data), row.registers);
    }
}

TEST(Engineering, WritesThatDoNotMapToTheRawTypeAreRefused) {
    // The raw value is (written - offset) / scale, and it has to be whole for an integer type.
    // With a scale of a third, 1.3333333333 gives 3.9999999999, near enough to count as 4, while
    // 1.333 gives 3.999 and is refused. 50.01 / 0.025 is 2000.4, between raw 2000 and 2001, which
    // are 50 and 50.025; a negative scale swaps the two, and the message still gives the lower
    // value first.
    const struct {
        Display display;
        double scale, offset;
        // Range cases sit one raw step past the end where they can: 1638.4 / 0.025 is 65536,
        // -0.025 is raw -1, 1000 / 0.1 is 10000 for bcd16. With scale 2 the two large numbers are
        // 2^64 and 2^65, raw 2^63 and 2^64, each the first value its type cannot hold.
        const char *written;
        const char *says;  // empty: accepted
        int raw;
    } rows[] = {
        // Within a part in a billion of a whole raw number: that number.
        {Display::U16, 0.1, 0, "12.3", "", 123},
        {Display::U16, 0.025, 0, "100", "", 4000},
        {Display::S16, 0.5, -40, "-40.5", "", -1},
        {Display::U16, 1.0 / 3, 0, "1.3333333333", "", 4},
        // Between two raw values: refused with the two nearest.
        {Display::U16, 0.025, 0, "50.01", "the nearest that can be written are 50 % and 50.025 %",
         0},
        {Display::U16, -0.025, 0, "-50.01",
         "the nearest that can be written are -50.025 % and -50 %", 0},
        {Display::U16, 1.0 / 3, 0, "1.333", "not a whole number", 0},
        // Out of the raw type's range, with the engineering range.
        {Display::U16, 0.025, 0, "1638.4", "outside the u16 range 0 to 65535 (0 % to 1638.375 %",
         0},
        {Display::U16, 0.025, 0, "-0.025", "outside the u16 range", 0},
        {Display::Bcd16, 0.1, 0, "1000", "outside the bcd16 range 0 to 9999", 0},
        {Display::Float, 1e-300, 0, "1", "outside the float range", 0},
        // 2^63 is one past s64's end, though the double of its end is 2^63.
        {Display::S64, 2, 0, "18446744073709551616", "outside the s64 range", 0},
        {Display::U64, 2, 0, "36893488147419103232", "outside the u64 range", 0},
        {Display::U64, 2, 0, "-2", "outside the u64 range", 0},
        // Engineering values are decimals: no bit patterns, nothing else.
        {Display::U16, 0.1, 0, "0x10", "in decimal", 0},
        {Display::U16, 0.1, 0, "inf", "in decimal", 0},
        {Display::U16, 0.1, 0, "ten", "in decimal", 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.written);
        Tag tag = MakeTag(5, row.display);
        tag.scale = row.scale;
        tag.offset = row.offset;
        tag.unit = QStringLiteral("%");
        QByteArray data;
        int count = 0;
        QString error;
        const bool ok = hdxhost::EncodeTagValues(tag, {QString::fromLatin1(row.written)}, &data,
                                                 &count, &error);
        if (*row.says == '\0') {
            ASSERT_TRUE(ok) << Std(error);
            // The mask turns the expected -1 into 0xFFFF, since the registers read back are
            // unsigned.
            EXPECT_EQ(Registers(data), QList<int>{row.raw & 0xFFFF});
        } else {
            EXPECT_FALSE(ok);
            EXPECT_TRUE(error.contains(QString::fromUtf8(row.says))) << Std(error);
        }
    }
}

// What is typed is split into as many values as it holds, before any of them is checked as a
// number. A symbol such as % may touch the number, a unit of letters may not: "5m" comes through
// unsplit. A text in quotes is unquoted and its \" undone, and one that merely contains quotes,
// like say "hi", is taken whole.
TEST(WrittenValues, NumbersApartTheUnitDroppedTextsQuotedOrWhole) {
    const struct {
        Display display;
        int count;
        const char *unit;
        const char *typed;
        QStringList values;
    } rows[] = {
        {Display::U16, 2, "%", "1, 2 %", {QStringLiteral("1"), QStringLiteral("2")}},
        {Display::U16, 1, "%", "50%", {QStringLiteral("50")}},
        {Display::U16, 1, "deg C", "21.5 deg C", {QStringLiteral("21.5")}},
        {Display::U16, 1, "m", "5m", {QStringLiteral("5m")}},  // a letter unit needs its space
        {Display::U16, 1, "", "7", {QStringLiteral("7")}},
        {Display::String, 1, "", "Pump 1", {QStringLiteral("Pump 1")}},
        {Display::String,
         2,
         "",
         "\"a b\" \"c\\\"d\"",
         {QStringLiteral("a b"), QStringLiteral("c\"d")}},
        {Display::String, 1, "", "say \"hi\"", {QStringLiteral("say \"hi\"")}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.typed);
        Tag tag = MakeTag(5, row.display);
        tag.count = row.count;
        tag.unit = QString::fromUtf8(row.unit);
        EXPECT_EQ(hdxhost::WrittenValues(tag, QString::fromUtf8(row.typed)), row.values);
    }
}

using host_test::LoadOneTag;

TEST(TagFileDisplays, NewKeysReadAndChecked) {
    // Elements is the count times the width in the area: three doubles in area 10 are 3 * 2 = 6,
    // two texts of four registers are 8. The order key takes either case and either length of name
    // for a 64-bit value, so dcba becomes HGFEDCBA. Two s64 values at 9992 end at 9999, the last
    // address of area 5.
    const struct {
        const char *fields;
        const char *display;  // DisplayText of the tag read
        int elements;         // of the area, all values
    } accepted[] = {
        {R"("area": 5, "address": 0, "display": "s64")", "s64", 4},
        {R"("area": 10, "address": 200, "display": "double", "count": 3)", "double", 6},
        {R"("area": 5, "address": 0, "display": "u64", "order": "ABCDEFGH")", "u64 ABCDEFGH", 4},
        {R"("area": 5, "address": 0, "display": "u64", "order": "dcba")", "u64 HGFEDCBA", 4},
        {R"("area": 5, "address": 0, "display": "string", "length": 8)", "string 8", 8},
        {R"("area": 5, "address": 0, "display": "string", "length": 4, "count": 2,
            "byteOrder": "low-first")",
         "string 4 low-first", 8},
        {R"("area": 5, "address": 0, "display": "bcd16")", "bcd16", 1},
        {R"("area": 10, "address": 200, "display": "bcd32", "order": "ABCD")", "bcd32 ABCD", 1},
        {R"("area": 5, "address": 0, "scale": 0.025, "offset": -10, "unit": "%")", "u16", 1},
        {R"("area": 5, "address": 9992, "display": "s64", "count": 2)", "s64", 8},
    };
    for (const auto &row : accepted) {
        SCOPED_TRACE(row.fields);
        Tag tag;
        QString error;
        ASSERT_TRUE(LoadOneTag(QString::fromLatin1(row.fields), &tag, &error)) << Std(error);
        EXPECT_EQ(Std(hdxhost::DisplayText(tag)), row.display);
        EXPECT_EQ(tag.Elements(), row.elements);
    }
    Tag tag;
    QString error;
    // The display text of a scaled tag is a plain u16, so scale, offset and unit have to be
    // checked on the tag itself.
    ASSERT_TRUE(LoadOneTag(
        QStringLiteral(R"("area": 5, "address": 0, "scale": 0.025, "offset": -10, "unit": "%")"),
        &tag, &error));
    EXPECT_EQ(tag.scale, 0.025);
    EXPECT_EQ(tag.offset, -10);
    EXPECT_EQ(Std(tag.unit), "%");

    // The counterpart at the area's end: a u64 at 9997 would need 9997 to 10000, one address too
    // many, and 9990 with 20 registers runs further still. Bit areas take no wide values, and area
    // 10 takes neither texts nor bcd16.
    const struct {
        const char *fields;
        const char *says;
    } refused[] = {
        {R"("area": 5, "address": 0, "display": "string")", "missing: a text's registers"},
        {R"("area": 5, "address": 0, "display": "string", "length": 0)", "length"},
        {R"("area": 5, "address": 0, "display": "string", "length": 121)", "length"},
        {R"("area": 5, "address": 0, "length": 4)", "applies to texts"},
        {R"("area": 5, "address": 0, "byteOrder": "low-first")", "applies to texts"},
        {R"("area": 5, "address": 0, "display": "string", "length": 2, "byteOrder": "middle")",
         "not one of high-first, low-first"},
        {R"("area": 10, "address": 200, "display": "string", "length": 2)", "cannot show area 10"},
        {R"("area": 10, "address": 200, "display": "bcd16")", "cannot show area 10"},
        {R"("area": 1, "address": 0, "display": "u64")", "cannot show bit area 1"},
        {R"("area": 5, "address": 0, "display": "s32", "order": "ABCDEFGH")",
         "applies to 64-bit values"},
        {R"("area": 5, "address": 0, "display": "bcd16", "order": "ABCD")",
         "applies to 32-bit values"},
        {R"("area": 5, "address": 0, "display": "string", "length": 2, "format": "hex")",
         "texts are shown as their characters"},
        {R"("area": 5, "address": 9997, "display": "u64")", "go past the end of area 5"},
        {R"("area": 5, "address": 9990, "display": "string", "length": 20)", "go past the end"},
        {R"("area": 5, "address": 0, "scale": 0)", "no written value could be turned back"},
        {R"("area": 5, "address": 0, "scale": "2")", "is not a number"},
        {R"("area": 5, "address": 0, "offset": true)", "is not a number"},
        {R"("area": 1, "address": 0, "scale": 2)", "\"bit\" values are not scaled"},
        {R"("area": 5, "address": 0, "display": "string", "length": 2, "offset": 1)",
         "\"string\" values are not scaled"},
        {R"("area": 5, "address": 0, "display": "string", "length": 2, "unit": "m")",
         "texts have no unit"},
        {R"("area": 5, "address": 0, "scale": 2, "format": "hex")", "a scaled value has not"},
        {R"("area": 5, "address": 0, "unit": "a, b")", "without commas"},
        {R"("area": 5, "address": 0, "unit": " %")", "spaces at its ends"},
        {R"("area": 5, "address": 0, "unit": 5)", "not a unit's name"},
    };
    for (const auto &row : refused) {
        SCOPED_TRACE(row.fields);
        EXPECT_FALSE(LoadOneTag(QString::fromLatin1(row.fields), &tag, &error));
        EXPECT_TRUE(error.contains(QString::fromLatin1(row.says))) << Std(error);
        // Each refusal also has to name the tag by its place in the file and its name, so that the
        // entry can be found in a long file.
        EXPECT_TRUE(error.contains(QStringLiteral("tag 1 \"t\""))) << Std(error);
    }
}

// The log keeps a scaled tag's raw values and every tag's unit in columns of
// their own, texts whole; a log of the seven columns written before reads too.
TEST(LogColumns, RawUnitAndTextsWrittenAndReadBack) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.csv"));
    hdxhost::CsvLog log;
    QString error;
    ASSERT_TRUE(log.Open(path, false, &error)) << Std(error);

    Tag level = MakeTag(5, Display::U16);
    level.name = QStringLiteral("level");
    level.scale = 0.025;
    level.unit = QStringLiteral("%");
    Tag label = MakeTag(5, Display::String);
    label.name = QStringLiteral("label");
    label.length = 4;
    label.count = 2;
    Tag code = MakeTag(5, Display::Bcd16);
    code.name = QStringLiteral("code");
    const QList<Tag> tags = {level, label, code};
    // Decoded straight from bytes, with no controller involved. The label holds two texts, so two
    // encoded values of four registers each are joined, 16 bytes in all. The code register 0x00FA
    // has digits past 9 and decodes as invalid.
    const QList<TagReading> readings = {
        hdxhost::DecodeTagValues(level, HostBytes({2020})),
        hdxhost::DecodeTagValues(label, Encoded(label, QStringLiteral("a, \"b\"")) +
                                            Encoded(label, QStringLiteral("c d"))),
        hdxhost::DecodeTagValues(code, HostBytes({0x00FA})),
    };
    // Fresh health, with no reading recorded in it: LogRows goes by this and not by the readings
    // it is handed, which is why the rows come back without values.
    hdxhost::LineHealth health(tags);
    const QList<hdxhost::LogRow> rows = hdxhost::LogRows(tags, readings, health, 1000);
    ASSERT_EQ(rows.size(), 3);
    // Never read: no values, but the unit.
    EXPECT_TRUE(rows.at(0).values.isEmpty());
    QList<hdxhost::LogRow> good = rows;
    // Gives the rows what a good cycle would have put in them, from the readings decoded above, so
    // that the log has something to write.
    for (int i = 0; i < good.size(); ++i) {
        good[i].quality = hdxhost::TagQuality::Good;
        good[i].values = readings.at(i).decimals;
        good[i].raw = readings.at(i).rawDecimals;
    }
    log.Cycle(good);
    // Closed before the file is opened for reading, so that the lines checked below are complete.
    log.Close({});
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(Std(lines.at(0)), "time,tag,station,area,address,value,quality,raw,unit");
    // Just the end of each line is compared, which leaves the time at its front out.
    EXPECT_TRUE(lines.at(1).endsWith(QStringLiteral(",level,1,5,0,50.5,good,2020,%")))
        << Std(lines.at(1));
    // Two layers of quoting. The list of texts is "a, \"b\"" "c d", each text in quotes with its
    // own quotes escaped by a backslash; CSV then doubles every quote in that and puts the field
    // in quotes because of the comma. The two empty fields at the end are raw and unit.
    EXPECT_TRUE(lines.at(2).endsWith(
        QStringLiteral(",label,1,5,0,\"\"\"a, \\\"\"b\\\"\"\"\" \"\"c d\"\"\",good,,")))
        << Std(lines.at(2));
    // Quality and value are separate: a register that is not BCD is logged as invalid in a row
    // whose quality stays good.
    EXPECT_TRUE(lines.at(3).endsWith(QStringLiteral(",code,1,5,0,invalid,good,,")))
        << Std(lines.at(3));

    QList<hdxhost::LogRow> back;
    ASSERT_TRUE(hdxhost::ReadCsvLog(path, &back, &error)) << Std(error);
    ASSERT_EQ(back.size(), 3);
    EXPECT_EQ(back.at(0).values, QStringList{QStringLiteral("50.5")});
    EXPECT_EQ(back.at(0).raw, QStringList{QStringLiteral("2020")});
    EXPECT_EQ(Std(back.at(0).unit), "%");
    // Read back, the field is split between the two texts and not at the space or comma inside the
    // first. Each text keeps its quotes and backslashes, so the values equal the decimals that
    // were logged.
    EXPECT_EQ(back.at(1).values,
              (QStringList{QStringLiteral("\"a, \\\"b\\\"\""), QStringLiteral("\"c d\"")}));
    EXPECT_EQ(back.at(2).values, QStringList{QStringLiteral("invalid")});

    QByteArray old =
        "time,tag,station,area,address,value,quality\n"
        "2026-12-30T08:15:02.125+00:00,level,1,5,100,10,good\n";
    QBuffer buffer(&old);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    ASSERT_TRUE(hdxhost::ReadCsvLog(&buffer, QStringLiteral("old"), &back, &error)) << Std(error);
    // The list still held the three rows of the log above, so a size of 1 also shows that reading
    // replaces its contents instead of adding to them.
    ASSERT_EQ(back.size(), 1);
    EXPECT_EQ(back.first().values, QStringList{QStringLiteral("10")});
    // Columns the older header does not name leave their fields empty; they are no error.
    EXPECT_TRUE(back.first().raw.isEmpty());
}

}  // namespace
