// Relay frames: the literal frames, reply expectations by area, negative and
// wide fields, areas without a Modbus frame, and the wrapping length byte.
#include "framing/relay_frames.h"

#include <gtest/gtest.h>

#include "support/hex_bytes.h"
#include "support/qt_compat.h"
#include "support/records.h"

namespace {

using hdx::test::ExpectSameRecord;
using hdx::test::HexBytes;
using hdx::test::ToHex;

// Builds relay frames from table rows and checks their bytes, their reply expectations and the
// copied request. Request turns a row into a VarRecord, and Build picks the write or read builder
// from its direction. A frame is 21 header bytes, any write data as stored, and one sum byte. Both
// the length byte and the sum keep only 8 bits, so the tests work them out again from the finished
// frame, and a second table drives the length past 255.
struct RelayCase {
    const char *name;
    int32_t requestKey, direction, linkId, station, area, start, count, param1, param2;
    const char *data;
    const char *frame;  // empty: checked by the shape tests below only
    int32_t frameLength, expectedReplyLength, replyDataOffset, replyDataLength;
};

// The subkey is fixed at 6 and has no place among the frame bytes; it survives only in the copy of
// the request that the frame record carries.
VarRecord Request(const RelayCase &c) {
    VarRecord r{};
    r.requestKey = c.requestKey;
    r.requestSubKey = 6;
    r.direction = c.direction;
    r.relayMode = 1;
    r.linkId = c.linkId;
    r.label = QStringLiteral("relay");
    r.addressText = QStringLiteral("D%1").arg(c.start);
    r.area = c.area;
    r.startAddress = c.start;
    r.station = c.station;
    r.count = c.count;
    r.param1 = c.param1;
    r.param2 = c.param2;
    r.data = HexBytes(c.data);
    return r;
}

// The builders return a plain FrameRecord, not an optional: a relay frame is built even for area
// numbers such as 14 and -1.
FrameRecord Build(const VarRecord &r) {
    return r.direction == 1 ? hdx::MakeRelayWriteFrame(r) : hdx::MakeRelayReadFrame(r);
}

// The cast keeps a byte such as 0xFF at 255; as a signed char it would enter the sums below as -1.
uint8_t ByteAt(const QByteArray &b, int i) {
    return static_cast<uint8_t>(b.at(i));
}

class RelayFrameTest : public ::testing::TestWithParam<RelayCase> {};

TEST_P(RelayFrameTest, BuildsTheFrameAndEveryRecordMember) {
    const RelayCase &c = GetParam();
    const VarRecord request = Request(c);
    const FrameRecord f = Build(request);
    // Rows with an empty literal skip only this comparison. Their size, reply expectations, length
    // byte and sum are still checked.
    if (*c.frame != '\0') {
        EXPECT_EQ(ToHex(f.frame), ToHex(HexBytes(c.frame)));
    }
    EXPECT_EQ(f.frameLength, c.frameLength);
    EXPECT_EQ(f.frame.size(), c.frameLength);
    EXPECT_EQ(f.expectedReplyLength, c.expectedReplyLength);
    EXPECT_EQ(f.replyDataOffset, c.replyDataOffset);
    EXPECT_EQ(f.replyDataLength, c.replyDataLength);
    ExpectSameRecord(f.var, request);
    // Length byte and trailing sum, worked out here from the bytes.
    EXPECT_EQ(ByteAt(f.frame, 0), c.frameLength & 0xFF);
    uint32_t sum = 0;
    // The bound leaves out the last byte, which is the sum itself. For ReadArea5 the bytes before
    // it add up to 22 + 1 + 5 + 100 + 10 = 138, or 0x8A.
    for (int i = 0; i + 1 < f.frame.size(); ++i) sum += ByteAt(f.frame, i);
    EXPECT_EQ(ByteAt(f.frame, f.frame.size() - 1), sum & 0xFF);
}

// A read expects five bytes beyond its data: 3 x 2 + 5 = 11 for registers, 3 + 5 = 8 for bits, 3 x
// 4 + 5 = 17 for area 10. The count is used at full width here although the frame keeps 16 bits of
// it: LowBitsOfWideFields sends 2 but expects 65538 x 2 + 5 = 131081.
INSTANTIATE_TEST_SUITE_P(
    Literal, RelayFrameTest,
    ::testing::Values(
        RelayCase{"ReadArea5", 0, 0, 0, 1, 5, 100, 10, 0, 0, "",
                  "16 00 00 00 01 00 05 00 00 00 64 00 0A 00 00 00 00 00 00 00 00 8A", 22, 25, 3,
                  20},
        RelayCase{"WriteArea5", 3, 1, 0, 2, 5, 3, 1, 0, 0, "34 12",
                  "18 03 01 00 02 00 05 00 00 00 03 00 01 00 00 00 00 00 00 00 00 34 12 6D", 24, 8,
                  0, 0},
        RelayCase{"ReadArea10Station0", 0, 0, 0, 0, 10, 0, 2, 0, 0, "",
                  "16 00 00 00 00 00 0A 00 00 00 00 00 02 00 00 00 00 00 00 00 00 22", 22, 0, 0, 0},
        // No Modbus write frame exists for area 8; a relay write does.
        RelayCase{"WriteArea8", 1, 1, 2, 3, 8, 7, 1, 0, 0, "CD AB",
                  "18 01 01 02 03 00 08 00 00 00 07 00 01 00 00 00 00 00 00 00 00 CD AB A7", 24, 8,
                  0, 0},
        RelayCase{"WriteArea0Station0", 0, 1, 0, 0, 0, 0, 1, 0, 0, "01", "", 23, 0, 0, 0},
        RelayCase{"NegativeStart", 0, 0, 0, 1, 5, -1, 1, 0, 0, "",
                  "16 00 00 00 01 00 05 FF FF FF FF 00 01 00 00 00 00 00 00 00 00 19", 22, 7, 3, 2},
        RelayCase{"Param1MinusOne", 0, 0, 0, 1, 5, 0, 1, -1, 0, "",
                  "16 00 00 00 01 00 05 00 00 00 00 00 01 FF FF FF FF 00 00 00 00 19", 22, 7, 3, 2},
        // Fields wider than their bytes keep their low bits.
        RelayCase{"LowBitsOfWideFields", 0x1FF, 0, 0x102, 0x1FE, 0x10005, 0x01020304, 0x10002,
                  0x0A0B0C0D, -2, "",
                  "16 FF 00 02 FE 00 05 01 02 03 04 00 02 0A 0B 0C 0D FF FF FF FE 4F", 22, 131081,
                  3, 131076},
        // Expectations by area number: bytes for bit areas, values for 10,
        // registers for everything else, unknown numbers included.
        RelayCase{"ReadBitArea", 0, 0, 0, 1, 11, 8, 3, 0, 0, "", "", 22, 8, 3, 3},
        RelayCase{"ReadArea14", 0, 0, 0, 1, 14, 0, 3, 0, 0, "", "", 22, 11, 3, 6},
        RelayCase{"ReadAreaMinusOne", 0, 0, 0, 1, -1, 0, 3, 0, 0, "", "", 22, 11, 3, 6},
        RelayCase{"ReadArea10", 0, 0, 0, 1, 10, 0, 3, 0, 0, "", "", 22, 17, 3, 12}),
    [](const ::testing::TestParamInfo<RelayCase> &info) { return std::string(info.param.name); });

struct WrapCase {
    int dataBytes;
    uint8_t lengthByte;
};

class RelayLengthByte : public ::testing::TestWithParam<WrapCase> {};

// 22 + n bytes: from 234 data bytes on the length byte has wrapped past 255.
TEST_P(RelayLengthByte, KeepsTheLowEightBitsOfTheLength) {
    const WrapCase &c = GetParam();
    // The frame's size follows the data, not the count: 233 bytes give a count of 116, worth 232
    // bytes, yet the frame is 22 + 233 = 255 bytes long.
    VarRecord r = hdx::test::WriteRecord(5, 0, c.dataBytes / 2, QByteArray(c.dataBytes, '\x11'));
    const FrameRecord f = hdx::MakeRelayWriteFrame(r);
    // Only the byte in the frame wraps. With 300 data bytes frameLength stays 322, which is 0x142,
    // and the first byte is 0x42.
    EXPECT_EQ(f.frameLength, 22 + c.dataBytes);
    EXPECT_EQ(f.frame.size(), 22 + c.dataBytes);
    EXPECT_EQ(ByteAt(f.frame, 0), c.lengthByte);
    EXPECT_EQ(f.frame.mid(21, c.dataBytes), r.data);  // data as stored
    uint32_t sum = 0;
    for (int i = 0; i + 1 < f.frame.size(); ++i) sum += ByteAt(f.frame, i);
    EXPECT_EQ(ByteAt(f.frame, f.frame.size() - 1), sum & 0xFF);
}

INSTANTIATE_TEST_SUITE_P(AroundTheWrap, RelayLengthByte,
                         ::testing::Values(WrapCase{0, 22}, WrapCase{233, 0xFF},
                                           WrapCase{234, 0x00}, WrapCase{235, 0x01},
                                           WrapCase{300, 0x42}));

}  // namespace
