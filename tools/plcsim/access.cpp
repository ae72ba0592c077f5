/*
 * Holds sets of inclusive address ranges, tells whether a request lies wholly inside a set or
 * touches it, and reads such sets from text. ParseTableRanges fills a list, TableAccess::Add files
 * it as served or read-only, and StationAccess::Add merges two stations' rules. Ranges stay as
 * given, unsorted and perhaps overlapping, so both queries scan the whole list.
 */
#include "access.h"

#include <cerrno>
#include <cstdlib>

namespace plcsim {

// Moves `next` forward from range to range until it passes the end or falls in a gap. With ranges
// 0-9 and 10-19, first 5 and count 10 give end 15 and `next` goes 5, 10, 20: covered. A count of 0
// is covered by any set.
bool AddressRanges::Covers(uint32_t first, uint32_t count) const {
    const uint64_t end = static_cast<uint64_t>(first) + count;  // one past the last
    uint64_t next = first;
    while (next < end) {
        // The range holding `next` that reaches furthest; ranges may overlap or abut.
        uint64_t reach = 0;
        bool found = false;
        for (const auto &range : ranges_) {
            if (range.first <= next && next <= range.second && range.second + 1u > reach) {
                reach = static_cast<uint64_t>(range.second) + 1u;
                found = true;
            }
        }
        if (!found) return false;
        next = reach;
    }
    return true;
}

bool AddressRanges::Touches(uint32_t first, uint32_t count) const {
    // Without this, first 0 and count 0 would wrap `last` to the largest value and touch every
    // range.
    if (count == 0) return false;
    const uint64_t last = static_cast<uint64_t>(first) + count - 1u;
    for (const auto &range : ranges_) {
        if (range.first <= last && first <= range.second) return true;
    }
    return false;
}

void TableAccess::Add(const std::vector<std::pair<uint32_t, uint32_t>> &ranges, bool serve) {
    for (const auto &range : ranges) {
        if (serve) {
            // Set inside the loop, so an empty list leaves the table unlimited.
            limited = true;
            served.Add(range.first, range.second);
        } else {
            readOnly.Add(range.first, range.second);
        }
    }
}

void StationAccess::Add(const StationAccess &other) {
    for (int t = 0; t < 2; ++t) {
        // One limited side limits the result, even when the other served everything.
        tables[t].limited = tables[t].limited || other.tables[t].limited;
        tables[t].served.Add(other.tables[t].served);
        tables[t].readOnly.Add(other.tables[t].readOnly);
    }
    // When several are merged in turn, the first code other than 2 stays.
    if (readOnlyException == 2) readOnlyException = other.readOnlyException;
}

namespace {

bool ParseAddress(const std::string &text, uint32_t *address) {
    // strtoul would also take leading spaces and a sign, so only digits get through to it.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    const unsigned long value = strtoul(text.c_str(), nullptr, 10);
    if (errno != 0 || value > 0xFFFFu) return false;
    *address = static_cast<uint32_t>(value);
    return true;
}

}  // namespace

bool ParseTableRanges(const std::string &text, Table *table,
                      std::vector<std::pair<uint32_t, uint32_t>> *ranges, std::string *what) {
    const size_t colon = text.find(':');
    // Without a colon this is the whole text, so a bare "coils" passes the name test and is
    // refused by the next one.
    const std::string name = text.substr(0, colon);
    if (name == "coils") {
        *table = Table::Coils;
    } else if (name == "registers") {
        *table = Table::Registers;
    } else {
        *what = "\"" + text + "\" does not start with coils: or registers:";
        return false;
    }
    if (colon == std::string::npos || colon + 1 == text.size()) {
        *what = "\"" + text + "\" names no addresses after the table";
        return false;
    }
    ranges->clear();
    size_t from = colon + 1;
    while (true) {
        // A comma at the end leaves an empty last item, which ParseAddress refuses.
        const size_t comma = text.find(',', from);
        const std::string item =
            text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        const size_t dash = item.find('-');
        uint32_t first = 0, last = 0;
        // A single address is read into both ends, so 20000 becomes 20000-20000; a reversed pair
        // such as 9-5 is refused.
        const bool good = dash == std::string::npos
                              ? ParseAddress(item, &first) && ParseAddress(item, &last)
                              : ParseAddress(item.substr(0, dash), &first) &&
                                    ParseAddress(item.substr(dash + 1), &last) && first <= last;
        if (!good) {
            *what = "\"" + item +
                    "\" is not a Modbus address (0 to 65535) or a range FIRST-LAST of them";
            return false;
        }
        ranges->emplace_back(first, last);
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return true;
}

}  // namespace plcsim
