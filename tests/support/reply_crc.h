// The CRC-16/MODBUS that closes a reply, for tests that answer the driver
// without linking its objects (and so without its own ModbusCrc16).
#pragma once

#include <QtCore/QByteArray>
#include <cstdint>

namespace hdx::test {

// The bytes with their CRC-16/MODBUS appended, low byte first.
inline QByteArray WithModbusCrc(QByteArray bytes) {
    uint16_t crc = 0xFFFF;
    for (char c : bytes) {
        crc ^= static_cast<uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    bytes.append(static_cast<char>(crc & 0xFF));
    bytes.append(static_cast<char>(crc >> 8));
    return bytes;
}

}  // namespace hdx::test
