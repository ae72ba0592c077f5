// Putting requests on WriteVarList, OnceReadVarList and ReadVarList: the
// duplicate rules, the 1024-entry limit of the checking paths, and the
// preparation of one-shot reads (bit areas in whole bytes, area 10 halved,
// long reads cut into pieces).
#include <gtest/gtest.h>

#include <vector>

#include "list_fixture.h"

namespace {

using hdx_test::DriverUnderTest;
using hdx_test::Text;
using hdx_test::Var;

// Mode argument of AddListWriteVar and AddListOnceReadVar. 0 stands in for the checking modes
// here; EveryModeButOneChecks shows that 2, -1 and 1000 check writes as well.
constexpr int32_t kChecked = 0;
constexpr int32_t kUnchecked = 1;

// Builds a write to area 5 whose target is set by startAddress alone: the address text stays "0"
// whatever start is passed. The data ends at the first zero byte, because QByteArray is built from
// a C string, so a payload with a zero inside needs another constructor.
VarRecord Write(int32_t start, int32_t count, const char *data, int32_t station = 1,
                int32_t key = 7, int32_t subKey = 0) {
    VarRecord r = Var(5, "0", station, count, key, subKey, start);
    r.direction = 1;
    r.data = QByteArray(data);
    return r;
}

// ---------------------------------------------------------------- WriteVarList

TEST(AddListWriteVar, HeadIsNeverMergedEvenWhenItIsTheOnlyEntry) {
    DriverUnderTest d;
    EXPECT_EQ(d->AddListWriteVar(Write(10, 2, "ab"), kChecked), 1);
    // The return value is the list's size after the call, so 2 means the write was appended; a
    // replacement leaves the number as it was, as the third call shows.
    EXPECT_EQ(d->AddListWriteVar(Write(10, 2, "cd"), kChecked), 2);
    EXPECT_EQ(d->writeVarList().at(0).data, QByteArray("ab"));  // the write in flight
    EXPECT_EQ(d->writeVarList().at(1).data, QByteArray("cd"));
    // With two entries the third equal write lands on index 1, never on the head.
    EXPECT_EQ(d->AddListWriteVar(Write(10, 2, "ef"), kChecked), 2);
    EXPECT_EQ(d->writeVarList().at(0).data, QByteArray("ab"));
    EXPECT_EQ(d->writeVarList().at(1).data, QByteArray("ef"));
}

// The update agrees with the third entry in station 1, area 5, start 2 and count 1, while index 1
// differs in its start, so the search has to go on past a waiting entry that does not match. The
// address text changes from "0" to "2" and the match still holds, so the text is not part of what
// is compared.
TEST(AddListWriteVar, MatchAtIndexTwoTakesEveryMemberAndKeepsTheSize) {
    DriverUnderTest d;
    d->AddListWriteVar(Write(0, 1, "aa"), kChecked);
    d->AddListWriteVar(Write(1, 1, "bb"), kChecked);
    d->AddListWriteVar(Write(2, 1, "cc"), kChecked);
    VarRecord update = Write(2, 1, "zz", 1, /*key=*/99, /*subKey=*/42);
    update.label = Text("new label");
    update.addressText = Text("2");
    update.linkId = 5;
    EXPECT_EQ(d->AddListWriteVar(update, kChecked), 3);
    ASSERT_EQ(d->writeVarList().size(), 3);
    const VarRecord &e = d->writeVarList().at(2);
    EXPECT_EQ(e.data, QByteArray("zz"));
    EXPECT_EQ(e.label, Text("new label"));
    EXPECT_EQ(e.addressText, Text("2"));
    EXPECT_EQ(e.requestKey, 99);  // keys differ, the write still replaces
    EXPECT_EQ(e.requestSubKey, 42);
    EXPECT_EQ(e.linkId, 5);
    EXPECT_EQ(e.count, 1);
    EXPECT_EQ(d->writeVarList().at(1).data, QByteArray("bb"));
}

// Station, area, start and count together make a write's identity.
TEST(AddListWriteVar, AnyDifferentTargetKeyAppends) {
    struct Variant {
        const char *name;
        int32_t station, area, start, count;
    };
    // Each row departs in one member from the entry waiting at index 1, which has station 1, area
    // 5, start 2 and count 1. A comparison that left that member out would replace "b" and return
    // 2.
    const Variant variants[] = {{"station", 2, 5, 2, 1},
                                {"area", 1, 6, 2, 1},
                                {"start", 1, 5, 3, 1},
                                {"count", 1, 5, 2, 2}};
    for (const Variant &v : variants) {
        DriverUnderTest d;
        // Fills the head, so that "b" waits at index 1, where a match is possible. Without this
        // entry "b" would be the head, which is never merged, and each variant would append
        // whatever the comparison did.
        d->AddListWriteVar(Write(0, 1, "a"), kChecked);
        d->AddListWriteVar(Write(2, 1, "b"), kChecked);
        VarRecord other = Write(v.start, v.count, "c", v.station);
        // Write() fixes the area at 5, so the variant's area has to be set afterwards.
        other.area = v.area;
        EXPECT_EQ(d->AddListWriteVar(other, kChecked), 3) << v.name;
        EXPECT_EQ(d->writeVarList().at(1).data, QByteArray("b")) << v.name;
    }
}

TEST(AddListWriteVar, FirstMatchAfterTheHeadIsReplaced) {
    DriverUnderTest d;
    d->AddListWriteVar(Write(4, 1, "h"), kChecked);
    d->AddListWriteVar(Write(4, 1, "x"), kUnchecked);  // mode 1 keeps duplicates
    d->AddListWriteVar(Write(4, 1, "y"), kUnchecked);
    // Three entries are equal to this write. The head is passed over, index 1 takes the new data
    // and the search ends there, which is why "y" stays at index 2.
    EXPECT_EQ(d->AddListWriteVar(Write(4, 1, "n"), kChecked), 3);
    EXPECT_EQ(d->writeVarList().at(0).data, QByteArray("h"));
    EXPECT_EQ(d->writeVarList().at(1).data, QByteArray("n"));
    EXPECT_EQ(d->writeVarList().at(2).data, QByteArray("y"));
}

TEST(AddListWriteVar, EveryModeButOneChecks) {
    // The first write becomes the head, the second is appended because the head is not merged, and
    // the third replaces the second. A mode that did not check would return 3.
    for (int32_t mode : {0, 2, -1, 1000}) {
        DriverUnderTest d;
        d->AddListWriteVar(Write(4, 1, "h"), mode);
        d->AddListWriteVar(Write(4, 1, "a"), mode);
        EXPECT_EQ(d->AddListWriteVar(Write(4, 1, "b"), mode), 2) << "mode " << mode;
    }
    DriverUnderTest d;
    for (int i = 0; i < 3; ++i) d->AddListWriteVar(Write(4, 1, "h"), kUnchecked);
    EXPECT_EQ(d->writeVarList().size(), 3);
}

TEST(AddListWriteVar, CheckingPathStopsAt1024ModeOneDoesNot) {
    DriverUnderTest d;
    // Starts 0 to 1022 are all different, so the entry with start n sits at index n; the later
    // replacement through start 7 relies on this. Starts 5000 and 5001 lie outside the range and
    // match nothing that is queued.
    for (int32_t i = 0; i < 1023; ++i) d->AddListWriteVar(Write(i, 1, "a"), kUnchecked);
    EXPECT_EQ(d->AddListWriteVar(Write(5000, 1, "a"), kChecked), 1024);  // 1023 entries: room
    EXPECT_EQ(d->AddListWriteVar(Write(5001, 1, "a"), kChecked), 1024);  // dropped
    EXPECT_EQ(d->writeVarList().last().startAddress, 5000);
    // A full list still lets a waiting write take new values.
    EXPECT_EQ(d->AddListWriteVar(Write(7, 1, "new"), kChecked), 1024);
    EXPECT_EQ(d->writeVarList().at(7).data, QByteArray("new"));
    EXPECT_EQ(d->AddListWriteVar(Write(5001, 1, "a"), kUnchecked), 1025);
}

TEST(AddListWriteVar, QueuedCopyOutlivesTheHostRecord) {
    DriverUnderTest d;
    {
        // The host's record is changed and then destroyed at the end of this scope, before the
        // queue is looked at. QByteArray and QString share their contents until one side writes,
        // so the changes must detach the host's copy and leave the queued one alone.
        VarRecord host = Write(3, 1, "abc");
        d->AddListWriteVar(host, kChecked);
        host.data[0] = 'X';
        host.label = Text("changed");
    }
    EXPECT_EQ(d->writeVarList().at(0).data, QByteArray("abc"));
    EXPECT_EQ(d->writeVarList().at(0).label, Text("label"));
}

// ------------------------------------------------------------- OnceReadVarList

struct Span {
    int32_t start;
    int32_t count;
    bool operator==(const Span &o) const { return start == o.start && count == o.count; }
};
// GoogleTest prints a failed comparison through this operator; without it a Span would appear as
// raw bytes.
std::ostream &operator<<(std::ostream &os, const Span &s) {
    return os << "(" << s.start << "," << s.count << ")";
}

std::vector<Span> Spans(const QList<VarRecord> &list) {
    std::vector<Span> out;
    for (const VarRecord &r : list) out.push_back({r.startAddress, r.count});
    return out;
}

struct OnceCase {
    const char *name;
    int32_t area;
    const char *text;
    int32_t count;
    // Largest piece, in bytes for the bit areas and in elements for the others. Zero and negative
    // values cut into pieces of one.
    int32_t maxUnits;
    std::vector<Span> pieces;  // queued, in order
    // The last piece the read was cut into. When there is no piece, it is the prepared start with
    // the count that gave none, such as (100, 0) or (5, -3).
    Span record;               // what the caller's record holds afterwards
};

std::ostream &operator<<(std::ostream &os, const OnceCase &c) {
    return os << c.name;
}

// Bit areas keep their start in bits and count in bytes: 70 bits from 0 are 9 bytes, cut at 4 into
// 4, 4 and 1, and each full piece moves the start by 32. A count of 0 at bit 3 still gives one
// byte, as bits 0 to 2 lie between the byte's start and the address; at bit 8 nothing is left
// over. For area 10, text 210 is start 10, and 9 registers round up to 5 values, cut at 2 into 2,
// 2 and 1.
const OnceCase kOnceCases[] = {
    // Area 0, octal 13 is bit 11: bits 11 to 20 lie in bytes 1 and 2.
    {"BitAreaNormalised", 0, "13", 10, 4, {{8, 2}}, {8, 2}},
    {"BitAreaCutIntoBytes", 1, "0", 70, 4, {{0, 4}, {32, 4}, {64, 1}}, {64, 1}},
    {"BitAreaExactMultiple", 2, "16", 64, 4, {{16, 4}, {48, 4}}, {48, 4}},
    {"BitAreaOneBit", 11, "7", 1, 4, {{0, 1}}, {0, 1}},
    {"BitCountZeroOffBoundary", 2, "3", 0, 4, {{0, 1}}, {0, 1}},
    {"BitCountZeroOnBoundary", 2, "8", 0, 4, {}, {8, 0}},
    {"WordCut", 5, "100", 10, 4, {{100, 4}, {104, 4}, {108, 2}}, {108, 2}},
    {"WordExactMultiple", 9, "0", 8, 4, {{0, 4}, {4, 4}}, {4, 4}},
    {"WordCountZero", 5, "100", 0, 4, {}, {100, 0}},
    {"WordCountNegative", 6, "5", -3, 4, {}, {5, -3}},
    {"Area10Halved", 10, "200", 5, 8, {{0, 3}}, {0, 3}},
    {"Area10One", 10, "215", 1, 8, {{15, 1}}, {15, 1}},
    {"Area10HalvedAndCut", 10, "210", 9, 2, {{10, 2}, {12, 2}, {14, 1}}, {14, 1}},
    {"Area10CountZero", 10, "200", 0, 4, {}, {0, 0}},
    {"MaxZeroCountsAsOne", 5, "7", 3, 0, {{7, 1}, {8, 1}, {9, 1}}, {9, 1}},
    {"MaxNegativeCountsAsOne", 0, "0", 20, -5, {{0, 1}, {8, 1}, {16, 1}}, {16, 1}},
};

class OnceReadTable : public ::testing::TestWithParam<OnceCase> {};

TEST_P(OnceReadTable, PiecesAndRecord) {
    const OnceCase &c = GetParam();
    DriverUnderTest d(c.maxUnits);
    // An unrelated entry already on the list shows that pieces go behind what is queued and that
    // the result counts the whole list. A valid read that yields no piece therefore returns 1
    // here, not the 0 of a refused address.
    VarRecord earlier = Var(5, "900", 1, 1, 1, 1);
    d->AddListOnceReadVar(earlier, kUnchecked);
    VarRecord r = Var(c.area, c.text, 1, c.count, 3, 4);
    const int32_t result = d->AddListOnceReadVar(r, kChecked);
    // A copy, so that removing the first entry does not touch the driver's own list.
    QList<VarRecord> queued = d->onceReadVarList();
    queued.removeFirst();  // the entry put there before
    EXPECT_EQ(result, 1 + static_cast<int32_t>(c.pieces.size()));
    EXPECT_EQ(Spans(queued), c.pieces);
    // The extra parentheses are needed because the preprocessor does not group by braces and would
    // split the macro's arguments at the comma.
    EXPECT_EQ((Span{r.startAddress, r.count}), c.record);
    for (const VarRecord &p : queued) {
        EXPECT_EQ(p.area, c.area);
        EXPECT_EQ(p.requestKey, 3);
        EXPECT_EQ(p.requestSubKey, 4);
        EXPECT_EQ(p.addressText, Text(c.text));
    }
}

// The case name becomes part of the test's name, so each must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, OnceReadTable, ::testing::ValuesIn(kOnceCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AddListOnceReadVar, BadAddressReturnsZeroAndLeavesTheRecord) {
    // Area 1 refuses the digit 8, which area 2 accepts as bit 8; 199 lies just below 200, the text
    // for start 0 in area 10.
    for (auto [area, text] :
         {std::pair{1, "8"}, std::pair{5, "abc"}, std::pair{3, "-4"}, std::pair{10, "199"}}) {
        DriverUnderTest d;
        // The members get values that preparation would overwrite, such as start 33 and param1 -1,
        // so a refusal that came after a partial change would show.
        VarRecord r = Var(area, text, 9, 12, 1, 2, 33);
        r.param1 = -1;
        r.param2 = 6;
        EXPECT_EQ(d->AddListOnceReadVar(r, kChecked), 0) << text;
        EXPECT_TRUE(d->onceReadVarList().isEmpty());
        EXPECT_EQ(r.station, 9);
        EXPECT_EQ(r.startAddress, 33);
        EXPECT_EQ(r.count, 12);
        EXPECT_EQ(r.param1, -1);
        EXPECT_EQ(r.param2, 6);
    }
}

