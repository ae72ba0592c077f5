// Modbus RTU request frames: every literal frame, the area map as it reaches
// the wire, broadcasts, areas without a frame and data shorter than the count.
#include "framing/modbus_frames.h"

#include <gtest/gtest.h>

#include "support/hex_bytes.h"
#include "support/qt_compat.h"
#include "support/records.h"
#include "support/scripted_controller.h"

namespace {

using hdx::test::ExpectSameRecord;
using hdx::test::HexBytes;
using hdx::test::ToHex;

// Builds Modbus RTU request frames from known requests and compares them with literals written out
// in hex. Request fills a VarRecord, Build hands it to the read or write builder, and the tests
// inspect the optional FrameRecord that comes back, which is empty when an area has no frame in
// that direction. Literal rows fix whole frames and reply expectations, area rows fix function
// code and address, and the later tests cover station 0, refused areas and write data that ends
// early.
enum class Kind { Read, Write };

// A request with every member set, so that the frame's copy can be checked
// member by member, texts and data included.
VarRecord Request(Kind kind, int32_t area, int32_t start, int32_t count, int32_t station,
                  const char *dataHex) {
    VarRecord r{};
    // The keys, linkId, resultCode and param2 hold 9, 4, 3, 5 and 7, all different, so a frame
    // record that swapped two of these members would no longer match the request.
    r.requestKey = 9;
    r.requestSubKey = 4;
    r.direction = kind == Kind::Write ? 1 : 0;
    r.relayMode = 0;
    r.linkId = 3;
    r.resultCode = 5;
    r.label = QStringLiteral("tank level");
    r.addressText = QString::number(start);
    r.area = area;
    r.startAddress = start;
    r.station = station;
    r.count = count;
    r.param1 = -1;
    r.param2 = 7;
    r.data = HexBytes(dataHex);
    return r;
}

// Chooses the builder by kind alone; the direction stored by Request is not consulted here. Either
// builder can return an empty optional, so callers check has_value before they dereference.
std::optional<FrameRecord> Build(Kind kind, const VarRecord &r) {
    return kind == Kind::Read ? hdx::BuildModbusReadFrame(r) : hdx::BuildModbusWriteFrame(r);
}

// One literal row. Data is given as the host stores it, low byte first, and the frame as it is
// sent: in WriteSingleRegister the data 34 12 becomes 12 34. The last three numbers describe the
// reply to wait for, and all three are 0 for station 0.
struct FrameCase {
    const char *name;
    Kind kind;
    int32_t area, start, count, station;
    const char *data;
    const char *frame;
    int32_t frameLength, expectedReplyLength, replyDataOffset, replyDataLength;
};

class ModbusFrameTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(ModbusFrameTest, BuildsTheFrameAndEveryRecordMember) {
    const FrameCase &c = GetParam();
    const VarRecord request = Request(c.kind, c.area, c.start, c.count, c.station, c.data);
    const std::optional<FrameRecord> built = Build(c.kind, request);
    ASSERT_TRUE(built.has_value());
    const FrameRecord &f = *built;
    EXPECT_EQ(ToHex(f.frame), ToHex(HexBytes(c.frame)));
    EXPECT_EQ(f.frameLength, c.frameLength);
    EXPECT_EQ(f.frameLength, f.frame.size());
    // A read reply is three leading bytes, the data and two CRC bytes. ReadArea5Count2 expects 3 +
    // 2 x 2 + 2 = 9. ReadArea10Count2 also asks for a quantity of 2 but counts four bytes per
    // value, so 3 + 8 + 2 = 13. A write reply is 8 bytes with no data to pick out, hence offset
    // and length 0.
    EXPECT_EQ(f.expectedReplyLength, c.expectedReplyLength);
    EXPECT_EQ(f.replyDataOffset, c.replyDataOffset);
    EXPECT_EQ(f.replyDataLength, c.replyDataLength);
    ExpectSameRecord(f.var, request);
    EXPECT_EQ(f.reserved21, 0);
    EXPECT_EQ(f.reserved22, 0);
    EXPECT_EQ(f.reserved23, 0);
}

// Station 1 unless the row says otherwise; bytes in hex, CRC included.
INSTANTIATE_TEST_SUITE_P(
    Literal, ModbusFrameTest,
    ::testing::Values(FrameCase{"ReadArea5Count2", Kind::Read, 5, 0, 2, 1, "",
                                "01 03 9C 40 00 02 EB 8F", 8, 9, 3, 4},
                      // Two bytes of coils: a request for 16 coils.
                      FrameCase{"ReadArea1Start8Count2", Kind::Read, 1, 8, 2, 1, "",
                                "01 01 27 18 00 10 B7 75", 8, 7, 3, 2},
                      FrameCase{"ReadArea10Count2", Kind::Read, 10, 0, 2, 1, "",
                                "01 03 EB 28 00 02 71 E7", 8, 13, 3, 8},
                      FrameCase{"WriteCoilOn", Kind::Write, 1, 5, 1, 1, "01",
                                "01 05 27 15 FF 00 97 4A", 8, 8, 0, 0},
                      FrameCase{"WriteCoilZeroIsOff", Kind::Write, 1, 5, 1, 1, "00",
                                "01 05 27 15 00 00 D6 BA", 8, 8, 0, 0},
                      FrameCase{"WriteCoilTwoIsOff", Kind::Write, 1, 5, 1, 1, "02",
                                "01 05 27 15 00 00 D6 BA", 8, 8, 0, 0},
                      FrameCase{"WriteCoilNoDataIsOff", Kind::Write, 1, 5, 1, 1, "",
                                "01 05 27 15 00 00 D6 BA", 8, 8, 0, 0},
                      FrameCase{"WriteSingleRegister", Kind::Write, 5, 3, 1, 1, "34 12",
                                "01 06 9C 43 12 34 5B 39", 8, 8, 0, 0},
                      // 9 + 2 x count bytes: 13, not the 11 once written beside this frame.
                      FrameCase{"WriteTwoRegisters", Kind::Write, 5, 3, 2, 1, "34 12 CD AB",
                                "01 10 9C 43 00 02 04 12 34 AB CD B4 9F", 13, 8, 0, 0},
                      FrameCase{"WriteArea10OneValue", Kind::Write, 10, 0, 1, 1, "78 56 34 12",
                                "01 10 EB 28 00 01 04 56 78 12 34 D6 30", 13, 8, 0, 0},
                      FrameCase{"ReadStation0ExpectsNoReply", Kind::Read, 5, 0, 1, 0, "",
                                "00 03 9C 40 00 01 AA 5F", 8, 0, 0, 0},
                      FrameCase{"WriteCount0", Kind::Write, 5, 3, 0, 1, "",
                                "01 10 9C 43 00 00 00 CC C8", 9, 8, 0, 0}),
    [](const ::testing::TestParamInfo<FrameCase> &info) { return std::string(info.param.name); });

// Where each area lies on the wire and which function reaches it.
struct AreaCase {
    Kind kind;
    int32_t area, start, count;
    uint8_t function;
    uint16_t address;
};

class AreaMapOnTheWire : public ::testing::TestWithParam<AreaCase> {};

TEST_P(AreaMapOnTheWire, FunctionAndAddress) {
    const AreaCase &c = GetParam();
    // Four data bytes cover the longest write in the rows, two registers or one area 10 value, so
    // no row here depends on how missing data is filled.
    const std::optional<FrameRecord> f =
        Build(c.kind, Request(c.kind, c.area, c.start, c.count, 1, "01 00 02 00"));
    ASSERT_TRUE(f.has_value()) << "area " << c.area;
    ASSERT_GE(f->frame.size(), 8);
    EXPECT_EQ(static_cast<uint8_t>(f->frame[1]), c.function);
    // The address is sent high byte first: 9C 40 gives 0x9C40, which is 40000. The casts matter
    // where char is signed, since a low byte of 0x80 or more would widen to a negative int and
    // overwrite the high byte with ones.
    const auto address = static_cast<uint16_t>((static_cast<uint8_t>(f->frame[2]) << 8) |
                                               static_cast<uint8_t>(f->frame[3]));
    EXPECT_EQ(address, c.address);
    // Checked by a CRC computed apart from the driver's.
    EXPECT_EQ(hdx::test::ScriptedController::Crc(f->frame, f->frame.size()), 0);
}

// Bit areas 0 to 4 and 11 are read with function 1, the others with function 3. Writes use 5 for a
// bit and 6 for a single register, but 16 for several registers and for area 10 even with one
// value, because function 6 carries just two data bytes.
INSTANTIATE_TEST_SUITE_P(
    Bases, AreaMapOnTheWire,
    ::testing::Values(
        AreaCase{Kind::Read, 0, 0, 1, 1, 0x0000}, AreaCase{Kind::Read, 1, 0, 1, 1, 0x2710},
        AreaCase{Kind::Read, 2, 0, 1, 1, 0x7530}, AreaCase{Kind::Read, 3, 0, 1, 1, 0xED60},
        AreaCase{Kind::Read, 4, 0, 1, 1, 0xEC60}, AreaCase{Kind::Read, 5, 0, 1, 3, 0x9C40},
        AreaCase{Kind::Read, 6, 0, 1, 3, 0xEB60}, AreaCase{Kind::Read, 7, 0, 1, 3, 0xEA60},
        AreaCase{Kind::Read, 8, 0, 1, 3, 0x4E20}, AreaCase{Kind::Read, 9, 0, 1, 3, 0x5020},
        AreaCase{Kind::Read, 10, 0, 1, 3, 0xEB28}, AreaCase{Kind::Read, 11, 0, 1, 1, 0xC350},
        AreaCase{Kind::Read, 12, 0, 1, 3, 0xBC40}, AreaCase{Kind::Read, 13, 0, 1, 3, 0xBC48},
        AreaCase{Kind::Write, 1, 0, 1, 5, 0x2710}, AreaCase{Kind::Write, 11, 0, 1, 5, 0xC350},
        AreaCase{Kind::Write, 9, 0, 1, 6, 0x5020}, AreaCase{Kind::Write, 9, 0, 2, 16, 0x5020},
        AreaCase{Kind::Write, 10, 0, 1, 16, 0xEB28},
        // Reads and writes of one area share the base.
        AreaCase{Kind::Read, 5, 0, 2, 3, 0x9C40}, AreaCase{Kind::Write, 5, 0, 1, 6, 0x9C40},
        AreaCase{Kind::Write, 5, 0, 2, 16, 0x9C40},
        // Area 10: one address per 32-bit value.
        AreaCase{Kind::Read, 10, 7, 1, 3, 0xEB2F}, AreaCase{Kind::Write, 10, 7, 1, 16, 0xEB2F},
        // 60256 + 5300 = 65556 keeps its low 16 bits.
        AreaCase{Kind::Read, 6, 5300, 1, 3, 0x0014}, AreaCase{Kind::Write, 6, 5300, 1, 6, 0x0014},
        AreaCase{Kind::Read, 0, 16, 1, 1, 0x0010}));

// Station 0 is the Modbus broadcast address, which no device answers. A nonzero expected length
// would have the driver wait for a reply that cannot come, so bit, register and 32-bit frames are
// all checked in both directions.
TEST(ModbusFrames, BroadcastExpectsNoReplyForEveryFrameKind) {
    const struct {
        Kind kind;
        int32_t area, count;
    } kinds[] = {{Kind::Read, 1, 1},  {Kind::Read, 5, 2},  {Kind::Read, 10, 2}, {Kind::Write, 1, 1},
                 {Kind::Write, 5, 1}, {Kind::Write, 5, 2}, {Kind::Write, 10, 1}};
    for (const auto &k : kinds) {
        SCOPED_TRACE(testing::Message() << "area " << k.area << " count " << k.count);
        const std::optional<FrameRecord> f =
            Build(k.kind, Request(k.kind, k.area, 0, k.count, 0, "34 12 78 56"));
        ASSERT_TRUE(f.has_value());
        EXPECT_EQ(static_cast<uint8_t>(f->frame[0]), 0);
        EXPECT_EQ(f->expectedReplyLength, 0);
        EXPECT_EQ(f->replyDataOffset, 0);
        EXPECT_EQ(f->replyDataLength, 0);
        EXPECT_EQ(hdx::test::ScriptedController::Crc(f->frame, f->frame.size()), 0);
    }
}

struct NoFrameCase {
    Kind kind;
    int32_t area;
};

class AreaWithoutFrame : public ::testing::TestWithParam<NoFrameCase> {};

TEST_P(AreaWithoutFrame, BuildsNothing) {
    const NoFrameCase &c = GetParam();
    EXPECT_FALSE(Build(c.kind, Request(c.kind, c.area, 0, 1, 1, "01 00")).has_value());
}

// Areas 0 and 8 can be read but not written, while 14 and -1 lie just outside the range 0 to 13
// and have no frame in either direction.
INSTANTIATE_TEST_SUITE_P(ReadOnlyAndUnknown, AreaWithoutFrame,
                         ::testing::Values(NoFrameCase{Kind::Write, 0}, NoFrameCase{Kind::Write, 8},
                                           NoFrameCase{Kind::Read, 14},
                                           NoFrameCase{Kind::Write, 14},
                                           NoFrameCase{Kind::Read, -1},
                                           NoFrameCase{Kind::Write, -1}));

TEST(ModbusFrames, ReadOnlyAreasStillHaveReadFrames) {
    EXPECT_TRUE(hdx::BuildModbusReadFrame(Request(Kind::Read, 0, 0, 1, 1, "")).has_value());
    EXPECT_TRUE(hdx::BuildModbusReadFrame(Request(Kind::Read, 8, 0, 1, 1, "")).has_value());
}

// Values without all their data bytes keep their positions in the frame; the
// driver sends them as 0.
struct ShortDataCase {
    const char *name;
    int32_t area, count;
    const char *data;
    const char *frameWithoutCrc;
};

class ShortWriteData : public ::testing::TestWithParam<ShortDataCase> {};

TEST_P(ShortWriteData, KeepsPositionsAndLength) {
    const ShortDataCase &c = GetParam();
    const std::optional<FrameRecord> f =
        hdx::BuildModbusWriteFrame(Request(Kind::Write, c.area, 3, c.count, 1, c.data));
    ASSERT_TRUE(f.has_value());
    QByteArray expected = HexBytes(c.frameWithoutCrc);
    // This checksum comes from the test controller's routine, not the driver's, so a wrong driver
    // CRC cannot appear on both sides of the comparison.
    hdx::test::ScriptedController::AppendCrc(expected);
    EXPECT_EQ(ToHex(f->frame), ToHex(expected));
    EXPECT_EQ(f->frameLength, expected.size());
}

// A value is sent only if all its bytes are there. In the first row 34 12 CD gives 12 34 for the
// first register, and the lone CD is dropped, so the second goes out as 00 00; quantity and byte
// count still say 2 and 4. Area 10 applies the same rule to four bytes, so AA BB alone becomes
// four zeros.
INSTANTIATE_TEST_SUITE_P(
    Writes, ShortWriteData,
    ::testing::Values(ShortDataCase{"Function16SecondRegisterHalf", 5, 2, "34 12 CD",
                                    "01 10 9C 43 00 02 04 12 34 00 00"},
                      ShortDataCase{"Function16NoData", 5, 2, "",
                                    "01 10 9C 43 00 02 04 00 00 00 00"},
                      ShortDataCase{"Function6OneByte", 5, 1, "34", "01 06 9C 43 00 00"},
                      ShortDataCase{"Area10SecondValueShort", 10, 2, "78 56 34 12 AA BB",
                                    "01 10 EB 2B 00 02 08 56 78 12 34 00 00 00 00"}),
    [](const ::testing::TestParamInfo<ShortDataCase> &info) {
        // GoogleTest takes only letters, digits and underscores in these names and needs them to
        // be unique within the suite, which binds the name of any row added above.
        return std::string(info.param.name);
    });

}  // namespace
