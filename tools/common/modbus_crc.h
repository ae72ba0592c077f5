// CRC-16/MODBUS for the tools (the host library and the simulated controller):
// register starts at 0xFFFF, reflected polynomial 0xA001, no final XOR; it goes
// on the wire low byte first. A table of the 256 byte steps, made at compile time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tool_crc {

namespace detail {
constexpr std::array<uint16_t, 256> MakeTable() {
    std::array<uint16_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        uint16_t crc = static_cast<uint16_t>(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001u)
                             : static_cast<uint16_t>(crc >> 1);
        table[byte] = crc;
    }
    return table;
}
inline constexpr std::array<uint16_t, 256> kTable = MakeTable();
}  // namespace detail

inline uint16_t Crc16(const uint8_t *bytes, size_t length) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < length; ++i)
        crc = static_cast<uint16_t>((crc >> 8) ^ detail::kTable[(crc ^ bytes[i]) & 0xFFu]);
    return crc;
}

// Whether the last two bytes of a frame are the CRC of the rest, low byte first.
inline bool CrcMatches(const uint8_t *frame, size_t length) {
    if (length < 3) return false;
    const uint16_t crc = Crc16(frame, length - 2);
    return frame[length - 2] == (crc & 0xFFu) && frame[length - 1] == (crc >> 8);
}

}  // namespace tool_crc
