#include "image/station_image.h"

namespace hdx {

namespace {
constexpr size_t kInitialSlots = 64;

bool Matches(const StationBlock &b, int32_t station, int32_t area, int32_t address) {
    return b.station == station && b.area == area && b.address == address;
}
}  // namespace

uint64_t StationImage::Hash(int32_t station, int32_t area, int32_t address) {
    // splitmix64 finaliser over the packed key.
    uint64_t x = (static_cast<uint64_t>(static_cast<uint32_t>(station)) << 32) ^
                 static_cast<uint32_t>(address);
    x ^= static_cast<uint64_t>(static_cast<uint32_t>(area)) * 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// The slot holding the key, or the empty slot where it would go.
size_t StationImage::Probe(int32_t station, int32_t area, int32_t address) const {
    const size_t mask = slots_.size() - 1;
    size_t i = static_cast<size_t>(Hash(station, area, address)) & mask;
    while (true) {
        const Slot &s = slots_[i];
        if (s.position < 0 || (s.station == station && s.area == area && s.address == address)) {
            return i;
        }
        i = (i + 1) & mask;
    }
}

void StationImage::Grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? kInitialSlots : old.size() * 2, Slot{0, 0, 0, -1});
    for (const Slot &s : old) {
        if (s.position >= 0) slots_[Probe(s.station, s.area, s.address)] = s;
    }
}

int32_t StationImage::Find(int32_t station, int32_t area, int32_t address) const {
    if (slots_.empty()) return -1;
    return slots_[Probe(station, area, address)].position;
}

int32_t StationImage::FindOrAddStationBlock(int32_t station, int32_t area, int32_t address,
                                            int32_t hint) {
    if (hint >= 0 && hint < Size() &&
        Matches(blocks_[static_cast<size_t>(hint)], station, area, address)) {
        return hint;  // keys are unique, so a matching block is the block
    }
    if (2 * (blocks_.size() + 1) > slots_.size()) Grow();  // keep the load at most one half
    Slot &slot = slots_[Probe(station, area, address)];
    if (slot.position >= 0) return slot.position;
    const int32_t position = Size();
    blocks_.push_back(StationBlock{station, area, address, 4, {0, 0, 0, 0}});
    slot = Slot{station, area, address, position};
    return position;
}

}  // namespace hdx
