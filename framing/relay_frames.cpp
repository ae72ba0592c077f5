#include "framing/relay_frames.h"

#include "framing/area_map.h"
#include "framing/checksums.h"
#include "framing/frame_format.h"
#include "framing/reply_shape.h"

namespace hdx {
namespace {

constexpr int kRelayHeaderLength = 21;  // bytes 0 to 20

void Put8(QByteArray &b, uint32_t v) {
    b.append(static_cast<char>(v & 0xFFu));
}
void Put16(QByteArray &b, uint32_t v) {
    Put8(b, v >> 8);
    Put8(b, v);
}
void Put32(QByteArray &b, uint32_t v) {
    Put16(b, v >> 16);
    Put16(b, v);
}

// Header, byte 0 left at 0 for the caller:
//   0 length | 1 requestKey | 2 direction | 3 linkId | 4 station | 5-6 area
//   7-10 startAddress | 11-12 count | 13-16 param1 | 17-20 param2
QByteArray RelayHeader(const VarRecord &r, int extra) {
    QByteArray b;
    b.reserve(kRelayHeaderLength + extra + 1);
    Put8(b, 0);
    Put8(b, static_cast<uint32_t>(r.requestKey));
    Put8(b, static_cast<uint32_t>(r.direction));
    Put8(b, static_cast<uint32_t>(r.linkId));
    Put8(b, static_cast<uint32_t>(r.station));
    Put16(b, static_cast<uint32_t>(r.area));
    Put32(b, static_cast<uint32_t>(r.startAddress));  // as stored, no Modbus base
    Put16(b, static_cast<uint32_t>(r.count));
    Put32(b, static_cast<uint32_t>(r.param1));
    Put32(b, static_cast<uint32_t>(r.param2));
    return b;
}

// Length byte (whole frame, sum included) and the trailing sum.
void CloseRelayFrame(QByteArray &b) {
    b[0] = static_cast<char>((b.size() + 1) & 0xFF);
    const uint32_t sum =
        ByteSum(reinterpret_cast<const uint8_t *>(b.constData()), static_cast<uint16_t>(b.size()));
    Put8(b, sum);
}

}  // namespace

FrameRecord MakeRelayReadFrame(const VarRecord &record) {
    QByteArray b = RelayHeader(record, 0);
    CloseRelayFrame(b);
    // Units by area number: bit areas count bytes, area 10 values, anything
    // else (unknown numbers included) registers.
    const AreaInfo *info = FindArea(record.area);
    const Unit unit = info != nullptr ? info->unit : Unit::Word;
    return MakeFrameRecord(std::move(b), ReadReply(unit, record.count, record.station), record);
}

FrameRecord MakeRelayWriteFrame(const VarRecord &record) {
    QByteArray b = RelayHeader(record, record.data.size());
    b.append(record.data);  // stored order, no reordering
    CloseRelayFrame(b);
    return MakeFrameRecord(std::move(b), WriteReply(record.station), record);
}

std::optional<FrameRecord> BuildRelayReadFrame(const VarRecord &record) {
    return MakeRelayReadFrame(record);
}

std::optional<FrameRecord> BuildRelayWriteFrame(const VarRecord &record) {
    return MakeRelayWriteFrame(record);
}

const FrameFormat kRelayFormat = {"relay", &BuildRelayReadFrame, &BuildRelayWriteFrame, true};

}  // namespace hdx
