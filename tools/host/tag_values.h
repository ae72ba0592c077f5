// Values of tags: read out of the driver's local image and shown by the tag's
// display, word order and radix, as engineering values where the tag has a
// scale or offset, or turned from what a user typed into the host byte format.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>
#include <cstdint>
#include <vector>

#include "driver_library.h"
#include "health.h"
#include "tag_file.h"

namespace hdxhost {

// A tag's values as shown: engineering values (raw * scale + offset) where
// the tag is scaled. A BCD value with a nibble past 9 is no number: null in
// JSON, "invalid" in a log, invalid(0x12A4) in a table. A text is a JSON
// string, and quoted in a table and a log ("PUMP 1").
struct TagReading {
    QJsonValue json;       // a number, or an array of them when the tag has several values
    QString text;          // the same for a table, in the tag's radix, the unit after
    QStringList decimals;  // each value in decimal, as a log keeps it
    // A scaled tag's values as the registers hold them; empty otherwise.
    QJsonValue raw;
    QStringList rawDecimals;
};

// Reads `tag` from the local image through GetRegisterData: its bytes in the
// host byte format, or those decoded.
QByteArray ReadTagBytes(const DriverExports &driver, const Tag &tag, bool multiStation);
TagReading ReadTagValue(const DriverExports &driver, const Tag &tag, bool multiStation);

// Every tag's reading, decoded again only where the bytes changed: a poll
// shows and logs its tags at every cycle, while most values stand still.
// Untracked, every tag is read from the image at each Read. Tracked, a tag is
// read again only once an exchange noted since may have changed its bytes,
// so that a cycle costs what its exchanges carried, not what the poll holds.
class TagReadings {
  public:
    // From now on only the tags that Note or NoteAll names since the last
    // Read are read again (every tag at the first). `index` is of the tags
    // handed to Read and outlives this; `multiStation` as the image is kept:
    // the single-station image holds one value per address, whatever the station.
    void Track(const TagIndex &index, bool multiStation);
    // A block went out: the tags it covers may have new bytes (a read's
    // reply, or a write's values mirrored into the image).
    void Note(const VarRecord &block);
    // A read of the cyclic list was answered and its reply taken: `reply` as
    // it came (station, function, byte count, data, CRC). In the
    // multi-station image only the tags under data bytes that differ from
    // the block's last reply may have changed; anything else is noted whole.
    void NoteCyclicReply(const VarRecord &block, const QByteArray &reply);
    // Anything may have changed.
    void NoteAll();

    const QList<TagReading> &Read(const DriverExports &driver, const QList<Tag> &tags,
                                  bool multiStation);
    // Counts the changes of the tag's reading since the first Read: a view
    // redraws a row only when this moved.
    quint64 Version(int tag) const {
        return static_cast<size_t>(tag) < versions_.size() ? versions_[static_cast<size_t>(tag)]
                                                           : 0;
    }

  private:
    // Reads tag `i` from the image, and decodes it again if its bytes changed.
    void ReadOne(const DriverExports &driver, const Tag &tag, int i, bool multiStation);

    QList<QByteArray> bytes_;  // each tag's bytes as last decoded
    QList<TagReading> readings_;
    std::vector<quint64> versions_;
    // The last reply data of each cyclic block, by station, area, start and count.
    QHash<quint64, QByteArray> lastReplies_;
    const TagIndex *index_ = nullptr;
    bool multiStation_ = false;
    bool all_ = true;            // tracked: every tag is to be read
    std::vector<int> noted_;     // tracked: the tags to be read
    std::vector<bool> isNoted_;  // per tag: in noted_
};

// `tag`'s values from the host byte format as GetRegisterData gives it.
TagReading DecodeTagValues(const Tag &tag, const QByteArray &hostBytes);

// `values` as the host byte format for SetRegisterData, with the count it
// takes (bits, registers, two registers per area-10 value). Numbers may be
// written in decimal, 0x hexadecimal or 0b binary (the bits of the value).
// A scaled tag takes its engineering value, in decimal: raw = (value -
// offset) / scale, which an integer display takes only when it lies within
// one part in a billion of a whole number (12.3 at scale 0.1 is raw 123);
// anything else is refused with the two nearest values that can be written.
// A text is written as given, one byte a character (Latin-1), padded with
// NULs to the tag's length; a longer one is refused.
bool EncodeTagValues(const Tag &tag, const QStringList &values, QByteArray *data, int *count,
                     QString *error);

// The values a user typed for `tag`, as a table shows them: numbers apart by
// spaces or commas, the tag's unit after them or not; texts quoted as the
// table shows them, or for a tag of one text the text itself.
QStringList WrittenValues(const Tag &tag, const QString &typed);

// The tag's unit and raw values beside "value" in a JSON reply, when it has them.
void InsertEngineering(const Tag &tag, const TagReading &reading, bool read, QJsonObject *out);

// The driver keeps a 32-bit value low word first (CDAB). These turn such a
// value into the one the controller meant in `order`, and back.
uint32_t ValueFromLowWordFirst(uint32_t lowWordFirst, WordOrder order);
uint32_t LowWordFirstFromValue(uint32_t value, WordOrder order);

// The bits of a register (`width` 16), a 32-bit (32) or a 64-bit value (64)
// in `radix`: 0x001F, 0b00000000_00011111, or decimal for Radix::Decimal.
QString BitsText(uint64_t bits, int width, Radix radix);

}  // namespace hdxhost
