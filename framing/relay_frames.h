// Relay frames: a length byte, a 20-byte header carrying the request's own
// members, the write data as stored, and an 8-bit sum.
#pragma once

#include <optional>

#include "NR_HdxSeries.h"

namespace hdx {

FrameRecord MakeRelayReadFrame(const VarRecord &record);
FrameRecord MakeRelayWriteFrame(const VarRecord &record);

// Relay frames exist for every area number; these never return nothing.
std::optional<FrameRecord> BuildRelayReadFrame(const VarRecord &record);
std::optional<FrameRecord> BuildRelayWriteFrame(const VarRecord &record);

}  // namespace hdx
