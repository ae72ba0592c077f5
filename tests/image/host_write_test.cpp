// SetRegisterData: local-only writes go to the image alone; queued writes are
// cut into pieces on WriteVarList, and the image takes them at once after a
// failed exchange or otherwise when each piece's frame is built.
#include <gtest/gtest.h>

#include <vector>

#include "image_fixture.h"

namespace {

using hdx_test::Bytes;
using hdx_test::DriverUnderTest;
using hdx_test::NonZeroElements;
using hdx_test::Text;
using hdx_test::Var;
using hdx_test::WithCrc;

// Sends host writes through SetRegisterData and checks what reaches the image, the write list, or
// both. HostWrite sets up the driver, and its Read goes back through GetRegisterData to see the
// image as the host would. With mode 0 a write changes the image and queues nothing. With mode 2
// it becomes one or more records on the write list, and the result is the size of that list. The
// last tests run exchanges to show when the image takes queued values, which depends on whether
// the last reply failed.
constexpr int32_t kQueued = 2;
constexpr int32_t kLocalOnly = 0;

struct HostWrite {
    HostWrite(int32_t writeMode, bool multi, int32_t maxUnits = 4) : d(maxUnits, multi) {
        d.info.writeMode = writeMode;
        // Differs from the station 3 that Write passes by default, so a queued record shows which
        // of the two was used.
        d.info.defaultStation = 5;
        d.info.relayMode = 0;
        d.info.localLinkId = 0;
    }
    int32_t Write(uint32_t area, const char *text, const QByteArray &data, int32_t count,
                  int32_t station = 3) {
        return d->SetRegisterData(Text("lbl"), area, Text(text), station, data, count, 8, 9);
    }
    QByteArray Read(uint32_t area, const char *text, int32_t count, int32_t station = 3) {
        QByteArray out;
        d->GetRegisterData(area, Text(text), station, &out, count);
        return out;
    }
    // Call this before Read when in multi-station mode: a read there adds blocks for addresses it
    // does not find, and the size would no longer be 0.
    bool ImageUntouched() {
        return NonZeroElements(d->image().local) == 0 && d->image().stations.Size() == 0;
    }
    DriverUnderTest d;
};

TEST(SetRegisterData, LocalOnlyWritesTheImageAndQueuesNothing) {
    for (bool multi : {false, true}) {
        HostWrite h(kLocalOnly, multi);
        EXPECT_EQ(h.Write(5, "100", Bytes({0x34, 0x12, 0x78, 0x56}), 2), 1);
        EXPECT_TRUE(h.d->writeVarList().isEmpty());
        EXPECT_EQ(h.Read(5, "100", 2), Bytes({0x34, 0x12, 0x78, 0x56}));
        if (!multi) {
            // Host data is low byte first, so 34 12 is stored as 0x1234.
            EXPECT_EQ(h.d->image().local.Word(5, 100), 0x1234);
            EXPECT_EQ(h.d->image().local.Word(5, 101), 0x5678);
        } else {
            EXPECT_GE(h.d->image().stations.Find(3, 5, 100), 0);  // the caller's station
        }
    }
}

TEST(SetRegisterData, LocalOnlyAreasWithoutWriteFramesStillChangeTheImage) {
    for (bool multi : {false, true}) {
        HostWrite h(kLocalOnly, multi);
        EXPECT_EQ(h.Write(0, "17", Bytes({1}), 1), 1);
        EXPECT_EQ(h.Read(0, "17", 1), Bytes({1}));
        EXPECT_EQ(h.Write(8, "4", Bytes({0x22, 0x11}), 1), 1);
        EXPECT_EQ(h.Read(8, "4", 1), Bytes({0x22, 0x11}));
        EXPECT_TRUE(h.d->writeVarList().isEmpty());
    }
}

TEST(SetRegisterData, LocalOnlyArea10CountsRegistersAndTakesWholeValues) {
    HostWrite h(kLocalOnly, false);
    // Two registers make one 32-bit value. Text 203 is value 3, since the area starts at 200, and
    // value 4 must stay 0.
    EXPECT_EQ(h.Write(10, "203", Bytes({0x78, 0x56, 0x34, 0x12}), 2), 1);
    EXPECT_EQ(h.d->image().local.DWord(3), 0x12345678);
    EXPECT_EQ(h.d->image().local.DWord(4), 0);
}

TEST(SetRegisterData, AreaBeyond13AndCountZero) {
    for (bool multi : {false, true}) {
        HostWrite local(kLocalOnly, multi);
        EXPECT_EQ(local.Write(14, "abc", Bytes({1, 1}), 2), 1);
        EXPECT_EQ(local.Write(5, "1", Bytes({1, 1}), 0), 1);
        EXPECT_TRUE(local.ImageUntouched());
        HostWrite queued(kQueued, multi);
        // The same input gives 1 in local-only mode and 0 here, because a queued write returns the
        // size of the list and nothing was added to it.
        EXPECT_EQ(queued.Write(14, "abc", Bytes({1, 1}), 2), 0);
        EXPECT_EQ(queued.Write(5, "1", Bytes({1, 1}), 0), 0);
        EXPECT_EQ(queued.Write(2, "1", Bytes({1}), -1), 0);
        EXPECT_TRUE(queued.d->writeVarList().isEmpty());
        EXPECT_TRUE(queued.ImageUntouched());
    }
}

TEST(SetRegisterData, QueuedReadOnlyAreasQueueNothing) {
    for (bool multi : {false, true}) {
        HostWrite h(kQueued, multi);
        EXPECT_EQ(h.Write(0, "0", Bytes({1}), 1), 0);
        EXPECT_EQ(h.Write(8, "0", Bytes({1, 0}), 1), 0);
        EXPECT_TRUE(h.d->writeVarList().isEmpty());
        EXPECT_TRUE(h.ImageUntouched());
    }
}

TEST(SetRegisterData, BadAddressChangesNothingInEitherMode) {
    for (int32_t mode : {kLocalOnly, kQueued}) {
        for (bool multi : {false, true}) {
            HostWrite h(mode, multi);
            for (auto [area, text] : {std::pair{1u, "8"}, std::pair{5u, "x"}, std::pair{3u, "-4"},
                                      std::pair{10u, "199"}}) {
                EXPECT_EQ(h.Write(area, text, Bytes({1, 1, 1, 1}), 1), 0) << text;
            }
            EXPECT_TRUE(h.d->writeVarList().isEmpty());
            EXPECT_TRUE(h.ImageUntouched());
        }
    }
}

struct Piece {
    int32_t start;
    int32_t count;
    QByteArray data;
};

struct PieceCase {
    const char *name;
    uint32_t area;
    const char *text;
    int32_t maxUnits;
    int32_t count;
    QByteArray data;
    std::vector<Piece> pieces;
};

// GoogleTest uses this operator to print the parameter, so a failing case shows its name.
std::ostream &operator<<(std::ostream &os, const PieceCase &c) {
    return os << c.name;
}

// Gives n consecutive byte values, so a piece cut at the wrong place shows at once: Counting(9, 8)
// is 9 to 16, the second piece of a write that began with Counting(1, 8).
QByteArray Counting(int from, int n) {
    QByteArray out;
    for (int i = 0; i < n; ++i) out.append(static_cast<char>(from + i));
    return out;
}

// Bits go one to a piece whatever the maximum. Words are cut at the maximum, so 10 words with 4
// allowed give 4, 4 and 2. Area 10 first rounds registers up to whole values, 3 registers to 2
// values, and the maximum then counts values: 1 allowed gives two pieces, the second padded to 5,
// 6, 0, 0.
const PieceCase kPieceCases[] = {
    // One piece per bit; bytes past the data are 0.
    {"BitsOnePiecePerBit",
     2,
     "10",
     4,
     3,
     Bytes({1, 0}),
     {{10, 1, Bytes({1})}, {11, 1, Bytes({0})}, {12, 1, Bytes({0})}}},
    {"BitsIgnoreTheMaximum",
     1,
     "17",
     1,
     2,
     Bytes({1, 1}),
     {{15, 1, Bytes({1})}, {16, 1, Bytes({1})}}},
    {"WordsInPiecesOfM",
     5,
     "0",
     4,
     10,
     Counting(1, 20),
     {{0, 4, Counting(1, 8)}, {4, 4, Counting(9, 8)}, {8, 2, Counting(17, 4)}}},
    {"WordsExactMultiple",
     9,
     "100",
     4,
     8,
     Counting(1, 16),
     {{100, 4, Counting(1, 8)}, {104, 4, Counting(9, 8)}}},
    {"WordsShortDataPadded", 6, "2", 4, 3, Bytes({1, 2, 3}), {{2, 3, Bytes({1, 2, 3, 0, 0, 0})}}},
    {"Area10ThreeRegistersTwoValues",
     10,
     "200",
     1,
     3,
     Counting(1, 6),
     {{0, 1, Counting(1, 4)}, {1, 1, Bytes({5, 6, 0, 0})}}},
    {"Area10OneRegisterOneValue",
     10,
     "207",
     4,
     1,
     Bytes({0xAA, 0xBB}),
     {{7, 1, Bytes({0xAA, 0xBB, 0, 0})}}},
    {"Area10FourRegistersOnePiece", 10, "200", 4, 4, Counting(1, 8), {{0, 2, Counting(1, 8)}}},
    {"MaxZeroCountsAsOne",
     7,
     "0",
     0,
     2,
     Counting(1, 4),
     {{0, 1, Counting(1, 2)}, {1, 1, Counting(3, 2)}}},
};

class QueuedPieces : public ::testing::TestWithParam<PieceCase> {};

TEST_P(QueuedPieces, CutByArea) {
    const PieceCase &c = GetParam();
    for (bool multi : {false, true}) {
        HostWrite h(kQueued, multi, c.maxUnits);
        // Both values replace the zeros set by HostWrite, so the checks below can tell that the
        // records took them from the settings.
        h.d.info.relayMode = 1;
        h.d.info.localLinkId = 4;
        EXPECT_EQ(h.Write(c.area, c.text, c.data, c.count), static_cast<int32_t>(c.pieces.size()));
        const QList<VarRecord> &list = h.d->writeVarList();
        ASSERT_EQ(list.size(), static_cast<int>(c.pieces.size()));
        for (int i = 0; i < list.size(); ++i) {
            const VarRecord &r = list.at(i);
            const Piece &p = c.pieces[static_cast<size_t>(i)];
            EXPECT_EQ(r.startAddress, p.start) << "piece " << i;
            EXPECT_EQ(r.count, p.count) << "piece " << i;
            EXPECT_EQ(r.data, p.data) << "piece " << i;
            EXPECT_EQ(r.area, static_cast<int32_t>(c.area));
            // Multi-station mode keeps the caller's station, while single-station mode puts the
            // default station in its place.
            EXPECT_EQ(r.station, multi ? 3 : 5);
            EXPECT_EQ(r.requestKey, 8);
            EXPECT_EQ(r.requestSubKey, 9);
            EXPECT_EQ(r.direction, 1);
            EXPECT_EQ(r.relayMode, 1);
            EXPECT_EQ(r.linkId, 4);
            EXPECT_EQ(r.label, Text("lbl"));
            // Each piece keeps the text of the whole write, so for later pieces only startAddress
            // says where they begin.
            EXPECT_EQ(r.addressText, Text(c.text));
            EXPECT_EQ(r.param1, 0);
            EXPECT_EQ(r.param2, 0);
        }
        EXPECT_TRUE(h.ImageUntouched());  // no failed exchange: the frames will mirror
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, QueuedPieces, ::testing::ValuesIn(kPieceCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SetRegisterData, ResultIsTheListSizeAfterTheLastPiece) {
    HostWrite h(kQueued, false, 2);
    // Two records at 200 and 201 are already waiting. Six words with 2 allowed add pieces at 0, 2
    // and 4, which makes 5. Writing the same range again replaces those three where they stand, so
    // the size stays 5, index 2 holds bytes from 50 and index 4 bytes from 50 + 8 = 58.
    h.d->AddListWriteVar(Var(6, "0", 5, 1, 0, 0, 200), 0);
    h.d->AddListWriteVar(Var(6, "0", 5, 1, 0, 0, 201), 0);
    EXPECT_EQ(h.Write(6, "0", Counting(1, 12), 6), 5);
    // The same registers again replace the waiting pieces.
    EXPECT_EQ(h.Write(6, "0", Counting(50, 12), 6), 5);
    EXPECT_EQ(h.d->writeVarList().at(2).data, Counting(50, 4));
    EXPECT_EQ(h.d->writeVarList().at(4).data, Counting(58, 4));
}

// Builds the next frame and answers it as the controller would.
void ServeOneWrite(NR_HdxSeries &driver) {
    FrameRecord *frame = driver.ComCommunication();
    // A failed ASSERT leaves only this helper; the calling test goes on and fails at its own
    // checks.
    ASSERT_NE(frame, nullptr);
    // These six bytes also fit a single register write, whose reply repeats address and value.
    // They are not a relay reply, so relayMode has to be 0 here.
    QByteArray reply = WithCrc(frame->frame.left(6));  // station, function, address, quantity
    driver.DataCom(&reply, reply.size());
}

// A read of `station` answered with nothing, given up at once: the last reply failed.
void FailOneExchange(HostWrite &h, int32_t station) {
    // With no retries allowed, one empty reply ends the exchange. The two checks at the end
    // confirm the state that the caller relies on: the last reply failed and no frame is left
    // pending.
    h.d.info.retryLimit = 0;
    h.d->AddListReadVar(Var(7, "0", station, 1, 0, -1, 0));
    ASSERT_NE(h.d->ComCommunication(), nullptr);
    QByteArray none;
    h.d->DataCom(&none, 0);
    ASSERT_TRUE(h.d->lastReplyFailed());
    ASSERT_TRUE(h.d->pendingFrameList().isEmpty());
}

TEST(SetRegisterData, AfterAFailedExchangeTheImageTakesThePiecesAtOnce) {
    for (bool multi : {false, true}) {
        HostWrite h(kQueued, multi, 1);
        FailOneExchange(h, multi ? 3 : 5);
        EXPECT_EQ(h.Write(5, "40", Bytes({0x01, 0x02, 0x03, 0x04}), 2), 2);
        EXPECT_EQ(h.Read(5, "40", 2), Bytes({0x01, 0x02, 0x03, 0x04})) << "multi " << multi;
        // The result is 4 because the two word pieces from the write above are still waiting. The
        // image has their values although none has been sent.
        EXPECT_EQ(h.Write(2, "5", Bytes({1, 1}), 2), 4);
        EXPECT_EQ(h.Read(2, "5", 2), Bytes({1, 1}));
    }
}

TEST(SetRegisterData, OtherwiseTheImageTakesEachPieceWhenItsFrameIsBuilt) {
    for (bool multi : {false, true}) {
        HostWrite h(kQueued, multi, 1);
        EXPECT_EQ(h.Write(5, "40", Bytes({0x01, 0x02, 0x03, 0x04}), 2), 2);
        // The write is queued and the last exchange has not failed, so the image still reads
        // zeros. Each exchange below then brings in one word, as the maximum of 1 made two pieces.
        EXPECT_EQ(h.Read(5, "40", 2), QByteArray(4, '\0'));
        ServeOneWrite(*h.d.driver);
        EXPECT_EQ(h.Read(5, "40", 2), Bytes({0x01, 0x02, 0, 0})) << "multi " << multi;
        ServeOneWrite(*h.d.driver);
        EXPECT_EQ(h.Read(5, "40", 2), Bytes({0x01, 0x02, 0x03, 0x04}));
        EXPECT_TRUE(h.d->writeVarList().isEmpty());
    }
}

TEST(SetRegisterData, RefusedBeforeComInfo) {
    auto driver = std::make_unique<NR_HdxSeries>();
    // Without settings the call returns 0, and neither the write list nor the local image changes.
    EXPECT_EQ(driver->SetRegisterData(Text(""), 5, Text("0"), 1, Bytes({1, 0}), 1, 0, 0), 0);
    EXPECT_TRUE(driver->writeVarList().isEmpty());
    EXPECT_EQ(NonZeroElements(driver->image().local), 0);
}

}  // namespace
