// The two frame formats the scheduler chooses between: Modbus RTU and relay.
// Both turn a VarRecord into a FrameRecord or report that no frame exists.
#pragma once

#include <optional>

#include "NR_HdxSeries.h"

namespace hdx {

struct FrameFormat {
    const char *name;
    std::optional<FrameRecord> (*buildRead)(const VarRecord &record);
    std::optional<FrameRecord> (*buildWrite)(const VarRecord &record);
    // Relay writes mirror their data even after a failed exchange; Modbus
    // writes mirror only while the last reply was good.
    bool mirrorsAfterFailure;
};

extern const FrameFormat kModbusFormat;
extern const FrameFormat kRelayFormat;

inline const FrameFormat &FormatFor(int32_t relayMode) {
    return relayMode != 0 ? kRelayFormat : kModbusFormat;
}

}  // namespace hdx
