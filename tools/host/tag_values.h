// Values of tags: read out of the driver's local image and shown by the tag's
// display, word order and radix, or turned from the command line into the
// host byte format.
#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QStringList>
#include <cstdint>

#include "driver_library.h"
#include "tag_file.h"

namespace hdxhost {

struct TagReading {
    QJsonValue json;       // a number, or an array of them when the tag has several values
    QString text;          // the same for a table, in the tag's radix
    QStringList decimals;  // each value in decimal, as a log keeps it
};

// Reads `tag` from the local image through GetRegisterData: its bytes in the
// host byte format, or those decoded.
QByteArray ReadTagBytes(const DriverExports &driver, const Tag &tag, bool multiStation);
TagReading ReadTagValue(const DriverExports &driver, const Tag &tag, bool multiStation);

// Every tag's reading, read from the image each time and decoded again only
// where the bytes changed: a poll shows and logs its tags at every cycle,
// while most values stand still.
class TagReadings {
  public:
    const QList<TagReading> &Read(const DriverExports &driver, const QList<Tag> &tags,
                                  bool multiStation);

  private:
    QList<QByteArray> bytes_;  // each tag's bytes as last decoded
    QList<TagReading> readings_;
};

// `tag`'s values from the host byte format as GetRegisterData gives it.
TagReading DecodeTagValues(const Tag &tag, const QByteArray &hostBytes);

// `values` as the host byte format for SetRegisterData, with the count it
// takes (bits, registers, two registers per area-10 value). Numbers may be
// written in decimal, 0x hexadecimal or 0b binary.
bool EncodeTagValues(const Tag &tag, const QStringList &values, QByteArray *data, int *count,
                     QString *error);

// The driver keeps a 32-bit value low word first (CDAB). These turn such a
// value into the one the controller meant in `order`, and back.
uint32_t ValueFromLowWordFirst(uint32_t lowWordFirst, WordOrder order);
uint32_t LowWordFirstFromValue(uint32_t value, WordOrder order);

// The bits of a register (`bits` 16) or a 32-bit value (32) in `radix`:
// 0x001F, 0b00000000_00011111, or decimal for Radix::Decimal.
QString BitsText(uint32_t bits, int width, Radix radix);

}  // namespace hdxhost
