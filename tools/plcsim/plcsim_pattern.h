// What the simulated controller holds when it starts without a memory file, and its
// defaults: shared by plcsim, its tests and the host program, so each side can predict
// the other. (With --memory every station starts at zero apart from the file's values.)
//
// Memory of one station:
//   coils              65536 bits, Modbus addresses 0..65535 (function 1, 5, 15)
//   holding registers  65536 registers, Modbus addresses 0..65535 (function 3, 6, 16)
//   area 10            kDefaultDWordCount (or --dword-count) 32-bit values, one Modbus
//                      address each from kDWordBase: function 3 reads wholly inside that
//                      range and function 16 writes there whose byte count is 4 per value
//
// Seed pattern (s = station, a = Modbus address, n = area-10 value number):
//   coil a             on when (a * 13 + s) % 7 < 3
//   register a         (a + s * 0x1000) & 0xFFFF: the station in the top nibble
//   area-10 value n    s * 0x01000000 + n * 0x00010000 + 0x5A00 + (n & 0xFF), mod 2^32:
//                      station in the top byte, n in the high word, n's low byte and
//                      0x5A in the low word, so a swapped word or byte shows
//
// The area-10 range overlaps the word areas at the same Modbus addresses (area 7 from
// 60000, area 6 from 60256): with the default 261 values a function 3 read of area 7
// addresses 200..255 or of area 6 addresses 0..204 is answered four bytes a value.
// Writes tell the two apart by their byte count; relay frames by their area number.
#pragma once

#include <cstdint>

namespace plcsim {

constexpr int kDefaultStation = 1;
constexpr int kDefaultBaud = 115200;
constexpr int kBitsPerCharacter = 11;  // start, 8 data, parity or second stop, stop
constexpr int kDefaultDelayMs = 300;   // longer than a host's usual reply timeout
constexpr int kDefaultStallMs = 1000;  // a stall's length: several of a host's timeouts
constexpr uint32_t kDefaultSeed = 1;

constexpr int kAddressSpace = 65536;      // coils and holding registers per station
constexpr uint16_t kDWordBase = 60200;    // Modbus address of area-10 value 0
constexpr int kDefaultDWordCount = 261;   // area-10 values per station
constexpr int kMaxDWordsPerRequest = 62;  // 4 bytes each: a read reply stays within 256 bytes

// The line plcsim prints on stdout once the link is ready: "plcsim ready PATH".
constexpr const char kReadyPrefix[] = "plcsim ready ";
// The summary line on stderr at exit and on SIGUSR1, followed by its counts:
// "plcsim stats requests=N replies=N dropped=N corrupted=N truncated=N delayed=N
// ignored=N stalls=N queued=N abandoned=N stuck=N" (one line; counts are only added
// at its end).
constexpr const char kStatsPrefix[] = "plcsim stats ";

constexpr bool CoilSeed(int station, uint32_t address) {
    return (address * 13u + static_cast<uint32_t>(station)) % 7u < 3u;
}

constexpr uint16_t RegisterSeed(int station, uint32_t address) {
    return static_cast<uint16_t>((address + static_cast<uint32_t>(station) * 0x1000u) & 0xFFFFu);
}

constexpr uint32_t DWordSeed(int station, uint32_t value) {
    return static_cast<uint32_t>(station) * 0x01000000u + value * 0x00010000u + 0x5A00u +
           (value & 0xFFu);
}

}  // namespace plcsim
