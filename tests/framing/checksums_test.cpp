// CRC-16/MODBUS and the relay byte sum.
#include "framing/checksums.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

const uint8_t *Bytes(const std::vector<uint8_t> &v) {
    return v.data();
}

TEST(ModbusCrc16, CheckValueOfTheNineDigits) {
    const std::vector<uint8_t> digits = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(hdx::ModbusCrc16(Bytes(digits), 9), 0x4B37);
    EXPECT_EQ(hdx::ModbusCrc16Bitwise(Bytes(digits), 9), 0x4B37);
}

TEST(ModbusCrc16, EmptyRangeIsTheStartValue) {
    EXPECT_EQ(hdx::ModbusCrc16(nullptr, 0), 0xFFFF);
    EXPECT_EQ(hdx::ModbusCrc16Bitwise(nullptr, 0), 0xFFFF);
}

// Every length a frame can have here, 0 to 256 bytes, at every offset from an
// eight-byte boundary, so that every split into eight-byte steps and a tail
// is taken: both table forms give the bitwise definition's value.
TEST(ModbusCrc16, TablesEqualTheBitwiseDefinitionAtEveryLengthAndOffset) {
    std::mt19937 random(20260101);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<uint8_t> buffer(256 + 8);
    for (int round = 0; round < 4; ++round) {
        for (uint8_t &b : buffer) b = static_cast<uint8_t>(byte(random));
        for (int offset = 0; offset < 8; ++offset) {
            for (int length = 0; length <= 256; ++length) {
                const uint8_t *frame = buffer.data() + offset;
                const auto n = static_cast<uint16_t>(length);
                const uint16_t expected = hdx::ModbusCrc16Bitwise(frame, n);
                ASSERT_EQ(hdx::ModbusCrc16(frame, n), expected)
                    << "round " << round << ", offset " << offset << ", " << length << " bytes";
                ASSERT_EQ(hdx::ModbusCrc16ByteTable(frame, n), expected)
                    << "round " << round << ", offset " << offset << ", " << length << " bytes";
            }
        }
    }
}

// Longer ranges, and ranges of one repeated byte (all zeros and all ones are
// where a table built wrong shows first).
TEST(ModbusCrc16, TablesEqualTheBitwiseDefinitionOnLongAndUniformRanges) {
    std::mt19937 random(20261230);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(257, 2000);
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> data(static_cast<size_t>(length(random)));
        for (uint8_t &b : data) b = static_cast<uint8_t>(byte(random));
        const auto n = static_cast<uint16_t>(data.size());
        ASSERT_EQ(hdx::ModbusCrc16(Bytes(data), n), hdx::ModbusCrc16Bitwise(Bytes(data), n))
            << "round " << round << ", " << n << " bytes";
    }
    for (const uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0xA0}, uint8_t{0x01}}) {
        const std::vector<uint8_t> data(300, fill);
        for (uint16_t n = 0; n <= 300; n = static_cast<uint16_t>(n + 7)) {
            ASSERT_EQ(hdx::ModbusCrc16(Bytes(data), n), hdx::ModbusCrc16Bitwise(Bytes(data), n))
                << "fill " << int{fill} << ", " << n << " bytes";
        }
    }
}

TEST(ModbusCrc16, AppendedLowByteFirstTheWholeFrameChecksToZero) {
    std::vector<uint8_t> frame = {0x01, 0x03, 0x9C, 0x40, 0x00, 0x02};
    const uint16_t crc = hdx::ModbusCrc16(Bytes(frame), 6);
    EXPECT_EQ(crc, 0x8FEB);  // on the wire: EB 8F
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    EXPECT_EQ(hdx::ModbusCrc16(Bytes(frame), 8), 0);
}

struct SumCase {
    std::vector<uint8_t> bytes;
    uint32_t sum;
};

class ByteSumTest : public ::testing::TestWithParam<SumCase> {};

TEST_P(ByteSumTest, SumsBytesAsUnsignedValues) {
    const SumCase &c = GetParam();
    EXPECT_EQ(hdx::ByteSum(Bytes(c.bytes), static_cast<uint16_t>(c.bytes.size())), c.sum);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, ByteSumTest,
    ::testing::Values(SumCase{{}, 0}, SumCase{{0x01}, 1}, SumCase{{0xFF, 0xFF}, 0x1FE},
                      SumCase{{'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 477},
                      // The whole sum: relay frames keep only its low 8 bits themselves.
                      SumCase{std::vector<uint8_t>(300, 0xFF), 76500}));

}  // namespace
