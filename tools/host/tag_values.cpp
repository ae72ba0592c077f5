#include "tag_values.h"

#include <QJsonArray>
#include <QLocale>
#include <QRegularExpression>
#include <cmath>
#include <cstring>
#include <limits>

namespace hdxhost {
namespace {

// Register `i` of the value at `at`, first on the wire first: the host byte
// format keeps each register low byte first, and an area-10 value low word
// first, so the registers lie in wire order either way.
uint16_t Register(const QByteArray &bytes, int at, int i) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes.at(at + 2 * i)) |
                                 (static_cast<uint8_t>(bytes.at(at + 2 * i + 1)) << 8));
}

// The value's `registers` registers as wire bits, the first register on top.
uint64_t WireOf(const QByteArray &bytes, int at, int registers) {
    uint64_t wire = 0;
    for (int i = 0; i < registers; ++i) wire = (wire << 16) | Register(bytes, at, i);
    return wire;
}

void Append16(QByteArray *data, uint32_t v) {
    data->append(static_cast<char>(v & 0xFF));
    data->append(static_cast<char>((v >> 8) & 0xFF));
}

// Wire bits of `registers` registers as the host byte format, first register first.
void AppendWire(QByteArray *data, uint64_t wire, int registers) {
    for (int i = registers - 1; i >= 0; --i)
        Append16(data, static_cast<uint32_t>((wire >> (16 * i)) & 0xFFFF));
}

// Registers of one value of a numeric display.
int RegistersOf(Display display) {
    if (Is64BitDisplay(display)) return 4;
    return IsWideDisplay(display) ? 2 : 1;
}

// The bits of a value, of one to four registers, in the tag's word order, and back.
uint64_t ValueOfWire(uint64_t wire, int registers, WordOrder order) {
    if (registers == 4) return tool_words::WireBits64(wire, order);
    if (registers == 2) return tool_words::ValueBits(static_cast<uint32_t>(wire), order);
    return wire;
}
uint64_t WireOfValue(uint64_t bits, int registers, WordOrder order) {
    return ValueOfWire(bits, registers, order);  // each order is its own inverse
}

// A BCD value's digits, four bits each; false when a nibble is past 9.
bool BcdDigits(uint64_t bits, int width, uint64_t *number) {
    uint64_t n = 0;
    for (int shift = width - 4; shift >= 0; shift -= 4) {
        const uint64_t digit = (bits >> shift) & 0xF;
        if (digit > 9) return false;
        n = n * 10 + digit;
    }
    *number = n;
    return true;
}

uint64_t BcdBits(uint64_t number) {
    uint64_t bits = 0;
    for (int shift = 0; number > 0; shift += 4, number /= 10) bits |= (number % 10) << shift;
    return bits;
}

// A value both shown and kept in a log: its JSON, its decimal and its text.
struct ShownValue {
    QJsonValue json;
    QString decimal;
    QString text;
    double number = 0;  // the value a scale applies to
    bool isNumber = true;
};

// The largest magnitude a JSON number (a double) holds exactly.
constexpr uint64_t kExactInJson = uint64_t(1) << 53;

// A text's characters, quoted, with quotes, backslashes and control
// characters escaped so that its ends and its bytes stay visible.
QString QuotedText(const QString &text) {
    QString quoted = QStringLiteral("\"");
    for (QChar c : text) {
        const ushort u = c.unicode();
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\') + QString(c);
        else if (u < 0x20 || u == 0x7F)
            quoted += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else
            quoted += c;
    }
    return quoted + QLatin1Char('"');
}

