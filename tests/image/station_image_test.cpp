// StationImageList: blocks keep the order and positions they were made in,
// every key occurs once, and the index beside the list agrees with a plain
// linear search over the blocks.
#include "image/station_image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <tuple>
#include <vector>

namespace {

using hdx::StationImage;
using Key = std::tuple<int32_t, int32_t, int32_t>;

// The list as the image describes it: positions by linear search, first match.
struct LinearList {
    std::vector<Key> keys;
    int32_t FindOrAdd(const Key &k) {
        for (size_t i = 0; i < keys.size(); ++i) {
            if (keys[i] == k) return static_cast<int32_t>(i);
        }
        keys.push_back(k);
        return static_cast<int32_t>(keys.size() - 1);
    }
};

Key KeyOf(const hdx::StationBlock &b) {
    return {b.station, b.area, b.address};
}

TEST(StationImage, FirstBlockOfAnEmptyListIsAtZeroWithFourZeroBytes) {
    StationImage image;
    EXPECT_EQ(image.Find(1, 5, 7), -1);
    EXPECT_EQ(image.FindOrAddStationBlock(1, 5, 7), 0);
    ASSERT_EQ(image.Size(), 1);
    const hdx::StationBlock &b = image.At(0);
    EXPECT_EQ(KeyOf(b), Key(1, 5, 7));
    EXPECT_EQ(b.length, 4);
    for (uint8_t byte : b.data) EXPECT_EQ(byte, 0);
}

TEST(StationImage, BlocksStayInInsertionOrder) {
    StationImage image;
    const Key keys[] = {{3, 5, 10}, {4, 5, 10}, {3, 6, 10}, {3, 5, 11}, {0, 0, 0}, {-1, -1, -1}};
    for (int i = 0; i < 6; ++i) {
        const auto [s, a, x] = keys[i];
        EXPECT_EQ(image.FindOrAddStationBlock(s, a, x), i);
    }
    // Finding again adds nothing and gives each block's own position.
    for (int i = 5; i >= 0; --i) {
        const auto [s, a, x] = keys[i];
        EXPECT_EQ(image.FindOrAddStationBlock(s, a, x), i);
        EXPECT_EQ(image.Find(s, a, x), i);
        EXPECT_EQ(KeyOf(image.At(i)), keys[i]);
    }
    EXPECT_EQ(image.Size(), 6);
}

// A block's contents stay at its position while the list and its index grow.
TEST(StationImage, PositionsAndContentsSurviveGrowth) {
    StationImage image;
    const int32_t p = image.FindOrAddStationBlock(2, 10, 77);
    image.At(p).data[0] = 0xAB;
    image.At(p).length = 1;
    for (int32_t i = 0; i < 50000; ++i) image.FindOrAddStationBlock(i % 7, i % 14, i);
    EXPECT_EQ(image.FindOrAddStationBlock(2, 10, 77), p);
    EXPECT_EQ(image.At(p).data[0], 0xAB);
    EXPECT_EQ(image.At(p).length, 1);
}

// A position hint that names another key never changes the answer.
TEST(StationImage, WrongHintsAreHarmless) {
    StationImage image;
    image.FindOrAddStationBlock(1, 5, 0);
    image.FindOrAddStationBlock(1, 5, 1);
    EXPECT_EQ(image.FindOrAddStationBlock(1, 5, 1, 0), 1);
    EXPECT_EQ(image.FindOrAddStationBlock(1, 5, 0, 1), 0);
    EXPECT_EQ(image.FindOrAddStationBlock(1, 5, 2, 99), 2);
    EXPECT_EQ(image.FindOrAddStationBlock(1, 5, 3, -7), 3);
    EXPECT_EQ(image.Size(), 4);
}

TEST(StationImage, AgreesWithLinearSearchOnRandomKeys) {
    const uint32_t seed = 4242;
    std::mt19937 rng(seed);
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    StationImage image;
    LinearList reference;
    auto pick = [&](int32_t lo, int32_t hi) {
        return std::uniform_int_distribution<int32_t>(lo, hi)(rng);
    };
    for (int op = 0; op < 20000; ++op) {
        // Small ranges so that keys repeat; now and then the extremes.
        int32_t station = pick(0, 3), area = pick(0, 13), address = pick(0, 100);
        if (pick(0, 99) == 0) station = pick(0, 1) ? INT32_MIN : INT32_MAX;
        if (pick(0, 99) == 0) address = pick(0, 1) ? INT32_MIN : INT32_MAX - pick(0, 3);
        const int32_t hint = pick(-2, image.Size() + 2);
        const int32_t expected = reference.FindOrAdd({station, area, address});
        ASSERT_EQ(image.FindOrAddStationBlock(station, area, address, hint), expected)
            << "op " << op << " key " << station << "/" << area << "/" << address;
        ASSERT_EQ(image.Size(), static_cast<int32_t>(reference.keys.size())) << "op " << op;
    }
    for (size_t i = 0; i < reference.keys.size(); ++i) {
        const auto [s, a, x] = reference.keys[i];
        EXPECT_EQ(KeyOf(image.At(static_cast<int32_t>(i))), reference.keys[i]);
        EXPECT_EQ(image.Find(s, a, x), static_cast<int32_t>(i));
    }
    EXPECT_EQ(image.Find(6, 0, 0), -1);
    EXPECT_EQ(image.Find(0, 14, 0), -1);
}

// A walk over a run of blocks makes and visits them in address order, with the
// positions one block at a time would have given, wherever the run starts
// and ends within the pages: runs across page edges, a bit area's blocks 8
// addresses apart (and one at an address that is no multiple of 8), negative
// addresses and a run ending at the largest address.
struct RunCase {
    const char *name;
    int32_t area;
    int32_t start;
    int64_t count;
};

class StationImageRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(StationImageRun, VisitsInOrderWithTheSamePositionsAsSingleLookUps) {
    const RunCase &c = GetParam();
    const int32_t stride = StationImage::Stride(c.area);
    StationImage walked, single;
    // A block made beforehand, in the middle of the run, keeps its position.
    const int32_t middle = static_cast<int32_t>(c.start + stride * (c.count / 2));
    walked.FindOrAddStationBlock(7, c.area, middle);
    single.FindOrAddStationBlock(7, c.area, middle);
    std::vector<int32_t> visited;
    walked.ForEachBlock(7, c.area, c.start, c.count, [&](hdx::StationBlock &b, int64_t k) {
        EXPECT_EQ(b.address, static_cast<int32_t>(c.start + stride * k)) << "k " << k;
        visited.push_back(b.address);
    });
    ASSERT_EQ(static_cast<int64_t>(visited.size()), c.count);
    for (int32_t address : visited) single.FindOrAddStationBlock(7, c.area, address);
    ASSERT_EQ(walked.Size(), single.Size());
    for (int32_t p = 0; p < walked.Size(); ++p) EXPECT_EQ(KeyOf(walked.At(p)), KeyOf(single.At(p)));
    for (int32_t address : visited) {
        EXPECT_EQ(walked.Find(7, c.area, address), single.Find(7, c.area, address));
    }
    EXPECT_EQ(walked.Find(7, c.area, c.start - stride), -1);  // nothing made before the run
    EXPECT_EQ(walked.Find(8, c.area, c.start), -1);           // nor for another station
}

INSTANTIATE_TEST_SUITE_P(
    Runs, StationImageRun,
    ::testing::Values(
        RunCase{"WordsWithinOnePage", 5, 16, 16}, RunCase{"WordsAcrossPageEdges", 5, 13, 125},
        RunCase{"BitBytesEightApart", 1, 24, 250}, RunCase{"BitBytesAtAnOddAddress", 2, 5, 20},
        RunCase{"ValuesOfArea10", 10, 3, 40}, RunCase{"NegativeAddresses", 6, -40, 50},
        RunCase{"EndingAtTheLargestAddress", 5, INT32_MAX - 20, 21},
        RunCase{"AreaOutsideTheMap", 14, 100, 30}),
    [](const ::testing::TestParamInfo<RunCase> &info) { return info.param.name; });

// Room made ahead changes no block, position or answer.
TEST(StationImage, ReserveChangesNothingButRoom) {
    StationImage image;
    image.FindOrAddStationBlock(1, 5, 3);
    image.FindOrAddStationBlock(2, 1, 8);
    image.Reserve(StationImage::PagesOfRun(5, 0, 125) + StationImage::PagesOfRun(1, 0, 250));
    EXPECT_EQ(image.Size(), 2);
    EXPECT_EQ(image.Find(1, 5, 3), 0);
    EXPECT_EQ(image.Find(2, 1, 8), 1);
    EXPECT_EQ(image.FindOrAddStationBlock(1, 5, 4), 2);
}

// The pages a run touches: 16 registers or values a page, 16 bit bytes (128
// bits) a page in a bit area.
TEST(StationImage, PagesOfARun) {
    EXPECT_EQ(StationImage::PagesOfRun(5, 0, 0), 0);
    EXPECT_EQ(StationImage::PagesOfRun(5, 0, 16), 1);
    EXPECT_EQ(StationImage::PagesOfRun(5, 15, 2), 2);
    EXPECT_EQ(StationImage::PagesOfRun(5, 13, 125), 9);
    EXPECT_EQ(StationImage::PagesOfRun(1, 0, 16), 1);
    EXPECT_EQ(StationImage::PagesOfRun(1, 0, 17), 2);
    EXPECT_EQ(StationImage::PagesOfRun(10, -1, 2), 2);
}

}  // namespace
