/*
 * Checks the CRC of Modbus RTU frames, recognises exception replies and words their codes for
 * people. ExceptionCode goes through CrcMatches, which recomputes the checksum with ModbusCrc,
 * while ExceptionName needs only the number.
 */
#include "modbus_exception.h"

namespace hdxpoll {

quint16 ModbusCrc(const char *bytes, int length) {
    quint16 crc = 0xFFFF;
    for (int i = 0; i < length; ++i) {
        // The reflected form of the CRC: each byte enters at the low end and bits leave to the
        // right, so the polynomial 0x8005 appears reversed as 0xA001.
        crc ^= static_cast<quint8>(bytes[i]);
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

bool CrcMatches(const QByteArray &frame) {
    if (frame.size() < 3) return false;
    // Over the bytes in place: every reply is checked, and a copy would cost
    // an allocation each time.
    const quint16 crc = ModbusCrc(frame.constData(), frame.size() - 2);
    // The low byte travels first: a CRC of 0x1234 must end the frame as 34 12.
    return static_cast<quint8>(frame.at(frame.size() - 2)) == (crc & 0xFF) &&
           static_cast<quint8>(frame.at(frame.size() - 1)) == (crc >> 8);
}

int ExceptionCode(const QByteArray &reply) {
    if (reply.size() != 5 || (static_cast<quint8>(reply.at(1)) & 0x80) == 0) return 0;
    if (!CrcMatches(reply)) return 0;
    return static_cast<quint8>(reply.at(2));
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
    const QString number = QStringLiteral("%1").arg(code, 2, 16, QLatin1Char('0')).toUpper();
    // The range test has to come before the lookup, which would otherwise index outside kNames.
    if (code < 1 || code > 11 || kNames[code - 1] == nullptr)
        return number + QStringLiteral(" (no standard name)");
    return number + QLatin1Char(' ') + QLatin1String(kNames[code - 1]);
}

}  // namespace hdxpoll
