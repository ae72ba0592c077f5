#include "varlists/rebuild.h"

#include <algorithm>
#include <memory>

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

// The blocks as they are merged: a start and a count, with the variable and
// station of the piece that opened the block. The records are made once every
// group is merged, so that a growing list moves no strings about.
class BlockSink {
  public:
    void Open(const Piece &p, int64_t start, int64_t count) {
        blocks_.push_back(Block{start, count, p.desc, p.station});
    }
    void Grow(int64_t count) { blocks_.back().count = count; }

    // Each block's record: start and count as merged; station, label,
    // address text and area from the piece that opened it; the rest from the
    // settings.
    std::vector<VarRecord> Records(const RebuildSettings &settings) const {
        std::vector<VarRecord> out;
        out.reserve(blocks_.size());
        for (const Block &b : blocks_) {
            VarRecord r{};
            r.requestKey = 0;
            r.requestSubKey = -1;
            r.direction = 0;
            r.relayMode = settings.relayMode;
            r.linkId = settings.linkId;
            r.label = b.desc->label;
            r.addressText = b.desc->addressText;
            r.area = b.desc->area;
            r.startAddress = static_cast<int32_t>(b.start);
            r.station = b.station;
            r.count = static_cast<int32_t>(b.count);
            out.push_back(std::move(r));
        }
        return out;
    }

  private:
    struct Block {
        int64_t start;
        int64_t count;
        const VarDesc *desc;
        int32_t station;
    };
    std::vector<Block> blocks_;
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

// The pieces of one area (and station), in order of arrival.
struct Group {
    int32_t area = 0;
    std::vector<Piece> pieces;
};

// `pieces` sorted by start; among equal starts the earlier arrival first, or
// with `lastArrivedFirst` the later. A variable's pieces come as a run of
// rising starts: where the runs are long, as in a list of long variables,
// neighbouring runs are merged until one is left, with fewer comparisons than
// a stable sort makes; a list of short runs goes to a stable sort.
void SortByStart(std::vector<Piece> &pieces, bool lastArrivedFirst, std::vector<Piece> &scratch) {
    constexpr size_t kLongRun = 8;  // pieces a run holds on average to be merged
    const auto byStart = [](const Piece &a, const Piece &b) { return a.start < b.start; };
    const size_t n = pieces.size();
    const auto runStartsAt = [&pieces](size_t i) { return pieces[i].start <= pieces[i - 1].start; };
    size_t runs = 1;
    for (size_t i = 1; i < n && runs * kLongRun <= n; ++i) runs += runStartsAt(i) ? 1 : 0;
    if (runs * kLongRun > n) {
        // The group turned round stands last-arrived first.
        if (lastArrivedFirst) std::reverse(pieces.begin(), pieces.end());
        std::stable_sort(pieces.begin(), pieces.end(), byStart);
        return;
    }
    // Run i is [bounds[i], bounds[i + 1]); the runs stand in order of
    // arrival, and two starts in one run are never equal.
    std::vector<size_t> bounds;
    bounds.reserve(runs + 1);
    bounds.push_back(0);
    for (size_t i = 1; i < n; ++i) {
        if (runStartsAt(i)) bounds.push_back(i);
    }
    bounds.push_back(n);

    // Rounds of joining go from one array to the other and back.
    scratch.resize(n);
    Piece *from = pieces.data();
    Piece *to = scratch.data();
    while (bounds.size() > 2) {
        size_t kept = 1;
        for (size_t i = 0; i + 1 < bounds.size(); i += 2) {
            const size_t lo = bounds[i];
            const size_t mid = bounds[i + 1];
            const size_t hi = i + 2 < bounds.size() ? bounds[i + 2] : mid;
            // std::merge takes from its first range on equal starts: the
            // left run (arrived earlier) is given first for the earlier
            // arrival first, the right one for the later.
            if (lastArrivedFirst) {
                std::merge(from + mid, from + hi, from + lo, from + mid, to + lo, byStart);
            } else {
                std::merge(from + lo, from + mid, from + mid, from + hi, to + lo, byStart);
            }
            bounds[kept++] = hi;
        }
        bounds.resize(kept);
        std::swap(from, to);
    }
    if (from != pieces.data()) pieces.swap(scratch);
}

}  // namespace

std::vector<VarRecord> BuildReadBlocks(const QList<VarDesc *> &descs,
                                       const RebuildSettings &settings) {
    const int64_t m = UnitsPerRequest(settings.maxUnitsPerRequest);
    const int64_t bitLimit = 8 * m;
    BlockSink sink;

    // Groups: one per area in single-station mode (merged in bucket order),
    // one per (area, station) in multi-station mode (in order of first arrival).
    std::vector<Group> groups;
    // (area, station) -> group + 1, 0 none: 14 areas of 256 stations (a
    // VarDesc's station is one byte), small enough to stay off a fresh page
    // each rebuild, and cleared as zeros in one go.
    constexpr size_t kStationsPerArea = 256;
    static_assert(sizeof(VarDesc::station) == 1, "a station indexes one of 256 slots");
    std::unique_ptr<int32_t[]> groupOf;
    if (settings.multiStation) {
        groupOf = std::make_unique<int32_t[]>(kAreaCount * kStationsPerArea);
    } else {
        groups.resize(kAreaCount);
        for (int32_t a = 0; a < kAreaCount; ++a) groups[static_cast<size_t>(a)].area = a;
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
        Group *group = nullptr;
        if (settings.multiStation) {
            int32_t &slot =
                groupOf[static_cast<size_t>(desc->area) * kStationsPerArea + desc->station];
            if (slot == 0) {
                groups.emplace_back();
                groups.back().area = desc->area;
                slot = static_cast<int32_t>(groups.size());
            }
            group = &groups[static_cast<size_t>(slot - 1)];
        } else {
            group = &groups[static_cast<size_t>(desc->area)];
        }
        const int64_t limit = info->unit == Unit::Bit ? bitLimit : m;
        Split(address, count, limit, [&](int64_t start, int64_t n) {
            group->pieces.push_back(Piece{start, n, desc, station});
        });
    }

    std::vector<Piece> scratch;
    auto mergeGroup = [&](Group &group) {
        if (group.pieces.empty()) return;
        // In multi-station mode the later of two pieces with equal starts
        // opens the block.
        SortByStart(group.pieces, settings.multiStation, scratch);
        if (IsBitArea(group.area)) {
            BitMerge(group.pieces, bitLimit, sink);
        } else {
            WordMerge(group.pieces, m, sink);
        }
    };
    if (settings.multiStation) {
        for (Group &group : groups) mergeGroup(group);
    } else {
        for (int32_t area : kRebuildBucketOrder) mergeGroup(groups[static_cast<size_t>(area)]);
    }
    return sink.Records(settings);
}

}  // namespace hdx
