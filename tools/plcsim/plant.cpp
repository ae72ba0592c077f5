/*
 * Drives the memory file's signals on a tick clock and records each cell a host writes. Start
 * fills the stations and builds the driven list, AdvanceTo evaluates that list tick by tick, and
 * TakeWrites and Restore both go through Written, which records cells and lets touched signals
 * yield. Call Start before Restore, since it clears memory and creates the signals that yield.
 * Take writes before advancing again: Written reads the cells back from memory, where a signal may
 * have replaced the host's value.
 */
#include "plant.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace plcsim {
namespace {

// Keeps instants that land on a boundary (5.0 s of a 5 s period) from reading as just
// before it after the division.
constexpr double kSlack = 1e-9;
constexpr double kPi = 3.14159265358979323846;

// Where t lies in its period, 0 to just under 1.
double Phase(double seconds, double period) {
    // The slack is in cycles, not seconds. In doubles 0.3 / 0.1 falls just under 3, and the phase
    // would read almost 1 instead of 0.
    const double cycles = seconds / period + kSlack;
    return cycles - std::floor(cycles);
}

// A draw in [0, 1), the same on every platform for one seed.
double Draw(std::mt19937 &random) {
    // The top 24 bits over 2^24 are exact in a double, and the largest result stays below 1.
    return static_cast<double>(random() >> 8) / 16777216.0;
}

uint32_t CellContent(const StationMemory &memory, const Cell &cell) {
    switch (cell.store) {
        case Store::Coils:
            return memory.mapping->tab_bits[cell.address] ? 1u : 0u;
        case Store::Registers:
            return memory.mapping->tab_registers[cell.address];
        case Store::DWords:
            return memory.dwords[cell.address];
    }
    return 0;
}

void SetCell(StationMemory &memory, const Cell &cell, uint32_t content) {
    switch (cell.store) {
        case Store::Coils:
            memory.mapping->tab_bits[cell.address] = content != 0;
            return;
        case Store::Registers:
            memory.mapping->tab_registers[cell.address] = static_cast<uint16_t>(content);
            return;
        case Store::DWords:
            memory.dwords[cell.address] = content;
            return;
    }
}

}  // namespace

// The controller and the file must outlive the plant: driven values keep pointers into the file.
Plant::Plant(Controller &controller, const MemoryFile *file, double clockStart)
    : controller_(controller), file_(file), clockStart_(clockStart) {}

double Plant::Seconds(int64_t tick) const {
    return clockStart_ + static_cast<double>(tick) / kTicksPerSecond;
}

int64_t Plant::TickAt(double seconds) const {
    // Backing off a millionth of a tick keeps rounding from adding one: with the clock started at
    // 0, 0.65 s gives tick 7, and a product of 7.0000000001 also gives 7, not 8.
    return static_cast<int64_t>(std::ceil((seconds - clockStart_) * kTicksPerSecond - 1e-6));
}

void Plant::Start() {
    if (file_ == nullptr) return;
    for (const auto &entry : controller_.Stations()) {
        StationMemory &memory = *controller_.Station(entry.first);
        // Coils take one byte each here, registers two.
        std::memset(memory.mapping->tab_bits, 0, static_cast<size_t>(kAddressSpace));
        std::memset(memory.mapping->tab_registers, 0, sizeof(uint16_t) * kAddressSpace);
        std::fill(memory.dwords.begin(), memory.dwords.end(), 0u);
    }
    for (const FileStation &station : file_->stations) {
        // Used without a null check, so the controller must already serve each station the file
        // names.
        StationMemory &memory = *controller_.Station(station.station);
        memory.access = station.access;
        for (const FileValue &value : station.values) {
            for (uint32_t e = 0; e < value.initial.size(); ++e) {
                WriteElement(memory, value, e, value.initial[e]);
            }
            if (!value.driven) continue;
            Driven driven;
            driven.station = station.station;
            driven.value = &value;
            driven.base = value.initial[0];
            driven.baseSeconds = Seconds(0);
            driven.position = value.initial[0];
            driven.random.seed(value.signal.seed);
            if (value.signal.kind == SignalKind::Follow) {
                // The source is an index into the same station's values, so a follower cannot
                // follow another station.
                driven.source = &station.values[static_cast<size_t>(value.signal.source)];
            }
            driven_.push_back(driven);
        }
    }
    tick_ = 0;
    for (Driven &driven : driven_) Evaluate(driven, 0);
}

void Plant::AdvanceTo(int64_t tick) {
    // No tick is skipped, because a follower's path depends on what its source held at each one.
    while (tick_ < tick) {
        ++tick_;
        for (Driven &driven : driven_) Evaluate(driven, tick_);
    }
}

