// Cutting requests into pieces that each fit one request frame: the one-shot
// read preparation and the split rule of the read list rebuild.
#pragma once

#include <cstdint>

#include "framing/area_map.h"

namespace hdx {

// ComInfo's maxUnitsPerRequest as the cutting uses it: below 1 it counts as 1.
constexpr int64_t UnitsPerRequest(int32_t maxUnitsPerRequest) {
    return maxUnitsPerRequest < 1 ? 1 : maxUnitsPerRequest;
}

// Ceiling of x / 8 for any sign.
constexpr int64_t CeilDiv8(int64_t x) {
    return x >= 0 ? (x + 7) / 8 : -((-x) / 8);
}
// x rounded down to a multiple of 8 for any sign.
constexpr int64_t FloorTo8(int64_t x) {
    return x - (((x % 8) + 8) % 8);
}

// A one-shot read normalised to the units the frame builders expect, and cut
// into `pieces` pieces of `perPiece` units (the last holds `lastCount`),
// piece k starting at base + k * step.
struct OnceReadCut {
    int64_t start;      // normalised start: bit areas on a byte boundary
    int64_t count;      // normalised count: whole bytes, registers or 32-bit values
    int64_t step;       // start distance between pieces
    int64_t perPiece;   // units of every piece but the last
    int64_t pieces;     // number of pieces; 0 when the count is 0 or less
    int64_t lastCount;  // units of the last piece
};

OnceReadCut CutOnceRead(int32_t area, int32_t address, int32_t count, int32_t maxUnitsPerRequest);

}  // namespace hdx
