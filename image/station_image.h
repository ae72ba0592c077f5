// Multi-station local image: StationBlocks keyed by (station, area, address),
// each standing for one bit byte, register or 32-bit value. Blocks keep the
// positions they were made with, in order of creation, and are never removed.
//
// Storage keeps neighbours together: the blocks of 16 neighbouring addresses
// of one station and area share a page (16 consecutive registers or values;
// in a bit area 16 bit bytes, 128 bits, whose blocks lie 8 addresses apart),
// so a reply, a write or a host read of a run finds a page once per 16
// elements and the blocks of one run lie side by side in memory. A table per
// station and area finds the pages of the usual addresses, a hash index the
// others; the positions are a list beside the pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "framing/area_map.h"
#include "image/large_page_allocator.h"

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
    static constexpr int32_t kPageBlocks = 16;  // blocks a page holds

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

    // Room for `pages` more pages and their blocks, so that the page store
    // is sized once before a cycle makes them (see PagesOfRun).
    void Reserve(int64_t pages);

    // Addresses from one block of an area's page to the next: 8 in the bit
    // areas (a block holds 8 bits), 1 in the others.
    static int32_t Stride(int32_t area) { return (area >= 0 && area <= 4) || area == 11 ? 8 : 1; }

    // The pages a run of `count` blocks of an area from `address` touches at
    // most.
    static int64_t PagesOfRun(int32_t area, int64_t address, int64_t count);

    // Calls fn(block, k) for the blocks of the addresses address + stride * k
    // (Stride of the area), k from 0 to n - 1, in that order, each made when
    // it does not exist yet; a page is looked up once for all of its blocks
    // in the run. The last address must fit 32 bits.
    template <typename Fn>
    void ForEachBlock(int32_t station, int32_t area, int64_t address, int64_t n, Fn &&fn) {
        const int32_t stride = Stride(area);
        for (int64_t k = 0; k < n;) {
            const Place at = PlaceOf(stride, static_cast<int32_t>(address + stride * k));
            const int32_t page = FindOrAddPage(station, area, at.base);
            Slot *inPage = pages_[static_cast<size_t>(page)].blocks;
            for (int32_t slot = at.slot; slot < kPageBlocks && k < n; ++slot, ++k) {
                if (inPage[slot].position < 0) AddBlock(page, slot);
                fn(inPage[slot].block, k);
            }
        }
    }

    // The block of one address, made when missing; `page` and `base` carry
    // the page of the last call (start with page -1), so that neighbours
    // look their page up once.
    StationBlock &BlockAt(int32_t station, int32_t area, int32_t address, int32_t &page,
                          int32_t &base) {
        const Place at = PlaceOf(Stride(area), address);
        if (page < 0 || at.base != base) {
            page = FindOrAddPage(station, area, at.base);
            base = at.base;
        }
        Slot &s = pages_[static_cast<size_t>(page)].blocks[at.slot];
        if (s.position < 0) AddBlock(page, at.slot);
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
        int32_t base;  // address of the page's first block
        Slot blocks[kPageBlocks];
    };
    struct IndexSlot {
        int32_t station;
        int32_t area;
        int32_t base;
        int32_t page;  // -1: empty slot
    };
    // Where an address's block lies: the page's first address and the slot.
    // A page spans 16 strides; in a bit area the address's remainder by 8
    // stays in the base, so that blocks at odd addresses have pages of their
    // own and the usual ones, at multiples of 8, fill theirs.
    struct Place {
        int32_t base;
        int32_t slot;
    };
    static Place PlaceOf(int32_t stride, int32_t address) {
        const auto a = static_cast<uint32_t>(address);
        const auto span = static_cast<uint32_t>(stride * kPageBlocks);
        const auto within = a & (span - 1);
        const auto remainder = a & static_cast<uint32_t>(stride - 1);
        return {static_cast<int32_t>((a & ~(span - 1)) | remainder),
                static_cast<int32_t>(within / static_cast<uint32_t>(stride))};
    }
    static uint64_t Hash(int32_t station, int32_t area, int32_t base);
    size_t Probe(int32_t station, int32_t area, int32_t base) const;
    void GrowIndex(size_t indexSlots);
    int32_t FindOrAddPage(int32_t station, int32_t area, int32_t base);
    int32_t FindPage(int32_t station, int32_t area, int32_t base) const;
    int32_t MakePage(int32_t station, int32_t area, int32_t base);
    // A page's place in the page tables: its station's directory entry for
    // the chunk, and its entry in the chunk; directory -1 when no table
    // covers the page.
    struct TablePlace {
        int32_t directory;
        int32_t entry;
    };
    static TablePlace TableOf(int32_t station, int32_t area, int32_t base);
    void AddBlock(int32_t page, int32_t slot);
    Slot &SlotAt(int32_t position) {
        const uint32_t at = positions_[static_cast<size_t>(position)];
        return pages_[at / kPageBlocks].blocks[at % kPageBlocks];
    }
    const Slot &SlotAt(int32_t position) const {
        const uint32_t at = positions_[static_cast<size_t>(position)];
        return pages_[at / kPageBlocks].blocks[at % kPageBlocks];
    }

    template <typename T>
    using LargeArray = std::vector<T, LargePageAllocator<T>>;

    LargeArray<Page> pages_;          // in order of creation
    LargeArray<uint32_t> positions_;  // StationImageList: page * kPageBlocks + slot of each block
    static constexpr int32_t kTableStations = 256;  // stations 0 to 255 have page tables
    std::vector<int32_t> chunkOf_;  // directory: each station's chunks of page tables, -1 none yet
    LargeArray<int32_t> tables_;    // chunks of 16 page numbers, -1 for a page not made yet
    LargeArray<IndexSlot> index_;   // other pages: open addressing, linear probing, power of 2
    size_t hashedPages_ = 0;        // pages in index_
};

}  // namespace hdx