// The characters of a text register by register, in the tag's byte order,
// one byte a character; trailing NULs and spaces are padding.
QString TextOf(const Tag &tag, const QByteArray &bytes, int at) {
    QString text;
    text.reserve(2 * tag.length);
    for (int i = 0; i < tag.length; ++i) {
        const uint16_t reg = Register(bytes, at, i);
        const bool highFirst = tag.textOrder == TextByteOrder::HighFirst;
        text += QChar(highFirst ? reg >> 8 : reg & 0xFF);
        text += QChar(highFirst ? reg & 0xFF : reg >> 8);
    }
    int end = text.size();
    while (end > 0 && (text.at(end - 1) == QChar(0) || text.at(end - 1) == QLatin1Char(' '))) --end;
    text.truncate(end);
    return text;
}

// One value of `tag` at `at` in the host bytes.
ShownValue DecodeOne(const Tag &tag, const QByteArray &bytes, int at) {
    ShownValue v;
    const auto whole = [&](qint64 n) {
        v.json = static_cast<double>(n);
        v.decimal = QString::number(n);
        v.number = static_cast<double>(n);
    };
    if (tag.display == Display::Bit) {
        whole(bytes.at(at) != 0 ? 1 : 0);
        v.text = v.decimal;
        return v;
    }
    if (tag.display == Display::String) {
        const QString text = TextOf(tag, bytes, at);
        v.json = text;
        v.decimal = QuotedText(text);
        v.text = v.decimal;
        v.isNumber = false;
        return v;
    }
    const int registers = RegistersOf(tag.display);
    const int width = 16 * registers;
    const uint64_t bits = ValueOfWire(WireOf(bytes, at, registers), registers, tag.order);
    switch (tag.display) {
        case Display::S16:
            whole(static_cast<int16_t>(bits));
            break;
        case Display::S32:
            whole(static_cast<int32_t>(bits));
            break;
        case Display::U16:
        case Display::U32:
            whole(static_cast<qint64>(bits));
            break;
        case Display::S64:
        case Display::U64: {
            const bool isSigned = tag.display == Display::S64;
            const qint64 s = static_cast<qint64>(bits);
            const uint64_t magnitude = isSigned && s < 0 ? 0 - bits : bits;
            v.decimal = isSigned ? QString::number(s) : QString::number(bits);
            v.number = isSigned ? static_cast<double>(s) : static_cast<double>(bits);
            // Past 2^53 a JSON number would round: the digits go as a text.
            v.json = magnitude <= kExactInJson ? QJsonValue(v.number) : QJsonValue(v.decimal);
            break;
        }
        case Display::Float: {
            float f = 0;
            const uint32_t b32 = static_cast<uint32_t>(bits);
            std::memcpy(&f, &b32, sizeof f);
            // 9 significant digits give a float back exactly; a table shows 7.
            v.number = f;
            v.json = v.number;
            v.decimal = QString::number(v.number, 'g', 9);
            v.text = tag.radix == Radix::Decimal ? QString::number(v.number, 'g', 7)
                                                 : BitsText(bits, width, tag.radix);
            return v;
        }
        case Display::Double: {
            double d = 0;
            std::memcpy(&d, &bits, sizeof d);
            // The shortest text that gives the double back; a table shows 15 digits.
            v.number = d;
            v.json = d;
            v.decimal = QString::number(d, 'g', QLocale::FloatingPointShortest);
            v.text = tag.radix == Radix::Decimal ? QString::number(d, 'g', 15)
                                                 : BitsText(bits, width, tag.radix);
            return v;
        }
        case Display::Bcd16:
        case Display::Bcd32: {
            uint64_t n = 0;
            if (!BcdDigits(bits, width, &n)) {
                v.json = QJsonValue();
                v.decimal = QStringLiteral("invalid");
                v.text = QStringLiteral("invalid(%1)").arg(BitsText(bits, width, Radix::Hex));
                v.isNumber = false;
                return v;
            }
            whole(static_cast<qint64>(n));
            break;
        }
        default:
            break;
    }
    v.text = tag.radix == Radix::Decimal ? v.decimal : BitsText(bits, width, tag.radix);
    return v;
}

