// Modbus exception replies: the controller's own answer that it refused a
// request (function code with bit 7 set, then one exception code).
#pragma once

#include <QByteArray>
#include <QString>

namespace hdxhost {

// The exception code a reply carries: 1 to 255 for an exception reply of
// five bytes with a good CRC, 0 for anything else.
int ExceptionCode(const QByteArray &reply);

// A function or exception code as two upper-case hex digits ("03", "8C"), as
// the trace and the exception names write them.
QString HexByte(int value);

// The code and its name, as engineers look it up: "02 illegal data address".
// Codes outside 1 to 11 keep their number: "0C (no standard name)".
QString ExceptionName(int code);

// CRC-16/MODBUS of the first `length` of `bytes`, as a reply carries it
// (low byte first).
quint16 ModbusCrc(const char *bytes, int length);
// Whether the last two bytes of `frame` are the CRC of the rest.
bool CrcMatches(const QByteArray &frame);

}  // namespace hdxhost
