// The read list rebuild block for block: the split rule, the bucket order of
// single-station mode, the groups of multi-station mode, both merges, and the
// members every block takes from the piece that opened it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "list_fixture.h"

namespace {

using hdx_test::DescList;
using hdx_test::DriverUnderTest;
using hdx_test::Text;
using hdx_test::Var;
using hdx_test::WithCrc;

constexpr int32_t kDefault = 21;  // ComInfo's defaultStation in these tests

struct Desc {
    int32_t area;
    int32_t station;
    const char *text;
    int32_t count;
};

struct Block {
    int32_t area;
    int32_t station;
    int32_t start;
    int32_t count;
    std::string text;  // addressText of the VarDesc that opened the block
    bool operator==(const Block &o) const {
        return area == o.area && station == o.station && start == o.start && count == o.count &&
               text == o.text;
    }
};

std::ostream &operator<<(std::ostream &os, const Block &b) {
    return os << "{area " << b.area << " st " << b.station << " " << b.start << "+" << b.count
              << " '" << b.text << "'}";
}

struct RebuildCase {
    const char *name;
    bool multi;
    int32_t maxUnits;
    std::vector<Desc> descs;
    std::vector<Block> blocks;
    int32_t result;
};

std::ostream &operator<<(std::ostream &os, const RebuildCase &c) {
    return os << c.name;
}

const RebuildCase kRebuildCases[] = {
    // Area 0 is octal: bits 7 to 9 and 10 to 29 make one block of 4 bytes.
    {"SingleStationFiveVarDescs",
     false,
     4,
     {{5, 0, "10", 2}, {0, 0, "7", 3}, {5, 0, "12", 1}, {0, 0, "12", 20}, {5, 0, "20", 6}},
     {{0, kDefault, 0, 4, "7"},
      {5, kDefault, 10, 3, "10"},
      {5, kDefault, 20, 4, "20"},
      {5, kDefault, 24, 2, "20"}},
     0},
    {"MultiStationTwoGroups",
     true,
     4,
     {{5, 1, "10", 2}, {5, 2, "10", 2}, {5, 1, "12", 1}},
     {{5, 1, 10, 3, "10"}, {5, 2, 10, 2, "10"}},
     2},
    // Blocks of M + 1 bytes, each sharing a byte with the next.
    {"BitBlocksOverlapTheirNeighbourSingle",
     false,
     2,
     {{2, 0, "3", 40}},
     {{2, kDefault, 0, 3, "3"}, {2, kDefault, 16, 3, "3"}, {2, kDefault, 32, 2, "3"}},
     0},
    {"BitBlocksOverlapTheirNeighbourMulti",
     true,
     2,
     {{2, 4, "3", 40}},
     {{2, 4, 0, 3, "3"}, {2, 4, 16, 3, "3"}, {2, 4, 32, 2, "3"}},
     3},
    // A growing block may span exactly 8 x M bits: bits 0 and 7 to 15 with
    // M = 2, and bits 5 to 7 and 15 to 23 (off a byte boundary) with M = 3.
    {"BitBlockGrowsToExactlyTheLimitSingle",
     false,
     2,
     {{2, 0, "0", 1}, {2, 0, "7", 9}},
     {{2, kDefault, 0, 2, "0"}},
     0},
    {"BitBlockGrowsToExactlyTheLimitMulti",
     true,
     3,
     {{4, 1, "5", 3}, {4, 1, "15", 9}},
     {{4, 1, 0, 3, "5"}},
     1},
    // A piece opening a block is not held to the limit, so two blocks may
    // start on the same byte.
    {"BitPieceBeyondLimitOpensBlockOnSameByte",
     false,
     2,
     {{2, 0, "0", 1}, {2, 0, "1", 16}},
     {{2, kDefault, 0, 1, "0"}, {2, kDefault, 0, 3, "1"}},
     0},
    {"IdenticalVarDescsSingle",
     false,
     4,
     {{5, 0, "10", 3}, {5, 0, "10", 3}},
     {{5, kDefault, 10, 3, "10"}},
     0},
    {"IdenticalVarDescsMulti",
     true,
     4,
     {{0, 1, "10", 5}, {0, 1, "10", 5}},
     {{0, 1, 8, 1, "10"}},
     1},
    {"WordGapReadAlong",
     false,
     10,
     {{7, 0, "0", 1}, {7, 0, "8", 2}},
     {{7, kDefault, 0, 10, "0"}},
     0},
    {"WordGapTooWide",
     false,
     10,
     {{7, 0, "0", 1}, {7, 0, "9", 2}},
     {{7, kDefault, 0, 1, "0"}, {7, kDefault, 9, 2, "9"}},
     0},
    // Texts 10 and 010 name the same decimal start; the first given opens the
    // block in single-station mode, the last given in multi-station mode.
    {"EqualStartsSingleTakeTheFirst",
     false,
     4,
     {{5, 0, "10", 2}, {5, 0, "010", 3}},
     {{5, kDefault, 10, 3, "10"}},
     0},
    {"EqualStartsMultiTakeTheLast",
     true,
     4,
     {{5, 1, "10", 2}, {5, 1, "010", 3}},
     {{5, 1, 10, 3, "010"}},
     1},
    {"SingleStationIgnoresTheStation",
     false,
     4,
     {{5, 7, "0", 1}, {5, 9, "1", 1}},
     {{5, kDefault, 0, 2, "0"}},
     0},
    {"MultiStationKeepsTheStation",
     true,
     4,
     {{5, 7, "0", 1}, {5, 9, "1", 1}},
     {{5, 7, 0, 1, "0"}, {5, 9, 1, 1, "1"}},
     2},
    {"WordCountZeroAloneSingle", false, 4, {{5, 0, "10", 0}}, {{5, kDefault, 10, 0, "10"}}, 0},
    {"WordCountZeroAloneMulti", true, 4, {{5, 1, "10", 0}}, {}, 0},
    {"Area10CountZeroMulti",
     true,
     4,
     {{10, 1, "200", 0}, {10, 1, "201", 1}},
     {{10, 1, 1, 1, "201"}},
     1},
    {"BucketOrderSingle",
     false,
     4,
     {{10, 0, "200", 2},
      {9, 0, "0", 1},
      {8, 0, "0", 1},
      {13, 0, "0", 1},
      {12, 0, "0", 1},
      {7, 0, "0", 1},
      {6, 0, "0", 1},
      {5, 0, "0", 1},
      {11, 0, "0", 1},
      {4, 0, "0", 1},
      {3, 0, "0", 1},
      {2, 0, "0", 1},
      {1, 0, "0", 1},
      {0, 0, "0", 1}},
     {{0, kDefault, 0, 1, "0"},
      {1, kDefault, 0, 1, "0"},
      {2, kDefault, 0, 1, "0"},
      {3, kDefault, 0, 1, "0"},
      {4, kDefault, 0, 1, "0"},
      {11, kDefault, 0, 1, "0"},
      {5, kDefault, 0, 1, "0"},
      {6, kDefault, 0, 1, "0"},
      {7, kDefault, 0, 1, "0"},
      {12, kDefault, 0, 1, "0"},
      {13, kDefault, 0, 1, "0"},
      {8, kDefault, 0, 1, "0"},
      {9, kDefault, 0, 1, "0"},
      {10, kDefault, 0, 1, "200"}},
     0},
    {"GroupsInOrderOfFirstArrival",
     true,
     4,
     {{5, 2, "0", 1}, {0, 1, "0", 8}, {5, 1, "0", 1}, {5, 2, "1", 1}},
     {{5, 2, 0, 2, "0"}, {0, 1, 0, 1, "0"}, {5, 1, 0, 1, "0"}},
     3},
    {"AreasBeyond13DroppedMulti",
     true,
     4,
     {{14, 1, "5", 3}, {5, 1, "0", 1}, {200, 1, "", 2}},
     {{5, 1, 0, 1, "0"}},
     1},
    {"AreasBeyond13DroppedSingle", false, 4, {{14, 1, "5", 3}, {255, 1, "0", 1}}, {}, 0},
    {"BadAddressesSkipped",
     false,
     4,
     {{1, 0, "8", 4}, {5, 0, "abc", 1}, {10, 0, "150", 2}, {3, 0, "-4", 2}, {5, 0, "3", 1}},
     {{5, kDefault, 3, 1, "3"}},
     0},
    // Five registers are three values, cut at M = 2 into (0, 2) and (2, 1).
    {"Area10HalvedThenCut",
     false,
     2,
     {{10, 0, "200", 5}},
     {{10, kDefault, 0, 2, "200"}, {10, kDefault, 2, 1, "200"}},
     0},
    {"MaxZeroCountsAsOne",
     false,
     0,
     {{5, 0, "4", 3}, {1, 0, "0", 9}},
     {{1, kDefault, 0, 1, "0"},
      {1, kDefault, 8, 1, "0"},
      {5, kDefault, 4, 1, "4"},
      {5, kDefault, 5, 1, "4"},
      {5, kDefault, 6, 1, "4"}},
     0},
    {"MaxNegativeCountsAsOne",
     true,
     -3,
     {{5, 3, "4", 2}},
     {{5, 3, 4, 1, "4"}, {5, 3, 5, 1, "4"}},
     2},
    // A count-0 piece past the block's end still draws the block up to it.
    {"CountZeroPieceBeyondTheBlockGrowsIt",
     false,
     10,
     {{5, 0, "0", 1}, {5, 0, "5", 0}},
     {{5, kDefault, 0, 5, "0"}},
     0},
    // A negative count names nothing; it must not shrink the block before it.
    {"NegativeCountLeavesWordBlockWhole",
     false,
     4,
     {{5, 0, "0", 4}, {5, 0, "5", -3}},
     {{5, kDefault, 0, 4, "0"}},
     0},
    {"NegativeCountLeavesBitBlockWhole",
     true,
     4,
     {{2, 1, "0", 30}, {2, 1, "33", -20}},
     {{2, 1, 0, 4, "0"}},
     1},
    {"NegativeCountAloneGivesNothing", false, 4, {{5, 0, "8", -1}, {3, 0, "8", -9}}, {}, 0},
    // Reversed arrival inside a multi-station group, then sorted.
    {"MultiGroupBitPiecesJoin", true, 4, {{0, 1, "10", 8}, {0, 1, "0", 8}}, {{0, 1, 0, 2, "0"}}, 1},
};

std::vector<Block> Blocks(const QList<VarRecord> &list) {
    std::vector<Block> out;
    for (const VarRecord &r : list) {
        out.push_back({r.area, r.station, r.startAddress, r.count, r.addressText.toStdString()});
    }
    return out;
}

class RebuildTable : public ::testing::TestWithParam<RebuildCase> {};

TEST_P(RebuildTable, BlocksComeOutInOrder) {
    const RebuildCase &c = GetParam();
    DriverUnderTest d(c.maxUnits, c.multi);
    d.info.defaultStation = kDefault;
    DescList descs;
    for (const Desc &x : c.descs) descs.Add(x.area, x.station, x.text, x.count);
    EXPECT_EQ(d->ReCreatReadVarList(&descs.List()), c.result);
    EXPECT_EQ(Blocks(d->readVarList()), c.blocks);
}

INSTANTIATE_TEST_SUITE_P(Examples, RebuildTable, ::testing::ValuesIn(kRebuildCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Rebuild, BlockMembersComeFromTheOpeningVarDesc) {
    for (bool multi : {false, true}) {
        DriverUnderTest d(4, multi);
        d.info.relayMode = 1;
        d.info.localLinkId = 6;
        d.info.defaultStation = kDefault;
        DescList descs;
        descs.Add(5, 3, "10", 2, "opening");
        descs.Add(5, 3, "11", 2, "joining");
        descs.Add(2, 3, "9", 3, "bits");
        d->ReCreatReadVarList(&descs.List());
        ASSERT_EQ(d->readVarList().size(), 2) << "multi " << multi;
        for (const VarRecord &b : d->readVarList()) {
            EXPECT_EQ(b.requestKey, 0);
            EXPECT_EQ(b.requestSubKey, -1);
            EXPECT_EQ(b.direction, 0);
            EXPECT_EQ(b.relayMode, 1);
            EXPECT_EQ(b.linkId, 6);
            EXPECT_EQ(b.param1, 0);
            EXPECT_EQ(b.param2, 0);
            EXPECT_TRUE(b.data.isEmpty());
            EXPECT_EQ(b.station, multi ? 3 : kDefault);
        }
        const VarRecord &words = d->readVarList().at(multi ? 0 : 1);
        EXPECT_EQ(words.label, Text("opening"));
        EXPECT_EQ(words.addressText, Text("10"));
        EXPECT_EQ(words.count, 3);
        const VarRecord &bits = d->readVarList().at(multi ? 1 : 0);
        EXPECT_EQ(bits.label, Text("bits"));
        EXPECT_EQ(bits.startAddress, 8);
        EXPECT_EQ(bits.count, 1);
    }
}

// Blocks of two registers each from start 0, `count` of them, each opened by the
// variable `opener` names for its start.
void ExpectPairBlocks(const QList<VarRecord> &blocks, int count, bool multi,
                      const std::function<const char *(int32_t start)> &opener) {
    ASSERT_EQ(blocks.size(), count) << "multi " << multi;
    for (int i = 0; i < blocks.size(); ++i) {
        const int32_t start = 2 * i;
        EXPECT_EQ(blocks[i].startAddress, start) << "multi " << multi;
        EXPECT_EQ(blocks[i].count, 2) << "multi " << multi << " start " << start;
        EXPECT_EQ(blocks[i].label, Text(opener(start))) << "multi " << multi << " start " << start;
    }
}

// Long variables that overlap, each cut into many pieces: of the pieces with
// one start the earliest variable's opens the block in single-station mode,
// the latest's in multi-station mode. Three variables of eight pieces each,
// so that the odd one out stands alone in a round of joining.
TEST(Rebuild, EqualStartsOfLongVariablesOpenByArrival) {
    for (bool multi : {false, true}) {
        DriverUnderTest d(2, multi);
        d.info.defaultStation = kDefault;
        DescList descs;
        descs.Add(5, 1, "0", 16, "first");   // starts 0 to 14
        descs.Add(5, 1, "4", 16, "second");  // 4 to 18
        descs.Add(5, 1, "8", 16, "third");   // 8 to 22
        d->ReCreatReadVarList(&descs.List());
        ExpectPairBlocks(d->readVarList(), 12, multi, [multi](int32_t start) {
            if (multi) return start >= 8 ? "third" : start >= 4 ? "second" : "first";
            return start <= 14 ? "first" : start <= 18 ? "second" : "third";
        });
    }
}

// A long variable that starts on the previous one's last piece: the two runs of pieces
// meet at one equal start, where the later variable's piece opens the block in
// multi-station mode and the earlier's in single-station mode.
TEST(Rebuild, ALongVariableStartingOnThePreviousOnesLastPiece) {
    for (bool multi : {false, true}) {
        DriverUnderTest d(2, multi);
        d.info.defaultStation = kDefault;
        DescList descs;
        descs.Add(5, 1, "0", 16, "first");    // starts 0 to 14
        descs.Add(5, 1, "14", 16, "second");  // 14 to 28
        d->ReCreatReadVarList(&descs.List());
        ExpectPairBlocks(d->readVarList(), 15, multi, [multi](int32_t start) {
            if (start != 14) return start < 14 ? "first" : "second";
            return multi ? "second" : "first";
        });
    }
}

// Answers the pending read frame with a good reply of `count` zero registers.
void AnswerWordRead(NR_HdxSeries &driver, int32_t station, int32_t count) {
    QByteArray reply;
    reply.append(static_cast<char>(station));
    reply.append('\x03');
    reply.append(static_cast<char>(2 * count));
    reply.append(QByteArray(2 * count, '\0'));
    reply = WithCrc(reply);
    driver.DataCom(&reply, reply.size());
}

TEST(Rebuild, EmptyListEmptiesReadVarListAndKeepsTheCycle) {
    DriverUnderTest d;
    d->AddListReadVar(Var(5, "0", 1, 1));
    ASSERT_NE(d->ComCommunication(), nullptr);
    AnswerWordRead(*d.driver, 1, 1);
    ASSERT_EQ(d->cyclePosition(), 1);
    d.info.cycleComplete = 1;

    DescList none;
    EXPECT_EQ(d->ReCreatReadVarList(&none.List()), 0);
    EXPECT_TRUE(d->readVarList().isEmpty());
    EXPECT_EQ(d->cyclePosition(), 1);
    EXPECT_EQ(d.info.cycleComplete, 1);

    DescList one;
    one.Add(5, 0, "0", 1);
    d->ReCreatReadVarList(&one.List());
    EXPECT_EQ(d->cyclePosition(), 0);
    EXPECT_EQ(d.info.cycleComplete, 0);  // polling starts over at the new head
}

TEST(Rebuild, ReplacesEverythingOnReadVarListAndNothingElse) {
    for (bool multi : {false, true}) {
        DriverUnderTest d(4, multi);
        for (int i = 0; i < 5; ++i) d->AddListReadVar(Var(6, "0", 1, 1, 0, 0, 100 + i));
        d->AddListWriteVar(Var(5, "0", 1, 1), 0);
        VarRecord once = Var(5, "0", 1, 1);
        d->AddListOnceReadVar(once, 0);
        DescList first;
        first.Add(7, 2, "3", 2);
        d->ReCreatReadVarList(&first.List());
        DescList second;
        second.Add(9, 2, "40", 1);
        EXPECT_EQ(d->ReCreatReadVarList(&second.List()), multi ? 1 : 0);
        ASSERT_EQ(d->readVarList().size(), 1);
        EXPECT_EQ(d->readVarList().at(0).area, 9);
        EXPECT_EQ(d->readVarList().at(0).startAddress, 40);
        EXPECT_EQ(d->writeVarList().size(), 1);
        EXPECT_EQ(d->onceReadVarList().size(), 1);
    }
}

TEST(Rebuild, HostListIsLeftAsItWas) {
    DriverUnderTest d;
    DescList descs;
    descs.Add(0, 1, "12", 20, "x");
    const QList<VarDesc *> before = descs.List();
    d->ReCreatReadVarList(&descs.List());
    ASSERT_EQ(descs.List(), before);
    EXPECT_EQ(descs.List().at(0)->addressText, Text("12"));
    EXPECT_EQ(descs.List().at(0)->count, 20);
    EXPECT_EQ(descs.List().at(0)->area, 0);
}

TEST(Rebuild, RefusedBeforeComInfoIsHandedOver) {
    auto driver = std::make_unique<NR_HdxSeries>();
    driver->AddListReadVar(Var(5, "0", 1, 1));
    DescList descs;
    descs.Add(5, 1, "0", 1);
    EXPECT_EQ(driver->ReCreatReadVarList(&descs.List()), 0);
}

}  // namespace