// An engineering value as a log and a table give it: 15 significant digits,
// so that raw 1234 at scale 0.1 is 123.4, not 123.40000000000001.
QString EngineeringText(double value) {
    return QString::number(value, 'g', 15);
}

// A whole number in decimal, 0x hexadecimal or 0b binary (with _ between
// digit groups, as BitsText writes it), optionally negative: its sign and
// magnitude, up to 64 bits.
bool ParseWhole(const QString &text, bool *negative, uint64_t *magnitude) {
    QString t = text.trimmed();
    *negative = t.startsWith(QLatin1Char('-'));
    if (*negative) t = t.mid(1);
    bool ok = false;
    if (t.startsWith(QLatin1String("0b"), Qt::CaseInsensitive)) {
        const QString digits = t.mid(2).remove(QLatin1Char('_'));
        *magnitude = digits.isEmpty() || digits.size() > 64 ? 0 : digits.toULongLong(&ok, 2);
    } else if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        const QString digits = t.mid(2).remove(QLatin1Char('_'));
        *magnitude = digits.isEmpty() || digits.size() > 16 ? 0 : digits.toULongLong(&ok, 16);
    } else if (!t.startsWith(QLatin1Char('+')) && !t.startsWith(QLatin1Char('-'))) {
        *magnitude = t.toULongLong(&ok, 10);
    }
    return ok;
}

// 0x or 0b: the bits of a value, not its number.
bool IsBitPattern(const QString &text) {
    const QString t = text.trimmed();
    return t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ||
           t.startsWith(QLatin1String("0b"), Qt::CaseInsensitive);
}

}  // namespace

uint32_t ValueFromLowWordFirst(uint32_t lowWordFirst, WordOrder order) {
    return tool_words::ValueBits(tool_words::WireBits(lowWordFirst, WordOrder::CDAB), order);
}

uint32_t LowWordFirstFromValue(uint32_t value, WordOrder order) {
    return tool_words::ValueBits(tool_words::WireBits(value, order), WordOrder::CDAB);
}

QString BitsText(uint64_t bits, int width, Radix radix) {
    if (radix == Radix::Hex)
        return QStringLiteral("0x") +
               QStringLiteral("%1").arg(bits, width / 4, 16, QLatin1Char('0')).toUpper();
    if (radix == Radix::Binary) {
        QString text = QStringLiteral("0b");
        for (int byte = width / 8 - 1; byte >= 0; --byte) {
            text += QStringLiteral("%1").arg((bits >> (8 * byte)) & 0xFF, 8, 2, QLatin1Char('0'));
            if (byte > 0) text += QLatin1Char('_');
        }
        return text;
    }
    return QString::number(bits);
}

TagReading DecodeTagValues(const Tag &tag, const QByteArray &hostBytes) {
    const int valueBytes = tag.ValueBytes();
    QByteArray out = hostBytes;
    if (out.size() < tag.count * valueBytes) out.resize(tag.count * valueBytes);
    const bool scaled = tag.Scaled();
    QJsonArray values, raws;
    QStringList texts, decimals, rawDecimals;
    decimals.reserve(tag.count);
    texts.reserve(tag.count);
    TagReading reading;
    for (int i = 0; i < tag.count; ++i) {
        ShownValue v = DecodeOne(tag, out, i * valueBytes);
        if (scaled) {
            if (tag.count == 1)
                reading.raw = v.json;
            else
                raws.append(v.json);
            rawDecimals.append(v.decimal);
            if (v.isNumber) {
                v.decimal = EngineeringText(v.number * tag.scale + tag.offset);
                v.text = v.decimal;
                v.json = v.decimal.toDouble();
            }
        }
        if (tag.count == 1)
            reading.json = v.json;
        else
            values.append(v.json);
        decimals.append(v.decimal);
        texts.append(v.text);
    }
    if (tag.count != 1) reading.json = values;
    if (scaled && tag.count != 1) reading.raw = raws;
    reading.text = texts.join(QLatin1Char(' '));
    if (!tag.unit.isEmpty()) reading.text += QLatin1Char(' ') + tag.unit;
    reading.decimals = decimals;
    reading.rawDecimals = rawDecimals;
    return reading;
}

