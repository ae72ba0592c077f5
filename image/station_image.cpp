#include "image/station_image.h"

#include <algorithm>

namespace hdx {

namespace {
constexpr size_t kInitialIndexSlots = 64;
}  // namespace

uint64_t StationImage::Hash(int32_t station, int32_t area, int32_t base) {
    // splitmix64 finaliser over the packed key.
    uint64_t x =
        (static_cast<uint64_t>(static_cast<uint32_t>(station)) << 32) ^ static_cast<uint32_t>(base);
    x ^= static_cast<uint64_t>(static_cast<uint32_t>(area)) * 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// The index slot holding the page's key, or the empty slot where it would go.
size_t StationImage::Probe(int32_t station, int32_t area, int32_t base) const {
    const size_t mask = index_.size() - 1;
    size_t i = static_cast<size_t>(Hash(station, area, base)) & mask;
    while (true) {
        const IndexSlot &s = index_[i];
        if (s.page < 0 || (s.station == station && s.area == area && s.base == base)) return i;
        i = (i + 1) & mask;
    }
}

void StationImage::GrowIndex(size_t indexSlots) {
    LargeArray<IndexSlot> old;
    old.swap(index_);
    index_.assign(indexSlots, IndexSlot{0, 0, 0, -1});
    for (const IndexSlot &s : old) {
        if (s.page >= 0) index_[Probe(s.station, s.area, s.base)] = s;
    }
}

void StationImage::Reserve(int64_t pages) {
    if (pages <= 0) return;
    // A read list's blocks may span far more than replies will ever fill (a
    // host may ask for 65 536 registers a block): room is made for a poll of
    // ordinary size at most, and the rest grows as replies come.
    constexpr int64_t kMostReservedPages = 4096;
    pages = std::min(pages, kMostReservedPages);
    // The page tables are sized as they are made, and the usual pages go
    // there; the hash index keeps growing as its own pages come.
    pages_.reserve(pages_.size() + static_cast<size_t>(pages));
    positions_.reserve(positions_.size() + static_cast<size_t>(pages) * kPageBlocks / 2);
}

int64_t StationImage::PagesOfRun(int32_t area, int64_t address, int64_t count) {
    if (count <= 0) return 0;
    const int64_t span = int64_t{Stride(area)} * kPageBlocks;
    const auto floorPage = [span](int64_t a) { return (a - ((a % span + span) % span)) / span; };
    return floorPage(address + Stride(area) * (count - 1)) - floorPage(address) + 1;
}

// The usual pages, those of stations 0 to 255 within the addresses of an
// area's single-station array (blocks at multiples of 8 in a bit area), are
// found in small page tables: a station's tables are chunks of 16 page numbers
// (one cache line), made when a page of theirs is first made, and a directory
// names each station's chunks. That is two small array look-ups where the hash
// index would cost a probe into a table as large as the image's page count.
// Other pages go through the hash index.
namespace {
constexpr int32_t kChunkPages = 16;

constexpr int32_t PagesOfArea(const AreaInfo &info) {
    const int32_t span = (info.unit == Unit::Bit ? 8 : 1) * StationImage::kPageBlocks;
    return (info.imageElements + span - 1) / span;
}

// Where each area's chunks lie among a station's directory entries.
struct ChunkLayout {
    int32_t first[kAreaCount];
    int32_t perStation;
};
constexpr ChunkLayout MakeChunkLayout() {
    ChunkLayout layout{};
    int32_t at = 0;
    for (int32_t area = 0; area < kAreaCount; ++area) {
        layout.first[area] = at;
        at += (PagesOfArea(kAreaMap[area]) + kChunkPages - 1) / kChunkPages;
    }
    layout.perStation = at;
    return layout;
}
constexpr ChunkLayout kChunkLayout = MakeChunkLayout();
}  // namespace

StationImage::TablePlace StationImage::TableOf(int32_t station, int32_t area, int32_t base) {
    const AreaInfo *info = FindArea(area);
    if (info == nullptr || station < 0 || station >= kTableStations || base < 0) return {-1, 0};
    const int32_t stride = Stride(area);
    if (base % stride != 0) return {-1, 0};
    const int32_t page = base / (stride * kPageBlocks);
    if (page >= PagesOfArea(*info)) return {-1, 0};
    return {station * kChunkLayout.perStation + kChunkLayout.first[area] + page / kChunkPages,
            page % kChunkPages};
}

int32_t StationImage::FindPage(int32_t station, int32_t area, int32_t base) const {
    const TablePlace t = TableOf(station, area, base);
    if (t.directory >= 0) {
        if (chunkOf_.empty()) return -1;
        const int32_t chunk = chunkOf_[static_cast<size_t>(t.directory)];
        return chunk < 0 ? -1 : tables_[static_cast<size_t>(chunk * kChunkPages + t.entry)];
    }
    if (index_.empty()) return -1;
    return index_[Probe(station, area, base)].page;
}

int32_t StationImage::MakePage(int32_t station, int32_t area, int32_t base) {
    const auto page = static_cast<int32_t>(pages_.size());
    pages_.emplace_back();
    Page &p = pages_.back();
    p.station = station;
    p.area = area;
    p.base = base;
    const int32_t stride = Stride(area);
    for (int32_t k = 0; k < kPageBlocks; ++k) {
        // Wraps as 32-bit addresses do: a page at the top holds no address beyond it.
        const auto address =
            static_cast<int32_t>(static_cast<uint32_t>(base) + static_cast<uint32_t>(stride * k));
        p.blocks[k] = Slot{StationBlock{station, area, address, 4, {0, 0, 0, 0}}, -1};
    }
    return page;
}

int32_t StationImage::FindOrAddPage(int32_t station, int32_t area, int32_t base) {
    const TablePlace t = TableOf(station, area, base);
    if (t.directory >= 0) {
        if (chunkOf_.empty()) {
            chunkOf_.assign(static_cast<size_t>(kTableStations * kChunkLayout.perStation), -1);
        }
        int32_t &chunk = chunkOf_[static_cast<size_t>(t.directory)];
        if (chunk < 0) {  // the chunk's first page: every page of it absent
            chunk = static_cast<int32_t>(tables_.size() / kChunkPages);
            tables_.resize(tables_.size() + kChunkPages, -1);
        }
        int32_t &page = tables_[static_cast<size_t>(chunk * kChunkPages + t.entry)];
        if (page < 0) page = MakePage(station, area, base);
        return page;
    }
    if (2 * (hashedPages_ + 1) > index_.size()) {
        GrowIndex(index_.empty() ? kInitialIndexSlots : 2 * index_.size());
    }
    IndexSlot &slot = index_[Probe(station, area, base)];
    if (slot.page >= 0) return slot.page;
    slot = IndexSlot{station, area, base, MakePage(station, area, base)};
    ++hashedPages_;
    return slot.page;
}

void StationImage::AddBlock(int32_t page, int32_t slot) {
    pages_[static_cast<size_t>(page)].blocks[slot].position = Size();
    positions_.push_back(static_cast<uint32_t>(page) * kPageBlocks + static_cast<uint32_t>(slot));
}

int32_t StationImage::Find(int32_t station, int32_t area, int32_t address) const {
    const Place at = PlaceOf(Stride(area), address);
    const int32_t page = FindPage(station, area, at.base);
    if (page < 0) return -1;
    return pages_[static_cast<size_t>(page)].blocks[at.slot].position;
}

int32_t StationImage::FindOrAddStationBlock(int32_t station, int32_t area, int32_t address,
                                            int32_t hint) {
    if (hint >= 0 && hint < Size()) {
        const StationBlock &b = At(hint);
        // Keys are unique, so a matching block is the block.
        if (b.station == station && b.area == area && b.address == address) return hint;
    }
    int32_t page = -1, base = 0;
    BlockAt(station, area, address, page, base);
    return pages_[static_cast<size_t>(page)].blocks[PlaceOf(Stride(area), address).slot].position;
}

}  // namespace hdx