TEST(AddListOnceReadVar, StationComesFromTheModeAndParamsAreCleared) {
    for (bool multi : {false, true}) {
        DriverUnderTest d(4, multi);
        d.info.defaultStation = 12;
        // Six registers at a limit of 4 make two pieces, so the station and the cleared params are
        // checked on the later piece too.
        VarRecord r = Var(5, "0", 9, 6);
        r.param1 = -1;
        r.param2 = 77;
        d->AddListOnceReadVar(r, kChecked);
        const int32_t expected = multi ? 9 : 12;
        EXPECT_EQ(r.station, expected);
        EXPECT_EQ(r.param1, 0);
        EXPECT_EQ(r.param2, 0);
        ASSERT_EQ(d->onceReadVarList().size(), 2);
        for (const VarRecord &p : d->onceReadVarList()) {
            EXPECT_EQ(p.station, expected) << "multi " << multi;
            EXPECT_EQ(p.param1, 0);
            EXPECT_EQ(p.param2, 0);
        }
    }
}

TEST(AddListOnceReadVar, PieceEqualInAllSixKeysIsNotQueuedAgain) {
    DriverUnderTest d;
    VarRecord first = Var(5, "10", 1, 2, 3, 4);
    EXPECT_EQ(d->AddListOnceReadVar(first, kChecked), 1);
    VarRecord again = Var(5, "10", 1, 2, 3, 4);
    // Unlike a write, a one-shot read is compared with the head as well, so the repeat adds
    // nothing even though the list has a single entry.
    EXPECT_EQ(d->AddListOnceReadVar(again, kChecked), 1);  // equal to the head in flight
    VarRecord otherKey = Var(5, "10", 1, 2, 8, 4);
    EXPECT_EQ(d->AddListOnceReadVar(otherKey, kChecked), 2);
    VarRecord otherSubKey = Var(5, "10", 1, 2, 3, 5);
    EXPECT_EQ(d->AddListOnceReadVar(otherSubKey, kChecked), 3);
    VarRecord againLater = Var(5, "10", 1, 2, 3, 5);
    EXPECT_EQ(d->AddListOnceReadVar(againLater, kChecked), 3);  // equal to the last entry
}