QByteArray ReadTagBytes(const DriverExports &driver, const Tag &tag, bool multiStation) {
    // Area 10 counts registers in the per-area image and 32-bit values in
    // the per-station one.
    const int count =
        IsDoubleWordArea(tag.area) && multiStation ? tag.Elements() : tag.DriverUnits();
    QByteArray out(tag.count * tag.ValueBytes(), '\0');
    driver.GetRegisterData(nullptr, static_cast<uint32_t>(tag.area), &tag.address, tag.station,
                           &out, count);
    return out;
}

TagReading ReadTagValue(const DriverExports &driver, const Tag &tag, bool multiStation) {
    return DecodeTagValues(tag, ReadTagBytes(driver, tag, multiStation));
}

void TagReadings::Track(const TagIndex &index, bool multiStation) {
    index_ = &index;
    multiStation_ = multiStation;
    NoteAll();
}

void TagReadings::NoteAll() {
    all_ = true;
    // A reply that repeats the one before may now bring back what a write or
    // a one-shot read changed: it is compared with nothing until read whole.
    lastReplies_.clear();
}

void TagReadings::NoteCyclicReply(const VarRecord &block, const QByteArray &reply) {
    if (index_ == nullptr) return;
    constexpr int kHead = 3;  // station, function, byte count
    const int unitBytes = IsBitArea(block.area) ? 1 : IsDoubleWordArea(block.area) ? 4 : 2;
    const int size = reply.size() - kHead - 2;  // the data, without the CRC
    // The block as a number: station, area, start and count each in its field.
    const bool fits = block.station >= 0 && block.station < 256 && block.area >= 0 &&
                      block.area < 256 && block.startAddress >= 0 &&
                      block.startAddress < (1 << 24) && block.count >= 0 && block.count < 65536;
    if (!multiStation_ || block.direction != 0 || !fits || size != block.count * unitBytes) {
        Note(block);
        return;
    }
    const quint64 key =
        static_cast<quint64>(block.station) << 48 | static_cast<quint64>(block.area) << 40 |
        static_cast<quint64>(block.startAddress) << 16 | static_cast<quint64>(block.count);
    QByteArray &last = lastReplies_[key];
    const char *data = reply.constData() + kHead;
    if (all_ || last.size() != size) {
        last = reply.mid(kHead, size);
        Note(block);
        return;
    }
    // The bytes from the first that differs to the last that does.
    int first = 0;
    while (first < size && data[first] == last.at(first)) ++first;
    if (first == size) return;  // the image holds what it held
    int end = size;
    while (data[end - 1] == last.at(end - 1)) --end;
    last = reply.mid(kHead, size);
    VarRecord changed = block;
    if (IsBitArea(block.area)) {
        changed.startAddress = block.startAddress + 8 * first;
        changed.count = end - first;
    } else {
        changed.startAddress = block.startAddress + first / unitBytes;
        changed.count = (end - 1) / unitBytes - first / unitBytes + 1;
    }
    Note(changed);
}

void TagReadings::Note(const VarRecord &block) {
    if (index_ == nullptr || all_) return;
    if (block.direction != 0) {
        // A write's count is in its own units; whatever it touched is read again.
        NoteAll();
        return;
    }
    VarRecord range = block;
    // Area 10 is counted in values; the image may count it in registers, so
    // twice the range is read again rather than too little.
    if (IsDoubleWordArea(block.area)) range.count = 2 * block.count;
    for (int tag : index_->Overlapping(range, !multiStation_)) {
        if (static_cast<size_t>(tag) >= isNoted_.size()) {
            NoteAll();
            return;
        }
        if (isNoted_[static_cast<size_t>(tag)]) continue;
        isNoted_[static_cast<size_t>(tag)] = true;
        noted_.push_back(tag);
    }
}

