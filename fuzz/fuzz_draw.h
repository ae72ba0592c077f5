// Drawing driver inputs from a fuzzer's bytes: settings, records, address
// texts, counts and well-formed or broken replies. Shared by the targets.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "NR_HdxSeries.h"
#include "framing/area_map.h"
#include "framing/checksums.h"
#include "varlists/pieces.h"

namespace hdx_fuzz {

// Stops the run where a driver result breaks its contract, so libFuzzer
// keeps the input.
#define HDX_FUZZ_CHECK(cond)           \
    do {                               \
        if (!(cond)) __builtin_trap(); \
    } while (0)

// Size of the work one input may ask for. A count is cut into pieces that
// each fit one request, and the largest counts the driver takes (524 288
// bits, 131 072 registers of area 10) at one unit per request make tens of
// thousands of pieces: list entries, blocks, and for each checked piece a
// scan of its list. Such an input costs a fuzzing minute thousands of others
// while it runs the same code, so while fuzzing each request is kept to
// kPiecesPerRequest pieces. With HDX_FUZZ_FULL_SIZE=1 in the environment
// every count is taken as drawn: run-fuzz.sh replays the kept inputs and the
// seed corpus so. The mode comes from outside the input, where the fuzzer's
// comparison tracing cannot find it.
constexpr int64_t kPiecesPerRequest = 32;

inline bool FullSize() {
    static const bool full = [] {
        const char *value = std::getenv("HDX_FUZZ_FULL_SIZE");
        return value != nullptr && std::strcmp(value, "1") == 0;
    }();
    return full;
}

// `count` folded so that cutting it `perPiece` units to a piece gives at most
// kPiecesPerRequest pieces. The remainder stays, so a count that fills its
// last piece still does. Counts of 0 or less and counts above `refusedAbove`,
// which the driver turns away unread, stay as they are.
inline int32_t FoldPieces(int32_t count, int64_t perPiece, int64_t refusedAbove) {
    if (FullSize() || count <= 0 || count > refusedAbove || perPiece < 1) return count;
    const int64_t whole = count / perPiece;
    const int64_t rest = count % perPiece;
    if (whole + (rest != 0 ? 1 : 0) <= kPiecesPerRequest) return count;
    return static_cast<int32_t>((kPiecesPerRequest - (rest != 0 ? 1 : 0)) * perPiece + rest);
}

inline hdx::Unit UnitOf(int64_t area) {
    const hdx::AreaInfo *info = hdx::FindArea(area);
    return info != nullptr ? info->unit : hdx::Unit::Word;  // cut like registers
}

// A read count cut as the read list rebuild and the one-shot read cut it:
// bits by 8 x M, registers by M, area 10's registers by 2 x M (M values).
inline int32_t FoldRead(int64_t area, int32_t count, int32_t maxUnitsPerRequest) {
    const int64_t m = hdx::UnitsPerRequest(maxUnitsPerRequest);
    const hdx::Unit unit = UnitOf(area);
    const int64_t perPiece = unit == hdx::Unit::Bit ? 8 * m : unit == hdx::Unit::DWord ? 2 * m : m;
    return FoldPieces(count, perPiece, hdx::MaxHostUnits(unit));
}

// A queued host write's count: one piece per bit, M registers or M values
// (2 x M registers of area 10) per piece.
inline int32_t FoldWrite(int64_t area, int32_t count, int32_t maxUnitsPerRequest) {
    const int64_t m = hdx::UnitsPerRequest(maxUnitsPerRequest);
    const hdx::Unit unit = UnitOf(area);
    const int64_t perPiece = unit == hdx::Unit::Bit ? 1 : unit == hdx::Unit::DWord ? 2 * m : m;
    return FoldPieces(count, perPiece, hdx::MaxHostUnits(unit));
}

// A count of units the driver walks one at a time, as a host read of the
// image does; in a multi-station image every unit it reads is a block looked
// up or added. While fuzzing, counts between `limit` and the largest the
// driver takes become limit + count % limit, so they stay above the limit.
inline int32_t FoldUnits(int32_t count, int64_t limit, int64_t refusedAbove) {
    if (FullSize() || count <= limit || count > refusedAbove) return count;
    return static_cast<int32_t>(limit + count % limit);
}

inline int32_t DrawCount(FuzzedDataProvider &in) {
    // Counts around the edges of frames, arrays and address spaces, and
    // counts no controller has.
    static constexpr int32_t kEdges[] = {0,
                                         1,
                                         2,
                                         -1,
                                         -2,
                                         7,
                                         8,
                                         9,
                                         125,
                                         126,
                                         127,
                                         255,
                                         256,
                                         2000,
                                         2048,
                                         10000,
                                         65535,
                                         65536,
                                         65537,
                                         131072,
                                         131073,
                                         524288,
                                         524289,
                                         2000000000,
                                         std::numeric_limits<int32_t>::max(),
                                         std::numeric_limits<int32_t>::min()};
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
            return in.ConsumeIntegralInRange<int32_t>(-3, 40);
        case 1:
            return in.PickValueInArray(kEdges);
        case 2:
            return in.ConsumeIntegralInRange<int32_t>(0, 3000);
        default:
            return in.ConsumeIntegral<int32_t>();
    }
}

inline int32_t DrawArea(FuzzedDataProvider &in) {
    if (in.ConsumeIntegralInRange<int>(0, 15) == 0) return in.ConsumeIntegral<int32_t>();
    return in.ConsumeIntegralInRange<int32_t>(-1, 15);
}

