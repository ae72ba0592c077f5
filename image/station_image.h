// Multi-station local image: StationBlocks keyed by (station, area, address),
// each standing for one bit byte, register or 32-bit value. Blocks keep the
// positions they were made with, in order of creation, and are never removed.
//
// Storage keeps neighbours together: the blocks of 16 consecutive addresses
// of one station and area share a page, so a reply, a write or a host read of
// a run of registers finds a page once per 16 elements and the blocks of one
// run lie side by side in memory. A hash index over the pages finds a page in
// constant time on average; the positions are a list beside the pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hdx {

struct StationBlock {
    int32_t station;
    int32_t area;
    int32_t address;  // first of eight bits, a register, or a value number
    uint8_t length;   // bytes held: 4 when new, then 1 (bits), 2 (word) or 4 (area 10)
    uint8_t data[4];  // host byte format, least significant byte first
};

class StationImage {
  public:
    static constexpr int32_t kPageBlocks = 16;  // consecutive addresses a page holds

    // Position of the block with this key; appends a block of four zero bytes
    // when there is none. `hint` is a position worth trying first (the
    // neighbour of the last element touched); any position is accepted.
    int32_t FindOrAddStationBlock(int32_t station, int32_t area, int32_t address,
                                  int32_t hint = -1);

    // Position of the block with this key, or -1; adds nothing.
    int32_t Find(int32_t station, int32_t area, int32_t address) const;

    StationBlock &At(int32_t position) { return SlotAt(position).block; }
    const StationBlock &At(int32_t position) const { return SlotAt(position).block; }
    int32_t Size() const { return static_cast<int32_t>(positions_.size()); }

    // Room for `pages` more pages, so that the index and the page store are
    // sized once before a cycle makes them (see PagesOfRun).
    void Reserve(int64_t pages);

    // The pages a run of `count` elements from `address`, `step` addresses
    // apart, touches at most.
    static int64_t PagesOfRun(int64_t address, int64_t count, int64_t step);

    // Page-wise access for walks over runs of elements. A page number stays
    // valid for the image's life; a reference into a page only until the
    // next page is made.
    static int32_t PageBase(int32_t address) {
        return static_cast<int32_t>(address -
                                    ((address % kPageBlocks + kPageBlocks) % kPageBlocks));
    }
    int32_t FindOrAddPage(int32_t station, int32_t area, int32_t base);
    int32_t FindPage(int32_t station, int32_t area, int32_t base) const;
    // The block at `slot` (address - base) of a page, made (and given the
    // next position) when it does not exist yet.
    StationBlock &BlockOf(int32_t page, int32_t slot) {
        Slot &s = pages_[static_cast<size_t>(page)].blocks[slot];
        if (s.position < 0) AddBlock(page, slot);
        return s.block;
    }

  private:
    struct Slot {
        StationBlock block;
        int32_t position;  // -1: no block at this address yet
    };
    struct Page {
        int32_t station;
        int32_t area;
        int32_t base;  // first address, a multiple of kPageBlocks
        Slot blocks[kPageBlocks];
    };
    struct IndexSlot {
        int32_t station;
        int32_t area;
        int32_t base;
        int32_t page;  // -1: empty slot
    };
    static uint64_t Hash(int32_t station, int32_t area, int32_t base);
    size_t Probe(int32_t station, int32_t area, int32_t base) const;
    void GrowIndex(size_t indexSlots);
    void AddBlock(int32_t page, int32_t slot);
    Slot &SlotAt(int32_t position) {
        const uint32_t at = positions_[static_cast<size_t>(position)];
        return pages_[at / kPageBlocks].blocks[at % kPageBlocks];
    }
    const Slot &SlotAt(int32_t position) const {
        const uint32_t at = positions_[static_cast<size_t>(position)];
        return pages_[at / kPageBlocks].blocks[at % kPageBlocks];
    }

    std::vector<Page> pages_;          // in order of creation
    std::vector<uint32_t> positions_;  // StationImageList: page * kPageBlocks + slot of each block
    std::vector<IndexSlot> index_;     // open addressing, linear probing, size a power of 2
};

}  // namespace hdx