void TagReadings::ReadOne(const DriverExports &driver, const Tag &tag, int i, bool multiStation) {
    const QByteArray bytes = ReadTagBytes(driver, tag, multiStation);
    if (bytes == bytes_.at(i) && !readings_.at(i).text.isNull()) return;
    readings_[i] = DecodeTagValues(tag, bytes);
    bytes_[i] = bytes;
    ++versions_[static_cast<size_t>(i)];
}

const QList<TagReading> &TagReadings::Read(const DriverExports &driver, const QList<Tag> &tags,
                                           bool multiStation) {
    if (readings_.size() != tags.size()) {
        bytes_ = QList<QByteArray>();
        readings_ = QList<TagReading>();
        for (int i = 0; i < tags.size(); ++i) {
            bytes_.append(QByteArray());
            readings_.append(TagReading());
        }
        versions_.assign(static_cast<size_t>(tags.size()), 0);
        all_ = true;
    }
    if (index_ == nullptr || all_ || index_->tagCount() != tags.size()) {
        for (int i = 0; i < tags.size(); ++i) ReadOne(driver, tags.at(i), i, multiStation);
    } else {
        for (int i : noted_) ReadOne(driver, tags.at(i), i, multiStation);
    }
    if (isNoted_.size() != static_cast<size_t>(tags.size())) {
        isNoted_.assign(static_cast<size_t>(tags.size()), false);
    } else {
        for (int i : noted_) isNoted_[static_cast<size_t>(i)] = false;
    }
    noted_.clear();
    if (index_ != nullptr && index_->tagCount() == tags.size()) all_ = false;
    return readings_;
}