inline int32_t DrawMaxUnits(FuzzedDataProvider &in) {
    static constexpr int32_t kValues[] = {0,
                                          -1,
                                          -125,
                                          1,
                                          2,
                                          3,
                                          8,
                                          16,
                                          64,
                                          125,
                                          2000,
                                          65536,
                                          std::numeric_limits<int32_t>::max(),
                                          std::numeric_limits<int32_t>::min()};
    return in.ConsumeBool() ? in.PickValueInArray(kValues) : in.ConsumeIntegral<int32_t>();
}

inline int32_t DrawStation(FuzzedDataProvider &in) {
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
            return 1;
        case 1:
            return 0;  // broadcast: no reply expected
        case 2:
            return in.ConsumeIntegral<uint8_t>();
        default:
            return in.ConsumeIntegral<int32_t>();
    }
}

inline QString DrawAddressText(FuzzedDataProvider &in) {
    static const char *const kTexts[] = {
        "0",          "7",          "8",    "17",   "77",   "100",   "199", "200",
        "205",        "460",        "999",  "1000", "9999", "10000", "-1",  "65535",
        "2147483647", "4294967296", "0x10", " 12",  "",     "12a",   "+5",  "-200"};
    if (in.ConsumeBool()) return QString::fromLatin1(in.PickValueInArray(kTexts));
    const std::string text = in.ConsumeRandomLengthString(16);
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

inline QByteArray DrawBytes(FuzzedDataProvider &in, size_t maxLength) {
    const std::string bytes = in.ConsumeRandomLengthString(maxLength);
    return QByteArray(bytes.data(), static_cast<int>(bytes.size()));
}

inline void DrawSettings(FuzzedDataProvider &in, ComInfo &info) {
    info.maxUnitsPerRequest = DrawMaxUnits(in);
    info.defaultStation = DrawStation(in);
    info.retryLimit = in.ConsumeIntegralInRange<int32_t>(-1, 3);
    info.multiStation = in.ConsumeBool() ? 1 : 0;
    info.relayMode = in.ConsumeBool() ? 0 : in.ConsumeIntegralInRange<int32_t>(-1, 2);
    info.localLinkId = in.ConsumeIntegralInRange<int32_t>(0, 2);
    info.writeMode = in.ConsumeBool() ? 2 : in.ConsumeIntegralInRange<int32_t>(-1, 3);
    info.callbackTag = in.ConsumeIntegral<int32_t>();
}

// A record as a host or the driver's own preparation could leave it: any
// kind of frame can be built from it.
inline VarRecord DrawRecord(FuzzedDataProvider &in, const ComInfo &info) {
    VarRecord r{};
    r.requestKey = in.ConsumeIntegralInRange<int32_t>(-1, 13);
    r.requestSubKey = in.ConsumeIntegralInRange<int32_t>(-1, 3);
    r.direction = in.ConsumeIntegralInRange<int>(0, 7) == 0
                      ? in.ConsumeIntegralInRange<int32_t>(-1, 3)
                      : in.ConsumeIntegralInRange<int32_t>(0, 1);
    r.relayMode = info.relayMode;
    r.linkId = in.ConsumeBool() ? info.localLinkId : in.ConsumeIntegralInRange<int32_t>(0, 3);
    r.label = QStringLiteral("fuzz");
    r.addressText = DrawAddressText(in);
    r.area = DrawArea(in);
    r.startAddress = in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(-8, 20000)
                                      : in.ConsumeIntegral<int32_t>();
    r.station = DrawStation(in);
    r.count = DrawCount(in);
    r.param1 = in.ConsumeBool() ? -1 : in.ConsumeIntegral<int32_t>();
    r.param2 = in.ConsumeIntegral<int32_t>();
    r.data = DrawBytes(in, 300);
    return r;
}

// A reply to `frame`: random bytes, or one of the length the frame demands
// with the frame's station and function and a correct CRC, so that the
// data store behind the checks runs.
inline QByteArray DrawReply(FuzzedDataProvider &in, const FrameRecord &frame) {
    if (in.ConsumeIntegralInRange<int>(0, 2) == 0) return DrawBytes(in, 320);
    constexpr int32_t kLongestReply = 4096;
    int32_t length = frame.expectedReplyLength;
    if (length < 0 || length > kLongestReply) length = in.ConsumeIntegralInRange<int32_t>(0, 64);
    QByteArray reply(length, '\0');
    const std::string fill = in.ConsumeBytesAsString(static_cast<size_t>(length));
    for (size_t i = 0; i < fill.size(); ++i) reply[static_cast<int>(i)] = fill[i];
    if (length >= 2 && frame.frame.size() >= 2) {
        reply[0] = frame.frame.at(0);
        reply[1] = frame.frame.at(1);
    }
    if (length >= 2) {
        const uint16_t crc = hdx::ModbusCrc16(reinterpret_cast<const uint8_t *>(reply.constData()),
                                              static_cast<uint16_t>(length - 2));
        reply[length - 2] = static_cast<char>(crc & 0xFF);
        reply[length - 1] = static_cast<char>(crc >> 8);
    }
    return reply;
}

// The length argument DataCom receives: the bytes handed over, the length
// the frame demands, or anything.
inline int32_t DrawReplyLength(FuzzedDataProvider &in, const QByteArray &reply,
                               const FrameRecord &frame) {
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
        case 1:
            return reply.size();
        case 2:
            return frame.expectedReplyLength;
        default:
            return in.ConsumeIntegral<int32_t>();
    }
}

// Result codes DataCom may give: success, a repeat, or a given-up code with
// its key offset of 1 to 12.
inline bool IsKnownResultCode(int32_t code) {
    if (code == 0 || code == 1 || code == 100) return true;
    for (int32_t base : {10, 40, 70, 110, 140, 170}) {
        if (code > base && code <= base + 12) return true;
    }
    return false;
}

}  // namespace hdx_fuzz
