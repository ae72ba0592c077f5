#include "varlists/rebuild.h"

#include <algorithm>

#include "framing/area_map.h"
#include "varlists/address.h"
#include "varlists/pieces.h"

namespace hdx {
namespace {

struct Piece {
    int64_t start;
    int64_t count;        // bits in bit areas, registers, or 32-bit values in area 10
    const VarDesc *desc;  // the variable the piece was cut from
    int32_t station;
};

// Split rule: pieces of at most `limit` units, the last holding the rest.
template <typename Sink>
void Split(int64_t start, int64_t count, int64_t limit, Sink &&sink) {
    if (count <= limit) {
        sink(start, count);
        return;
    }
    const int64_t q = count / limit;
    const int64_t r = count % limit;
    for (int64_t k = 0; k < q; ++k) sink(start + k * limit, limit);
    if (r != 0) sink(start + q * limit, r);
}

class BlockSink {
  public:
    BlockSink(const RebuildSettings &settings, std::vector<VarRecord> &out)
        : settings_(settings), out_(out) {}

    // A block opened by a piece: every member but start and count comes from
    // the piece's variable.
    void Open(const Piece &p, int64_t start, int64_t count) {
        VarRecord r{};
        r.requestKey = 0;
        r.requestSubKey = -1;
        r.direction = 0;
        r.relayMode = settings_.relayMode;
        r.linkId = settings_.linkId;
        r.label = p.desc->label;
        r.addressText = p.desc->addressText;
        r.area = p.desc->area;
        r.startAddress = static_cast<int32_t>(start);
        r.station = p.station;
        r.count = static_cast<int32_t>(count);
        out_.push_back(std::move(r));
    }
    void Grow(int64_t count) { out_.back().count = static_cast<int32_t>(count); }

  private:
    const RebuildSettings &settings_;
    std::vector<VarRecord> &out_;
};

// Word merge, limit L: a piece inside the block is dropped; otherwise the block
// grows while its span stays within L, gaps included.
void WordMerge(const std::vector<Piece> &pieces, int64_t limit, BlockSink &sink) {
    int64_t s = 0, n = 0;
    bool open = false;
    for (const Piece &p : pieces) {
        if (open) {
            const int64_t e = s + n;
            if (p.start < e && p.start + p.count <= e) continue;
            const int64_t grown = p.start + p.count - s;
            if (grown <= limit) {
                n = grown;
                sink.Grow(n);
                continue;
            }
        }
        s = p.start;
        n = p.count;
        open = true;
        sink.Open(p, s, n);
    }
}

// Bit merge, limit B bits: blocks start on a byte boundary and count bytes. The
// limit is tested on a growing block's bit span only, so a block opened off a
// byte boundary can hold M + 1 bytes.
void BitMerge(const std::vector<Piece> &pieces, int64_t limit, BlockSink &sink) {
    int64_t s = 0, k = 0;
    bool open = false;
    for (const Piece &p : pieces) {
        if (open) {
            const int64_t e = s + 8 * k;
            if (p.start < e && p.start + p.count <= e) continue;
            const int64_t span = p.start + p.count - s;
            if (span <= limit) {
                k = CeilDiv8(span);
                sink.Grow(k);
                continue;
            }
        }
        s = FloorTo8(p.start);
        k = CeilDiv8((p.start - s) + p.count);
        open = true;
        sink.Open(p, s, k);
    }
}

void StableSortByStart(std::vector<Piece> &pieces) {
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const Piece &a, const Piece &b) { return a.start < b.start; });
}

}  // namespace

std::vector<VarRecord> BuildReadBlocks(const QList<VarDesc *> &descs,
                                       const RebuildSettings &settings) {
    const int64_t m = UnitsPerRequest(settings.maxUnitsPerRequest);
    const int64_t bitLimit = 8 * m;
    std::vector<VarRecord> blocks;
    BlockSink sink(settings, blocks);

    // Groups: one per area in single-station mode (merged in bucket order),
    // one per (area, station) in multi-station mode (in order of first arrival).
    std::vector<std::vector<Piece>> groups;
    std::vector<int32_t> groupArea;
    // (area, station) -> group, -1 none: 14 areas of 256 stations (a VarDesc's
    // station is one byte), small enough to stay off a fresh page each rebuild.
    constexpr size_t kStationsPerArea = 256;
    static_assert(sizeof(VarDesc::station) == 1, "a station indexes one of 256 slots");
    std::vector<int32_t> groupOf;
    if (settings.multiStation) groupOf.assign(kAreaCount * kStationsPerArea, -1);
    if (!settings.multiStation) {
        groups.resize(kAreaCount);
        for (int32_t a = 0; a < kAreaCount; ++a) groupArea.push_back(a);
    }

    for (const VarDesc *desc : descs) {
        if (desc == nullptr) continue;
        const AreaInfo *info = FindArea(desc->area);
        if (info == nullptr) continue;  // no frame reads such an area
        const int32_t address = ParseAddress(desc->area, desc->addressText);
        if (address < 0) continue;
        if (desc->count > MaxHostUnits(info->unit)) continue;  // names no real element
        // A negative count names no element; as a piece it would shrink the
        // block it joins and drop other variables' elements from the poll.
        if (desc->count < 0) continue;
        int64_t count = desc->count;
        if (info->unit == Unit::DWord) count = (count + 1) / 2;  // registers to values
        // In multi-station mode a register or value variable of count 0 or
        // less yields nothing.
        if (settings.multiStation && info->unit != Unit::Bit && count <= 0) continue;

        const int32_t station = settings.multiStation ? desc->station : settings.defaultStation;
        std::vector<Piece> *group = nullptr;
        if (settings.multiStation) {
            int32_t &g =
                groupOf[static_cast<size_t>(desc->area) * kStationsPerArea + desc->station];
            if (g < 0) {
                g = static_cast<int32_t>(groups.size());
                groups.emplace_back();
                groupArea.push_back(desc->area);
            }
            group = &groups[static_cast<size_t>(g)];
        } else {
            group = &groups[static_cast<size_t>(desc->area)];
        }
        const int64_t limit = info->unit == Unit::Bit ? bitLimit : m;
        Split(address, count, limit, [&](int64_t start, int64_t n) {
            group->push_back(Piece{start, n, desc, station});
        });
    }

    auto mergeGroup = [&](std::vector<Piece> &pieces, int32_t area) {
        if (pieces.empty()) return;
        // Multi-station groups stand last-arrived first before the stable sort,
        // so among equal starts the later piece opens the block.
        if (settings.multiStation) std::reverse(pieces.begin(), pieces.end());
        StableSortByStart(pieces);
        if (IsBitArea(area)) {
            BitMerge(pieces, bitLimit, sink);
        } else {
            WordMerge(pieces, m, sink);
        }
    };
    if (settings.multiStation) {
        for (size_t g = 0; g < groups.size(); ++g) mergeGroup(groups[g], groupArea[g]);
    } else {
        for (int32_t area : kRebuildBucketOrder)
            mergeGroup(groups[static_cast<size_t>(area)], area);
    }
    return blocks;
}

}  // namespace hdx
