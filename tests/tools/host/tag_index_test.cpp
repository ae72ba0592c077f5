// The index of the poll's tags finds, for any block, exactly the tags a walk
// over every tag finds (tags straddling block ends, area 10's two registers a
// value, bit areas, several stations, one address in several areas, tags
// inside tags); and readings tracked through it show what the driver's image
// holds after every exchange, as reading every tag again would.
#include <gtest/gtest.h>

#include <QRandomGenerator>

#include "health.h"
#include "modbus_crc.h"
#include "tag_values.h"
#include "turn_report.h"

namespace {

using hdxhost::Tag;
using hdxhost::TagIndex;
using hdxhost::TagSpan;

// Builds a tag with `start` set directly and `address` set to the text the driver parses to the
// same place. In a bit area the `display` argument is ignored and Bit is used, so callers can
// leave it out.
Tag IndexTag(const char *name, int area, int start, int count, int station,
             hdxhost::Display display = hdxhost::Display::U16) {
    Tag tag;
    tag.name = QString::fromLatin1(name);
    tag.area = area;
    tag.start = start;
    tag.count = count;
    tag.station = station;
    tag.display = hdxhost::IsBitArea(area) ? hdxhost::Display::Bit : display;
    // The text has to follow each area's own notation, or the driver would poll other addresses
    // than `start` says. Area 1 is octal, so bit 16 becomes "20" and bit 30 becomes "36"; area 10
    // begins at 200, so value 4 becomes "204"; other areas are plain decimal.
    if (area == 1)
        tag.address = QString::number(start, 8);
    else if (area == 10)
        tag.address = QString::number(start + 200);
    else
        tag.address = QString::number(start);
    return tag;
}

// The units of `start` and `count` depend on the area. Registers count one by one, area 10 counts
// values of two registers each, and a bit area starts at a bit but counts bytes, so start 8 with
// count 1 means bits 8..15. The record's other fields stay zero.
VarRecord IndexBlock(int area, int start, int count, int station) {
    VarRecord r{};
    r.area = area;
    r.startAddress = start;
    r.count = count;
    r.station = station;
    return r;
}

// Turns each span into {tag, first, count}, so that one EXPECT_EQ compares whole results, their
// order included, and prints the numbers when they differ.
QList<QList<int>> Spans(const QList<TagSpan> &spans) {
    QList<QList<int>> out;
    for (const TagSpan &s : spans) out.append({s.tag, s.first, s.count});
    return out;
}

// Out of tag order on purpose, so that the index's order is seen to be the tags'.
const QList<Tag> kIndexTags = {
    IndexTag("late", 5, 130, 4, 1),                           // 0: registers 130..133
    IndexTag("long", 5, 100, 40, 1),                          // 1: 100..139, over two blocks
    IndexTag("inside", 5, 110, 2, 1),                         // 2: inside "long"
    IndexTag("flow", 9, 10, 1, 1, hdxhost::Display::Float),   // 3: registers 10, 11
    IndexTag("bits", 1, 3, 10, 1),                            // 4: bits 3..12
    IndexTag("far", 5, 100, 1, 2),                            // 5: station 2, same address
    IndexTag("other", 6, 100, 2, 1),                          // 6: area 6, same address
    IndexTag("counter", 10, 4, 3, 1, hdxhost::Display::S32),  // 7: values 4..6
    IndexTag("lamp", 1, 16, 1, 1),                            // 8: bit 16 (byte 2)
    IndexTag("zero", 5, 0, 0, 1),                             // 9: no elements at all
    IndexTag("twin", 5, 100, 40, 1),                          // 10: the same as "long"
};

TEST(TagIndex, FindsWhatTheWalkFindsInTrickyCases) {
    const TagIndex index(kIndexTags);
    struct Row {
        const char *what;
        VarRecord block;
        // `tag` is the position in kIndexTags, `first` the offset inside the tag of the first
        // element carried, and `count` how many are carried. A block of 120..130 meets "long"
        // (100..139) at offset 20 for 11 elements, and only the first register of "late"
        // (130..133).
        QList<QList<int>> spans;  // tag, first, count
    } rows[] = {
        {"first block of the long tag: the start of late, inside and the twin",
         IndexBlock(5, 100, 32, 1),
         {{0, 0, 2}, {1, 0, 32}, {2, 0, 2}, {10, 0, 32}}},
        {"second block: the rest of long, late whole",
         IndexBlock(5, 132, 32, 1),
         {{0, 2, 2}, {1, 32, 8}, {10, 32, 8}}},
        {"a block ending inside late",
         IndexBlock(5, 120, 11, 1),
         {{0, 0, 1}, {1, 20, 11}, {10, 20, 11}}},
        {"a block ending where long starts", IndexBlock(5, 90, 10, 1), {}},
        {"a block starting where long ends", IndexBlock(5, 140, 10, 1), {}},
        {"one register inside inside",
         IndexBlock(5, 111, 1, 1),
         {{1, 11, 1}, {2, 1, 1}, {10, 11, 1}}},
        {"station 2's block at the same address", IndexBlock(5, 96, 8, 2), {{5, 0, 1}}},
        {"area 6 at the same address", IndexBlock(6, 101, 4, 1), {{6, 1, 1}}},
        {"half the float", IndexBlock(9, 11, 4, 1), {{3, 1, 1}}},
        {"area 10, values 5 and 6 (four registers)", IndexBlock(10, 5, 2, 1), {{7, 1, 2}}},
        {"area 10, the value before", IndexBlock(10, 3, 1, 1), {}},
        {"area 10, the value after", IndexBlock(10, 7, 3, 1), {}},
        {"bit bytes 0 and 1 cover bits 0..15", IndexBlock(1, 0, 2, 1), {{4, 0, 10}}},
        {"bit byte 1 covers bits 8..15", IndexBlock(1, 8, 1, 1), {{4, 5, 5}}},
        {"bit byte 2 is the lamp alone", IndexBlock(1, 16, 1, 1), {{8, 0, 1}}},
        {"bits 0..23", IndexBlock(1, 0, 3, 1), {{4, 0, 10}, {8, 0, 1}}},
        {"a station with no tags", IndexBlock(5, 100, 32, 3), {}},
        {"an area with no tags", IndexBlock(7, 0, 100, 1), {}},
        {"the tag of no elements is carried by nothing", IndexBlock(5, 0, 10, 1), {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Both ways of searching are held to spans written by hand. The random test below only
        // compares them with each other, so a mistake common to both would show up here alone.
        EXPECT_EQ(Spans(hdxhost::TagSpansServed(row.block, kIndexTags)), row.spans) << "the walk";
        EXPECT_EQ(Spans(index.Served(row.block)), row.spans) << "the index";
    }
}

// Every tag overlapping the block in its area, by a walk: on its station, or any.
std::vector<int> OverlapsByWalk(const VarRecord &block, const QList<Tag> &tags, bool anyStation) {
    std::vector<int> out;
    const qint64 first = block.startAddress;
    // The end is one past the last element. A bit block counts bytes, hence 8 elements for each:
    // start 8 and count 2 end at 24. The sum is made in 64 bits, so it cannot overflow an int.
    const qint64 end = first + (hdxhost::IsBitArea(block.area) ? 8LL * block.count : block.count);
    for (int i = 0; i < tags.size(); ++i) {
        const Tag &t = tags.at(i);
        // With `anyStation` the area alone has to match, so a tag at the same address on another
        // station is listed too.
        if (t.area != block.area || (!anyStation && t.station != block.station)) continue;
        // Ranges are half-open and the comparison is strict, so ranges that only touch do not
        // overlap: for a block of 90..99 and a tag from 100, the test is 100 < 100. A tag without
        // elements fails in the same way wherever it lies.
        if (std::max<qint64>(first, t.start) < std::min<qint64>(end, t.start + TagElements(t)))
            out.push_back(i);
    }
    return out;
}

TEST(TagIndex, AgreesWithTheWalkOnEveryBlockOverRandomTags) {
    // Tags of random areas, stations, starts and lengths, overlapping at will,
    // and every block over the addresses they use.
    QRandomGenerator random(2612);
    // One bit area, two register areas whose addresses coincide, and area 10 with its two
    // registers a value, so that each way of counting is met.
    const int areas[] = {1, 5, 6, 10};
    // The generator's seed is fixed, so every run sees the same tags and a failure can be
    // repeated. Round 0 draws counts of 0 to 2 for many short or empty tags; the later rounds draw
    // 0 to 11 for heavy overlap.
    for (int round = 0; round < 4; ++round) {
        QList<Tag> tags;
        for (int i = 0; i < 60; ++i) {
            const int area = areas[random.bounded(4)];
            tags.append(IndexTag("t", area, random.bounded(48), random.bounded(round == 0 ? 3 : 12),
                                 1 + random.bounded(3)));
        }
        const TagIndex index(tags);
        for (int area : areas) {
            // Tags are given stations 1 to 3, so 0 and 4 probe both sides of the stations in use
            // and must find nothing unless any station will do.
            for (int station = 0; station <= 4; ++station) {
                // Starting at -2 lets blocks begin before the first address and reach into it,
                // where arithmetic on the offset inside a tag could go wrong.
                for (int start = -2; start < 64; ++start) {
                    // A count of 0 is included: an empty block must carry nothing, even when it
                    // lies inside a tag.
                    for (int count = 0; count <= 10; ++count) {
                        const VarRecord block = IndexBlock(area, start, count, station);
                        SCOPED_TRACE(QStringLiteral("round %1 area %2 station %3 start %4 count %5")
                                         .arg(round)
                                         .arg(area)
                                         .arg(station)
                                         .arg(start)
                                         .arg(count)
                                         .toStdString());
                        // ASSERT rather than EXPECT, because the loops visit 58080 blocks and one
                        // broken rule would otherwise be reported thousands of times. The trace
                        // above names the block that failed.
                        ASSERT_EQ(Spans(index.Served(block)),
                                  Spans(hdxhost::TagSpansServed(block, tags)));
                        ASSERT_EQ(index.Overlapping(block, false),
                                  OverlapsByWalk(block, tags, false));
                        ASSERT_EQ(index.Overlapping(block, true),
                                  OverlapsByWalk(block, tags, true));
                    }
                }
            }
        }
    }
}

// The driver itself, loaded as the hosts load it, in multi-station mode.
class TrackedReadings : public ::testing::Test {
  protected:
    static hdxhost::DriverLibrary &Library() {
        static hdxhost::DriverLibrary library;
        // The function-local statics load the library once per process, at the first call, and
        // later calls reuse it. The check below runs at every call, so each test that needs the
        // driver reports a failed load.
        static const bool loaded = [] {
            QString error;
            return library.Load(QStringLiteral(NR_HDX_LIBRARY_PATH), &error);
        }();
        EXPECT_TRUE(loaded);
        return library;
    }
    void SetUp() override {
        info_.maxUnitsPerRequest = 8;  // long tags go over several blocks
        info_.defaultStation = 1;
        info_.retryLimit = 3;
        // The tag list uses stations 1 and 2 at the same addresses, so the driver has to tell
        // stations apart.
        info_.multiStation = 1;
        info_.writeMode = 2;
        driver().SetComInfo(&info_);
    }
    const hdxhost::DriverExports &driver() { return Library().exports(); }

    ComInfo info_{};
};

QByteArray WithCrc(QByteArray bytes) {
    // The checksum is taken before anything is appended, so it covers the message alone. Modbus
    // RTU sends it low byte first: 0x1234 goes out as 34 12.
    const uint16_t crc = tool_crc::Crc16(reinterpret_cast<const uint8_t *>(bytes.constData()),
                                         static_cast<size_t>(bytes.size()));
    bytes.append(static_cast<char>(crc & 0xFF));
    bytes.append(static_cast<char>(crc >> 8));
    return bytes;
}

TEST_F(TrackedReadings, ShowWhatTheImageHoldsAfterEveryExchangeAsReadingAllWould) {
    const QList<Tag> tags = {
        IndexTag("long", 5, 100, 20, 1),  // over three blocks of 8
        IndexTag("inside", 5, 104, 2, 1),
        IndexTag("wide", 5, 130, 2, 1, hdxhost::Display::U32),
        IndexTag("far", 5, 100, 3, 2),  // station 2, the same addresses
        IndexTag("bits", 1, 3, 20, 1),
        IndexTag("lamp", 1, 30, 1, 2),
        IndexTag("counter", 10, 2, 3, 1, hdxhost::Display::S32),
        IndexTag("flow", 9, 10, 1, 1, hdxhost::Display::Float),
    };
    // Registering comes before the first ComCommunication call, since the requests answered below
    // are made from this list.
    hdxhost::RegisterPollList(driver(), tags);
    const TagIndex index(tags);
    hdxhost::TagReadings tracked;
    tracked.Track(index, true);
    hdxhost::TagReadings everyTag;  // untracked: every tag read at every Read
    QRandomGenerator random(7);
    // What each reply's data does to the last one of its block.
    enum Change { Same, OneByte, FirstAndLast, Everything };
    // The last data sent for each block. A new reply starts from it, so Same really repeats the
    // earlier reply and OneByte alters one byte at most.
    QHash<QString, QByteArray> lastData;
    int changed = 0;
    for (int exchange = 0; exchange < 400; ++exchange) {
        FrameRecord *frame = driver().ComCommunication();
        ASSERT_NE(frame, nullptr);
        // The station belongs in the key: "long" and "far" both begin at register 100 of area 5,
        // and their data must not be mixed.
        const QString key = QStringLiteral("%1/%2/%3/%4")
                                .arg(frame->var.station)
                                .arg(frame->var.area)
                                .arg(frame->var.startAddress)
                                .arg(frame->var.count);
        QByteArray data = lastData.value(key);
        if (data.size() != frame->replyDataLength) data = QByteArray(frame->replyDataLength, '\0');
        // The bound 4 has to match the number of Change values, which are numbered from 0 in the
        // order declared.
        switch (static_cast<Change>(random.bounded(4))) {
            case Same:
                break;
            case OneByte:
                data[random.bounded(data.size())] = static_cast<char>(random.bounded(256));
                break;
            case FirstAndLast:
                // The two ends of a block are where a tag that runs on into the next block is cut,
                // so a reading that misses an edge element shows here.
                data[0] = static_cast<char>(random.bounded(256));
                data[data.size() - 1] = static_cast<char>(random.bounded(256));
                break;
            case Everything:
                for (char &c : data) c = static_cast<char>(random.bounded(256));
                break;
        }
        lastData.insert(key, data);
        // A Modbus RTU read reply repeats the request's station and function, then gives a byte
        // count, the data and the checksum. Eight registers make 2 + 1 + 16 + 2 = 21 bytes.
        QByteArray reply = frame->frame.left(2);
        reply.append(static_cast<char>(data.size()));
        reply.append(data);
        reply = WithCrc(reply);
        hdxhost::Turn turn;
        turn.sent = true;
        turn.served = frame->var;
        turn.function = static_cast<quint8>(frame->frame.at(1));
        turn.reply = reply;
        // DataCom takes a pointer it could write through, so it gets a copy and the turn keeps the
        // reply as sent.
        QByteArray handed = reply;
        const ComResult *result = driver().DataCom(&handed, handed.size());
        turn.resultCode = result->var.resultCode;
        turn.sourceList = result->sourceList;
        turn.outcome = hdxhost::Outcome::Answered;
        ASSERT_TRUE(hdxhost::IsSuccess(turn.resultCode)) << "exchange " << exchange;
        // Noted only after DataCom, because the turn needs its result code and source list and the
        // image must already hold the new data. `everyTag` is told nothing, which makes it the
        // reference.
        hdxhost::NoteTurn(tracked, turn);
        const QList<hdxhost::TagReading> &got = tracked.Read(driver(), tags, true);
        const QList<hdxhost::TagReading> &want = everyTag.Read(driver(), tags, true);
        for (int i = 0; i < tags.size(); ++i) {
            ASSERT_EQ(got.at(i).decimals, want.at(i).decimals)
                << "exchange " << exchange << ", tag " << tags.at(i).name.toStdString();
            // Versions must agree as well as values, so the tracked side may neither miss a change
            // nor count one that did not happen.
            ASSERT_EQ(tracked.Version(i), everyTag.Version(i))
                << "exchange " << exchange << ", tag " << tags.at(i).name.toStdString();
        }
        // Sums the version of "long" over all exchanges. Had no value ever changed, the two sides
        // would agree without proving anything; the check after the loop rules that out.
        changed += static_cast<int>(tracked.Version(0));
    }
    EXPECT_GT(changed, 0) << "the values moved";
    // A write: its values go into the image as it goes out; noted, every
    // tag is read again.
    const Tag &inside = tags.at(1);
    // Two registers, each low byte first: 34 12 is 0x1234, or 4660, and 78 56 is 0x5678, or 22136.
    // These are the decimals expected after the write.
    const QByteArray values("\x34\x12\x78\x56", 4);
    ASSERT_GT(driver().SetRegisterData(&inside.name, 5, &inside.address, 1, &values, 2, 7, 1), 0);
    FrameRecord *frame = driver().ComCommunication();
    ASSERT_NE(frame, nullptr);
    // The reply built below only fits a write, so the frame must be the queued write and not the
    // next poll.
    ASSERT_EQ(frame->var.direction, 1) << "queued writes go first";
    hdxhost::Turn turn;
    turn.sent = true;
    turn.served = frame->var;
    turn.function = static_cast<quint8>(frame->frame.at(1));
    // A Modbus write of several registers is confirmed by its first six bytes: station, function,
    // start address and register count. The checksum is made anew, since the request's own also
    // covered the data.
    QByteArray echo = WithCrc(frame->frame.left(6));
    turn.reply = echo;
    const ComResult *result = driver().DataCom(&echo, echo.size());
    turn.resultCode = result->var.resultCode;
    turn.sourceList = result->sourceList;
    turn.outcome = hdxhost::Outcome::Answered;
    ASSERT_TRUE(hdxhost::IsSuccess(turn.resultCode));
    hdxhost::NoteTurn(tracked, turn);
    EXPECT_EQ(tracked.Read(driver(), tags, true).at(1).decimals,
              (QStringList{QStringLiteral("4660"), QStringLiteral("22136")}));
    // "inside" begins at 104 and "long" at 100, so the write changed elements 4 and 5 of "long".
    // The tracked side must refresh it although the write named another tag.
    EXPECT_EQ(tracked.Read(driver(), tags, true).at(0).decimals,
              everyTag.Read(driver(), tags, true).at(0).decimals)
        << "long holds inside's registers";
}

}  // namespace
