/*
 * Stateless tests that look up the area's unit in the area table and hold the count against that
 * unit's limit; the read check also parses the address text.
 */
#include "varlists/host_checks.h"

#include "framing/area_map.h"
#include "varlists/address.h"

namespace hdx {

int32_t HostReadStart(uint32_t area, const QString &addressText, int32_t count) {
    const int32_t start = ParseAddress(area, addressText);
    if (start < 0) return -1;
    const AreaInfo *info = FindArea(area);
    // No lower bound is tested, so a zero or negative count still returns the start.
    if (info != nullptr && count > MaxHostUnits(info->unit)) return -1;
    return start;
}

bool QueuedWriteFits(uint32_t area, int32_t count) {
    const AreaInfo *info = FindArea(area);
    if (info == nullptr || info->writeFunction == 0) return false;  // no frame writes it
    return count >= 1 && count <= MaxHostUnits(info->unit);
}

bool OnceReadCountFits(int32_t area, int32_t count) {
    const AreaInfo *info = FindArea(area);
    return count <= MaxHostUnits(info != nullptr ? info->unit : Unit::Word);
}

}  // namespace hdx