// Only the pieces not yet queued are added; the others stay where they are.
TEST(AddListOnceReadVar, AlreadyQueuedPieceIsPassedOver) {
    DriverUnderTest d(4);
    VarRecord middle = Var(5, "104", 1, 4, 3, 4);
    d->AddListOnceReadVar(middle, kChecked);
    // Cut at 4 this gives (100, 4), (104, 4) and (108, 2). The middle one equals the queued entry
    // and is skipped without ending the loop, so the last piece still follows.
    VarRecord whole = Var(5, "100", 1, 10, 3, 4);
    EXPECT_EQ(d->AddListOnceReadVar(whole, kChecked), 3);
    EXPECT_EQ(Spans(d->onceReadVarList()), (std::vector<Span>{{104, 4}, {100, 4}, {108, 2}}));
    EXPECT_EQ((Span{whole.startAddress, whole.count}), (Span{108, 2}));
}

TEST(AddListOnceReadVar, CheckingPathStopsAt1024ModeOneDoesNot) {
    DriverUnderTest d(4);
    for (int32_t i = 0; i < 1023; ++i) {
        // The request key differs from entry to entry while the target stays the same; keys 5000
        // and 5001 below are therefore new, and only the limit can turn a piece away.
        VarRecord r = Var(5, "0", 1, 1, i, 0);
        d->AddListOnceReadVar(r, kUnchecked);
    }
    VarRecord room = Var(5, "0", 1, 1, 5000, 0);
    EXPECT_EQ(d->AddListOnceReadVar(room, kChecked), 1024);
    VarRecord full = Var(5, "100", 1, 10, 5001, 0);  // three pieces, none fits
    EXPECT_EQ(d->AddListOnceReadVar(full, kChecked), 1024);
    EXPECT_EQ((Span{full.startAddress, full.count}), (Span{108, 2}));  // the last piece
    // The record now holds the last piece, (108, 2), and this mode appends it as it stands, so the
    // list grows by one and not by three.
    EXPECT_EQ(d->AddListOnceReadVar(full, kUnchecked), 1025);
}

