// Modbus RTU request frames: read coils (1), read holding registers (3), write
// single coil (5), write single register (6) and write multiple registers (16).
#pragma once

#include <optional>

#include "NR_HdxSeries.h"

namespace hdx {

// The six builders. Each gives a complete FrameRecord: frame with its CRC,
// reply expectations and a copy of the record. They check neither station nor
// count against Modbus limits.
FrameRecord MakeBitReadFrame(const VarRecord &record);
FrameRecord MakeWordReadFrame(const VarRecord &record);
FrameRecord MakeDWordReadFrame(const VarRecord &record);
FrameRecord MakeBitWriteFrame(const VarRecord &record);
FrameRecord MakeWordWriteFrame(const VarRecord &record);
FrameRecord MakeDWordWriteFrame(const VarRecord &record);

// The read or write builder of the record's area, or nothing when the area has
// none (writes to areas 0 and 8, any number outside 0 to 13).
std::optional<FrameRecord> BuildModbusReadFrame(const VarRecord &record);
std::optional<FrameRecord> BuildModbusWriteFrame(const VarRecord &record);

}  // namespace hdx