namespace {

// The range of an integer display: its lowest value as a sign and magnitude,
// and its highest; the bits of its width.
struct WholeRange {
    bool lowNegative = false;
    uint64_t lowMagnitude = 0;
    uint64_t high = 0;
    uint64_t mask = 0;
};

WholeRange RangeOf(Display display) {
    WholeRange r;
    const int width = 16 * RegistersOf(display);
    r.mask = width == 64 ? ~uint64_t(0) : (uint64_t(1) << width) - 1;
    switch (display) {
        case Display::S16:
        case Display::S32:
        case Display::S64:
            r.lowNegative = true;
            r.lowMagnitude = (r.mask >> 1) + 1;
            r.high = r.mask >> 1;
            break;
        case Display::Bcd16:
            r.high = 9999;
            break;
        case Display::Bcd32:
            r.high = 99999999;
            break;
        default:
            r.high = r.mask;
            break;
    }
    return r;
}

bool InRange(const WholeRange &r, bool negative, uint64_t magnitude) {
    if (negative && magnitude != 0) return r.lowNegative && magnitude <= r.lowMagnitude;
    return magnitude <= r.high;
}

QString RangeText(const WholeRange &r) {
    return QStringLiteral("%1%2 to %3")
        .arg(r.lowNegative ? QStringLiteral("-") : QString())
        .arg(r.lowMagnitude)
        .arg(r.high);
}

double RangeEnd(const WholeRange &r, bool low) {
    if (!low) return static_cast<double>(r.high);
    return r.lowNegative ? -static_cast<double>(r.lowMagnitude) : 0.0;
}

// A decimal number as C writes it, with inf, -inf, nan and -nan; -0 keeps its sign.
bool ParseReal(const QString &text, double *d) {
    const QString t = text.trimmed();
    const bool negative = t.startsWith(QLatin1Char('-'));
    const QString bare =
        negative || t.startsWith(QLatin1Char('+')) ? t.mid(1).toLower() : t.toLower();
    bool ok = false;
    if (bare == QLatin1String("inf") || bare == QLatin1String("infinity")) {
        *d = std::numeric_limits<double>::infinity();
        ok = true;
    } else if (bare == QLatin1String("nan")) {
        *d = std::numeric_limits<double>::quiet_NaN();
        ok = true;
    } else if (!bare.startsWith(QLatin1Char('+')) && !bare.startsWith(QLatin1Char('-'))) {
        *d = QLocale::c().toDouble(bare, &ok);
    }
    if (ok && negative) *d = -*d;
    return ok;
}

// The engineering value `text` of a scaled tag as its raw value.
bool RawOfEngineering(const Tag &tag, const QString &text, double *raw, QString *error) {
    double value = 0;
    if (IsBitPattern(text) || !ParseReal(text, &value) || !std::isfinite(value)) {
        *error = QStringLiteral(
                     "value \"%1\" is not a number; %2 takes its engineering value in decimal")
                     .arg(text, tag.name);
        return false;
    }
    *raw = (value - tag.offset) / tag.scale;
    if (!std::isfinite(*raw)) {
        *error =
            QStringLiteral("value \"%1\" has no raw value at scale %2").arg(text).arg(tag.scale);
        return false;
    }
    return true;
}

// The engineering value of `raw` with the tag's unit, for messages.
QString EngineeringWithUnit(const Tag &tag, double raw) {
    QString text = EngineeringText(raw * tag.scale + tag.offset);
    if (!tag.unit.isEmpty()) text += QLatin1Char(' ') + tag.unit;
    return text;
}

// A scaled integer tag's engineering value as its whole raw value.
bool WholeOfEngineering(const Tag &tag, const QString &text, const WholeRange &range,
                        bool *negative, uint64_t *magnitude, QString *error) {
    double raw = 0;
    if (!RawOfEngineering(tag, text, &raw, error)) return false;
    const double whole = std::nearbyint(raw);
    // Within a part in a billion of a whole number is that number: a decimal
    // that is a step of the scale rarely divides to exactly a whole double.
    if (std::fabs(raw - whole) > 1e-9 * std::max(1.0, std::fabs(whole))) {
        const double a = EngineeringText(std::floor(raw) * tag.scale + tag.offset).toDouble();
        const double b = EngineeringText(std::ceil(raw) * tag.scale + tag.offset).toDouble();
        *error = QStringLiteral(
                     "value \"%1\" is raw %2 at scale %3 offset %4, not a whole number; the "
                     "nearest that can be written are %5 and %6")
                     .arg(text, EngineeringText(raw))
                     .arg(tag.scale)
                     .arg(tag.offset)
                     .arg(EngineeringWithUnit(tag, a < b ? std::floor(raw) : std::ceil(raw)),
                          EngineeringWithUnit(tag, a < b ? std::ceil(raw) : std::floor(raw)));
        return false;
    }
    const double low = RangeEnd(range, true), high = RangeEnd(range, false);
    // Compared as whole numbers: the double of 2^63 - 1 is 2^63, one past s64's end.
    const bool fits = std::fabs(whole) < 18446744073709551616.0 &&
                      InRange(range, whole < 0, static_cast<uint64_t>(std::fabs(whole)));
    if (!fits) {
        const double a = low * tag.scale + tag.offset, b = high * tag.scale + tag.offset;
        *error = QStringLiteral(
                     "value \"%1\" is raw %2, outside the %3 range %4 (%5 to %6 at scale %7 "
                     "offset %8)")
                     .arg(text, EngineeringText(whole), DisplayName(tag.display), RangeText(range),
                          EngineeringWithUnit(tag, a < b ? low : high),
                          EngineeringWithUnit(tag, a < b ? high : low))
                     .arg(tag.scale)
                     .arg(tag.offset);
        return false;
    }
    *negative = whole < 0;
    *magnitude = static_cast<uint64_t>(std::fabs(whole));
    return true;
}

// One value of an integer display (s16 to u64, bcd16, bcd32) as the value's bits.
bool EncodeWhole(const Tag &tag, const QString &text, uint64_t *bits, QString *error) {
    const WholeRange range = RangeOf(tag.display);
    const bool bcd = tag.display == Display::Bcd16 || tag.display == Display::Bcd32;
    bool negative = false;
    uint64_t magnitude = 0;
    if (tag.Scaled()) {
        if (!WholeOfEngineering(tag, text, range, &negative, &magnitude, error)) return false;
    } else {
        if (!ParseWhole(text, &negative, &magnitude)) {
            *error =
                QStringLiteral("value \"%1\" is not a whole number (decimal, 0x hex or 0b binary)")
                    .arg(text);
            return false;
        }
        // 0x and 0b give the bits, which any bit pattern of the width may be;
        // a BCD value's bits must be its digits.
        if (IsBitPattern(text) && !negative && magnitude <= range.mask) {
            uint64_t digits = 0;
            if (bcd && !BcdDigits(magnitude, 16 * RegistersOf(tag.display), &digits)) {
                *error = QStringLiteral("value \"%1\" is not BCD: a nibble is past 9").arg(text);
                return false;
            }
            *bits = magnitude;
            return true;
        }
        if (!InRange(range, negative, magnitude)) {
            *error = QStringLiteral("value \"%1\" is outside the %2 range, %3%4")
                         .arg(text, DisplayName(tag.display), RangeText(range),
                              bcd ? QStringLiteral(" (BCD holds no sign and a digit a nibble)")
                                  : QString());
            return false;
        }
    }
    if (bcd)
        *bits = BcdBits(magnitude);
    else
        *bits = (negative ? 0 - magnitude : magnitude) & range.mask;
    return true;
}

// One value of float or double as its bits.
bool EncodeReal(const Tag &tag, const QString &text, uint64_t *bits, QString *error) {
    const bool isDouble = tag.display == Display::Double;
    // The bits may be given as 0x or 0b, as hex display shows them.
    if (IsBitPattern(text) && !tag.Scaled()) {
        bool negative = false;
        uint64_t v = 0;
        if (!ParseWhole(text, &negative, &v) || negative || (!isDouble && v > 0xFFFFFFFFull)) {
            *error = QStringLiteral("value \"%1\" is not the %2 bits of a %3")
                         .arg(text, isDouble ? QStringLiteral("64") : QStringLiteral("32"),
                              DisplayName(tag.display));
            return false;
        }
        *bits = v;
        return true;
    }
    double d = 0;
    if (tag.Scaled()) {
        if (!RawOfEngineering(tag, text, &d, error)) return false;
    } else if (!ParseReal(text, &d)) {
        *error = QStringLiteral("value \"%1\" is not a number").arg(text);
        return false;
    }
    if (isDouble) {
        std::memcpy(bits, &d, sizeof d);
        return true;
    }
    if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) {
        *error = QStringLiteral(
                     "value \"%1\" is outside the float range (largest %2; inf and -inf may be "
                     "written as such)")
                     .arg(text)
                     .arg(static_cast<double>(std::numeric_limits<float>::max()), 0, 'g', 9);
        return false;
    }
    const float f = static_cast<float>(d);
    uint32_t b32 = 0;
    std::memcpy(&b32, &f, sizeof b32);
    *bits = b32;
    return true;
}