// The largest count a host may name in an area is taken whole (at 64 units a request,
// 1024 pieces: as many as the list holds); one more names no real element and is refused.
TEST(AddListOnceReadVar, TheLargestHostCountIsTakenOneMoreIsRefused) {
    // Each largest count comes to 65536 units, which at 64 a request is 1024 pieces: 524288 bits
    // are 65536 bytes, and 131072 registers of area 10 are 65536 values.
    const struct {
        int32_t area;
        const char *text;
        int32_t largest;
    } cases[] = {{5, "0", 65536}, {1, "0", 524288}, {11, "0", 524288}, {10, "200", 131072}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "area " << c.area);
        DriverUnderTest whole(64);
        VarRecord largest = Var(c.area, c.text, 1, c.largest, 3, 4);
        EXPECT_EQ(whole->AddListOnceReadVar(largest, kChecked), 1024);
        EXPECT_EQ(whole->onceReadVarList().size(), 1024);
        DriverUnderTest beyond(64);
        VarRecord tooMany = Var(c.area, c.text, 1, c.largest + 1, 3, 4);
        // The result is 0 with an empty list, so the whole read is refused before a piece is
        // queued, not cut short at the list's limit.
        EXPECT_EQ(beyond->AddListOnceReadVar(tooMany, kChecked), 0);
        EXPECT_TRUE(beyond->onceReadVarList().isEmpty());
        EXPECT_EQ(tooMany.count, c.largest + 1) << "the refused record is left as it was";
    }
}

