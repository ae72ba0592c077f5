#include "framing/modbus_frames.h"

#include <algorithm>

#include "framing/area_map.h"
#include "framing/checksums.h"
#include "framing/frame_format.h"
#include "framing/frame_writer.h"
#include "framing/reply_shape.h"

namespace hdx {
namespace {

// The CRC over everything written so far, low byte first, closes the frame.
QByteArray FinishWithCrc(FrameWriter &w) {
    const uint16_t crc = ModbusCrc16(w.data(), static_cast<uint16_t>(w.size()));
    w.Byte(crc);
    w.Byte(crc >> 8u);
    return w.Take();
}

uint8_t DataByte(const QByteArray &data, int index) {
    return static_cast<uint8_t>(data.at(index));
}

// Function 1 or 3: station, function, address, quantity, CRC.
FrameRecord ReadFrame(const VarRecord &record, uint8_t function, uint32_t quantity, Unit unit) {
    const AreaInfo &info = *FindArea(record.area);
    FrameWriter w(8);
    w.Byte(record.station);                            // 0      station
    w.Byte(function);                                  // 1      function
    w.Word(ModbusAddress(info, record.startAddress));  // 2, 3   address
    w.Word(quantity);                                  // 4, 5   quantity
    return MakeFrameRecord(FinishWithCrc(w), ReadReply(unit, record.count, record.station), record);
}

// Function 16 header: station, 0x10, address, quantity, byte count.
void MultipleWriteHeader(FrameWriter &w, const VarRecord &record, uint32_t byteCount) {
    const AreaInfo &info = *FindArea(record.area);
    w.Byte(record.station);                            // 0      station
    w.Byte(0x10);                                      // 1      write multiple registers
    w.Word(ModbusAddress(info, record.startAddress));  // 2, 3   address
    w.Word(static_cast<uint32_t>(record.count));       // 4, 5   quantity
    w.Byte(byteCount);                                 // 6      byte count, low 8 bits
}

}  // namespace

FrameRecord MakeBitReadFrame(const VarRecord &record) {
    // The count is in bytes; the request asks for eight coils per byte.
    return ReadFrame(record, 0x01, 8u * static_cast<uint32_t>(record.count), Unit::Bit);
}

FrameRecord MakeWordReadFrame(const VarRecord &record) {
    return ReadFrame(record, 0x03, static_cast<uint32_t>(record.count), Unit::Word);
}

FrameRecord MakeDWordReadFrame(const VarRecord &record) {
    // One Modbus address per 32-bit value: the quantity is the value count.
    return ReadFrame(record, 0x03, static_cast<uint32_t>(record.count), Unit::DWord);
}

FrameRecord MakeBitWriteFrame(const VarRecord &record) {
    const AreaInfo &info = *FindArea(record.area);
    const bool on = !record.data.isEmpty() && DataByte(record.data, 0) == 1;
    FrameWriter w(8);
    w.Byte(record.station);                            // 0      station
    w.Byte(0x05);                                      // 1      write single coil
    w.Word(ModbusAddress(info, record.startAddress));  // 2, 3   coil address
    w.Byte(on ? 0xFF : 0x00);                          // 4      FF on, 00 off
    w.Byte(0x00);                                      // 5
    return MakeFrameRecord(FinishWithCrc(w), WriteReply(record.station), record);
}

FrameRecord MakeWordWriteFrame(const VarRecord &record) {
    const AreaInfo &info = *FindArea(record.area);
    const QByteArray &data = record.data;
    if (record.count == 1) {
        FrameWriter w(8);
        w.Byte(record.station);                            // 0      station
        w.Byte(0x06);                                      // 1      write single register
        w.Word(ModbusAddress(info, record.startAddress));  // 2, 3   address
        if (data.size() >= 2) {
            w.Byte(DataByte(data, 1));  // 4      high byte of the value
            w.Byte(DataByte(data, 0));  // 5      low byte
        } else {
            w.Zeros(2);
        }
        return MakeFrameRecord(FinishWithCrc(w), WriteReply(record.station), record);
    }
    const int64_t registers = record.count > 0 ? record.count : 0;
    FrameWriter w(static_cast<int>(9 + 2 * registers));
    MultipleWriteHeader(w, record, 2u * static_cast<uint32_t>(record.count));
    // Registers with both data bytes present, each high byte first; the rest
    // keep their positions and are sent as 0.
    const int64_t whole = std::min<int64_t>(registers, data.size() / 2);
    const auto *d = reinterpret_cast<const uint8_t *>(data.constData());
    uint8_t *out = w.Reserve(static_cast<int>(2 * whole));
    for (int64_t i = 0; i < whole; ++i) {
        out[2 * i] = d[2 * i + 1];  // 7 + 2i  high byte
        out[2 * i + 1] = d[2 * i];  // 8 + 2i  low byte
    }
    w.Zeros(static_cast<int>(2 * (registers - whole)));
    return MakeFrameRecord(FinishWithCrc(w), WriteReply(record.station), record);
}

FrameRecord MakeDWordWriteFrame(const VarRecord &record) {
    const QByteArray &data = record.data;
    const int64_t values = record.count > 0 ? record.count : 0;
    FrameWriter w(static_cast<int>(9 + 4 * values));
    MultipleWriteHeader(w, record, 4u * static_cast<uint32_t>(record.count));
    const int64_t whole = std::min<int64_t>(values, data.size() / 4);
    const auto *d = reinterpret_cast<const uint8_t *>(data.constData());
    uint8_t *out = w.Reserve(static_cast<int>(4 * whole));
    for (int64_t j = 0; j < whole; ++j) {
        // Low 16-bit word first, each word high byte first.
        const uint8_t *v = d + 4 * j;
        uint8_t *o = out + 4 * j;
        o[0] = v[1];  // 7 + 4j   bits 8-15
        o[1] = v[0];  // 8 + 4j   bits 0-7
        o[2] = v[3];  // 9 + 4j   bits 24-31
        o[3] = v[2];  // 10 + 4j  bits 16-23
    }
    w.Zeros(static_cast<int>(4 * (values - whole)));
    return MakeFrameRecord(FinishWithCrc(w), WriteReply(record.station), record);
}

std::optional<FrameRecord> BuildModbusReadFrame(const VarRecord &record) {
    const AreaInfo *info = FindArea(record.area);
    if (info == nullptr) return std::nullopt;
    switch (info->unit) {
        case Unit::Bit:
            return MakeBitReadFrame(record);
        case Unit::Word:
            return MakeWordReadFrame(record);
        case Unit::DWord:
            return MakeDWordReadFrame(record);
    }
    return std::nullopt;
}

std::optional<FrameRecord> BuildModbusWriteFrame(const VarRecord &record) {
    const AreaInfo *info = FindArea(record.area);
    if (info == nullptr || info->writeFunction == 0) return std::nullopt;  // areas 0 and 8
    // A function 16 frame keeps a position for every value; a count beyond a
    // whole address space names no register and would only build a huge frame.
    if (record.count > kMaxUnitsPerAddressSpace) return std::nullopt;
    switch (info->unit) {
        case Unit::Bit:
            return MakeBitWriteFrame(record);
        case Unit::Word:
            return MakeWordWriteFrame(record);
        case Unit::DWord:
            return MakeDWordWriteFrame(record);
    }
    return std::nullopt;
}

const FrameFormat kModbusFormat = {"modbus", &BuildModbusReadFrame, &BuildModbusWriteFrame, false};

}  // namespace hdx