// A text as the tag's registers, padded with NULs.
bool EncodeText(const Tag &tag, const QString &text, QByteArray *data, QString *error) {
    const int room = 2 * tag.length;
    if (text.size() > room) {
        *error = QStringLiteral("text \"%1\" is %2 characters; %3 holds %4 (%5 registers)")
                     .arg(text)
                     .arg(text.size())
                     .arg(tag.name)
                     .arg(room)
                     .arg(tag.length);
        return false;
    }
    QByteArray chars(room, '\0');
    for (int i = 0; i < text.size(); ++i) {
        const ushort c = text.at(i).unicode();
        if (c > 0xFF) {
            *error = QStringLiteral("text \"%1\": \"%2\" is not a character of one byte (Latin-1)")
                         .arg(text, QString(text.at(i)));
            return false;
        }
        chars[i] = static_cast<char>(c);
    }
    for (int i = 0; i < tag.length; ++i) {
        const uint8_t first = static_cast<uint8_t>(chars.at(2 * i));
        const uint8_t second = static_cast<uint8_t>(chars.at(2 * i + 1));
        Append16(data, tag.textOrder == TextByteOrder::HighFirst ? (first << 8) | second
                                                                 : (second << 8) | first);
    }
    return true;
}

}  // namespace

bool EncodeTagValues(const Tag &tag, const QStringList &values, QByteArray *data, int *count,
                     QString *error) {
    data->clear();
    const int registers = RegistersOf(tag.display);
    for (const QString &text : values) {
        uint64_t bits = 0;
        switch (tag.display) {
            case Display::Bit: {
                bool negative = false;
                uint64_t v = 0;
                if (!ParseWhole(text, &negative, &v) || v > 1 || (negative && v != 0)) {
                    *error = QStringLiteral("value \"%1\" is not a bit (0 or 1)").arg(text);
                    return false;
                }
                data->append(static_cast<char>(v));
                continue;
            }
            case Display::String:
                if (!EncodeText(tag, text, data, error)) return false;
                continue;
            case Display::Float:
            case Display::Double:
                if (!EncodeReal(tag, text, &bits, error)) return false;
                break;
            default:
                if (!EncodeWhole(tag, text, &bits, error)) return false;
                break;
        }
        AppendWire(data, WireOfValue(bits, registers, tag.order), registers);
    }
    Tag written = tag;
    written.count = values.size();
    *count = written.DriverUnits();
    return true;
}