TEST(AddListOnceReadVar, ModeOneAppendsTheRecordUnchanged) {
    DriverUnderTest d;
    d.info.defaultStation = 12;
    // Station 9 differs from the default of 12, and start 3 does not come from the text. If this
    // mode prepared the record, the text would be refused or these members would change.
    VarRecord r = Var(1, "8", 9, 70, 1, 2, 3);  // a text that does not parse
    r.param1 = -1;
    EXPECT_EQ(d->AddListOnceReadVar(r, kUnchecked), 1);
    const VarRecord &e = d->onceReadVarList().at(0);
    EXPECT_EQ(e.station, 9);
    EXPECT_EQ(e.startAddress, 3);
    EXPECT_EQ(e.count, 70);
    EXPECT_EQ(e.param1, -1);
    EXPECT_EQ(r.station, 9);
}

// ----------------------------------------------------------------- ReadVarList

TEST(AddListReadVar, AppendsEveryRecordUnchecked) {
    DriverUnderTest d;
    const VarRecord r = Var(5, "abc", 9, -3, 1, 2, 44);
    for (int i = 1; i <= 1100; ++i) EXPECT_EQ(d->AddListReadVar(r), i);
    EXPECT_EQ(d->readVarList().at(1099).startAddress, 44);
    EXPECT_EQ(d->readVarList().at(1099).station, 9);
    EXPECT_EQ(d->readVarList().at(1099).count, -3);
}

}  // namespace
