// The living memory: the memory file's values put in place, its signals moved on a
// clock of tenths of a second, and every value the host writes kept for the state file.
//
// Time is counted in ticks of 0.1 s from the start; tick n is the instant
// clock-start + n / 10 seconds. Every signal is brought to each tick in turn, in the order
// the file lists them, so a follower sees what its source held at that tick or the one
// before. A host's write to a driven value:
//   ramp, sine, square: the written value holds until the signal's next period begins;
//   counter: counts on from the written value;
//   random walk, follow: move on from the written value.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "controller.h"
#include "memory_file.h"
#include "plcsim_pattern.h"

namespace plcsim {

constexpr int kTicksPerSecond = 10;

// A cell of a station's memory: a coil, a register or an area-10 value.
struct Cell {
    Store store;
    uint32_t address;
    bool operator<(const Cell &other) const {
        return store != other.store ? store < other.store : address < other.address;
    }
};

// What the host has written, per station: each cell's last written content (0 or 1 for a
// coil, the register, the 32-bit value).
using WrittenCells = std::map<int, std::map<Cell, uint32_t>>;

class Plant {
  public:
    // file may be null: the seed pattern stays and nothing moves.
    Plant(Controller &controller, const MemoryFile *file, double clockStart);

    // Clears the file's stations (and any other served one) to zero, puts the initial
    // values in place and brings the signals to tick 0. Nothing happens without a file.
    void Start();

    // Brings the signals to the given tick; earlier ticks are ignored.
    void AdvanceTo(int64_t tick);
    int64_t tick() const { return tick_; }
    double Seconds(int64_t tick) const;
    // The first tick at or after the given time in seconds.
    int64_t TickAt(double seconds) const;
    bool Moving() const { return !driven_.empty(); }

    // Takes the writes the controller applied: driven values yield to them, and their
    // cells are kept for the state file.
    void TakeWrites();
    // Puts a saved state's cells in place as host writes made at the current tick.
    void Restore(const WrittenCells &cells);
    const WrittenCells &written() const { return written_; }
    // Whether anything was written since the last call.
    bool TakeChanged();

  private:
    struct Driven {
        int station;
        const FileValue *value;
        int64_t holdUntil = -1;  // periodic kinds: the tick the signal takes over again
        double base = 0;         // counter: value at baseSeconds
        double baseSeconds = 0;
        double position = 0;  // random walk, follow: where the value stands
        int64_t steps = 0;    // random walk: steps taken
        std::mt19937 random;
        const FileValue *source = nullptr;  // follow: the followed value
    };

    void Evaluate(Driven &driven, int64_t tick);
    void Yield(Driven &driven, double written);
    void Written(int station, Store store, uint32_t first, uint32_t count);

    Controller &controller_;
    const MemoryFile *file_;
    double clockStart_;
    int64_t tick_ = 0;
    std::vector<Driven> driven_;
    WrittenCells written_;
    bool changed_ = false;
};

}  // namespace plcsim
