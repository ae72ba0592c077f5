// Tag values in hdxpoll: one 32-bit value in each of the four word orders, as
// registers on the wire and back; hex and binary display; the tag file's
// order and format fields and their refusals.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTextStream>
#include <cmath>
#include <limits>

#include "tag_file.h"
#include "tag_test_support.h"
#include "tag_values.h"

namespace {

using hdxhost::Display;
using hdxhost::Radix;
using hdxhost::Tag;
using hdxhost::WordOrder;

using host_test::Registers;

// One value at the first address of its area, which is written "200" in area 10 and "0" elsewhere.
// Radix keeps the default of Tag; tests that need another set it afterwards.
Tag WideTag(int area, Display display, WordOrder order) {
    Tag tag;
    tag.name = QStringLiteral("t");
    tag.area = area;
    tag.address = area == 10 ? QStringLiteral("200") : QStringLiteral("0");
    tag.display = display;
    tag.order = order;
    return tag;
}

struct OrderRow {
    WordOrder order;
    const char *name;
    int first, second;  // registers of 0x11223344 as the controller holds them
};
// Bytes A to D of 0x11223344 are 11, 22, 33 and 44.
const OrderRow kOrders[] = {
    {WordOrder::ABCD, "ABCD", 0x1122, 0x3344},
    {WordOrder::CDAB, "CDAB", 0x3344, 0x1122},
    {WordOrder::BADC, "BADC", 0x2211, 0x4433},
    {WordOrder::DCBA, "DCBA", 0x4433, 0x2211},
};

// Encoding is checked against the register table, not just against decoding, because two matching
// mistakes in the order would cancel out in a round trip.
TEST(WordOrder, OneValueInFourOrdersAsRegistersAndBack) {
    for (const OrderRow &row : kOrders) {
        SCOPED_TRACE(row.name);
        const Tag tag = WideTag(5, Display::U32, row.order);
        QByteArray data;
        int count = 0;
        QString error;
        ASSERT_TRUE(EncodeTagValues(tag, {QStringLiteral("0x11223344")}, &data, &count, &error))
            << error.toStdString();
        EXPECT_EQ(count, 2);
        // Registers() joins each byte pair low byte first, so the BADC row's 0x2211 and 0x4433
        // stand in `data` as 11 22 33 44.
        EXPECT_EQ(Registers(data), (QList<int>{row.first, row.second}));
        const hdxhost::TagReading back = DecodeTagValues(tag, data);
        // A double holds every 32-bit integer exactly, so comparing for equality is sound here and
        // in the tests below.
        EXPECT_EQ(back.json.toDouble(), double(0x11223344));
        EXPECT_EQ(back.decimals, QStringList{QString::number(0x11223344)});
        // The same registers read in the driver's own order give the value it keeps.
        EXPECT_EQ(hdxhost::ValueFromLowWordFirst(uint32_t(row.first) | (uint32_t(row.second) << 16),
                                                 row.order),
                  0x11223344u);
        // The same step backwards: the value must yield the two registers of the row, packed with
        // the first one low.
        EXPECT_EQ(hdxhost::LowWordFirstFromValue(0x11223344u, row.order),
                  uint32_t(row.first) | (uint32_t(row.second) << 16));
    }
}

// A round trip of negative values, whose sign sits in the top bit and is lost if decoding does not
// undo the order that encoding applied. Where the bytes lie is settled by the test above.
TEST(WordOrder, FloatAndSignedValuesKeepTheirMeaningInEveryOrder) {
    for (const OrderRow &row : kOrders) {
        SCOPED_TRACE(row.name);
        for (Display display : {Display::Float, Display::S32}) {
            // Area 5 holds single registers, two of them to a value here, while one value of area
            // 10 is already two registers wide. The order must work for both.
            for (int area : {5, 10}) {
                const Tag tag = WideTag(area, display, row.order);
                const QStringList values = {QStringLiteral("-1.5e3"), QStringLiteral("-123456")};
                const QStringList text = display == Display::Float ? QStringList{values.at(0)}
                                                                   : QStringList{values.at(1)};
                QByteArray data;
                int count = 0;
                QString error;
                ASSERT_TRUE(EncodeTagValues(tag, text, &data, &count, &error));
                // -1500 is exact as a 32-bit float, so no rounding tolerance is needed.
                const double expected = display == Display::Float ? -1500.0 : -123456.0;
                EXPECT_EQ(DecodeTagValues(tag, data).json.toDouble(), expected);
            }
        }
    }
}

TEST(WordOrder, FloatOnePointFiveAsTheControllerHoldsIt) {
    // 1.5f is 0x3FC00000: ABCD registers 3FC0 0000, the driver's CDAB 0000 3FC0.
    Tag tag = WideTag(9, Display::Float, WordOrder::ABCD);
    QByteArray data;
    int count = 0;
    QString error;
    ASSERT_TRUE(EncodeTagValues(tag, {QStringLiteral("1.5")}, &data, &count, &error));
    EXPECT_EQ(Registers(data), (QList<int>{0x3FC0, 0x0000}));
    // Only the tag changes; `data` keeps the registers 3FC0 0000 written under ABCD.
    tag.order = WordOrder::CDAB;
    // Read in the driver's order the same registers are 0x00003FC0, a tiny denormal.
    EXPECT_LT(DecodeTagValues(tag, data).json.toDouble(), 1e-38);
}

TEST(Radix, RegistersAndValuesInHexAndBinary) {
    // `written` is encoded, and the bytes are decoded again into `shown` and `json`. The radix
    // governs only the shown text: what is typed follows its own prefix, so "31" under Hex is
    // decimal 31 and shows as 0x001F, and the JSON number stays 31. For a float, hex digits are
    // the bits themselves: 0x3FC00000 is 1.5.
    struct Row {
        Display display;
        Radix radix;
        const char *written;
        const char *shown;
        double json;
    } rows[] = {
        {Display::U16, Radix::Hex, "31", "0x001F", 31},
        {Display::S16, Radix::Hex, "-5", "0xFFFB", -5},
        {Display::S16, Radix::Binary, "-2", "0b11111111_11111110", -2},
        {Display::U16, Radix::Binary, "0b101", "0b00000000_00000101", 5},
        {Display::U32, Radix::Hex, "0xDEADBEEF", "0xDEADBEEF", 3735928559.0},
        {Display::S32, Radix::Hex, "-1", "0xFFFFFFFF", -1},
        {Display::Float, Radix::Hex, "1.5", "0x3FC00000", 1.5},
        {Display::Float, Radix::Decimal, "0x3FC00000", "1.5", 1.5},
        {Display::U16, Radix::Decimal, "0100", "100", 100},  // leading zero: still decimal
        {Display::U32, Radix::Binary, "0b1_00000000", "0b00000000_00000000_00000001_00000000", 256},
        // Each display's ends; hex gives any bit pattern of the width.
        {Display::S16, Radix::Decimal, "-32768", "-32768", -32768},
        {Display::S16, Radix::Decimal, "0xFFFB", "-5", -5},
        {Display::U16, Radix::Decimal, "0xFFFF", "65535", 65535},
        {Display::S32, Radix::Decimal, "-2147483648", "-2147483648", -2147483648.0},
        {Display::U32, Radix::Decimal, "4294967295", "4294967295", 4294967295.0},
        {Display::S16, Radix::Decimal, "-0", "0", 0},
        // Floats: signs, exponents, infinities and NaNs as C writes them.
        {Display::Float, Radix::Hex, "-inf", "0xFF800000",
         -std::numeric_limits<double>::infinity()},
        {Display::Float, Radix::Hex, "inf", "0x7F800000", std::numeric_limits<double>::infinity()},
        {Display::Float, Radix::Hex, "-0", "0x80000000", 0},
        {Display::Float, Radix::Hex, "1.5e3", "0x44BB8000", 1500},
        {Display::Float, Radix::Hex, "-2.5E-1", "0xBE800000", -0.25},
        {Display::Float, Radix::Hex, "3.4028234e38", "0x7F7FFFFF", 3.4028234663852886e38},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.written);
        Tag tag = WideTag(5, row.display, WordOrder::CDAB);
        tag.radix = row.radix;
        QByteArray data;
        int count = 0;
        QString error;
        ASSERT_TRUE(EncodeTagValues(tag, {QString::fromLatin1(row.written)}, &data, &count, &error))
            << error.toStdString();
        const hdxhost::TagReading reading = DecodeTagValues(tag, data);
        EXPECT_EQ(reading.text.toStdString(), row.shown);
        // JSON has no number for infinity, so those rows rest on their bits in `shown`.
        if (std::isfinite(row.json)) {
            // -0.0 equals 0 in this comparison, so the sign of the "-0" float is proved only by
            // its text, 0x80000000. The largest float is given as the double it equals, since the
            // typed 3.4028234e38 is rounded to it.
            EXPECT_EQ(reading.json.toDouble(), row.json);
        }
    }
}

