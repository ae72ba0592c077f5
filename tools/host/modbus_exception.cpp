/*
 * Recognises a Modbus exception reply by its form and checksum, and turns codes into text.
 * ExceptionCode relies on CrcMatches, which like ModbusCrc passes the bytes to tool_crc, while
 * ExceptionName builds on HexByte. No call leaves state behind for another.
 */
#include "modbus_exception.h"

#include "modbus_crc.h"

namespace hdxhost {

quint16 ModbusCrc(const char *bytes, int length) {
    return tool_crc::Crc16(reinterpret_cast<const uint8_t *>(bytes), static_cast<size_t>(length));
}

bool CrcMatches(const QByteArray &frame) {
    // Over the bytes in place: every reply is checked, and a copy would cost
    // an allocation each time.
    return tool_crc::CrcMatches(reinterpret_cast<const uint8_t *>(frame.constData()),
                                static_cast<size_t>(frame.size()));
}

int ExceptionCode(const QByteArray &reply) {
    // The size test comes first: it keeps at(1) and at(2) in range and spares other replies the
    // CRC. Bytes 01 83 02 with a good CRC give 2.
    if (reply.size() != 5 || (static_cast<quint8>(reply.at(1)) & 0x80) == 0) return 0;
    if (!CrcMatches(reply)) return 0;
    return static_cast<quint8>(reply.at(2));
}

QString HexByte(int value) {
    if (value >= 0 && value <= 0xFF) {
        static const char kDigits[] = "0123456789ABCDEF";
        const QChar pair[2] = {QLatin1Char(kDigits[value >> 4]), QLatin1Char(kDigits[value & 0xF])};
        return QString(pair, 2);
    }
    // Values outside one byte would index past the digit table; 0x100 comes out here as "100".
    return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
}

QString ExceptionName(int code) {
    static const char *const kNames[] = {
        "illegal function",
        "illegal data address",
        "illegal data value",
        "server device failure",
        "acknowledge",
        "server device busy",
        "negative acknowledge",
        "memory parity error",
        nullptr,  // 09 is not assigned
        "gateway path unavailable",
        "gateway target device failed to respond",
    };
    const QString number = HexByte(code);
    // The range is tested before the table is indexed; code 1 is entry 0.
    if (code < 1 || code > 11 || kNames[code - 1] == nullptr)
        return number + QStringLiteral(" (no standard name)");
    return number + QLatin1Char(' ') + QLatin1String(kNames[code - 1]);
}

}  // namespace hdxhost
