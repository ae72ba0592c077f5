#include "framing/checksums.h"

#include <array>
#include <cstddef>

namespace hdx {
namespace {

constexpr uint16_t kCrcPolynomial = 0xA001;

constexpr uint16_t CrcStep(uint16_t crc) {
    for (int bit = 0; bit < 8; ++bit) {
        crc = (crc & 1u) ? static_cast<uint16_t>((crc >> 1) ^ kCrcPolynomial)
                         : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

// Table k holds, for each byte value, the CRC (from a zero register) of that
// byte followed by k zero bytes. Table 0 is the classic byte table.
using CrcTables = std::array<std::array<uint16_t, 256>, 8>;

constexpr CrcTables MakeCrcTables() {
    CrcTables t{};
    for (uint16_t i = 0; i < 256; ++i) t[0][i] = CrcStep(i);
    for (std::size_t k = 1; k < t.size(); ++k) {
        for (std::size_t i = 0; i < 256; ++i) {
            const uint16_t prev = t[k - 1][i];
            t[k][i] = static_cast<uint16_t>((prev >> 8) ^ t[0][prev & 0xFFu]);
        }
    }
    return t;
}

constexpr CrcTables kCrc = MakeCrcTables();

inline uint16_t ByteStep(uint16_t crc, uint8_t byte) {
    return static_cast<uint16_t>((crc >> 8) ^ kCrc[0][(crc ^ byte) & 0xFFu]);
}

}  // namespace

uint16_t ModbusCrc16(const uint8_t *bytes, uint16_t length) {
    uint32_t crc = 0xFFFF;
    const uint8_t *p = bytes;
    // The register is 16 bits wide, so after eight bytes it depends on the old
    // register only through the first two: those take it in, and each byte's
    // table says what it leaves after the bytes that follow it.
    for (uint32_t left = length; left >= 8; left -= 8, p += 8) {
        const uint32_t b0 = (crc ^ p[0]) & 0xFFu;
        const uint32_t b1 = ((crc >> 8) ^ p[1]) & 0xFFu;
        crc = static_cast<uint32_t>(kCrc[7][b0] ^ kCrc[6][b1] ^ kCrc[5][p[2]] ^ kCrc[4][p[3]] ^
                                    kCrc[3][p[4]] ^ kCrc[2][p[5]] ^ kCrc[1][p[6]] ^ kCrc[0][p[7]]);
    }
    auto c = static_cast<uint16_t>(crc);
    for (const uint8_t *end = bytes + length; p < end; ++p) c = ByteStep(c, *p);
    return c;
}

uint16_t ModbusCrc16ByteTable(const uint8_t *bytes, uint16_t length) {
    uint16_t crc = 0xFFFF;
    for (uint16_t i = 0; i < length; ++i) crc = ByteStep(crc, bytes[i]);
    return crc;
}

uint16_t ModbusCrc16Bitwise(const uint8_t *bytes, uint16_t length) {
    uint16_t crc = 0xFFFF;
    for (uint16_t i = 0; i < length; ++i) {
        crc = CrcStep(static_cast<uint16_t>(crc ^ bytes[i]));
    }
    return crc;
}

uint32_t ByteSum(const uint8_t *bytes, uint16_t length) {
    uint32_t sum = 0;
    for (uint16_t i = 0; i < length; ++i) sum += bytes[i];
    return sum;
}

}  // namespace hdx
