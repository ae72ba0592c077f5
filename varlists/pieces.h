// Cutting requests into pieces that each fit one request frame: the one-shot
// read preparation, the host's queued writes and the split rule of the read
// list rebuild.
#pragma once

#include <QtCore/QByteArray>
#include <algorithm>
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

// Start and units of one piece of a cut request.
struct CutPiece {
    int64_t start;
    int64_t count;
};

// Piece k of a one-shot read, 0 <= k < cut.pieces.
constexpr CutPiece OnceReadPiece(const OnceReadCut &cut, int64_t k) {
    return {cut.start + k * cut.step, k + 1 == cut.pieces ? cut.lastCount : cut.perPiece};
}

// A queued host write cut into write frames of `perPiece` units each, the last
// holding what is left.
struct HostWriteCut {
    int64_t units;         // bits, registers or 32-bit values written
    int64_t perPiece;      // units a frame writes: M, or one bit a frame
    int64_t bytesPerUnit;  // host data bytes a unit takes
    int64_t pieces;        // number of write frames
};

// The cut of a write of `count` host units to an area of `unit`; area 10's
// count of registers becomes 32-bit values, rounding up.
HostWriteCut CutHostWrite(Unit unit, int32_t count, int32_t maxUnitsPerRequest);

// Piece k of a host write, 0 <= k < cut.pieces; its start counts units from
// the write's start address.
constexpr CutPiece HostWritePiece(const HostWriteCut &cut, int64_t k) {
    const int64_t first = k * cut.perPiece;
    return {first, std::min(cut.perPiece, cut.units - first)};
}

// The host data a write piece carries: `length` bytes of `data` from
// `offset`, with 0 for bytes beyond the end of `data`.
QByteArray PieceBytes(const QByteArray &data, int64_t offset, int64_t length);

}  // namespace hdx
