// GetRegisterData: values out of the local image in the host byte format,
// the output written from index 0 and never shortened, and the count of
// area 10 meaning registers in single-station mode and values in
// multi-station mode.
#include <gtest/gtest.h>

#include "image_fixture.h"

namespace {

using hdx_test::Bytes;
using hdx_test::DriverUnderTest;
using hdx_test::ReadReply;
using hdx_test::Text;
using hdx_test::Var;
using hdx_test::WithCrc;
using hdx_test::WriteOf;

// Reads values back from the driver's image through GetRegisterData and checks the bytes, the
// return value and the station blocks left behind. HostRead owns a driver in single-station or
// multi-station mode. Tests put values in directly, through a stored reply or write, or through a
// full exchange, then read them by address text. Single-station mode reads the local image, while
// multi-station mode reads blocks keyed by station, area and address and adds those it does not
// find.
struct HostRead {
    explicit HostRead(bool multi) : d(4, multi) {}
    // Returns the driver's result: 1 when the request was accepted, even if it had nothing to
    // read, and 0 when it was refused.
    int32_t Read(uint32_t area, const char *text, int32_t station, QByteArray &out, int32_t count) {
        return d->GetRegisterData(area, Text(text), station, &out, count);
    }
    DriverUnderTest d;
};

TEST(GetRegisterData, FreshDriverReadsZeroInBothModes) {
    for (bool multi : {false, true}) {
        HostRead h(multi);
        QByteArray out;
        EXPECT_EQ(h.Read(0, "0", 1, out, 20), 1);
        EXPECT_EQ(out, QByteArray(20, '\0'));
        EXPECT_EQ(h.Read(5, "9990", 1, out, 10), 1);
        EXPECT_EQ(out, QByteArray(20, '\0'));
        QByteArray values;
        // The same count of 4 means four 16-bit registers, 8 bytes, in single-station mode and
        // four 32-bit values, 16 bytes, in multi-station mode.
        EXPECT_EQ(h.Read(10, "200", 1, values, 4), 1);
        EXPECT_EQ(values, QByteArray(multi ? 16 : 8, '\0'));
    }
}

TEST(GetRegisterData, BadAddressTouchesNothing) {
    for (bool multi : {false, true}) {
        HostRead h(multi);
        QByteArray out = Bytes({7, 7, 7});
        // Each text fails for its own reason: 8 is not an octal digit, abc is not a number, -4 is
        // negative, 150 lies below area 10's first address of 200, and the last is empty.
        for (auto [area, text] : {std::pair{1u, "8"}, std::pair{5u, "abc"}, std::pair{3u, "-4"},
                                  std::pair{10u, "150"}, std::pair{0u, ""}}) {
            EXPECT_EQ(h.Read(area, text, 1, out, 2), 0) << text;
        }
        EXPECT_EQ(out, Bytes({7, 7, 7}));
        EXPECT_EQ(h.d->image().stations.Size(), 0);  // no block was added
    }
}

TEST(GetRegisterData, OctalTextNamesTheBit) {
    HostRead h(false);
    h.d->image().local.SetBitByte(0, 1, 0x80);  // bit 15
    QByteArray out;
    EXPECT_EQ(h.Read(0, "17", 1, out, 1), 1);
    EXPECT_EQ(out, Bytes({1}));
    EXPECT_EQ(h.Read(0, "16", 1, out, 1), 1);
    EXPECT_EQ(out, Bytes({0}));
    // Octal 10 is bit 8. Each bit fills a whole output byte, so bit 15 lands at index 15 - 8 = 7.
    EXPECT_EQ(h.Read(0, "10", 1, out, 9), 1);  // bits 8 to 16
    EXPECT_EQ(out, Bytes({0, 0, 0, 0, 0, 0, 0, 1, 0}));
}

TEST(GetRegisterData, OutputGrowsButIsNeverShortened) {
    for (bool multi : {false, true}) {
        HostRead h(multi);
        hdx::MirrorWriteData(h.d->image(), multi,
                             WriteOf(5, 3, 1, 2, Bytes({0x34, 0x12, 0x78, 0x56})));
        // Two words overwrite the first four bytes and the other six keep their x, so a caller
        // cannot take the array's size as the amount read.
        QByteArray longer(10, 'x');
        EXPECT_EQ(h.Read(5, "3", 1, longer, 2), 1);
        EXPECT_EQ(longer, Bytes({0x34, 0x12, 0x78, 0x56}) + QByteArray(6, 'x'));
        QByteArray empty;
        EXPECT_EQ(h.Read(5, "3", 1, empty, 2), 1);
        EXPECT_EQ(empty, Bytes({0x34, 0x12, 0x78, 0x56}));
        QByteArray shorter = Bytes({9});
        EXPECT_EQ(h.Read(5, "3", 1, shorter, 1), 1);
        EXPECT_EQ(shorter, Bytes({0x34, 0x12}));
    }
}

// A word reply 0x12 0x34 for start 7, through the driver's own reply path.
TEST(GetRegisterData, ReplyDataComesBackLowByteFirst) {
    for (bool multi : {false, true}) {
        HostRead h(multi);
        h.d->AddListReadVar(Var(5, "7", 2, 1, 0, -1, 7));
        // The frame has to be built before DataCom, which matches the reply to the request that is
        // waiting.
        ASSERT_NE(h.d->ComCommunication(), nullptr);
        QByteArray reply = WithCrc(Bytes({2, 0x03, 2, 0x12, 0x34}));
        EXPECT_EQ(h.d->DataCom(&reply, reply.size())->var.resultCode, 1);
        QByteArray out;
        EXPECT_EQ(h.Read(5, "7", 2, out, 1), 1);
        EXPECT_EQ(out, Bytes({0x34, 0x12})) << "multi " << multi;
    }
}

// Text 205 names value 5, as area 10 starts at 200. Values come out low byte first, so 0x123456
// gives 56 34 12 00. A count of 1 yields half a value, but from there on only whole values are
// copied: 3 registers give the same four bytes as 2.
TEST(GetRegisterData, SingleStationArea10CountsRegisters) {
    HostRead h(false);
    h.d->image().local.SetDWord(5, 0x123456);
    h.d->image().local.SetDWord(6, 0x0A0B0C0D);
    struct {
        int32_t count;
        QByteArray expected;
    } const cases[] = {
        {1, Bytes({0x56, 0x34})},  // one register: the low half
        {2, Bytes({0x56, 0x34, 0x12, 0x00})},
        {3, Bytes({0x56, 0x34, 0x12, 0x00})},  // the odd register is dropped
        {4, Bytes({0x56, 0x34, 0x12, 0x00, 0x0D, 0x0C, 0x0B, 0x0A})},
    };
    for (const auto &c : cases) {
        QByteArray out;
        EXPECT_EQ(h.Read(10, "205", 1, out, c.count), 1);
        EXPECT_EQ(out, c.expected) << "count " << c.count;
    }
}

TEST(GetRegisterData, MultiStationArea10CountsValues) {
    HostRead h(true);
    // On the wire the low word comes first, each word high byte first: 34 56 00 12 is 0x00123456.
    // The host gets it back as 56 34 12 00.
    ReadReply(10, 5, 3, Bytes({0x34, 0x56, 0x00, 0x12, 0x0C, 0x0D, 0x0A, 0x0B}))
        .StoreInto(h.d->image(), true);
    QByteArray out;
    EXPECT_EQ(h.Read(10, "205", 3, out, 2), 1);
    EXPECT_EQ(out, Bytes({0x56, 0x34, 0x12, 0x00, 0x0D, 0x0C, 0x0B, 0x0A}));
    QByteArray one;
    EXPECT_EQ(h.Read(10, "205", 3, one, 1), 1);
    EXPECT_EQ(one, Bytes({0x56, 0x34, 0x12, 0x00}));
}

TEST(GetRegisterData, StationNoReplyReachedGivesZerosAndNowHasBlocks) {
    HostRead h(true);
    ReadReply(6, 20, 1, Bytes({0x11, 0x22, 0x33, 0x44})).StoreInto(h.d->image(), true);
    const int32_t before = h.d->image().stations.Size();
    QByteArray words;
    // Station 1 holds words 20 and 21, but station 9 has had no reply. The read still succeeds
    // with zeros, and adds one block for each of the words 20, 21 and 22.
    EXPECT_EQ(h.Read(6, "20", 9, words, 3), 1);
    EXPECT_EQ(words, QByteArray(6, '\0'));
    EXPECT_EQ(h.d->image().stations.Size(), before + 3);
    for (int32_t a = 20; a < 23; ++a) EXPECT_GE(h.d->image().stations.Find(9, 6, a), 0);
    // Ten bits from bit 4 touch the blocks keyed 0 and 8.
    QByteArray bits;
    EXPECT_EQ(h.Read(2, "4", 9, bits, 10), 1);
    EXPECT_EQ(bits, QByteArray(10, '\0'));
    EXPECT_EQ(h.d->image().stations.Size(), before + 5);
    EXPECT_GE(h.d->image().stations.Find(9, 2, 8), 0);
    // Reading again adds nothing.
    h.Read(6, "20", 9, words, 3);
    EXPECT_EQ(h.d->image().stations.Size(), before + 5);
}

TEST(GetRegisterData, MultiStationBitsComeFromTheirBlocks) {
    HostRead h(true);
    ReadReply(11, 8, 2, Bytes({0x81, 0x01})).StoreInto(h.d->image(), true);
    QByteArray out;
    // 0x81 sets bits 8 and 15 and 0x01 sets bit 16, so the read crosses two blocks and gives 0, 1,
    // 1, 0. Area 11 takes its text as decimal, unlike the octal text of area 0.
    EXPECT_EQ(h.Read(11, "14", 2, out, 4), 1);  // bits 14 to 17
    EXPECT_EQ(out, Bytes({0, 1, 1, 0}));
}

TEST(GetRegisterData, AreaBeyond13AndCountBelowOneLeaveTheOutput) {
    for (bool multi : {false, true}) {
        HostRead h(multi);
        QByteArray out = Bytes({5, 6});
        // An unknown area returns 1 before its text matters: abc is refused in area 5 but accepted
        // here.
        EXPECT_EQ(h.Read(14, "abc", 1, out, 3), 1);
        EXPECT_EQ(h.Read(0xFFFFFFFFu, "1", 1, out, 3), 1);
        EXPECT_EQ(h.Read(5, "1", 1, out, 0), 1);
        EXPECT_EQ(h.Read(5, "1", 1, out, -4), 1);
        EXPECT_EQ(out, Bytes({5, 6}));
        EXPECT_EQ(h.d->image().stations.Size(), 0);
    }
}

// The largest count a host read names, a Modbus address space of the area's unit, is
// read whole; one more is refused and leaves the output as it was.
TEST(GetRegisterData, ACountOfTheAreasMaximumIsReadOneMoreIsRefused) {
    const struct {
        uint32_t area;
        const char *start;
        int32_t most;
        int bytesSingle, bytesMulti;  // output bytes a unit takes in each mode
    } cases[] = {
        {1, "0", 8 * 65536, 1, 1},
        {5, "0", 65536, 2, 2},
        {10, "200", 2 * 65536, 2, 4},  // registers single-station, values multi-station
    };
    for (bool multi : {false, true}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << "area " << c.area << " multi " << multi);
            HostRead h(multi);
            QByteArray out;
            ASSERT_EQ(h.Read(c.area, c.start, 1, out, c.most), 1);
            // For area 10 the 131072 units come to 262144 bytes in single-station mode and 524288
            // in multi-station mode.
            EXPECT_EQ(out.size(), c.most * (multi ? c.bytesMulti : c.bytesSingle));
            QByteArray kept = Bytes({7, 7});
            EXPECT_EQ(h.Read(c.area, c.start, 1, kept, c.most + 1), 0);
            EXPECT_EQ(kept, Bytes({7, 7}));
        }
    }
}

