// Address texts per area: octal in areas 0 and 1, decimal elsewhere, area 10
// counted from 200, and areas beyond 13 never looked at.
#include "varlists/address.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "NR_HdxSeries.h"

namespace {

struct AddressCase {
    uint32_t area;
    const char *text;
    int32_t expected;
};

std::ostream &operator<<(std::ostream &os, const AddressCase &c) {
    return os << "area " << c.area << " text '" << c.text << "'";
}

const AddressCase kCases[] = {
    {0, "17", 15},  // octal: 17 is index 15
    {0, "0", 0},
    {1, "8", -1},  // 8 is no octal digit
    {1, "010", 8},
    {1, "17", 15},
    {5, "8", 8},
    {5, "0x10", -1},  // no prefix selects a radix
    {5, "010", 10},   // a leading zero does not make decimal areas octal
    {5, "2147483647", 2147483647},
    {5, "2147483648", -1},  // above the largest signed 32-bit integer
    {5, "99999999999", -1},
    {10, "200", 0},
    {10, "215", 15},
    {10, "199", -1},
    {10, "-5", -1},
    {10, "0", -1},
    {10, "2147483647", 2147483447},
    {3, "-4", -4},  // negative: every caller rejects it
    {11, "1119", 1119},
    {13, "7", 7},
    {14, "abc", 0},  // beyond 13: 0 without reading the text
    {14, "", 0},
    {14, "17", 0},
    {14, "-1", 0},
    {0x7FFFFFFFu, "5", 0},
    {0x80000000u, "5", 0},
    {0xFFFFFFFFu, "abc", 0},  // a negative area number passed unsigned
};

class AddressTable : public ::testing::TestWithParam<AddressCase> {};

TEST_P(AddressTable, ParseAndExportAgree) {
    const AddressCase &c = GetParam();
    const QString text = QString::fromLatin1(c.text);
    EXPECT_EQ(hdx::ParseAddress(c.area, text), c.expected);
    EXPECT_EQ(PLCAddressChangeIntef(c.area, &text), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Texts, AddressTable, ::testing::ValuesIn(kCases));

// In every area an empty text and a text that is no number are bad addresses.
TEST(Address, EmptyAndNonNumericTextsAreBadInEveryArea) {
    for (uint32_t area = 0; area <= 13; ++area) {
        for (const char *text : {"", "abc", " ", "1a", "--1"}) {
            const QString t = QString::fromLatin1(text);
            EXPECT_EQ(hdx::ParseAddress(area, t), -1) << "area " << area << " '" << text << "'";
            EXPECT_EQ(PLCAddressChangeIntef(area, &t), -1)
                << "area " << area << " '" << text << "'";
        }
    }
}

// The export reads no text for an area beyond 13, a missing one included, and
// refuses a missing text elsewhere.
TEST(Address, ExportWithoutText) {
    EXPECT_EQ(PLCAddressChangeIntef(14, nullptr), 0);
    EXPECT_EQ(PLCAddressChangeIntef(0xFFFFFFFFu, nullptr), 0);
    EXPECT_EQ(PLCAddressChangeIntef(5, nullptr), -1);
}

// The same text means different indices in octal and decimal areas.
TEST(Address, RadixFollowsTheArea) {
    const QString text = QString::fromLatin1("20");
    std::vector<int32_t> got;
    for (uint32_t area = 0; area <= 13; ++area) got.push_back(hdx::ParseAddress(area, text));
    const std::vector<int32_t> expected = {16, 16, 20, 20, 20, 20, 20, 20, 20, 20, -1, 20, 20, 20};
    EXPECT_EQ(got, expected);
}

}  // namespace
