#include "tag_values.h"

#include <QJsonArray>
#include <QLocale>
#include <cmath>
#include <cstring>
#include <limits>

namespace hdxhost {
namespace {

uint32_t Bytes32(const QByteArray &bytes, int at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes.at(at + i));
    return v;
}

uint16_t Bytes16(const QByteArray &bytes, int at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes.at(at)) |
                                 (static_cast<uint8_t>(bytes.at(at + 1)) << 8));
}

float FloatOf(uint32_t bits) {
    float f = 0;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

uint32_t BitsOf(float f) {
    uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

void Append16(QByteArray *data, uint32_t v) {
    data->append(static_cast<char>(v & 0xFF));
    data->append(static_cast<char>((v >> 8) & 0xFF));
}

// The host byte format of a 32-bit value: least significant byte first.
void Append32(QByteArray *data, uint32_t v) {
    Append16(data, v & 0xFFFF);
    Append16(data, v >> 16);
}

// Bytes per value in the host byte format.
int ValueBytes(const Tag &tag) {
    if (IsBitArea(tag.area)) return 1;
    if (tag.display == Display::S16 || tag.display == Display::U16) return 2;
    return 4;
}

// A whole number in decimal, 0x hexadecimal or 0b binary (with _ between
// digit groups, as BitsText writes it), optionally negative.
bool ParseWhole(const QString &text, qint64 *out) {
    QString t = text.trimmed();
    const bool negative = t.startsWith(QLatin1Char('-'));
    if (negative) t = t.mid(1);
    bool ok = false;
    qint64 v = 0;
    if (t.startsWith(QLatin1String("0b"), Qt::CaseInsensitive)) {
        const QString digits = t.mid(2).remove(QLatin1Char('_'));
        v = digits.isEmpty() || digits.size() > 32 ? 0 : digits.toLongLong(&ok, 2);
    } else if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        const QString digits = t.mid(2).remove(QLatin1Char('_'));
        v = digits.isEmpty() || digits.size() > 8 ? 0 : digits.toLongLong(&ok, 16);
    } else if (!t.startsWith(QLatin1Char('+')) && !t.startsWith(QLatin1Char('-'))) {
        v = t.toLongLong(&ok, 10);
    }
    if (!ok) return false;
    *out = negative ? -v : v;
    return true;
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

QString BitsText(uint32_t bits, int width, Radix radix) {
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
    QByteArray out = hostBytes;
    if (out.size() < tag.count * ValueBytes(tag)) out.resize(tag.count * ValueBytes(tag));
    QJsonArray values;
    QJsonValue single;  // the value of a tag of one, which needs no array
    QStringList texts;
    QStringList decimals;
    decimals.reserve(tag.count);
    // In decimal the table's texts are the decimals, but for floats.
    const bool ownTexts = tag.radix != Radix::Decimal || tag.display == Display::Float;
    if (ownTexts) texts.reserve(tag.count);
    const auto json = [&](const QJsonValue &v) {
        if (tag.count == 1)
            single = v;
        else
            values.append(v);
    };
    // A value both as JSON and as the text of a table; `bits` for hex and binary.
    auto add = [&](const QJsonValue &v, const QString &decimal, uint32_t bits, int width) {
        json(v);
        decimals.append(decimal);
        if (ownTexts) texts.append(BitsText(bits, width, tag.radix));
    };
    for (int i = 0; i < tag.count; ++i) {
        const int at = i * ValueBytes(tag);
        const uint32_t wide =
            ValueBytes(tag) == 4 ? ValueFromLowWordFirst(Bytes32(out, at), tag.order) : 0;
        switch (tag.display) {
            case Display::Bit: {
                const int bit = out.at(at) != 0 ? 1 : 0;
                add(bit, QString::number(bit), 0, 0);
                break;
            }
            case Display::S16: {
                const uint16_t bits = Bytes16(out, at);
                const int v = static_cast<int16_t>(bits);
                add(v, QString::number(v), bits, 16);
                break;
            }
            case Display::U16: {
                const int v = Bytes16(out, at);
                add(v, QString::number(v), static_cast<uint32_t>(v), 16);
                break;
            }
            case Display::S32: {
                const qint64 v = static_cast<int32_t>(wide);
                add(v, QString::number(v), wide, 32);
                break;
            }
            case Display::U32: {
                const qint64 v = wide;
                add(v, QString::number(v), wide, 32);
                break;
            }
            case Display::Float: {
                const double v = FloatOf(wide);
                // 9 significant digits give a float back exactly; a table shows 7.
                json(v);
                decimals.append(QString::number(v, 'g', 9));
                texts.append(tag.radix == Radix::Decimal ? QString::number(v, 'g', 7)
                                                         : BitsText(wide, 32, tag.radix));
                break;
            }
        }
    }
    TagReading reading;
    reading.json = tag.count == 1 ? single : QJsonValue(values);
    reading.text = ownTexts ? texts.join(QLatin1Char(' ')) : decimals.join(QLatin1Char(' '));
    reading.decimals = decimals;
    return reading;
}

QByteArray ReadTagBytes(const DriverExports &driver, const Tag &tag, bool multiStation) {
    // Area 10 counts registers in the per-area image and 32-bit values in
    // the per-station one.
    const int count = IsDoubleWordArea(tag.area) && multiStation ? tag.count : tag.DriverUnits();
    QByteArray out(tag.count * ValueBytes(tag), '\0');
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

bool EncodeTagValues(const Tag &tag, const QStringList &values, QByteArray *data, int *count,
                     QString *error) {
    data->clear();
    for (const QString &text : values) {
        qint64 v = 0;
        switch (tag.display) {
            case Display::Bit: {
                if (!ParseWhole(text, &v) || (v != 0 && v != 1)) {
                    *error = QStringLiteral("value \"%1\" is not a bit (0 or 1)").arg(text);
                    return false;
                }
                data->append(static_cast<char>(v));
                break;
            }
            case Display::S16:
            case Display::U16:
            case Display::S32:
            case Display::U32: {
                const bool wide = tag.display == Display::S32 || tag.display == Display::U32;
                const bool isSigned = tag.display == Display::S16 || tag.display == Display::S32;
                // A number as the display reads it; 0x and 0b give the bits,
                // which any bit pattern of the width may be.
                const qint64 bits = wide ? 0xFFFFFFFFLL : 0xFFFFLL;
                const qint64 low = isSigned ? -(bits + 1) / 2 : 0;
                const qint64 high = isSigned ? bits / 2 : bits;
                if (!ParseWhole(text, &v)) {
                    *error = QStringLiteral(
                                 "value \"%1\" is not a whole number (decimal, 0x hex "
                                 "or 0b binary)")
                                 .arg(text);
                    return false;
                }
                const bool pattern = IsBitPattern(text) && v >= 0 && v <= bits;
                if (!pattern && (v < low || v > high)) {
                    *error = QStringLiteral("value \"%1\" is outside the %2 range, %3 to %4")
                                 .arg(text, DisplayName(tag.display))
                                 .arg(low)
                                 .arg(high);
                    return false;
                }
                if (wide)
                    Append32(data,
                             LowWordFirstFromValue(static_cast<uint32_t>(v & bits), tag.order));
                else
                    Append16(data, static_cast<uint32_t>(v & bits));
                break;
            }
            case Display::Float: {
                // The bits of a float may be given as 0x or 0b, as hex display shows them.
                if (IsBitPattern(text)) {
                    if (!ParseWhole(text, &v) || v < 0 || v > 0xFFFFFFFFLL) {
                        *error =
                            QStringLiteral("value \"%1\" is not the 32 bits of a float").arg(text);
                        return false;
                    }
                    Append32(data, LowWordFirstFromValue(static_cast<uint32_t>(v), tag.order));
                    break;
                }
                bool ok = false;
                const QString t = text.trimmed();
                // inf, -inf, nan and -nan as C writes them; -0 keeps its sign.
                const QString bare =
                    t.startsWith(QLatin1Char('-')) || t.startsWith(QLatin1Char('+'))
                        ? t.mid(1).toLower()
                        : t.toLower();
                double d = 0;
                if (bare == QLatin1String("inf") || bare == QLatin1String("infinity")) {
                    d = std::numeric_limits<double>::infinity();
                    ok = true;
                } else if (bare == QLatin1String("nan")) {
                    d = std::numeric_limits<double>::quiet_NaN();
                    ok = true;
                } else {
                    d = QLocale::c().toDouble(bare, &ok);
                }
                if (!ok) {
                    *error = QStringLiteral("value \"%1\" is not a number").arg(text);
                    return false;
                }
                if (t.startsWith(QLatin1Char('-'))) d = -d;
                if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) {
                    *error =
                        QStringLiteral(
                            "value \"%1\" is outside the float range (largest %2; inf "
                            "and -inf may be written as such)")
                            .arg(text)
                            .arg(static_cast<double>(std::numeric_limits<float>::max()), 0, 'g', 9);
                    return false;
                }
                Append32(data, LowWordFirstFromValue(BitsOf(static_cast<float>(d)), tag.order));
                break;
            }
        }
    }
    Tag written = tag;
    written.count = values.size();
    *count = written.DriverUnits();
    return true;
}

}  // namespace hdxhost
