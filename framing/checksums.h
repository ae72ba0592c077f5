// The two frame checksums: CRC-16/MODBUS for Modbus frames and replies, and
// the 8-bit byte sum that closes a relay frame.
#pragma once

#include <cstdint>

namespace hdx {

// CRC-16/MODBUS: register starts at 0xFFFF, reflected polynomial 0xA001, no
// final XOR. Goes on the wire low byte first. Eight bytes a step through
// eight 256-entry tables (slicing-by-8), the rest a byte at a time.
uint16_t ModbusCrc16(const uint8_t *bytes, uint16_t length);

// The same CRC a byte at a time through one 256-entry table: what the eight
// tables are measured against.
uint16_t ModbusCrc16ByteTable(const uint8_t *bytes, uint16_t length);

// Bit-at-a-time CRC-16/MODBUS, the definition the tables are built from.
uint16_t ModbusCrc16Bitwise(const uint8_t *bytes, uint16_t length);

// Sum of the bytes as unsigned values; relay frames keep its low 8 bits.
uint32_t ByteSum(const uint8_t *bytes, uint16_t length);

}  // namespace hdx
