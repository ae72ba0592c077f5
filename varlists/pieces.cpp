#include "varlists/pieces.h"

namespace hdx {

OnceReadCut CutOnceRead(int32_t area, int32_t address, int32_t count, int32_t maxUnitsPerRequest) {
    const int64_t m = UnitsPerRequest(maxUnitsPerRequest);
    const AreaInfo *info = FindArea(area);
    const Unit unit = info != nullptr ? info->unit : Unit::Word;  // unknown areas cut like words
    OnceReadCut cut{address, count, m, m, 0, 0};
    const int64_t a = address;
    int64_t n = count;
    switch (unit) {
        case Unit::Bit:
            // Whole bytes from the byte holding the first bit.
            cut.start = FloorTo8(a);
            n = CeilDiv8((a % 8) + n);
            cut.step = 8 * m;
            break;
        case Unit::DWord:
            n = (n + 1) / 2;  // two registers per 32-bit value, quotient cut toward zero
            break;
        case Unit::Word:
            break;
    }
    cut.count = n;
    if (n <= 0) return cut;
    cut.pieces = n / m;
    int64_t r = n % m;
    if (r != 0) {
        ++cut.pieces;
    } else {
        r = m;
    }
    cut.lastCount = r;
    return cut;
}

HostWriteCut CutHostWrite(Unit unit, int32_t count, int32_t maxUnitsPerRequest) {
    HostWriteCut cut{count, UnitsPerRequest(maxUnitsPerRequest), BytesPerUnit(unit), 0};
    if (unit == Unit::Bit) cut.perPiece = 1;                   // one write frame per bit
    if (unit == Unit::DWord) cut.units = (cut.units + 1) / 2;  // registers to values, rounding up
    if (cut.units > 0) cut.pieces = (cut.units + cut.perPiece - 1) / cut.perPiece;
    return cut;
}

QByteArray PieceBytes(const QByteArray &data, int64_t offset, int64_t length) {
    QByteArray piece = offset < data.size()
                           ? data.mid(static_cast<int>(offset), static_cast<int>(length))
                           : QByteArray();
    if (piece.size() < length)
        piece.append(QByteArray(static_cast<int>(length) - piece.size(), '\0'));
    return piece;
}

}  // namespace hdx