// NaN has no value to compare: its bits say it, the sign included.
TEST(Radix, NotANumberKeepsItsSign) {
    const struct {
        const char *written;
        const char *bits;
    } rows[] = {{"nan", "0x7FC00000"}, {"-nan", "0xFFC00000"}, {"NaN", "0x7FC00000"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.written);
        Tag tag = WideTag(5, Display::Float, WordOrder::CDAB);
        // Hex display is what makes the bits visible: the two signs differ only in the top bit,
        // 0x7FC00000 against 0xFFC00000.
        tag.radix = Radix::Hex;
        QByteArray data;
        int count = 0;
        QString error;
        ASSERT_TRUE(EncodeTagValues(tag, {QString::fromLatin1(row.written)}, &data, &count, &error))
            << error.toStdString();
        EXPECT_EQ(DecodeTagValues(tag, data).text.toStdString(), row.bits);
    }
}

TEST(Radix, ValuesThatDoNotFitAreRefused) {
    // Each row breaks one rule: a value one past the range (32768 for S16), too many hex digits, a
    // prefix without digits, a digit foreign to its base, trailing letters, or a word that is
    // almost "infinity". A decimal must fit the display's range, so "-1" is refused for U16
    // although 0xFFFF is accepted.
    const struct {
        Display display;
        const char *text;
    } rows[] = {
        {Display::U16, "0x10000"},     {Display::U16, "0b"},
        {Display::S16, "--5"},         {Display::U32, "0x123456789"},
        {Display::U16, "0b2"},         {Display::Bit, "0x2"},
        {Display::Bit, "-1"},          {Display::Float, "0x1FFFFFFFF"},
        {Display::S32, "12abc"},       {Display::S16, "32768"},
        {Display::U16, "-1"},          {Display::U32, "-1"},
        {Display::S32, "-2147483649"}, {Display::Float, "1e39"},
        {Display::Float, "-3.5e38"},   {Display::Float, "infinit"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        // Bit values need a bit area, so those rows use area 1 and the rest area 5.
        Tag tag = WideTag(row.display == Display::Bit ? 1 : 5, row.display, WordOrder::CDAB);
        QByteArray data;
        int count = 0;
        QString error;
        EXPECT_FALSE(EncodeTagValues(tag, {QString::fromLatin1(row.text)}, &data, &count, &error));
        // The message must quote the refused text, so that a user who gave several values can tell
        // which one was wrong.
        EXPECT_TRUE(error.contains(QString::fromLatin1(row.text))) << error.toStdString();
    }
}

using host_test::LoadOneTag;

TEST(TagFileOrder, OrderAndFormatFieldsAreReadAndChecked) {
    Tag tag;
    QString error;
    // The order is accepted in lower case. No display is given, so this also shows that area 10
    // defaults to a 32-bit one; in area 5 the same field without a display is refused below.
    ASSERT_TRUE(LoadOneTag(
        QStringLiteral("\"area\": 10, \"address\": 200, \"order\": \"abcd\", \"format\": \"hex\""),
        &tag, &error))
        << error.toStdString();
    EXPECT_EQ(tag.order, WordOrder::ABCD);
    EXPECT_EQ(tag.radix, Radix::Hex);
    // The same `tag` is used again on purpose: a load replaces it whole, so ABCD and Hex from the
    // first file must give way to the defaults.
    ASSERT_TRUE(LoadOneTag(QStringLiteral("\"area\": 5, \"address\": 0"), &tag, &error));
    EXPECT_EQ(tag.order, WordOrder::CDAB);  // the driver's own order is the default
    EXPECT_EQ(tag.radix, Radix::Decimal);

    const struct {
        const char *fields;
        const char *says;
    } refused[] = {
        {"\"area\": 5, \"address\": 0, \"order\": \"ABCD\"", "applies to 32-bit values"},
        {"\"area\": 5, \"address\": 0, \"display\": \"s32\", \"order\": \"ACBD\"",
         "not one of ABCD, CDAB, BADC, DCBA"},
        {"\"area\": 1, \"address\": 0, \"format\": \"hex\"", "bits are shown as 0 and 1"},
        {"\"area\": 5, \"address\": 0, \"format\": \"octal\"", "not one of dec, hex, bin"},
    };
    for (const auto &row : refused) {
        SCOPED_TRACE(row.fields);
        EXPECT_FALSE(LoadOneTag(QString::fromLatin1(row.fields), &tag, &error));
        // Only a fragment is compared, so the rest of the message can be reworded without touching
        // the table.
        EXPECT_TRUE(error.contains(QString::fromLatin1(row.says))) << error.toStdString();
        // Every refusal must also say which entry is meant, by its place counted from 1 and its
        // name; LoadOneTag writes a single tag called "t".
        EXPECT_TRUE(error.contains(QStringLiteral("tag 1 \"t\""))) << error.toStdString();
    }
}

}  // namespace
