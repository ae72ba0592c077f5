// The reply store and the write mirror in both image forms, and the bounds of
// every single-station array: elements outside an area's array are passed
// over, so the neighbouring array (the next area in memory) never changes.
#include <gtest/gtest.h>

#include <memory>

#include "image_fixture.h"

namespace {

using hdx::RegisterImage;
using hdx_test::BlockData;
using hdx_test::Bytes;
using hdx_test::NonZeroElements;
using hdx_test::ReadReply;
using hdx_test::WriteOf;

std::unique_ptr<RegisterImage> FreshImage() {
    return std::make_unique<RegisterImage>();
}

// A missing block is recorded as a failure without ending the test, because ASSERT macros need a
// function that returns void. The test then goes on with the block at position 0, so later
// mismatches in the same test may only follow from the first message.
const hdx::StationBlock &BlockAt(const RegisterImage &image, int32_t station, int32_t area,
                                 int32_t address) {
    const int32_t p = image.stations.Find(station, area, address);
    EXPECT_GE(p, 0) << "no block " << station << "/" << area << "/" << address;
    return image.stations.At(p < 0 ? 0 : p);
}

TEST(LocalImage, ZeroWhenTheDriverIsBuilt) {
    auto driver = std::make_unique<NR_HdxSeries>();
    EXPECT_EQ(NonZeroElements(driver->image().local), 0);
    EXPECT_EQ(driver->image().stations.Size(), 0);
}

// Both bytes start as 0xFF so that a store which merely set bits would show. Element 2 of the byte
// view covers bits 16 to 23: 0x05 leaves bits 16 and 18, and 0x80 in the next byte leaves bit 31.
TEST(ReplyStore, SingleStationBitReplyReplacesWholeBytes) {
    auto image = FreshImage();
    image->local.SetBitByte(1, 2, 0xFF);
    image->local.SetBitByte(1, 3, 0xFF);
    ReadReply(1, 16, 1, Bytes({0x05, 0x80})).StoreInto(*image, false);
    for (int bit = 16; bit < 32; ++bit) {
        EXPECT_EQ(image->local.Bit(1, bit), bit == 16 || bit == 18 || bit == 31) << "bit " << bit;
    }
    EXPECT_EQ(NonZeroElements(image->local), 3);
}

// The same reply goes into both forms. The block keeps the register low byte first, so the wire
// bytes 12 34 appear there as 34 12.
TEST(ReplyStore, WordReplyIsHighByteFirst) {
    auto image = FreshImage();
    ReadReply(5, 7, 1, Bytes({0x12, 0x34})).StoreInto(*image, false);
    EXPECT_EQ(image->local.Word(5, 7), 0x1234);
    ReadReply(5, 7, 1, Bytes({0x12, 0x34})).StoreInto(*image, true);
    EXPECT_EQ(BlockData(BlockAt(*image, 1, 5, 7)), Bytes({0x34, 0x12}));
}

// The wire carries the registers 0x0001 and 0x0002, each high byte first. The first is the low
// half, giving 0x0002 * 65536 + 0x0001 = 0x20001; the block holds that value lowest byte first.
TEST(ReplyStore, Area10ReplyIsLowWordFirst) {
    auto image = FreshImage();
    const ReadReply reply(10, 3, 2, Bytes({0x00, 0x01, 0x00, 0x02}));
    reply.StoreInto(*image, false);
    EXPECT_EQ(image->local.DWord(3), 0x20001);
    reply.StoreInto(*image, true);
    EXPECT_EQ(BlockData(BlockAt(*image, 2, 10, 3)), Bytes({0x01, 0x00, 0x02, 0x00}));
}

// The two replies differ only in station and data, so a key that ignored the station would leave
// one block holding 0x33.
TEST(ReplyStore, StationsAreKeptApart) {
    auto image = FreshImage();
    ReadReply(6, 4, 4, Bytes({0x00, 0x44})).StoreInto(*image, true);
    ReadReply(6, 4, 3, Bytes({0x00, 0x33})).StoreInto(*image, true);
    EXPECT_EQ(BlockData(BlockAt(*image, 4, 6, 4)), Bytes({0x44, 0x00}));
    EXPECT_EQ(BlockData(BlockAt(*image, 3, 6, 4)), Bytes({0x33, 0x00}));
    EXPECT_EQ(image->stations.Size(), 2);
    EXPECT_EQ(NonZeroElements(image->local), 0);  // the forms are independent
}

// Block addresses in a bit area count bits, so the three data bytes of a reply starting at 24
// belong to the blocks keyed 24, 32 and 40.
TEST(ReplyStore, MultiStationBitReplyFillsOneBlockPerByte) {
    auto image = FreshImage();
    ReadReply(3, 24, 1, Bytes({0xA1, 0x02, 0xFF})).StoreInto(*image, true);
    ASSERT_EQ(image->stations.Size(), 3);
    EXPECT_EQ(BlockData(BlockAt(*image, 1, 3, 24)), Bytes({0xA1}));
    EXPECT_EQ(BlockData(BlockAt(*image, 1, 3, 32)), Bytes({0x02}));
    EXPECT_EQ(BlockData(BlockAt(*image, 1, 3, 40)), Bytes({0xFF}));
}

// A reply shorter than announced: single-station elements keep their values,
// multi-station blocks still get their fixed length.
TEST(ReplyStore, ShortReplyPassesOverMissingElements) {
    auto image = FreshImage();
    image->local.SetWord(7, 11, 0x0BAD);
    const ReadReply reply(7, 10, 1, Bytes({0x01, 0x02, 0x03, 0x04}));
    // The frame still announces four data bytes, but the size passed in ends after 0x03. Register
    // 11 then has only its high byte, and half a register must not be stored.
    reply.StoreInto(*image, false, 3 + 3);  // header and three data bytes
    EXPECT_EQ(image->local.Word(7, 10), 0x0102);
    EXPECT_EQ(image->local.Word(7, 11), 0x0BAD);
    reply.StoreInto(*image, true, 3 + 3);
    EXPECT_EQ(BlockData(BlockAt(*image, 1, 7, 10)), Bytes({0x02, 0x01}));
    // Only the length is checked here: the block for register 11 exists with its two bytes
    // although the reply did not carry both.
    EXPECT_EQ(BlockAt(*image, 1, 7, 11).length, 2);
}

TEST(ReplyStore, NoDataChangesNothing) {
    for (bool multi : {false, true}) {
        auto image = FreshImage();
        // The bytes still hold a well-formed reply with two data bytes; the zero length in the
        // frame alone must stop the store, before any block is made.
        ReadReply write(5, 0, 1, Bytes({0x12, 0x34}));
        write.frame.replyDataLength = 0;  // a write or a broadcast
        write.StoreInto(*image, multi);
        EXPECT_EQ(NonZeroElements(image->local), 0);
        EXPECT_EQ(image->stations.Size(), 0);
    }
}

// The first write sets bits 9 to 11, so the second can show that 2 and 0xFF clear a bit rather
// than leave it alone. Reading five bits from 8 also covers the untouched neighbours 8 and 12.
TEST(WriteMirror, OnlyTheValueOneSetsABit) {
    for (bool multi : {false, true}) {
        auto image = FreshImage();
        hdx::MirrorWriteData(*image, multi, WriteOf(2, 9, 1, 3, Bytes({1, 1, 1})));
        hdx::MirrorWriteData(*image, multi, WriteOf(2, 9, 1, 3, Bytes({2, 0xFF, 1})));
        QByteArray out;
        hdx::ReadRegisters(*image, multi, 2, 8, 1, 5, out);
        EXPECT_EQ(out, Bytes({0, 0, 0, 1, 0})) << "multi " << multi;
    }
}

TEST(WriteMirror, MultiStationBitLandsInTheBlockOfItsByte) {
    auto image = FreshImage();
    hdx::MirrorWriteData(*image, true, WriteOf(4, 13, 2, 1, Bytes({1})));
    ASSERT_EQ(image->stations.Size(), 1);
    EXPECT_EQ(BlockData(BlockAt(*image, 2, 4, 8)), Bytes({0x20}));  // bit 5 of the block keyed 8
    // Address 8 is bit 0 of the same block. The result 0x21 shows that a bit write keeps the other
    // bits of its byte, unlike a bit reply, which replaces the whole byte.
    hdx::MirrorWriteData(*image, true, WriteOf(4, 8, 2, 1, Bytes({1})));
    EXPECT_EQ(BlockData(BlockAt(*image, 2, 4, 8)), Bytes({0x21}));
}

// Five bytes cover two registers and half of a third. The first write gives register 42 the bytes
// 5 and 6, which must survive whole instead of becoming 0x55 and 6.
TEST(WriteMirror, WordWithoutBothBytesIsPassedOver) {
    for (bool multi : {false, true}) {
        auto image = FreshImage();
        hdx::MirrorWriteData(*image, multi, WriteOf(9, 40, 1, 3, Bytes({1, 2, 3, 4, 5, 6})));
        hdx::MirrorWriteData(*image, multi,
                             WriteOf(9, 40, 1, 3, Bytes({0x11, 0x22, 0x33, 0x44, 0x55})));
        QByteArray out;
        hdx::ReadRegisters(*image, multi, 9, 40, 1, 3, out);
        EXPECT_EQ(out, Bytes({0x11, 0x22, 0x33, 0x44, 5, 6})) << "multi " << multi;
    }
}

// The data would fill two values, but the count limits the write to one: value 6 stays 0, and in
// the station form no block is made for it.
TEST(WriteMirror, Area10CountOneTakesOneValue) {
    auto image = FreshImage();
    hdx::MirrorWriteData(*image, false,
                         WriteOf(10, 5, 1, 1, Bytes({0x78, 0x56, 0x34, 0x12, 9, 9, 9, 9})));
    EXPECT_EQ(image->local.DWord(5), 0x12345678);
    EXPECT_EQ(image->local.DWord(6), 0);
    hdx::MirrorWriteData(*image, true,
                         WriteOf(10, 5, 1, 1, Bytes({0x78, 0x56, 0x34, 0x12, 9, 9, 9, 9})));
    EXPECT_EQ(BlockData(BlockAt(*image, 1, 10, 5)), Bytes({0x78, 0x56, 0x34, 0x12}));
    EXPECT_EQ(image->stations.Find(1, 10, 6), -1);
}

TEST(WriteMirror, ReadOnlyAreasAreMirroredToo) {
    auto image = FreshImage();
    hdx::MirrorWriteData(*image, false, WriteOf(0, 3, 1, 1, Bytes({1})));
    hdx::MirrorWriteData(*image, false, WriteOf(8, 3, 1, 1, Bytes({7, 0})));
    EXPECT_TRUE(image->local.Bit(0, 3));
    EXPECT_EQ(image->local.Word(8, 3), 7);
}

TEST(Image, AreasBeyond13ChangeNothing) {
    for (int32_t area : {14, 15, 200, -1}) {
        for (bool multi : {false, true}) {
            auto image = FreshImage();
            ReadReply(area, 0, 1, Bytes({1, 2, 3, 4})).StoreInto(*image, multi);
            hdx::MirrorWriteData(*image, multi, WriteOf(area, 0, 1, 2, Bytes({1, 1, 1, 1})));
            // The output starts as 9, 9 so that a refused read, which leaves it alone, can be told
            // from one that clears it or fills it with zeros.
            QByteArray out = Bytes({9, 9});
            hdx::ReadRegisters(*image, multi, area, 0, 1, 2, out);
            EXPECT_EQ(out, Bytes({9, 9}));
            EXPECT_EQ(NonZeroElements(image->local), 0) << "area " << area;
            EXPECT_EQ(image->stations.Size(), 0) << "area " << area;
        }
    }
}

// Each case runs past the end (or before the start) of one area's array; the
// sentinel area is the array that follows it in the image.
struct BoundsCase {
    const char *name;
    int32_t area;
    int32_t start;     // element number
    int32_t count;     // elements
    // In a bit area this has to be a multiple of 8, as does the start, because the reply check
    // counts whole bytes as inside / 8.
    int32_t inside;    // how many of them lie in the array
    int32_t sentinel;  // the next area in memory
};

// GoogleTest prints a parameter through this operator, so a failure shows the case name instead of
// the raw bytes of the struct.
std::ostream &operator<<(std::ostream &os, const BoundsCase &c) {
    return os << c.name;
}

// For example, area 3 ends at bit 2047: of 24 bits from 2040, 8 are inside and 16 outside. The
// cases near the largest int32 have start + count beyond that type, so a sum kept in 32 bits would
// overflow. Area 13 has no area after it and serves as its own sentinel, which works because none
// of its case lies inside the array.
const BoundsCase kBounds[] = {
    {"Area3PastItsLastBit", 3, 2040, 24, 8, 4},
    {"Area2PastItsLastBit", 2, 11992, 24, 8, 3},
    {"Area5PastItsLastWord", 5, 9998, 4, 2, 6},
    {"Area12PastItsLastWord", 12, 6, 4, 2, 13},
    {"Area9PastItsLastWord", 9, 999, 3, 1, 10},
    {"Area10PastItsLastValue", 10, 259, 4, 2, 11},
    {"Area13FarBeyond", 13, 2000000000, 3, 0, 13},
    {"Area7NearInt32Max", 7, 2147483646, 3, 0, 8},
    {"Area11NearInt32Max", 11, 2147483640, 16, 0, 12},
};

class ImageBounds : public ::testing::TestWithParam<BoundsCase> {
  protected:
    // In a bit area a marked element is a whole byte, so four marks cover 32 bits, more than the
    // 16 by which the cases of areas 2 and 3 run over.
    static constexpr int kMarked = 4;

