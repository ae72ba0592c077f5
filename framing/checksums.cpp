#include "framing/checksums.h"

#include <array>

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

constexpr std::array<uint16_t, 256> MakeCrcTable() {
    std::array<uint16_t, 256> table{};
    for (uint16_t i = 0; i < 256; ++i) table[i] = CrcStep(i);
    return table;
}

constexpr std::array<uint16_t, 256> kCrcTable = MakeCrcTable();

}  // namespace

uint16_t ModbusCrc16(const uint8_t *bytes, uint16_t length) {
    uint16_t crc = 0xFFFF;
    for (uint16_t i = 0; i < length; ++i) {
        crc = static_cast<uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ bytes[i]) & 0xFFu]);
    }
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
