#include "framing/relay_frames.h"

#include "framing/area_map.h"
#include "framing/checksums.h"
#include "framing/frame_format.h"
#include "framing/frame_writer.h"
#include "framing/reply_shape.h"

namespace hdx {
namespace {

constexpr int kRelayHeaderLength = 21;  // bytes 0 to 20

// Header, byte 0 left at 0 until the length is known:
//   0 length | 1 requestKey | 2 direction | 3 linkId | 4 station | 5-6 area
//   7-10 startAddress | 11-12 count | 13-16 param1 | 17-20 param2
FrameWriter RelayHeader(const VarRecord &r, int extra) {
    FrameWriter w(kRelayHeaderLength + extra + 1);
    w.Byte(0);
    w.Byte(static_cast<uint32_t>(r.requestKey));
    w.Byte(static_cast<uint32_t>(r.direction));
    w.Byte(static_cast<uint32_t>(r.linkId));
    w.Byte(static_cast<uint32_t>(r.station));
    w.Word(static_cast<uint32_t>(r.area));
    w.Long(static_cast<uint32_t>(r.startAddress));  // as stored, no Modbus base
    w.Word(static_cast<uint32_t>(r.count));
    w.Long(static_cast<uint32_t>(r.param1));
    w.Long(static_cast<uint32_t>(r.param2));
    return w;
}

// Length byte (whole frame, sum included) and the trailing sum.
QByteArray CloseRelayFrame(FrameWriter &w) {
    w.SetByte(0, static_cast<uint32_t>(w.size() + 1));
    w.Byte(ByteSum(w.data(), static_cast<uint16_t>(w.size())));
    return w.Take();
}

}  // namespace

FrameRecord MakeRelayReadFrame(const VarRecord &record) {
    FrameWriter w = RelayHeader(record, 0);
    QByteArray b = CloseRelayFrame(w);
    // Units by area number: bit areas count bytes, area 10 values, anything
    // else (unknown numbers included) registers.
    const AreaInfo *info = FindArea(record.area);
    const Unit unit = info != nullptr ? info->unit : Unit::Word;
    return MakeFrameRecord(std::move(b), ReadReply(unit, record.count, record.station), record);
}

FrameRecord MakeRelayWriteFrame(const VarRecord &record) {
    FrameWriter w = RelayHeader(record, record.data.size());
    w.Bytes(record.data);  // stored order, no reordering
    QByteArray b = CloseRelayFrame(w);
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