    // Marks the start of the following array so a stray access shows.
    void SetUp() override {
        image_ = FreshImage();
        for (int i = 0; i < kMarked; ++i) Mark(i, true);
    }
    // With `set`, writes the mark; otherwise tells whether it is still there.
    bool Mark(int i, bool set) {
        // The sentinel must be an area of the map, since the result is dereferenced unchecked. The
        // mark patterns differ from zero and from the bytes 1 and 2 that the test stores, so a
        // stray write cannot pass for a mark.
        const hdx::AreaInfo &next = *hdx::FindArea(GetParam().sentinel);
        hdx::LocalImage &l = image_->local;
        switch (next.unit) {
            case hdx::Unit::Bit:
                if (set) l.SetBitByte(next.area, i, 0x5A);
                return l.BitByte(next.area, i) == 0x5A;
            case hdx::Unit::Word:
                if (set) l.SetWord(next.area, i, 0x5A5A);
                return l.Word(next.area, i) == 0x5A5A;
            case hdx::Unit::DWord:
                if (set) l.SetDWord(i, 0x5A5A5A5A);
                return l.DWord(i) == 0x5A5A5A5A;
        }
        return false;
    }
    void ExpectMarksKept() {
        for (int i = 0; i < kMarked; ++i) EXPECT_TRUE(Mark(i, false)) << "next array element " << i;
    }
    std::unique_ptr<RegisterImage> image_;
};

// The write, the reply and the read run in this order on one image, and each count builds on what
// the step before left behind.
TEST_P(ImageBounds, WritesOutsideAreIgnoredAndReadsGiveZero) {
    const BoundsCase &c = GetParam();
    const hdx::AreaInfo &info = *hdx::FindArea(c.area);
    const bool bits = info.unit == hdx::Unit::Bit;
    const int bytesPer = bits ? 1 : info.unit == hdx::Unit::Word ? 2 : 4;
    // The baseline is counted rather than taken from kMarked: 0x5A has four set bits, so four
    // marks in a bit area make 16 non-zero elements, but only 4 in a word area.
    const int marked = NonZeroElements(image_->local);
    // Every data byte 1: set bits, registers 0x0101, values 0x01010101.
    const QByteArray ones(c.count * bytesPer, '\x01');
    hdx::MirrorWriteData(*image_, false, WriteOf(c.area, c.start, 1, c.count, ones));
    EXPECT_EQ(NonZeroElements(image_->local), marked + c.inside);
    ExpectMarksKept();

    // A reply for the same range, every data byte 2: bit replies carry whole
    // bytes, each now holding one set bit.
    const int replyBytes = bits ? (c.count + 7) / 8 : c.count * bytesPer;
    ReadReply(c.area, c.start, 1, QByteArray(replyBytes, '\x02')).StoreInto(*image_, false);
    // The reply overwrites what the write left. With 8 bits inside, the write set all 8 and the
    // reply byte 0x02 leaves one, hence 8 / 8 = 1. Registers and values stay non-zero, so their
    // count does not change.
    EXPECT_EQ(NonZeroElements(image_->local), marked + (bits ? c.inside / 8 : c.inside));
    ExpectMarksKept();

    // Elements outside read as 0, whatever lies next in memory.
    const int32_t readCount = info.unit == hdx::Unit::DWord ? 2 * c.count : c.count;
    // Area 10 is read in registers, two to a value: its case of 4 values asks for 8 and expects 16
    // bytes.
    QByteArray out;
    hdx::ReadRegisters(*image_, false, c.area, c.start, 1, readCount, out);
    // The result has full length even where nothing lies inside. This must hold before the loop,
    // which runs to out.size() and would check too little on a short result. For area 5, bytes 0
    // to 3 are inside and 4 to 7 must be 0.
    ASSERT_EQ(out.size(), c.count * bytesPer);
    for (int i = c.inside * bytesPer; i < out.size(); ++i) EXPECT_EQ(out.at(i), 0) << "byte " << i;
}

// The case names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Arrays, ImageBounds, ::testing::ValuesIn(kBounds),
                         [](const auto &info) { return std::string(info.param.name); });

// Skipped elements still use up their data: from -3, the values 1 to 3 fall before the array and 4
// lands in register 0. As a plain TEST this does not run the fixture's SetUp, so no marks add to
// the final count of two registers and two bits.
TEST(ImageBounds, NegativeStartsArePassedOver) {
    auto image = FreshImage();
    hdx::MirrorWriteData(*image, false,
                         WriteOf(6, -3, 1, 5, Bytes({1, 0, 2, 0, 3, 0, 4, 0, 5, 0})));
    EXPECT_EQ(image->local.Word(6, 0), 4);
    EXPECT_EQ(image->local.Word(6, 1), 5);
    hdx::MirrorWriteData(*image, false, WriteOf(4, -2, 1, 4, Bytes({1, 1, 1, 1})));
    EXPECT_TRUE(image->local.Bit(4, 0));
    EXPECT_TRUE(image->local.Bit(4, 1));
    EXPECT_EQ(NonZeroElements(image->local), 4);
}

}  // namespace
