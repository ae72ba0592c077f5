// The controller's fourteen register areas: unit, Modbus base, function codes
// and local image size, in one table that every subsystem reads.
#pragma once

#include <cstdint>

namespace hdx {

enum class Unit : uint8_t { Bit, Word, DWord };

struct AreaInfo {
    int32_t area;           // area number, 0 to 13
    Unit unit;              // bits, 16-bit registers or 32-bit values
    uint16_t base;          // Modbus address of the area's element 0
    uint8_t readFunction;   // 1 read coils, 3 read holding registers
    uint8_t writeFunction;  // 0 none (read-only in Modbus mode), 5, 6/16 or 16
    int32_t imageElements;  // elements of the single-station image array
    int32_t imageBytes;     // bytes of the array (bit areas pack eight bits a byte)
};

constexpr int32_t kAreaCount = 14;

// Row n describes area n.
constexpr AreaInfo kAreaMap[kAreaCount] = {
    {0, Unit::Bit, 0, 1, 0, 20000, 2500},         // bit, read-only
    {1, Unit::Bit, 10000, 1, 5, 20000, 2500},     // bit
    {2, Unit::Bit, 30000, 1, 5, 12000, 1500},     // bit
    {3, Unit::Bit, 60768, 1, 5, 2048, 256},       // bit
    {4, Unit::Bit, 60512, 1, 5, 2048, 256},       // bit
    {5, Unit::Word, 40000, 3, 16, 10000, 20000},  // word
    {6, Unit::Word, 60256, 3, 16, 256, 512},      // word
    {7, Unit::Word, 60000, 3, 16, 256, 512},      // word
    {8, Unit::Word, 20000, 3, 0, 1000, 2000},     // word, read-only
    {9, Unit::Word, 20512, 3, 16, 1000, 2000},    // word
    {10, Unit::DWord, 60200, 3, 16, 261, 1044},   // 32-bit, one Modbus address per value
    {11, Unit::Bit, 50000, 1, 5, 1120, 140},      // bit
    {12, Unit::Word, 48192, 3, 16, 8, 16},        // word
    {13, Unit::Word, 48200, 3, 16, 8, 16},        // word
};

// The area's row, or null for a number outside 0 to 13.
constexpr const AreaInfo *FindArea(int64_t area) {
    return (area >= 0 && area < kAreaCount) ? &kAreaMap[area] : nullptr;
}

constexpr bool IsBitArea(int64_t area) {
    return FindArea(area) != nullptr && FindArea(area)->unit == Unit::Bit;
}

// Bytes one counted unit takes, in replies and in host byte format alike: one
// for a bit-area byte of a read (or one bit of host data), two per register,
// four per 32-bit value.
constexpr int32_t BytesPerUnit(Unit unit) {
    return unit == Unit::Bit ? 1 : unit == Unit::Word ? 2 : 4;
}

// Modbus address of a start address: base added, kept to 16 bits.
constexpr uint16_t ModbusAddress(const AreaInfo &info, int32_t startAddress) {
    return static_cast<uint16_t>(static_cast<uint32_t>(startAddress) + info.base);
}

// The order in which single-station rebuild buckets are merged onto ReadVarList:
// the bit areas, the word areas, then area 10.
constexpr int32_t kRebuildBucketOrder[kAreaCount] = {0, 1, 2, 3, 4, 11, 5, 6, 7, 12, 13, 8, 9, 10};

// Largest count a host call can name in an area: the 65536 units of a Modbus
// address space; eight times that in bits, and twice that in area 10, whose
// host counts may be 16-bit registers. Larger counts name no real element.
constexpr int64_t kMaxUnitsPerAddressSpace = 65536;
constexpr int64_t MaxHostUnits(Unit unit) {
    return unit == Unit::Bit     ? 8 * kMaxUnitsPerAddressSpace
           : unit == Unit::DWord ? 2 * kMaxUnitsPerAddressSpace
                                 : kMaxUnitsPerAddressSpace;
}

}  // namespace hdx
