// The state file: every value the host wrote, kept across restarts. It records the
// memory layout it was written for, and a file from another layout is refused whole.
#pragma once

#include <string>

#include "plant.h"

namespace plcsim {

// What identifies a layout: its fingerprint and a description for messages.
struct Layout {
    std::string fingerprint;  // 16 hex digits
    std::string description;  // "stations 1,2; 261 area-10 values; memory examples/plant.json"
};

// The layout of this run: the stations served, the area-10 store and the memory file's
// placement of values (null: the seed pattern).
Layout RunLayout(const std::vector<int> &stations, int dwordCount, const MemoryFile *file);

// Reads a state file written for `layout` into cells, checking every cell against the
// stations and stores before anything is returned. A missing file is an empty state
// (exists false). False with `error` for anything else that cannot be used whole.
bool LoadState(const std::string &path, const Layout &layout, const Controller &controller,
               WrittenCells *cells, bool *exists, std::string *error);

// Writes the cells for `layout`, through a temporary file renamed into place so a reader
// or a crash never sees half a file.
bool SaveState(const std::string &path, const Layout &layout, const WrittenCells &cells,
               std::string *error);

}  // namespace plcsim
