#include "tag_values.h"

#include <QJsonArray>
#include <cstring>

namespace hdxpoll {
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

void Append32(QByteArray *data, uint32_t v) {
    Append16(data, v & 0xFFFF);  // low word first, as area 10 keeps it
    Append16(data, v >> 16);
}

// Bytes per value in the host byte format.
int ValueBytes(const Tag &tag) {
    if (IsBitArea(tag.area)) return 1;
    if (tag.display == Display::S16 || tag.display == Display::U16) return 2;
    return 4;
}

}  // namespace

TagReading ReadTagValue(const DriverExports &driver, const Tag &tag, bool multiStation) {
    // Area 10 counts registers in the per-area image and 32-bit values in
    // the per-station one.
    const int count = IsDoubleWordArea(tag.area) && multiStation ? tag.count : tag.DriverUnits();
    QByteArray out(tag.count * ValueBytes(tag), '\0');
    driver.GetRegisterData(nullptr, static_cast<uint32_t>(tag.area), &tag.address, tag.station,
                           &out, count);
    QJsonArray values;
    QStringList texts;
    for (int i = 0; i < tag.count; ++i) {
        const int at = i * ValueBytes(tag);
        switch (tag.display) {
            case Display::Bit: {
                const int bit = out.at(at) != 0 ? 1 : 0;
                values.append(bit);
                texts.append(QString::number(bit));
                break;
            }
            case Display::S16: {
                const int v = static_cast<int16_t>(Bytes16(out, at));
                values.append(v);
                texts.append(QString::number(v));
                break;
            }
            case Display::U16: {
                const int v = Bytes16(out, at);
                values.append(v);
                texts.append(QString::number(v));
                break;
            }
            case Display::S32: {
                const qint64 v = static_cast<int32_t>(Bytes32(out, at));
                values.append(v);
                texts.append(QString::number(v));
                break;
            }
            case Display::U32: {
                const qint64 v = Bytes32(out, at);
                values.append(v);
                texts.append(QString::number(v));
                break;
            }
            case Display::Float: {
                const double v = FloatOf(Bytes32(out, at));
                values.append(v);
                texts.append(QString::number(v, 'g', 7));
                break;
            }
        }
    }
    TagReading reading;
    reading.json = tag.count == 1 ? values.at(0) : QJsonValue(values);
    reading.text = texts.join(QStringLiteral(" "));
    return reading;
}

bool EncodeTagValues(const Tag &tag, const QStringList &values, QByteArray *data, int *count,
                     QString *error) {
    data->clear();
    for (const QString &text : values) {
        bool ok = false;
        switch (tag.display) {
            case Display::Bit: {
                const int v = text.toInt(&ok);
                if (!ok || (v != 0 && v != 1)) {
                    *error = QStringLiteral("value \"%1\" is not a bit (0 or 1)").arg(text);
                    return false;
                }
                data->append(static_cast<char>(v));
                break;
            }
            case Display::S16:
            case Display::U16: {
                const int v = text.toInt(&ok, 0);
                if (!ok || v < -32768 || v > 65535) {
                    *error =
                        QStringLiteral("value \"%1\" does not fit a 16-bit register").arg(text);
                    return false;
                }
                Append16(data, static_cast<uint32_t>(v) & 0xFFFF);
                break;
            }
            case Display::S32:
            case Display::U32: {
                const qint64 v = text.toLongLong(&ok, 0);
                if (!ok || v < -2147483648LL || v > 4294967295LL) {
                    *error = QStringLiteral("value \"%1\" does not fit 32 bits").arg(text);
                    return false;
                }
                Append32(data, static_cast<uint32_t>(v & 0xFFFFFFFF));
                break;
            }
            case Display::Float: {
                const float v = text.toFloat(&ok);
                if (!ok) {
                    *error = QStringLiteral("value \"%1\" is not a number").arg(text);
                    return false;
                }
                Append32(data, BitsOf(v));
                break;
            }
        }
    }
    Tag written = tag;
    written.count = values.size();
    *count = written.DriverUnits();
    return true;
}

}  // namespace hdxpoll