QStringList WrittenValues(const Tag &tag, const QString &typed) {
    if (tag.display == Display::String) {
        // Texts quoted as a table shows them, escapes undone; else the one text as typed.
        static const QRegularExpression quoted(QStringLiteral("\"((?:[^\"\\\\]|\\\\.)*)\""));
        QStringList texts;
        QString rest = typed;
        QRegularExpressionMatchIterator it = quoted.globalMatch(typed);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            QString text;
            const QString inner = m.captured(1);
            for (int i = 0; i < inner.size(); ++i) {
                if (inner.at(i) != QLatin1Char('\\') || i + 1 >= inner.size()) {
                    text += inner.at(i);
                } else if (inner.at(i + 1) == QLatin1Char('x') && i + 3 < inner.size()) {
                    text += QChar(inner.mid(i + 2, 2).toUShort(nullptr, 16));
                    i += 3;
                } else {
                    text += inner.at(++i);
                }
            }
            texts.append(text);
            rest.replace(m.captured(0), QString());
        }
        if (texts.isEmpty() || !rest.trimmed().isEmpty()) return QStringList{typed};
        return texts;
    }
    // The unit as the table shows it after the values, or straight after a
    // number when it starts with a sign such as % or °.
    QString numbers = typed.trimmed();
    if (!tag.unit.isEmpty() && numbers.endsWith(tag.unit)) {
        const QString before = numbers.left(numbers.size() - tag.unit.size());
        if (before.isEmpty() || before.at(before.size() - 1).isSpace() ||
            !tag.unit.at(0).isLetterOrNumber())
            numbers = before;
    }
    return numbers.split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts);
}

void InsertEngineering(const Tag &tag, const TagReading &reading, bool read, QJsonObject *out) {
    if (!tag.unit.isEmpty()) out->insert(QStringLiteral("unit"), tag.unit);
    if (tag.Scaled()) out->insert(QStringLiteral("raw"), read ? reading.raw : QJsonValue());
}

}  // namespace hdxhost
