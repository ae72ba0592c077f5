/*
 * Derives from a request what its reply must look like, and holds the bytes that come against
 * that. ShapeOf makes the ReplyShape, ReplyFrameLength and WholeFrameAtHead find where a frame
 * ends, FitOf compares a frame with the shape, and MisfitText words the result. FitOf checks no
 * CRC itself, so its frame must already be known to be whole and intact.
 */
#include "reply_frames.h"

#include "modbus_crc.h"
#include "modbus_exception.h"

namespace hdxhost {

namespace {

quint8 At(const QByteArray &bytes, int i) {
    return static_cast<quint8>(bytes.at(i));
}

bool IsRead(int function) {
    return function >= 1 && function <= 4;
}

bool IsWrite(int function) {
    return function == 5 || function == 6 || function == 15 || function == 16;
}

}  // namespace

ReplyShape ShapeOf(const QByteArray &request, int expectedLength, bool relay) {
    ReplyShape shape;
    shape.length = expectedLength;
    // Function, byte count and echo keep their defaults here, which FitOf takes as unchecked.
    if (relay) {
        // Relay frames: length byte, header with the station at byte 4.
        if (request.size() > 4) shape.station = At(request, 4);
        return shape;
    }
    if (request.size() < 2) return shape;
    shape.station = At(request, 0);
    shape.function = At(request, 1);
    // Station, function, count byte and two CRC bytes make the 5: an expected length of 13 means 8
    // data bytes.
    if (IsRead(shape.function) && expectedLength >= 5) shape.byteCount = expectedLength - 5;
    if (IsWrite(shape.function) && request.size() >= 6) shape.echo = request.mid(2, 4);
    return shape;
}

// A read's address is not in its shape, so two reads of equal size from one station are
// confusable; writes differ by their echo.
bool Confusable(const ReplyShape &a, const ReplyShape &b) {
    return a.station == b.station && a.function == b.function && a.length == b.length &&
           a.byteCount == b.byteCount && a.echo == b.echo;
}

int ReplyFrameLength(const QByteArray &bytes) {
    if (bytes.size() < 2) return 0;
    const int function = At(bytes, 1);
    // Tested before the function lists, as 0x83 is in neither and would end as -1.
    if (function & 0x80) return 5;
    if (IsRead(function)) return bytes.size() < 3 ? 0 : 5 + At(bytes, 2);
    if (IsWrite(function)) return 8;
    return -1;
}

int WholeFrameAtHead(const QByteArray &bytes) {
    const int length = ReplyFrameLength(bytes);
    // Covers both the undecided 0 and the unknown -1, and keeps the CRC within the bytes held.
    if (length <= 0 || bytes.size() < length) return 0;
    const bool intact = tool_crc::CrcMatches(reinterpret_cast<const uint8_t *>(bytes.constData()),
                                             static_cast<size_t>(length));
    return intact ? length : 0;
}

Fit FitOf(const QByteArray &frame, const ReplyShape &shape) {
    if (frame.size() < 2) return Fit::OtherFunction;
    if (At(frame, 0) != shape.station) return Fit::OtherStation;
    const int function = At(frame, 1) & 0x7F;  // exception replies set bit 7
    if (shape.function >= 0 && function != shape.function) return Fit::OtherFunction;
    // Returns before the count and echo checks, because byte 2 is now an exception code.
    if (At(frame, 1) & 0x80) return Fit::Fits;  // the controller's refusal of this request
    if (shape.byteCount >= 0 && (frame.size() < 3 || At(frame, 2) != shape.byteCount))
        return Fit::OtherCount;
    if (!shape.echo.isEmpty() && frame.mid(2, 4) != shape.echo) return Fit::OtherEcho;
    return Fit::Fits;
}

QString MisfitText(const QByteArray &frame, const ReplyShape &shape, Fit fit) {
    switch (fit) {
        case Fit::OtherStation:
        case Fit::OtherFunction:
            return QStringLiteral("a reply from station %1 function %2, not this request's")
                .arg(At(frame, 0))
                .arg(HexByte(At(frame, 1) & 0x7F));
        case Fit::OtherCount:
            return QStringLiteral("a reply counting %1 data bytes, %2 asked for")
                .arg(At(frame, 2))
                .arg(shape.byteCount);
        case Fit::OtherEcho:
            return QStringLiteral("a write reply repeating %1, not this request's %2")
                .arg(QString::fromLatin1(frame.mid(2, 4).toHex(' ').toUpper()),
                     QString::fromLatin1(shape.echo.toHex(' ').toUpper()));
        case Fit::Fits:
            break;
    }
    return QString();
}

}  // namespace hdxhost
