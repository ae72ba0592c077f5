// Polling bit and word areas from libmodbus on a pty line, on the cyclic list
// and as one-shot reads, and what the driver makes of a read over the peer's
// limits.
#include <gtest/gtest.h>

#include <tuple>

#include "e2e/line_fixture.h"
#include "framing/area_map.h"

namespace e2e {
namespace {

// A read of `units` bits or registers from `start` of `area`, with M per request.
struct AreaRead {
    int32_t area;
    int32_t start;
    int32_t units;
    int32_t maxUnits;
};

enum class ReadPath { Cyclic, OneShot };

void PrintTo(const AreaRead &r, std::ostream *os) {
    *os << "area " << r.area << " start " << r.start << " count " << r.units << " M " << r.maxUnits;
}
void PrintTo(ReadPath p, std::ostream *os) {
    *os << (p == ReadPath::Cyclic ? "AddListReadVar" : "AddListOnceReadVar");
}

// A bit read covers whole bytes: the span the reply fills.
struct Span {
    int32_t start;
    int32_t count;  // elements: bits or registers
};
Span Covered(const AreaRead &read) {
    if (!hdx::IsBitArea(read.area)) return {read.start, read.units};
    const int32_t first = read.start / 8 * 8;
    const int32_t bytes = (read.start % 8 + read.units + 7) / 8;
    return {first, 8 * bytes};
}

VarRecord ReadRecord(int32_t area, int32_t start, int32_t count) {
    VarRecord r{};
    r.linkId = kLocalLink;
    r.area = area;
    r.addressText = AddressText(area, start);
    r.startAddress = start;
    r.station = kStation;
    r.count = count;
    return r;
}

ComInfo PollSettings(int32_t maxUnits, int32_t retryLimit = 2) {
    ComInfo info{};
    info.maxUnitsPerRequest = maxUnits;
    info.defaultStation = kStation;
    info.retryLimit = retryLimit;
    info.writeMode = 2;
    return info;
}

class AreaPollTest : public LineTest,
                     public ::testing::WithParamInterface<std::tuple<AreaRead, ReadPath>> {};

TEST_P(AreaPollTest, ImageMatchesController) {
    const auto [read, path] = GetParam();
    Start(PollSettings(read.maxUnits), {kStation});
    const Span span = Covered(read);
    const bool bits = hdx::IsBitArea(read.area);

    std::vector<Exchange> exchanges;
    if (path == ReadPath::Cyclic) {
        // The cyclic list takes records as they are: bit reads in whole bytes.
        driver_->AddListReadVar(
            ReadRecord(read.area, span.start, bits ? span.count / 8 : span.count));
        exchanges = RunCycle(10);
        ASSERT_EQ(info_.cycleComplete, 1);
        for (const Exchange &e : exchanges) EXPECT_EQ(e.sourceList, 0);
    } else {
        VarRecord once = ReadRecord(read.area, read.start, read.units);
        once.requestKey = 5;
        once.requestSubKey = 2;
        ASSERT_GT(driver_->AddListOnceReadVar(once, 0), 0);
        const int pieces = driver_->onceReadVarList().size();
        exchanges = RunQueues(100);
        EXPECT_EQ(static_cast<int>(exchanges.size()), pieces);
        EXPECT_EQ(Callbacks().onceDone, 1) << "only the last piece finishes the read";
        EXPECT_EQ(Callbacks().onceFailed, 0);
        for (const Exchange &e : exchanges) EXPECT_EQ(e.sourceList, 2);
    }
    ASSERT_FALSE(exchanges.empty());
    ExpectAllAccepted(exchanges);
    const uint8_t function = bits ? 0x01 : 0x03;
    for (const Exchange &e : exchanges) EXPECT_EQ(static_cast<uint8_t>(e.frame.at(1)), function);

    EXPECT_EQ(Hex(Image(read.area, span.start, kStation, span.count)),
              Hex(ControllerValues(Controller(kStation), read.area, span.start, span.count)));
}

constexpr AreaRead kAreaReads[] = {
    {1, 0, 128, 16},     // one 16-byte block of coils
    {1, 72, 40, 2},      // 5 bytes cut 2, 2, 1
    {2, 13, 100, 4},     // off a byte boundary: bits 8 to 119
    {11, 1000, 120, 8},  // up to the last bit of area 11
    {3, 2000, 48, 250},  // near the top of the coil space
    {0, 0, 64, 4},
    {4, 8, 16, 1},
    {5, 0, 125, 125},  // the most registers one read may ask
                       // for
    {5, 9990, 10, 4},
    {9, 500, 50, 20},
    {6, 200, 56, 125},  // up to the last word of area 6
    {7, 0, 30, 10},
    {8, 990, 10, 4},
    {12, 0, 8, 3},
    {13, 0, 8, 8},
};

INSTANTIATE_TEST_SUITE_P(Areas, AreaPollTest,
                         ::testing::Combine(::testing::ValuesIn(kAreaReads),
                                            ::testing::Values(ReadPath::Cyclic, ReadPath::OneShot)),
                         [](const auto &info) {
                             const AreaRead &r = std::get<0>(info.param);
                             return "Area" + std::to_string(r.area) + "At" +
                                    std::to_string(r.start) + "Count" + std::to_string(r.units) +
                                    (std::get<1>(info.param) == ReadPath::Cyclic ? "Cyclic"
                                                                                 : "OneShot");
                         });

using StationSeparationTest = LineTest;

// Multi-station: one-shot reads of the same elements from two controllers on
// one line; each station's image holds its own controller's values.
TEST_F(StationSeparationTest, EachStationReadsItsOwnController) {
    ComInfo settings = PollSettings(16);
    settings.multiStation = 1;
    Start(settings, {kStation, kOtherStation});
    constexpr AreaRead kReads[] = {
        {2, 13, 100, 16}, {5, 100, 40, 16}, {11, 8, 30, 16}, {9, 0, 20, 16}};
    int32_t subKey = 0;
    for (const AreaRead &read : kReads) {
        for (int32_t station : {kStation, kOtherStation}) {
            VarRecord once = ReadRecord(read.area, read.start, read.units);
            once.station = station;
            once.requestKey = 8;
            once.requestSubKey = subKey++;
            ASSERT_GT(driver_->AddListOnceReadVar(once, 0), 0);
        }
    }
    ExpectAllAccepted(RunQueues(100));
    EXPECT_EQ(Callbacks().onceDone, subKey);
    for (const AreaRead &read : kReads) {
        const Span span = Covered(read);
        const QByteArray first =
            ControllerValues(Controller(kStation), read.area, span.start, span.count);
        const QByteArray second =
            ControllerValues(Controller(kOtherStation), read.area, span.start, span.count);
        ASSERT_NE(first, second) << "the two controllers must hold different values";
        EXPECT_EQ(Hex(Image(read.area, span.start, kStation, span.count)), Hex(first))
            << "area " << read.area;
        EXPECT_EQ(Hex(Image(read.area, span.start, kOtherStation, span.count)), Hex(second))
            << "area " << read.area;
    }
}

// A request beyond what a standard Modbus server serves in one frame.
struct OverLimitRead {
    const char *name;
    ReadPath path;
    AreaRead read;
    int32_t requestKey;
    int32_t givenUpCode;  // 70 + k: the exception reply is not the length the frame asked for
};

void PrintTo(const OverLimitRead &c, std::ostream *os) {
    *os << c.name;
}

class OverLimitTest : public LineTest, public ::testing::WithParamInterface<OverLimitRead> {};

TEST_P(OverLimitTest, ExceptionReplyIsRetriedAndGivenUp) {
    const OverLimitRead &c = GetParam();
    constexpr int32_t kRetryLimit = 2;
    Start(PollSettings(c.read.maxUnits, kRetryLimit), {kStation});
    const bool bits = hdx::IsBitArea(c.read.area);
    const Span span = Covered(c.read);

    VarRecord record = ReadRecord(c.read.area, c.read.start, c.read.units);
    record.requestKey = c.requestKey;
    if (c.path == ReadPath::Cyclic) {
        record.count = bits ? span.count / 8 : span.count;
        driver_->AddListReadVar(record);
    } else {
        ASSERT_EQ(driver_->AddListOnceReadVar(record, 0), 1) << "one piece of M units";
    }

    std::vector<Exchange> exchanges;
    for (int turn = 0; turn <= kRetryLimit; ++turn) {
        auto e = line_->Turn(*driver_);
        ASSERT_TRUE(e.has_value());
        exchanges.push_back(*e);
    }
    for (int i = 0; i < kRetryLimit; ++i) {
        EXPECT_EQ(exchanges[i].resultCode, 0) << "exchange " << i << " is repeated";
        EXPECT_EQ(exchanges[i].frame, exchanges.back().frame) << "the same frame goes again";
    }
    EXPECT_EQ(exchanges.back().resultCode, c.givenUpCode);
    for (const Exchange &e : exchanges) {
        // Station, function with the exception flag, illegal data value, CRC.
        ASSERT_EQ(e.reply.size(), 5) << Hex(e.reply);
        EXPECT_EQ(static_cast<uint8_t>(e.reply.at(1)), (bits ? 0x01 : 0x03) | 0x80);
        EXPECT_EQ(static_cast<uint8_t>(e.reply.at(2)), MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
    }
    EXPECT_EQ(Controller(kStation).served(), kRetryLimit + 1);
    EXPECT_EQ(line_->exceptionReplies(), kRetryLimit + 1);

    EXPECT_TRUE(driver_->pendingFrameList().isEmpty());
    EXPECT_EQ(info_.retryCount, 0);
    EXPECT_EQ(Callbacks().givenUp, std::vector<int32_t>{c.requestKey});
    if (c.path == ReadPath::Cyclic) {
        EXPECT_EQ(driver_->readVarList().size(), 1) << "a cyclic entry only moves on";
    } else {
        EXPECT_TRUE(driver_->onceReadVarList().isEmpty());
        EXPECT_EQ(Callbacks().onceFailed, 1);
    }
    // Nothing of the refused read reached the image.
    const QByteArray controller =
        ControllerValues(Controller(kStation), c.read.area, span.start, span.count);
    const QByteArray image = Image(c.read.area, span.start, kStation, span.count);
    EXPECT_EQ(Hex(image), Hex(QByteArray(controller.size(), '\0')));
    EXPECT_NE(controller, image) << "the seed must differ from a zero image";
}

const OverLimitRead kOverLimitReads[] = {
    {"OneShot126Registers", ReadPath::OneShot, {5, 0, 126, 126}, 4, 75},
    {"OneShot200Registers", ReadPath::OneShot, {9, 100, 200, 200}, 0, 71},
    {"OneShot2008Coils", ReadPath::OneShot, {1, 0, 2008, 251}, 11, 82},
    {"Cyclic130Registers", ReadPath::Cyclic, {5, 40, 130, 130}, 0, 71},
    {"Cyclic2008Coils", ReadPath::Cyclic, {2, 0, 2008, 251}, 1, 72},
};

INSTANTIATE_TEST_SUITE_P(PeerLimits, OverLimitTest, ::testing::ValuesIn(kOverLimitReads),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
