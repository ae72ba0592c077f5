#include "area_hints.h"

#include <QStringList>
#include <algorithm>
#include <vector>

#include "framing/area_map.h"

namespace hdxhost {
namespace {

int Byte(const QByteArray &bytes, int i) {
    return static_cast<quint8>(bytes.at(i));
}

int Word(const QByteArray &bytes, int i) {
    return Byte(bytes, i) << 8 | Byte(bytes, i + 1);
}

bool SameKind(const hdx::AreaInfo &a, const hdx::AreaInfo &b) {
    return (a.unit == hdx::Unit::Bit) == (b.unit == hdx::Unit::Bit);
}

// The area and address of the same kind whose element reaches Modbus
// address `modbus`, other than `area`, or -1.
int AreaAt(int area, int modbus, int *address) {
    const hdx::AreaInfo &self = hdx::kAreaMap[area];
    for (const hdx::AreaInfo &a : hdx::kAreaMap) {
        if (a.area == area || !SameKind(a, self)) continue;
        const int offset = (modbus - a.base + 65536) % 65536;
        if (offset < a.imageElements) {
            *address = offset;
            return a.area;
        }
    }
    return -1;
}

}  // namespace

QString AreaReach(int area) {
    const hdx::AreaInfo *self = hdx::FindArea(area);
    if (self == nullptr) return QString();
    std::vector<const hdx::AreaInfo *> areas;
    for (const hdx::AreaInfo &a : hdx::kAreaMap)
        if (SameKind(a, *self)) areas.push_back(&a);
    std::sort(areas.begin(), areas.end(),
              [](const hdx::AreaInfo *a, const hdx::AreaInfo *b) { return a->base < b->base; });
    QStringList reach;
    for (const hdx::AreaInfo *a : areas)
        reach << QStringLiteral("area %1 %2-%3")
                     .arg(a->area)
                     .arg(a->base)
                     .arg(a->base + a->imageElements - 1);
    return reach.join(QStringLiteral(", "));
}

QString AreaHint(int area, const QByteArray &request, const QByteArray &reply) {
    const hdx::AreaInfo *info = hdx::FindArea(area);
    if (info == nullptr || request.size() < 8 || reply.size() < 5) return QString();
    const int function = Byte(request, 1);
    const int modbus = Word(request, 2);
    const bool bits = info->unit == hdx::Unit::Bit;
    const QString what = bits ? QStringLiteral("coil") : QStringLiteral("holding register");
    // A read refused as an address (a write refused so may be one to memory
    // the controller keeps read-only).
    const bool read = function >= 1 && function <= 4;
    if (read && (Byte(reply, 1) & 0x80) != 0 && Byte(reply, 2) == 2) {
        const int address = (modbus - info->base + 65536) % 65536;
        QString hint =
            QStringLiteral(
                "hint: area %1 address %2 asks Modbus address %3 (%4 %3, counted from 0), "
                "which this device does not have: each area lies at a fixed Modbus address "
                "(%5). ")
                .arg(area)
                .arg(address)
                .arg(modbus)
                .arg(what, AreaReach(area));
        if (bits)
            hint += QStringLiteral("Coil 0 is area 0 address 0 (read only).");
        else
            hint += QStringLiteral(
                "A generic Modbus device whose registers start at 0 is reached by no area: "
                "only its registers from 20000 up can be read here (register 20000 is area 8 "
                "address 0).");
        return hint;
    }
    // Area 10: one Modbus address per 32-bit value, four data bytes each; a
    // device of 16-bit registers gives two bytes an address.
    const bool dwords = info->unit == hdx::Unit::DWord;
    if (dwords && function == 3 && Byte(reply, 1) == 3) {
        const int quantity = Word(request, 4);
        if (reply.size() != 5 + Byte(reply, 2) || Byte(reply, 2) != 2 * quantity) return QString();
        QString hint = QStringLiteral(
                           "hint: area 10 holds 32-bit values, one Modbus address each, so a "
                           "read of %1 value%2 asks %1 address%3 from %4 and expects %5 data "
                           "bytes (%6 in all); %7 data bytes are two an address, as a device of "
                           "16-bit registers answers.")
                           .arg(quantity)
                           .arg(quantity == 1 ? QString() : QStringLiteral("s"))
                           .arg(quantity == 1 ? QString() : QStringLiteral("es"))
                           .arg(modbus)
                           .arg(4 * quantity)
                           .arg(5 + 4 * quantity)
                           .arg(2 * quantity);
        int address = 0;
        const int other = AreaAt(area, modbus, &address);
        if (other >= 0)
            hint += QStringLiteral(
                        " Its registers there are area %1 address %2; read a 32-bit value as "
                        "two of them with --display s32, u32 or float.")
                        .arg(other)
                        .arg(address);
        return hint;
    }
    return QString();
}

}  // namespace hdxhost
