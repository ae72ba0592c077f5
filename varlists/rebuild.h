// The read list rebuild: the host's variable list turned into a short list of
// read blocks, each fitting one request frame.
//
// Steps: parse every address, cut long variables into pieces no longer than
// the per-request maximum, gather the pieces by area (and station in
// multi-station mode), sort each gathering by start, then join neighbouring,
// overlapping and nearby pieces into blocks that still fit one request.
#pragma once

#include <QtCore/QList>
#include <vector>

#include "NR_HdxSeries.h"

namespace hdx {

struct RebuildSettings {
    int32_t maxUnitsPerRequest;  // M; below 1 counts as 1
    bool multiStation;
    int32_t defaultStation;  // every block's station in single-station mode
    int32_t relayMode;       // copied into every block
    int32_t linkId;          // ComInfo's localLinkId, copied into every block
};

// The blocks in ReadVarList order. Pure: reads the descriptions only.
std::vector<VarRecord> BuildReadBlocks(const QList<VarDesc *> &descs,
                                       const RebuildSettings &settings);

}  // namespace hdx
