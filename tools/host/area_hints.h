// What the area table means for an engineer who points the tools at a
// generic Modbus device: the family's areas lie at fixed Modbus addresses
// (area 5 address 0 is holding register 40000), and area 10 counts one
// address per 32-bit value. A device that numbers its registers from 0, or
// holds 16-bit registers where area 10 lies, refuses or answers short; the
// hint says why, and where the area table reaches.
#pragma once

#include <QByteArray>
#include <QString>

namespace hdxhost {

// A hint for `request`, a Modbus RTU frame to `area`, and the whole `reply`
// it got: for a read refused with exception 02 (illegal data address), which
// Modbus address the area and address asked and which addresses the areas
// reach; for area 10,
// a reply of two data bytes per address, as 16-bit registers give. Empty when
// neither applies.
QString AreaHint(int area, const QByteArray &request, const QByteArray &reply);

// The areas of the unit of `area` (bits, or registers and area 10) with the
// Modbus addresses they reach, lowest first: "area 8 20000-20999, ...".
QString AreaReach(int area);

}  // namespace hdxhost
