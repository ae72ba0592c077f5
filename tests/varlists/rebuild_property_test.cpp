// Properties of the read list rebuild over random VarDesc lists, in both
// modes: every element a variable names is read by some block of its area and
// station, no block exceeds the merge limit, each group's blocks come out
// sorted and in the documented group order, and what stood on ReadVarList
// before never shows in the result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "framing/area_map.h"
#include "list_fixture.h"
#include "varlists/address.h"
#include "varlists/rebuild.h"

namespace {

using hdx_test::DescList;
using hdx_test::DriverUnderTest;
using hdx_test::Text;
using hdx_test::Var;

constexpr int kListsPerMode = 2000;
// Lies outside the stations 0 to 3 that MakeList draws, so in single-station mode a block that
// kept a variable's own station fails the station check in CheckBlocks.
constexpr int32_t kDefaultStation = 21;

// Base seed for both modes. RandomLists adds 1 to it in multi-station mode and prints the sum, so
// replaying a multi-station failure takes the printed seed minus 1. A value that does not start
// with a number counts as 0.
uint32_t Seed() {
    const char *env = std::getenv("HDX_PROPERTY_SEED");  // to replay a reported failure
    return env != nullptr ? static_cast<uint32_t>(std::strtoul(env, nullptr, 10)) : 20261230u;
}

// One generated case. maxUnits is kept as drawn, zero and negative values included, so that the
// code under test has to deal with them itself.
struct RandomList {
    int32_t maxUnits = 4;
    DescList descs;
    std::string description;  // printed with a failure
};

// Both bounds are inclusive. How the distribution maps generator output to a range is left to the
// standard library, so a seed repeats the same lists only with the same library implementation.
int32_t Pick(std::mt19937 &rng, int32_t lo, int32_t hi) {
    return std::uniform_int_distribution<int32_t>(lo, hi)(rng);
}

// Draws a list of 1 to 40 variables crowded into few stations and low addresses, so that ranges
// often overlap, touch or repeat. Bad areas, counts and texts are mixed in at low odds, leaving
// enough good variables to merge. Adding or reordering a draw changes what a given seed produces.
RandomList MakeList(std::mt19937 &rng) {
    RandomList out;
    const int32_t roll = Pick(rng, 0, 19);
    // One list in twenty gets a limit of -2 to 0. The count range below uses m, which is at least
    // 1, so it stays valid for those lists too.
    out.maxUnits = roll == 0 ? Pick(rng, -2, 0) : Pick(rng, 1, 12);
    const int32_t m = std::max(out.maxUnits, 1);
    std::ostringstream text;
    text << "M=" << out.maxUnits << ":";
    const int32_t n = Pick(rng, 1, 40);
    for (int32_t i = 0; i < n; ++i) {
        int32_t area = Pick(rng, 0, 13);
        if (Pick(rng, 0, 29) == 0) area = Pick(rng, 14, 255);
        const int32_t station = Pick(rng, 0, 3);
        const hdx::AreaInfo *info = hdx::FindArea(area);
        const bool bits = info != nullptr && info->unit == hdx::Unit::Bit;
        const int32_t address = Pick(rng, 0, bits ? 300 : 80);
        // Up to three times the merge limit, so that a variable may have to be split. With m = 4
        // that is up to 96 bits or 12 units of another kind.
        int32_t count = Pick(rng, 1, (bits ? 8 * m : m) * 3);
        const int32_t countRoll = Pick(rng, 0, 19);
        if (countRoll == 0) count = 0;
        if (countRoll == 1) count = -Pick(rng, 1, 20);
        // The inverse of ParseAddress: octal digits in areas 0 and 1, an offset of 200 in area 10,
        // plain decimal elsewhere. Index 15 is written "17", "215" and "15" respectively.
        QString addr;
        if (area == 0 || area == 1) {
            addr = QString::number(address, 8);
        } else if (area == 10) {
            addr = QString::number(address + 200);
        } else {
            addr = QString::number(address);
        }
        // Texts that ParseAddress answers with a negative value: no number, a negative number, a
        // digit outside octal, and an area 10 address below 200.
        const int32_t textRoll = Pick(rng, 0, 24);
        if (textRoll == 0) addr = Text("abc");
        if (textRoll == 1) addr = Text("-3");
        if (textRoll == 2 && area <= 1) addr = Text("8");
        if (textRoll == 3 && area == 10) addr = Text("150");
        const std::string a = addr.toStdString();
        // The label is unique within the list, so a block's label and address text together point
        // back to a single variable.
        out.descs.Add(area, station, a.c_str(), count, ("v" + std::to_string(i)).c_str());
        text << " {" << area << "," << station << ",'" << a << "'," << count << "}";
    }
    out.description = text.str();
    return out;
}

// Compares field by field. A field of VarRecord that is not listed here can differ without failing
// the test.
bool SameRecord(const VarRecord &a, const VarRecord &b) {
    return a.requestKey == b.requestKey && a.requestSubKey == b.requestSubKey &&
           a.direction == b.direction && a.relayMode == b.relayMode && a.linkId == b.linkId &&
           a.label == b.label && a.addressText == b.addressText && a.area == b.area &&
           a.startAddress == b.startAddress && a.station == b.station && a.count == b.count &&
           a.param1 == b.param1 && a.param2 == b.param2 && a.data == b.data;
}

std::string Show(const QList<VarRecord> &list) {
    std::ostringstream os;
    for (const VarRecord &r : list) {
        os << " {a" << r.area << " st" << r.station << " " << r.startAddress << "+" << r.count
           << "}";
    }
    return os.str();
}

// What one variable asks for, in element units: bits, registers or values.
struct Wanted {
    int32_t area;
    int32_t station;
    int64_t first;
    int64_t count;     // elements, after area 10's halving
    bool givesPieces;  // whether the variable reaches the merge at all
    std::vector<int64_t> pieceStarts;
};

// Works out, apart from the rebuild, what a variable should contribute. An unknown area, a
// negative address or a negative count returns early with givesPieces still false. The caller
// passes m already raised to at least 1.
Wanted Describe(const VarDesc &desc, bool multi, int64_t m) {
    Wanted w{desc.area, multi ? desc.station : kDefaultStation, 0, 0, false, {}};
    const hdx::AreaInfo *info = hdx::FindArea(desc.area);
    if (info == nullptr) return w;
    const int32_t address = hdx::ParseAddress(desc.area, desc.addressText);
    if (address < 0 || desc.count < 0) return w;
    w.first = address;
    // Area 10 counts are in 16-bit units, two to a value, and an odd count is rounded up: 5 units
    // make 3 values.
    w.count = info->unit == hdx::Unit::DWord ? (desc.count + 1) / 2 : desc.count;
    // A count of zero drops a variable only in multi-station mode and only outside the bit areas.
    // Otherwise it still yields a piece, and with it a block group, though it names no element.
    w.givesPieces = !(multi && info->unit != hdx::Unit::Bit && w.count <= 0);
    const int64_t limit = info->unit == hdx::Unit::Bit ? 8 * m : m;
    // Pieces start one limit apart, and a zero count still gets one start. With m = 4, 70 bits
    // from bit 5 give starts at 5, 37 and 69.
    for (int64_t s = w.first; s < w.first + std::max<int64_t>(w.count, 1); s += limit) {
        w.pieceStarts.push_back(s);
    }
    return w;
}

// Checks one rebuild result against the variables it came from.
void CheckBlocks(const QList<VarDesc *> &descs, const QList<VarRecord> &blocks, bool multi,
                 int32_t maxUnits) {
    const int64_t m = std::max<int64_t>(maxUnits, 1);  // M below 1 counts as 1
    std::vector<Wanted> wanted;
    for (const VarDesc *d : descs) wanted.push_back(Describe(*d, multi, m));

    using Key = std::pair<int32_t, int32_t>;                        // area, station
    std::map<Key, std::vector<std::pair<int64_t, int64_t>>> spans;  // element ranges read
    for (const VarRecord &b : blocks) {
        const hdx::AreaInfo *info = hdx::FindArea(b.area);
        ASSERT_NE(info, nullptr) << "block of area " << b.area;
        const bool bits = info->unit == hdx::Unit::Bit;
        const Key key{b.area, b.station};
        if (bits) {
            EXPECT_EQ(b.startAddress % 8, 0) << "bit block off a byte boundary";
            EXPECT_GE(b.count, 0);
            // Bit blocks count bytes. With M = 4, a piece of 32 bits from bit 5 ends at bit 36;
            // rounded down to start at bit 0 it touches bytes 0 to 4, which is 5 bytes.
            EXPECT_LE(b.count, m + 1) << "bit block beyond M + 1 bytes";
            if (b.count == m + 1) {
                // Only a block opened by a piece off a byte boundary holds M + 1 bytes.
                bool opener = false;
                for (const Wanted &w : wanted) {
                    if (!w.givesPieces || w.area != b.area || w.station != b.station) continue;
                    for (int64_t s : w.pieceStarts)
                        opener |= s > b.startAddress && s < b.startAddress + 8;
                }
                EXPECT_TRUE(opener) << "block at " << b.startAddress << " holds M + 1 bytes";
            }
            // Half-open range in bits, the byte count times 8, so that it compares directly with
            // the element numbers in Wanted.
            spans[key].push_back({b.startAddress, b.startAddress + 8 * int64_t{b.count}});
        } else {
            EXPECT_LE(b.count, m) << "block beyond M";
            EXPECT_GE(b.count, multi ? 1 : 0);
            spans[key].push_back({b.startAddress, b.startAddress + int64_t{b.count}});
        }
        if (!multi) {
            EXPECT_EQ(b.station, kDefaultStation);
        }
        EXPECT_EQ(b.requestKey, 0);
        EXPECT_EQ(b.requestSubKey, -1);
        EXPECT_EQ(b.direction, 0);
        EXPECT_TRUE(b.data.isEmpty());
        // The texts belong to a variable of the block's area and station.
        bool owner = false;
        // wanted was filled in the order of descs, so index i means the same variable in both.
        // Label and address text must come from the same one.
        for (int i = 0; i < descs.size(); ++i) {
            const Wanted &w = wanted[static_cast<size_t>(i)];
            owner |= w.givesPieces && w.area == b.area && w.station == b.station &&
                     descs.at(i)->addressText == b.addressText && descs.at(i)->label == b.label;
        }
        EXPECT_TRUE(owner) << "block texts of no variable of its group";
    }

    // Every element named is read by some block of its area and station.
    for (auto &entry : spans) {
        // The coverage walk below passes over the ranges once and relies on ascending starts.
        std::sort(entry.second.begin(), entry.second.end());
    }
    for (const Wanted &w : wanted) {
        if (!w.givesPieces || w.count <= 0) continue;
        // A group without blocks gives an empty list here; next then stays at the first element
        // and the check fails.
        const auto &ranges = spans[{w.area, w.station}];
        int64_t next = w.first;  // first element not yet seen covered
        for (const auto &r : ranges) {
            // Extends the covered stretch when a range reaches it without a gap. From next = 10,
            // ranges 8 to 16 and 16 to 24 move it to 24; a range starting at 17 instead of 16
            // would leave it at 16.
            if (r.first <= next && r.second > next) next = r.second;
        }
        EXPECT_GE(next, w.first + w.count)
            << "area " << w.area << " station " << w.station << " elements " << w.first << "+"
            << w.count << " not read from " << next;
    }

    // Groups: contiguous, sorted by start, in the mode's order.
    std::vector<Key> order;
    for (int i = 0; i < blocks.size(); ++i) {
        const Key key{blocks.at(i).area, blocks.at(i).station};
        if (order.empty() || order.back() != key) {
            // A key that turns up again after another group has begun means its blocks are not
            // contiguous.
            EXPECT_EQ(std::count(order.begin(), order.end(), key), 0) << "group split up";
            order.push_back(key);
        } else {
            EXPECT_LE(blocks.at(i - 1).startAddress, blocks.at(i).startAddress) << "unsorted group";
        }
    }
    // Multi-station groups follow the first appearance of their area and station among the
    // variables that give pieces. Single-station groups follow kRebuildBucketOrder, one per area
    // that has such a variable.
    std::vector<Key> expected;
    if (multi) {
        for (const Wanted &w : wanted) {
            const Key key{w.area, w.station};
            if (w.givesPieces &&
                std::find(expected.begin(), expected.end(), key) == expected.end()) {
                expected.push_back(key);
            }
        }
    } else {
        for (int32_t area : hdx::kRebuildBucketOrder) {
            for (const Wanted &w : wanted) {
                if (w.givesPieces && w.area == area) {
                    expected.push_back({area, kDefaultStation});
                    break;
                }
            }
        }
    }
    EXPECT_EQ(order, expected) << "group order";
}

class RebuildProperty : public ::testing::TestWithParam<bool> {};

// Rebuilds each random list three ways: on a fresh driver, through BuildReadBlocks, and on a
// driver with earlier content. The fresh result is checked against the variables, and the other
// two must equal it record by record.
TEST_P(RebuildProperty, RandomLists) {
    const bool multi = GetParam();
    const uint32_t seed = Seed() + (multi ? 1u : 0u);
    std::mt19937 rng(seed);
    for (int n = 0; n < kListsPerMode; ++n) {
        RandomList list = MakeList(rng);
        SCOPED_TRACE(::testing::Message()
                     << "seed " << seed << " list " << n << " " << list.description);
        DriverUnderTest plain(list.maxUnits, multi);
        // Set after the constructor has already handed info to SetComInfo, so the test depends on
        // the rebuild seeing later changes to that struct.
        plain.info.defaultStation = kDefaultStation;
        plain.info.localLinkId = 3;
        const int32_t result = plain->ReCreatReadVarList(&list.descs.List());
        // The return value is the number of blocks in multi-station mode and 0 in single-station
        // mode.
        EXPECT_EQ(result, multi ? plain->readVarList().size() : 0);
        CheckBlocks(list.descs.List(), plain->readVarList(), multi, list.maxUnits);

        // The pure rebuild gives the same blocks.
        const hdx::RebuildSettings settings{list.maxUnits, multi, kDefaultStation, 0, 3};
        const std::vector<VarRecord> pure = hdx::BuildReadBlocks(list.descs.List(), settings);
        // Stops the test on a size mismatch, since the loop below indexes both lists by the same
        // position.
        ASSERT_EQ(static_cast<int>(pure.size()), plain->readVarList().size());
        for (size_t i = 0; i < pure.size(); ++i) {
            EXPECT_TRUE(SameRecord(pure[i], plain->readVarList().at(static_cast<int>(i))));
        }

        // Whatever was appended before, in however many calls, leaves no trace.
        DriverUnderTest primed(list.maxUnits, multi);
        primed.info.defaultStation = kDefaultStation;
        primed.info.localLinkId = 3;
        const int calls = Pick(rng, 0, 6);
        for (int c = 0; c < calls; ++c) {
            // Seeds the list with copies of blocks the rebuild is about to produce, where
            // leftovers merged into the new result would be hardest to tell apart, and then with
            // an unrelated random block.
            if (c < plain->readVarList().size()) primed->AddListReadVar(plain->readVarList().at(c));
            primed->AddListReadVar(Var(Pick(rng, 0, 13), "0", Pick(rng, 0, 3), Pick(rng, 1, 9), 0,
                                       -1, Pick(rng, 0, 90)));
        }
        // One time in four a complete rebuild from another list comes first, so state left by
        // ReCreatReadVarList itself is covered as well.
        if (Pick(rng, 0, 3) == 0) {
            RandomList earlier = MakeList(rng);
            primed->ReCreatReadVarList(&earlier.descs.List());
        }
        EXPECT_EQ(primed->ReCreatReadVarList(&list.descs.List()), result);
        ASSERT_EQ(primed->readVarList().size(), plain->readVarList().size())
            << "plain" << Show(plain->readVarList()) << "\nprimed" << Show(primed->readVarList());
        for (int i = 0; i < plain->readVarList().size(); ++i) {
            EXPECT_TRUE(SameRecord(primed->readVarList().at(i), plain->readVarList().at(i)));
        }
        // Also sees failures raised inside CheckBlocks, whose assertions return from that function
        // alone and not from this test.
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "blocks" << Show(plain->readVarList());
            return;  // one reported list is enough
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, RebuildProperty, ::testing::Values(false, true),
                         [](const auto &info) {
                             // Becomes the end of the test's name, so one mode can be picked with
                             // a gtest filter such as *MultiStation.
                             return std::string(info.param ? "MultiStation" : "SingleStation");
                         });

}  // namespace
