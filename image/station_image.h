// Multi-station local image: an append-only list of StationBlocks keyed by
// (station, area, address), each standing for one bit byte, register or
// 32-bit value. Positions never change; a hash index beside the list finds a
// key in constant time on average.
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
    // Position of the block with this key; appends a block of four zero bytes
    // when there is none. `hint` is a position worth trying first (the
    // neighbour of the last element touched); any position is accepted.
    int32_t FindOrAddStationBlock(int32_t station, int32_t area, int32_t address,
                                  int32_t hint = -1);

    // Position of the block with this key, or -1; adds nothing.
    int32_t Find(int32_t station, int32_t area, int32_t address) const;

    StationBlock &At(int32_t position) { return blocks_[static_cast<size_t>(position)]; }
    const StationBlock &At(int32_t position) const {
        return blocks_[static_cast<size_t>(position)];
    }
    int32_t Size() const { return static_cast<int32_t>(blocks_.size()); }

  private:
    struct Slot {
        int32_t station;
        int32_t area;
        int32_t address;
        int32_t position;  // -1: empty slot
    };
    static uint64_t Hash(int32_t station, int32_t area, int32_t address);
    size_t Probe(int32_t station, int32_t area, int32_t address) const;
    void Grow();

    std::vector<StationBlock> blocks_;  // StationImageList, in order of creation
    std::vector<Slot> slots_;           // open addressing, linear probing, size a power of 2
};

}  // namespace hdx
