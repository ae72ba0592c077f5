#include "read_block_checks.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "framing/area_map.h"
#include "fuzz_draw.h"
#include "varlists/address.h"
#include "varlists/pieces.h"

namespace hdx_fuzz {
namespace {

constexpr int64_t kWrap = int64_t{1} << 32;
constexpr int kFirstBits = 33;  // a span's first unit, 0 to 2^32 - 1

// Units [first, end) of one area and station, within 0 to 2^32. The area,
// the station and the first unit are packed into one key, so that sorting
// and searching compare one number.
struct Span {
    uint64_t key;
    int64_t end;
};

uint64_t Key(int32_t area, int32_t station, int64_t first) {
    return ((static_cast<uint64_t>(area) * 256 + static_cast<uint64_t>(station)) << kFirstBits) |
           static_cast<uint64_t>(first);
}
uint64_t GroupOf(const Span &s) {
    return s.key >> kFirstBits;
}
int64_t FirstOf(const Span &s) {
    return static_cast<int64_t>(s.key & ((uint64_t{1} << kFirstBits) - 1));
}
struct ByKey {
    bool operator()(const Span &a, const Span &b) const { return a.key < b.key; }
};

// Units count modulo 2^32, as the blocks' 32-bit start addresses do: a span
// that runs past the top of the number range continues at its bottom, which
// names the same Modbus addresses. `area` is 0 to 13 and `station` 0 to 255.
void AddSpan(std::vector<Span> &spans, int32_t area, int32_t station, int64_t first,
             int64_t length) {
    if (length <= 0) return;
    const int64_t lo = first & (kWrap - 1);
    const int64_t end = lo + length;
    spans.push_back(Span{Key(area, station, lo), std::min(end, kWrap)});
    if (end > kWrap) spans.push_back(Span{Key(area, station, 0), end - kWrap});
}

// Every unit a valid variable names, in the units blocks count (bits,
// registers, 32-bit values).
void AddWantedSpans(std::vector<Span> &wanted, const QList<VarDesc *> &descs,
                    const hdx::RebuildSettings &s) {
    for (const VarDesc *desc : descs) {
        if (desc == nullptr) continue;
        const hdx::AreaInfo *info = hdx::FindArea(desc->area);
        if (info == nullptr) continue;
        const int32_t start = hdx::ParseAddress(desc->area, desc->addressText);
        if (start < 0 || desc->count > hdx::MaxHostUnits(info->unit)) continue;
        int64_t n = desc->count;
        if (info->unit == hdx::Unit::DWord) n = (n + 1) / 2;
        AddSpan(wanted, desc->area, s.multiStation ? desc->station : s.defaultStation, start, n);
    }
}

// `spans` made into their union: sorted, and touching spans of one area and
// station joined.
void MakeUnion(std::vector<Span> &spans) {
    std::sort(spans.begin(), spans.end(), ByKey{});
    size_t kept = 0;
    for (const Span &s : spans) {
        Span *last = kept > 0 ? &spans[kept - 1] : nullptr;
        if (last != nullptr && GroupOf(*last) == GroupOf(s) && FirstOf(s) <= last->end) {
            last->end = std::max(last->end, s.end);
        } else {
            spans[kept++] = s;
        }
    }
    spans.resize(kept);
}

// Whether `span` lies inside one span of the union `covered`.
bool Covers(const std::vector<Span> &covered, const Span &span) {
    auto after = std::upper_bound(covered.begin(), covered.end(), span, ByKey{});
    if (after == covered.begin()) return false;
    const Span &holder = *(after - 1);
    return GroupOf(holder) == GroupOf(span) && span.end <= holder.end;
}

}  // namespace

void CheckReadBlocks(const QList<VarDesc *> &list, const hdx::RebuildSettings &settings,
                     const QList<VarRecord> &blocks) {
    // Kept between inputs for their storage only.
    static std::vector<Span> covered;
    static std::vector<Span> wanted;
    covered.clear();
    wanted.clear();
    const int64_t m = hdx::UnitsPerRequest(settings.maxUnitsPerRequest);
    for (const VarRecord &b : blocks) {
        const hdx::AreaInfo *info = hdx::FindArea(b.area);
        HDX_FUZZ_CHECK(info != nullptr);
        HDX_FUZZ_CHECK(b.direction == 0 && b.requestKey == 0 && b.requestSubKey == -1);
        HDX_FUZZ_CHECK(b.relayMode == settings.relayMode && b.linkId == settings.linkId);
        if (!settings.multiStation) HDX_FUZZ_CHECK(b.station == settings.defaultStation);
        HDX_FUZZ_CHECK(b.station >= 0 && b.station <= 255);  // a VarDesc's station is one byte
        const auto start = static_cast<uint32_t>(b.startAddress);
        if (info->unit == hdx::Unit::Bit) {
            HDX_FUZZ_CHECK(b.startAddress % 8 == 0);
            HDX_FUZZ_CHECK(b.count <= m + 1);  // whole bytes of at most M * 8 bits
            AddSpan(covered, b.area, b.station, start, 8 * int64_t{b.count});
        } else {
            HDX_FUZZ_CHECK(b.count <= m);
            AddSpan(covered, b.area, b.station, start, int64_t{b.count});
        }
    }

    // Every unit asked for lies in a block of its area and station.
    MakeUnion(covered);
    AddWantedSpans(wanted, list, settings);
    for (const Span &span : wanted) HDX_FUZZ_CHECK(Covers(covered, span));
}

}  // namespace hdx_fuzz
