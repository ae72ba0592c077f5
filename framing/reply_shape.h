// What the reply to each frame kind must look like, computed once from the
// request. Modbus and relay frames share these rules.
#pragma once

#include <cstdint>

#include "NR_HdxSeries.h"
#include "framing/area_map.h"

namespace hdx {

struct ReplyShape {
    int32_t expectedLength;  // whole reply in bytes; 0 when none is expected
    int32_t dataOffset;      // first data byte in the reply
    int32_t dataLength;      // number of data bytes
};

// A read reply is station, function, byte count, data and two CRC bytes.
// Sizes wrap as 32-bit arithmetic does; the builders check no Modbus limit.
constexpr ReplyShape ReadReply(Unit unit, int32_t count, int32_t station) {
    if (station == 0) return {0, 0, 0};  // broadcast: no reply
    const uint32_t data = static_cast<uint32_t>(count) * static_cast<uint32_t>(BytesPerUnit(unit));
    return {static_cast<int32_t>(data + 5u), 3, static_cast<int32_t>(data)};
}

// Every write reply is 8 bytes and carries no data.
constexpr ReplyShape WriteReply(int32_t station) {
    return station == 0 ? ReplyShape{0, 0, 0} : ReplyShape{8, 0, 0};
}

// A FrameRecord holding the bytes, their reply expectations and a copy of the
// request; the reserved members stay 0.
inline FrameRecord MakeFrameRecord(QByteArray bytes, ReplyShape reply, const VarRecord &record) {
    FrameRecord frame{};
    frame.frameLength = bytes.size();
    frame.frame.swap(bytes);  // no copy, in Qt 4 as in Qt 5
    frame.expectedReplyLength = reply.expectedLength;
    frame.replyDataOffset = reply.dataOffset;
    frame.replyDataLength = reply.dataLength;
    frame.var = record;
    return frame;
}

}  // namespace hdx
