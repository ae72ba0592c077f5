// Which Modbus addresses a station serves and which of them refuse writes, per table
// (coils, holding registers), as a real controller's configured memory does. A request
// that reaches outside the served addresses gets exception 02 (illegal data address); a
// write that touches a read-only address gets the station's read-only exception, 02
// unless told otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace plcsim {

enum class Table : uint8_t { Coils, Registers };

// Inclusive ranges of Modbus addresses, 0 to 65535.
class AddressRanges {
  public:
    void Add(uint32_t first, uint32_t last) { ranges_.emplace_back(first, last); }
    void Add(const AddressRanges &other) {
        ranges_.insert(ranges_.end(), other.ranges_.begin(), other.ranges_.end());
    }
    bool Empty() const { return ranges_.empty(); }
    // Whether every address of first .. first + count - 1 lies in some range.
    bool Covers(uint32_t first, uint32_t count) const;
    // Whether any address of first .. first + count - 1 lies in some range.
    bool Touches(uint32_t first, uint32_t count) const;

  private:
    std::vector<std::pair<uint32_t, uint32_t>> ranges_;
};

struct TableAccess {
    bool limited = false;  // false: every address is served
    AddressRanges served;
    AddressRanges readOnly;
    // Adds ranges as served addresses, which then limit the table, or as read-only ones.
    void Add(const std::vector<std::pair<uint32_t, uint32_t>> &ranges, bool serve);
};

struct StationAccess {
    TableAccess tables[2];  // by Table
    uint8_t readOnlyException = 2;
    TableAccess &operator[](Table table) { return tables[static_cast<int>(table)]; }
    const TableAccess &operator[](Table table) const { return tables[static_cast<int>(table)]; }
    // Adds another's ranges to these; its read-only code counts where these keep 02.
    void Add(const StationAccess &other);
};

// Reads "TABLE:RANGES", TABLE coils or registers, RANGES comma-separated addresses or
// FIRST-LAST pairs, e.g. "registers:40000-40999,20000". On a mistake, `what` says why.
bool ParseTableRanges(const std::string &text, Table *table,
                      std::vector<std::pair<uint32_t, uint32_t>> *ranges, std::string *what);

}  // namespace plcsim
