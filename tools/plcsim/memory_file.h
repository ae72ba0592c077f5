// The memory file: what each station holds at start and which values move by
// themselves, read from JSON. Values are named by area and address text, as tag files
// name them, or by Modbus address; each has a type (bit, 16-bit, 32-bit or float, with
// the word order of a 32-bit value) and optionally a signal that drives it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "access.h"
#include "controller.h"
#include "word_order.h"

namespace plcsim {

enum class ValueType { Bit, S16, U16, S32, U32, Float };

// The four bytes of a 32-bit value as they cross the wire (word_order.h): CDAB is low
// word first, each word high byte first, as the driver keeps them.
using tool_words::WordOrder;

enum class SignalKind { Ramp, Sine, Square, Counter, RandomWalk, Follow };

// A signal's parameters; each kind reads its own (see the README's table).
struct SignalParameters {
    SignalKind kind = SignalKind::Ramp;
    double from = 0, to = 0;            // ramp
    double mean = 0, amplitude = 0;     // sine
    double low = 0, high = 1;           // square
    double duty = 0.5;                  // square: share of the period spent high
    double period = 0;                  // ramp, sine, square: seconds
    double shift = 0;                   // ramp, sine, square: seconds the wave starts late
    double rate = 0;                    // counter: counts a second; follow: units a second
    double wrap = 0;                    // counter: back to 0 on reaching it; 0: the type's width
    double min = 0, max = 0, step = 0;  // random walk: bounds and largest step
    double interval = 1;                // random walk: seconds between steps
    uint32_t seed = 1;                  // random walk
    int source = -1;                    // follow: index of the followed value in its station
    double scale = 1, offset = 0;       // follow: target = source * scale + offset
};

struct FileValue {
    std::string name;  // may be empty; names are unique within a station
    Store store = Store::Registers;
    uint32_t address = 0;  // Modbus address, or area-10 value number for Store::DWords
    ValueType type = ValueType::U16;
    WordOrder order = WordOrder::CDAB;
    std::vector<double> initial;  // one per element; several fill consecutive elements
    bool driven = false;
    SignalParameters signal;
    std::string where;  // "station 1: value 3 \"tank_level\"", for messages

    // Cells one element takes: two registers for a 32-bit value in a register area.
    uint32_t CellsPerElement() const {
        return store == Store::Registers && type >= ValueType::S32 ? 2u : 1u;
    }
};

struct FileStation {
    int station = 0;
    StationAccess access;
    std::vector<FileValue> values;
};

struct MemoryFile {
    std::string path;
    std::vector<FileStation> stations;
};

// Reads and checks `path` for area-10 stores of dwordCount values. On a mistake `error`
// names the file, the station, the value, the field and what is wrong.
bool LoadMemoryFile(const std::string &path, int dwordCount, MemoryFile *file, std::string *error);

// A text that changes whenever what the file lays out changes (stations, where each
// value lies, its type and word order) and not when initial values or signals do.
std::string LayoutText(const MemoryFile &file);

// The element's value as the type reads it, from the station's memory.
double ReadElement(const StationMemory &memory, const FileValue &value, uint32_t element);
// Stores a value as the type holds it: integers rounded and kept within the type, a
// counter's wrap aside (wrapBits: integers keep their low bits instead of the bound).
void WriteElement(StationMemory &memory, const FileValue &value, uint32_t element, double number,
                  bool wrapBits = false);

}  // namespace plcsim