// Values stored in one form never show in the other.
TEST(GetRegisterData, TheTwoFormsAreIndependent) {
    HostRead h(false);
    ReadReply(5, 0, 1, Bytes({0x12, 0x34})).StoreInto(h.d->image(), false);
    // The driver picks the form at each read, so changing the flag on a running driver is enough
    // to switch; nothing is moved from one form to the other.
    h.d.info.multiStation = 1;
    QByteArray out;
    h.Read(5, "0", 1, out, 1);
    EXPECT_EQ(out, Bytes({0, 0}));
    ReadReply(5, 0, 1, Bytes({0x56, 0x78})).StoreInto(h.d->image(), true);
    h.d.info.multiStation = 0;
    h.Read(5, "0", 1, out, 1);
    EXPECT_EQ(out, Bytes({0x34, 0x12}));
}

TEST(GetRegisterData, RefusedBeforeComInfo) {
    auto driver = std::make_unique<NR_HdxSeries>();
    QByteArray out = Bytes({1});
    EXPECT_EQ(driver->GetRegisterData(5, Text("0"), 1, &out, 1), 0);
    EXPECT_EQ(out, Bytes({1}));
}

TEST(GetRegisterData, ExportReadsTheLibraryInstance) {
    ComInfo info{};
    info.maxUnitsPerRequest = 4;
    SetComInfo(&info);
    const QString text = Text("0");
    QByteArray out = Bytes({9, 9, 9});
    EXPECT_EQ(GetRegisterData(nullptr, 5, &text, 1, &out, 1), 1);
    EXPECT_EQ(out, Bytes({0, 0, 9}));
    EXPECT_EQ(GetRegisterData(nullptr, 5, nullptr, 1, &out, 1), 0);
    EXPECT_EQ(GetRegisterData(nullptr, 5, &text, 1, nullptr, 1), 0);
    // The library instance outlives this test and info does not, so it is detached before info
    // goes out of scope.
    SetComInfo(nullptr);
}

}  // namespace