// The signal's value at the tick, stored unless a host's write holds the value.
void Plant::Evaluate(Driven &driven, int64_t tick) {
    const SignalParameters &s = driven.value->signal;
    StationMemory &memory = *controller_.Station(driven.station);
    const double t = Seconds(tick);
    double value = 0;
    bool wrapBits = false;
    switch (s.kind) {
        case SignalKind::Ramp:
            if (tick < driven.holdUntil) return;
            // A sawtooth: from 0 to 100 over 10 s with no shift, it reads 25 at 2.5 s and is back
            // at 0 at 10 s.
            value = s.from + (s.to - s.from) * Phase(t - s.shift, s.period);
            break;
        case SignalKind::Sine:
            if (tick < driven.holdUntil) return;
            value = s.mean + s.amplitude * std::sin(2 * kPi * Phase(t - s.shift, s.period));
            break;
        case SignalKind::Square:
            if (tick < driven.holdUntil) return;
            value = Phase(t - s.shift, s.period) < s.duty ? s.high : s.low;
            break;
        case SignalKind::Counter: {
            // Computed from the base each time, so rounding does not build up: base 10 at rate 0.5
            // reads 11 after 3 s.
            value = driven.base + std::floor(s.rate * (t - driven.baseSeconds) + kSlack);
            if (s.wrap > 0) {
                value = std::fmod(value, s.wrap);
                // fmod keeps the sign, so with wrap 100 a count of -3 becomes 97.
                if (value < 0) value += s.wrap;
            } else {
                wrapBits = driven.value->type != ValueType::Float;
            }
            break;
        }
        case SignalKind::RandomWalk: {
            // Steps follow elapsed time, not ticks: an interval of 0.05 s takes two draws a tick,
            // one of 1 s takes a draw every tenth tick.
            const int64_t due =
                static_cast<int64_t>(std::floor((t - driven.baseSeconds) / s.interval + kSlack));
            for (; driven.steps < due; ++driven.steps) {
                driven.position += (2 * Draw(driven.random) - 1) * s.step;
                // A host may write outside min and max; the value stands until the next step
                // clamps it.
                driven.position = std::min(s.max, std::max(s.min, driven.position));
            }
            value = driven.position;
            break;
        }
        case SignalKind::Follow: {
            // At tick 0 the initial value stands, as a source listed later has not been evaluated
            // yet.
            if (tick > 0) {
                // Read from memory, so a value the host wrote to the source is followed too.
                const double target = ReadElement(memory, *driven.source, 0) * s.scale + s.offset;
                const double most = s.rate / kTicksPerSecond;
                // Limits the move both ways: at rate 5 a tick moves at most 0.5, so going from 10
                // to 20 takes 2 s.
                driven.position += std::min(most, std::max(-most, target - driven.position));
            }
            value = driven.position;
            break;
        }
    }
    // Stored without going through Written, so signal movement never enters the saved state.
    WriteElement(memory, *driven.value, 0, value, wrapBits);
}

// A host wrote the driven value: periodic signals hold off until their next period
// begins; the others carry on from what was written.
void Plant::Yield(Driven &driven, double written) {
    const SignalParameters &s = driven.value->signal;
    const double t = Seconds(tick_);
    switch (s.kind) {
        case SignalKind::Ramp:
        case SignalKind::Sine:
        case SignalKind::Square: {
            // With period 10 and shift 2, a write at 5 s holds until 12 s; one at exactly 12 s
            // holds until 22 s.
            const double next =
                (std::floor((t - s.shift) / s.period + kSlack) + 1) * s.period + s.shift;
            driven.holdUntil = TickAt(next);
            break;
        }
        case SignalKind::Counter:
            driven.base = written;
            driven.baseSeconds = t;
            break;
        case SignalKind::RandomWalk:
        case SignalKind::Follow:
            driven.position = written;
            break;
    }
}

void Plant::Written(int station, Store store, uint32_t first, uint32_t count) {
    StationMemory *memory = controller_.Station(station);
    if (memory == nullptr) return;
    auto &cells = written_[station];
    for (uint32_t k = 0; k < count; ++k) {
        const Cell cell{store, first + k};
        cells[cell] = CellContent(*memory, cell);
    }
    changed_ = true;
    for (Driven &driven : driven_) {
        const FileValue &value = *driven.value;
        if (driven.station != station || value.store != store) continue;
        const uint32_t end = value.address + value.CellsPerElement();
        // Touching part of a value is enough: a write to register 101 alone makes a two-register
        // value at 100 yield, with the whole value read back.
        if (value.address < first + count && first < end) {
            Yield(driven, ReadElement(*memory, value, 0));
        }
    }
}

void Plant::TakeWrites() {
    for (const WrittenRange &range : controller_.TakeWrites()) {
        Written(range.station, range.store, range.first, range.count);
    }
}

void Plant::Restore(const WrittenCells &cells) {
    for (const auto &station : cells) {
        StationMemory *memory = controller_.Station(station.first);
        if (memory == nullptr) continue;
        for (const auto &cell : station.second) {
            SetCell(*memory, cell.first, cell.second);
            // A value spanning several cells yields once per cell; the last call sees them all in
            // place.
            Written(station.first, cell.first.store, cell.first.address, 1);
        }
    }
    // Written set the flag for each cell, but what was just restored needs no new save.
    changed_ = false;
}

bool Plant::TakeChanged() {
    const bool was = changed_;
    changed_ = false;
    return was;
}

}  // namespace plcsim
