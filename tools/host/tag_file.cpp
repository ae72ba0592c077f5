/*
 * Turns a JSON tag file into line settings, driver settings and checked tags, and holds the names
 * and fitting rules of displays, word orders, radixes and parities. LoadTagFile reads the settings
 * first, then either one list of tags or several lines that each start from those settings.
 * CheckTagFile then applies the rules that need a whole line at once: unique names and usable
 * stations. The readers stop at the first mistake and return false with a message, which a Place
 * prefixes with where it was found. What was filled in before a failure stays in the result, so a
 * TagFile is meaningful only after true.
 */
#include "tag_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <cmath>

#include "framing/area_map.h"
#include "json_fields.h"

namespace hdxhost {
namespace {

// The highest station address Modbus assigns on a serial line. The range checks below start at 0,
// and CheckTagFile turns station 0 away with a message of its own.
constexpr int kLargestStation = 247;
// Every frame stays within Modbus's 253-byte PDU: 4 x 62 bytes of area-10 data.
constexpr int kLargestUnitsPerRequest = 62;

// Indexed by the value of Display, and ParseDisplay casts the index back, so the entries must stay
// in the order of the enum. A new display needs its name at the matching position.
const char *const kDisplayNames[] = {"bit", "s16", "u16",    "s32",    "u32",   "float",
                                     "s64", "u64", "double", "string", "bcd16", "bcd32"};
// In the order of the TextByteOrder enum, for the same reason.
const char *const kTextByteOrderNames[] = {"high-first", "low-first"};
// The longest text a string tag holds: registers of two characters.
constexpr int kLongestText = 120;
// In the order of the Radix enum.
const char *const kRadixNames[] = {"dec", "hex", "bin"};

// The index of `text` in `names`, or -1.
template <size_t N>
int NameIndex(const char *const (&names)[N], const QString &text) {
    // The comparison is exact, case included. ParseRadix and ParseTextByteOrder lower the text
    // first and ParseWordOrder raises it, while ParseDisplay passes it as written, so "hex" may be
    // spelled "HEX" but "s16" may not be spelled "S16".
    for (size_t i = 0; i < N; ++i) {
        if (text == QLatin1String(names[i])) return static_cast<int>(i);
    }
    return -1;
}

// `text` as the choice of that name in `names`, indexed by the enum; false for none.
template <typename Choice, size_t N>
bool ParseChoice(const char *const (&names)[N], const QString &text, Choice *out) {
    // When nothing matches, *out is left alone and keeps the value it had before.
    const int i = NameIndex(names, text);
    if (i < 0) return false;
    *out = static_cast<Choice>(i);
    return true;
}

using tool_json::OnlyKnownFields;
using tool_json::Shown;
using tool_json::WholeNumber;

// Where a mistake was found: the file, and the tag when there is one.
class Place : public tool_json::Place {
  public:
    using tool_json::Place::Place;
    // The index counts from 0 and the message from 1: index 2 reads as tag 3. ReadTag calls this
    // twice, first without a name, then with it, so that even a tag lacking a name can be pointed
    // at.
    void AtTag(int index, const QString &name) {
        At(tagDepth_, name.isEmpty() ? QStringLiteral("tag %1").arg(index + 1)
                                     : QStringLiteral("tag %1 \"%2\"").arg(index + 1).arg(name));
    }
    // In a file of several lines, the line comes before the tag.
    void AtLine(const QString &entry) {
        // The depth stays 1 from here on, so each later AtTag takes the level after the line's
        // entry instead of the entry's own level.
        At(0, entry);
        tagDepth_ = 1;
    }

  private:
    int tagDepth_ = 0;
};

// A line's name: letters, digits, '_' and '-', so that "LINE/TAG" names a tag
// of that line unmistakably in the table and the log.
bool LineNameFits(const QString &name) {
    // One to 32 characters; an empty name would also be taken by CheckTagFile for a file without
    // named lines.
    if (name.isEmpty() || name.size() > 32) return false;
    for (QChar c : name) {
        // QChar counts letters and digits of every script, so the limit of 128 narrows them to
        // ASCII: "a" passes, "ä" does not.
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('_') &&
            c != QLatin1Char('-'))
            return false;
    }
    return true;
}

// A yes/no setting: true/false, or 0/1 as the driver's records hold it.
bool Flag(const QJsonValue &value, bool *out, QString *what) {
    if (value.isBool()) {
        *out = value.toBool();
        return true;
    }
    int n = 0;
    // A number other than 0 or 1 falls through to the message below, which replaces whatever
    // WholeNumber wrote to *what.
    if (value.isDouble() && WholeNumber(value, 0, 1, &n, what)) {
        *out = n != 0;
        return true;
    }
    *what = QStringLiteral("%1 is not true or false").arg(Shown(value));
    return false;
}

// Fields that are absent keep the value already in *line. An absent section arrives here as an
// empty object and changes nothing, which is how an entry of "lines" inherits the settings of the
// file.
bool ReadLine(const QJsonObject &object, const Place &place, LineSettings *line, QString *error) {
    if (!OnlyKnownFields(
            object,
            {QStringLiteral("device"), QStringLiteral("baud"), QStringLiteral("parity"),
             QStringLiteral("dataBits"), QStringLiteral("stopBits"), QStringLiteral("timeoutMs"),
             QStringLiteral("probeMs"), QStringLiteral("lateMs")},
            QStringLiteral("line."), place, error))
        return false;
    QString what;
    // Numbers land here first and are copied into *line after their range check, so a refused
    // number does not reach the settings.
    int n = 0;
    if (object.contains(QStringLiteral("device"))) {
        const QJsonValue v = object.value(QStringLiteral("device"));
        if (!v.isString() || v.toString().isEmpty()) {
            *error =
                place.Fault(QStringLiteral("line.device"),
                            QStringLiteral("%1 is not a device name such as /dev/ttyUSB0 or COM3")
                                .arg(Shown(v)));
            return false;
        }
        line->device = v.toString();
    }
    if (object.contains(QStringLiteral("baud"))) {
        if (!WholeNumber(object.value(QStringLiteral("baud")), 50, 4000000, &n, &what)) {
            *error = place.Fault(QStringLiteral("line.baud"), what);
            return false;
        }
        line->baud = n;
    }
    if (object.contains(QStringLiteral("parity"))) {
        const QJsonValue v = object.value(QStringLiteral("parity"));
        if (!v.isString() || !ParseParity(v.toString(), &line->parity)) {
            *error = place.Fault(QStringLiteral("line.parity"),
                                 QStringLiteral("%1 is not one of none, even, odd").arg(Shown(v)));
            return false;
        }
    }
    if (object.contains(QStringLiteral("dataBits"))) {
        if (!WholeNumber(object.value(QStringLiteral("dataBits")), 7, 8, &n, &what)) {
            *error = place.Fault(QStringLiteral("line.dataBits"), what);
            return false;
        }
        // The enumerators of QSerialPort::DataBits have the bit counts as their values, so 7 and 8
        // can be cast directly.
        line->dataBits = static_cast<QSerialPort::DataBits>(n);
    }
    if (object.contains(QStringLiteral("stopBits"))) {
        if (!WholeNumber(object.value(QStringLiteral("stopBits")), 1, 2, &n, &what)) {
            *error = place.Fault(QStringLiteral("line.stopBits"), what);
            return false;
        }
        // The range check leaves just 1 and 2, so everything that is not 2 means one stop bit; one
        // and a half cannot be given.
        line->stopBits = n == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop;
    }
    if (object.contains(QStringLiteral("timeoutMs"))) {
        if (!WholeNumber(object.value(QStringLiteral("timeoutMs")), 1, 60000, &n, &what)) {
            *error = place.Fault(QStringLiteral("line.timeoutMs"), what);
            return false;
        }
        line->timeoutMs = n;
    }
    if (object.contains(QStringLiteral("probeMs"))) {
        // Here 0 is a legal value, unlike for timeoutMs and lateMs, whose ranges start at 1.
        if (!WholeNumber(object.value(QStringLiteral("probeMs")), 0, 3600000, &n, &what)) {
            *error = place.Fault(QStringLiteral("line.probeMs"), what);
            return false;
        }
        line->probeMs = n;
    }
    if (object.contains(QStringLiteral("lateMs"))) {
        if (!WholeNumber(object.value(QStringLiteral("lateMs")), 1, 600000, &n, &what)) {
            *error = place.Fault(QStringLiteral("line.lateMs"), what);
            return false;
        }
        line->lateMs = n;
    }
    return true;
}

// As in ReadLine, a field that is not given keeps what *driver held before, so a line's entry
// overrides single settings of the file.
bool ReadDriver(const QJsonObject &object, const Place &place, DriverSettings *driver,
                QString *error) {
    if (!OnlyKnownFields(object,
                         {QStringLiteral("maxUnitsPerRequest"), QStringLiteral("retryLimit"),
                          QStringLiteral("multiStation"), QStringLiteral("defaultStation"),
                          QStringLiteral("relayMode"), QStringLiteral("localLinkId")},
                         QStringLiteral("driver."), place, error))
        return false;
    struct Number {
        const char *field;
        int low, high;
        int *out;
    };
    // One row per whole-number field: name, lowest and highest value, both included, and where it
    // goes. A new field also has to be added to the known names above, or it is refused before the
    // table is reached. The smallest int is written as a subtraction because 2147483648 by itself
    // does not fit an int.
    const Number numbers[] = {
        {"maxUnitsPerRequest", 1, kLargestUnitsPerRequest, &driver->maxUnitsPerRequest},
        {"retryLimit", 0, 100, &driver->retryLimit},
        {"defaultStation", 0, kLargestStation, &driver->defaultStation},
        {"localLinkId", -2147483647 - 1, 2147483647, &driver->localLinkId},
    };
    QString what;
    for (const Number &number : numbers) {
        const QString key = QString::fromLatin1(number.field);
        if (!object.contains(key)) continue;
        // WholeNumber gets the address of the setting itself here, with no copy in between.
        if (!WholeNumber(object.value(key), number.low, number.high, number.out, &what)) {
            *error = place.Fault(QStringLiteral("driver.") + key, what);
            return false;
        }
    }
    struct Switch {
        const char *field;
        bool *out;
    };
    // These take true and false as well as 0 and 1, as Flag reads them.
    const Switch switches[] = {{"multiStation", &driver->multiStation},
                               {"relayMode", &driver->relayMode}};
    for (const Switch &s : switches) {
        const QString key = QString::fromLatin1(s.field);
        if (object.contains(key) && !Flag(object.value(key), s.out, &what)) {
            *error = place.Fault(QStringLiteral("driver.") + key, what);
            return false;
        }
    }
    return true;
}

// "scale", "offset" and "unit": the engineering value raw * scale + offset.
bool ReadEngineering(const QJsonObject &object, const Place &place, Tag *tag, QString *error) {
    // This needs the tag's display and radix already settled, as both decide what is allowed here;
    // ReadTag therefore calls it after its table of choices.
    for (const char *field : {"scale", "offset"}) {
        const QString key = QString::fromLatin1(field);
        if (!object.contains(key)) continue;
        const QJsonValue v = object.value(key);
        double *out = key == QLatin1String("scale") ? &tag->scale : &tag->offset;
        if (!v.isDouble() || !std::isfinite(v.toDouble())) {
            *error = place.Fault(key, QStringLiteral("%1 is not a number").arg(Shown(v)));
            return false;
        }
        *out = v.toDouble();
        // Naming the field is enough to be refused: a "scale" of 1 on a bit or a text is a mistake
        // too, although it would change nothing.
        if (!IsScalable(tag->display)) {
            *error = place.Fault(
                key, QStringLiteral("\"%1\" values are not scaled").arg(DisplayName(tag->display)));
            return false;
        }
    }
    // Tested outside the loop, on the final value. Turning a shown value back into a raw one
    // divides by the scale, as in (value - offset) / scale, so 0 has no way back.
    if (tag->scale == 0) {
        *error = place.Fault(QStringLiteral("scale"),
                             QStringLiteral("0 would show every value as the offset, and no "
                                            "written value could be turned back"));
        return false;
    }
    // With a scale of 0.1 a raw 255 is shown as 25.5, which has no hex or binary digits of the
    // register to show. The fault is reported against "format", though dropping either field cures
    // it.
    if (tag->Scaled() && tag->radix != Radix::Decimal) {
        *error = place.Fault(QStringLiteral("format"),
                             QStringLiteral("\"%1\" shows the register's bits, which a scaled "
                                            "value has not; drop the scale or the format")
                                 .arg(RadixName(tag->radix)));
        return false;
    }
    if (object.contains(QStringLiteral("unit"))) {
        const QJsonValue v = object.value(QStringLiteral("unit"));
        // The size counts UTF-16 units, and 16 of them still pass. Comparing the text with its
        // trimmed form finds white space at either end, while a space inside is allowed. An empty
        // unit passes as well.
        if (!v.isString() || v.toString().size() > 16 || v.toString().trimmed() != v.toString() ||
            v.toString().contains(QLatin1Char(','))) {
            *error = place.Fault(
                QStringLiteral("unit"),
                QStringLiteral("%1 is not a unit's name of up to 16 characters, without commas or "
                               "spaces at its ends")
                    .arg(Shown(v)));
            return false;
        }
        // Bits may carry a unit, although they take no scale; texts are the one display refused
        // here.
        if (tag->display == Display::String) {
            *error = place.Fault(QStringLiteral("unit"), QStringLiteral("texts have no unit"));
            return false;
        }
        tag->unit = v.toString();
    }
    return true;
}

// The order of the steps matters. The name comes first so that later messages can show it, the
// area comes before the address and the display because both depend on it, and the check against
// the area's end comes after display, count and length, which decide the tag's size. *tag should
// be freshly made, since absent fields keep what it holds.
bool ReadTag(const QJsonValue &value, int index, const AddressParse &parse, Place *place, Tag *tag,
             QString *error) {
    place->AtTag(index, QString());
    if (!value.isObject()) {
        *error = place->Fault(QString(), QStringLiteral("%1 is not an object").arg(Shown(value)));
        return false;
    }
    const QJsonObject object = value.toObject();
    const QJsonValue name = object.value(QStringLiteral("name"));
    // Trimming serves the test alone: a name of nothing but spaces is refused, but other names are
    // stored with their spaces, so "A" and "A " are two different tags.
    if (!name.isString() || name.toString().trimmed().isEmpty()) {
        *error = place->Fault(QStringLiteral("name"),
                              name.isUndefined()
                                  ? QStringLiteral("missing")
                                  : QStringLiteral("%1 is not a non-empty text").arg(Shown(name)));
        return false;
    }
    tag->name = name.toString();
    place->AtTag(index, tag->name);
    // Checked once the name is known, so that a misspelt field is reported with the tag's name.
    if (!OnlyKnownFields(
            object,
            {QStringLiteral("name"), QStringLiteral("area"), QStringLiteral("address"),
             QStringLiteral("count"), QStringLiteral("station"), QStringLiteral("display"),
             QStringLiteral("order"), QStringLiteral("format"), QStringLiteral("length"),
             QStringLiteral("byteOrder"), QStringLiteral("scale"), QStringLiteral("offset"),
             QStringLiteral("unit")},
            QString(), *place, error))
        return false;

    QString what;
    if (!object.contains(QStringLiteral("area"))) {
        *error = place->Fault(QStringLiteral("area"), QStringLiteral("missing"));
        return false;
    }
    // The range covers the area numbers, not whether the driver's table has an entry for each of
    // them. A number without an entry has 0 elements and is caught by the check against the area's
    // end.
    if (!WholeNumber(object.value(QStringLiteral("area")), 0, 13, &tag->area, &what)) {
        *error = place->Fault(QStringLiteral("area"), what);
        return false;
    }
    const QJsonValue address = object.value(QStringLiteral("address"));
    if (address.isUndefined()) {
        *error = place->Fault(QStringLiteral("address"), QStringLiteral("missing"));
        return false;
    }
    if (!tool_json::AddressText(address, &tag->address)) {
        *error = place->Fault(QStringLiteral("address"),
                              QStringLiteral("%1 is not an address text").arg(Shown(address)));
        return false;
    }
    // The same digits mean different elements in different areas, since areas 0 and 1 count in
    // octal: "10" is the eighth address after 0 there and the tenth in a decimal area. A negative
    // result means that the text is no address in this area.
    tag->start = parse(tag->area, tag->address);
    if (tag->start < 0) {
        // This picks the wording of the message; whether an address is valid was decided by the
        // parser passed in.
        const QString rule = tag->area <= 1    ? QStringLiteral("an octal number")
                             : tag->area == 10 ? QStringLiteral("a decimal number of 200 or more")
                                               : QStringLiteral("a decimal number");
        *error = place->Fault(QStringLiteral("address"),
                              QStringLiteral("\"%1\" is no address in area %2, which takes %3")
                                  .arg(tag->address)
                                  .arg(tag->area)
                                  .arg(rule));
        return false;
    }
    // Applies when the file gives no "display". The table below overwrites it otherwise.
    tag->display = DefaultDisplay(tag->area);
    // Fields naming one of a few choices, each checked against what the tag
    // already is; the display comes first, as the others depend on it.
    struct Choice {
        // For each field, parse stores the choice in the tag and fits then judges it against the
        // rest of the tag. Both run in the order of the table, whatever order the fields have in
        // the file.
        const char *field;
        const char *choices;  // for the message
        std::function<bool(const QString &)> parse;
        std::function<bool(QString *)> fits;
    };
    bool named64 = false;  // the order given in its 64-bit form
    // Kept in a variable of its own because the first row holds a bare pointer into it, which has
    // to stay valid until the loop is done.
    const QByteArray displays = DisplayChoices().toLatin1();
    // The functions hold the tag's address and a reference to named64, so the table must not
    // outlive this call. Moving "display" below another row would judge that row against the
    // default display.
    const Choice choices[] = {
        {"display", displays.constData(),
         [tag](const QString &t) { return ParseDisplay(t, &tag->display); },
         [tag](QString *w) { return DisplayFits(tag->area, tag->display, w); }},
        {"order", "ABCD, CDAB, BADC, DCBA (or ABCDEFGH, GHEFCDAB, BADCFEHG, HGFEDCBA)",
         [tag, &named64](const QString &t) { return ParseWordOrder(t, &tag->order, &named64); },
         [tag, &named64](QString *w) {
             // named64 was set by the parse of this same row just before. It makes GHEFCDAB on a
             // 32-bit value a mistake, while CDAB is accepted for 32-bit and 64-bit values alike.
             return WordOrderFits(tag->display, tag->order, w, named64);
         }},
        {"format", "dec, hex, bin", [tag](const QString &t) { return ParseRadix(t, &tag->radix); },
         [tag](QString *w) { return RadixFits(tag->display, tag->radix, w); }},
        {"byteOrder", "high-first, low-first",
         [tag](const QString &t) { return ParseTextByteOrder(t, &tag->textOrder); },
         [tag](QString *w) {
             *w = QStringLiteral("applies to texts (\"display\": \"string\"), not to \"%1\"")
                      .arg(DisplayName(tag->display));
             // The message above is written in either case, and the loop reads it only when this
             // is false.
             return tag->display == Display::String;
         }},
    };
    for (const Choice &choice : choices) {
        const QString key = QString::fromLatin1(choice.field);
        // Rules are not applied to fields that are absent, so the default display has to suit its
        // area by itself.
        if (!object.contains(key)) continue;
        const QJsonValue v = object.value(key);
        if (!v.isString() || !choice.parse(v.toString())) {
            *error = place->Fault(
                key,
                QStringLiteral("%1 is not one of %2").arg(Shown(v), QLatin1String(choice.choices)));
            return false;
        }
        if (!choice.fits(&what)) {
            *error = place->Fault(key, what);
            return false;
        }
    }
    // The count is in values, not registers: 3 floats in a register area are 3 values of 2
    // registers each.
    if (object.contains(QStringLiteral("count")) &&
        !WholeNumber(object.value(QStringLiteral("count")), 1, 2000, &tag->count, &what)) {
        *error = place->Fault(QStringLiteral("count"), what);
        return false;
    }
    if (object.contains(QStringLiteral("length"))) {
        // Refused before its range is looked at, so that a length given where a count was meant
        // gets the more helpful message.
        if (tag->display != Display::String) {
            *error = place->Fault(QStringLiteral("length"),
                                  QStringLiteral("applies to texts (\"display\": \"string\"), "
                                                 "not to \"%1\"; \"count\" gives how many values")
                                      .arg(DisplayName(tag->display)));
            return false;
        }
        // Counted in registers of two characters: 8 gives room for 16 characters, and the upper
        // limit of 120 for 240. Without this field a text is refused below, as its size cannot be
        // guessed from the display.
        if (!WholeNumber(object.value(QStringLiteral("length")), 1, kLongestText, &tag->length,
                         &what)) {
            *error = place->Fault(QStringLiteral("length"), what + QStringLiteral(" (registers)"));
            return false;
        }
    } else if (tag->display == Display::String) {
        *error = place->Fault(
            QStringLiteral("length"),
            QStringLiteral("missing: a text's registers, two characters each, e.g. \"length\": 8"));
        return false;
    }
    if (!ReadEngineering(object, *place, tag, error)) return false;
    // The image holds a fixed number of elements per area; values past its end
    // would never be stored.
    const qint64 end = static_cast<qint64>(tag->start) + static_cast<qint64>(tag->Elements());
    if (end > AreaElements(tag->area)) {
        *error = place->Fault(
            QStringLiteral("count"),
            QStringLiteral("%1 value%2 from address %3 go past the end of area %4 (%5 %6)")
                .arg(tag->count)
                .arg(tag->count > 1 ? QStringLiteral("s") : QString())
                .arg(tag->address)
                .arg(tag->area)
                .arg(AreaElements(tag->area))
                .arg(IsBitArea(tag->area)          ? QStringLiteral("bits")
                     : IsDoubleWordArea(tag->area) ? QStringLiteral("values")
                                                   : QStringLiteral("registers")));
        return false;
    }
    tag->station = -1;  // the line's default, settled once the driver settings are known
    // 0 is let through here so that CheckTagFile can explain the broadcast address, and -1 cannot
    // be given in the file, which keeps it free to mean that no station was named.
    if (object.contains(QStringLiteral("station")) &&
        !WholeNumber(object.value(QStringLiteral("station")), 0, kLargestStation, &tag->station,
                     &what)) {
        *error = place->Fault(QStringLiteral("station"), what);
        return false;
    }
    return true;
}

}  // namespace

// Each result must be one that DisplayFits accepts for the same area, because ReadTag does not
// check a default.
Display DefaultDisplay(int area) {
    if (IsBitArea(area)) return Display::Bit;
    if (IsDoubleWordArea(area)) return Display::S32;
    return Display::U16;
}

// Whether `display` suits the area's unit, and why not.
bool DisplayFits(int area, Display display, QString *what) {
    const QString name = DisplayName(display);
    // A bit area and the bit display belong together both ways: this branch refuses every other
    // display for a bit area, and the next one refuses the bit display elsewhere.
    if (IsBitArea(area)) {
        if (display == Display::Bit) return true;
        *what = QStringLiteral("\"%1\" cannot show bit area %2; use \"bit\"").arg(name).arg(area);
        return false;
    }
    if (display == Display::Bit) {
        *what =
            QStringLiteral("\"bit\" cannot show %1 area %2")
                .arg(IsDoubleWordArea(area) ? QStringLiteral("32-bit") : QStringLiteral("register"))
                .arg(area);
        return false;
    }
    // What is left are 32-bit areas and register areas. A register area takes every remaining
    // display, wide ones by joining registers; a 32-bit area cannot show a value of a single
    // register, nor a text.
    if (IsDoubleWordArea(area) && (display == Display::S16 || display == Display::U16 ||
                                   display == Display::Bcd16 || display == Display::String)) {
        *what = QStringLiteral(
                    "\"%1\" cannot show area 10, whose values are 32 bits; use s32, u32, float, "
                    "bcd32, or s64, u64 or double for two of them")
                    .arg(name);
        return false;
    }
    return true;
}

// The size of one value in the units that addresses of its area count, not in bytes.
int Tag::ElementsPerValue() const {
    if (IsBitArea(area)) return 1;
    // Texts leave here with their length as it is. That is enough because DisplayFits keeps them
    // out of 32-bit areas, where the halving below would be needed.
    if (display == Display::String) return length;
    // The 64-bit test has to come first, since IsWideDisplay is true for those displays too. A
    // double is 4 registers, or (4 + 1) / 2 = 2 elements in a 32-bit area; a float is 2 registers,
    // or (2 + 1) / 2 = 1 element. The added 1 rounds up, so a single register would still give 1.
    const int registers = Is64BitDisplay(display) ? 4 : IsWideDisplay(display) ? 2 : 1;
    // An area-10 value holds two registers' worth.
    return IsDoubleWordArea(area) ? (registers + 1) / 2 : registers;
}

// The bytes of one value do not depend on whether registers or 32-bit elements hold it: a float is
// 4 bytes in both. A bit takes a whole byte, and a text of length 8 takes 16.
int Tag::ValueBytes() const {
    if (IsBitArea(area)) return 1;
    if (display == Display::String) return 2 * length;
    return Is64BitDisplay(display) ? 8 : IsWideDisplay(display) ? 4 : 2;
}

// Converts elements into the units the driver counts: 3 elements are 6 units in a 32-bit area and
// 3 units elsewhere.
int Tag::DriverUnits() const {
    // Two units per area-10 value.
    return IsDoubleWordArea(area) ? 2 * Elements() : Elements();
}

namespace {

// The "line" and "driver" sections of `object` read over what `file` holds.
bool ReadSections(const QJsonObject &object, const Place &place, TagFile *file, QString *error) {
    // toObject() turns any other kind of value into an empty object, so without this check a
    // "line" holding a text would pass as if it had not been given.
    for (const char *section : {"line", "driver"}) {
        const QString key = QString::fromLatin1(section);
        if (object.contains(key) && !object.value(key).isObject()) {
            *error = place.Fault(
                key, QStringLiteral("%1 is not an object").arg(Shown(object.value(key))));
            return false;
        }
    }
    return ReadLine(object.value(QStringLiteral("line")).toObject(), place, &file->line, error) &&
           ReadDriver(object.value(QStringLiteral("driver")).toObject(), place, &file->driver,
                      error);
}

// The "tags" array of `object`.
bool ReadTags(const QJsonObject &object, const AddressParse &parse, Place *place, TagFile *file,
              QString *error) {
    // value() gives an undefined value for a field that is absent, which separates a missing list
    // from one of the wrong kind. An empty array is accepted and leaves no tags.
    const QJsonValue tags = object.value(QStringLiteral("tags"));
    if (tags.isUndefined()) {
        *error = place->Fault(QStringLiteral("tags"), QStringLiteral("missing"));
        return false;
    }
    if (!tags.isArray()) {
        *error = place->Fault(QStringLiteral("tags"),
                              QStringLiteral("%1 is not an array").arg(Shown(tags)));
        return false;
    }
    const QJsonArray list = tags.toArray();
    file->tags.clear();
    for (int i = 0; i < list.size(); ++i) {
        // Made anew in each pass, so that a field left out of one tag does not take the value of
        // the tag before.
        Tag tag;
        if (!ReadTag(list.at(i), i, parse, place, &tag, error)) return false;
        file->tags.append(tag);
    }
    return true;
}

// The "lines" array: each entry a line of its own, the file's settings its defaults.
bool ReadLines(const QJsonValue &lines, const AddressParse &parse, Place *place, TagFile *file,
               QString *error) {
    // Unlike "tags", an empty array is refused here.
    if (!lines.isArray() || lines.toArray().isEmpty()) {
        *error = place->Fault(QStringLiteral("lines"),
                              QStringLiteral("%1 is not an array of lines").arg(Shown(lines)));
        return false;
    }
    const QJsonArray list = lines.toArray();
    QSet<QString> names;
    for (int i = 0; i < list.size(); ++i) {
        const QString entry = QStringLiteral("line %1").arg(i + 1);
        // The entry goes by its number until its name has been checked; after that both are shown.
        place->AtLine(entry);
        if (!list.at(i).isObject()) {
            *error = place->Fault(QString(),
                                  QStringLiteral("%1 is not an object").arg(Shown(list.at(i))));
            return false;
        }
        const QJsonObject object = list.at(i).toObject();
        // "lines" is not among the known fields, so an entry cannot hold further lines and the
        // nesting ends at one level.
        if (!OnlyKnownFields(
                object,
                {QStringLiteral("name"), QStringLiteral("line"), QStringLiteral("driver"),
                 QStringLiteral("tags"), QStringLiteral("library"), QStringLiteral("comment")},
                QString(), *place, error))
            return false;
        // Starts from the file's settings, which LoadTagFile must have read by now. With a baud of
        // 19200 in the file and an entry that gives only "stopBits": 2, the entry's line runs at
        // 19200 with 2 stop bits.
        TagFile group;
        group.path = file->path;
        group.line = file->line;
        group.driver = file->driver;
        const QJsonValue name = object.value(QStringLiteral("name"));
        if (!name.isString() || !LineNameFits(name.toString())) {
            *error = place->Fault(
                QStringLiteral("name"),
                name.isUndefined()
                    ? QStringLiteral("missing")
                    : QStringLiteral("%1 is not a line name of up to 32 letters, digits, _ and -")
                          .arg(Shown(name)));
            return false;
        }
        group.lineName = name.toString();
        place->AtLine(QStringLiteral("%1 \"%2\"").arg(entry, group.lineName));
        // Names are compared with their case, so "A" and "a" are two lines.
        if (names.contains(group.lineName)) {
            *error = place->Fault(QStringLiteral("name"),
                                  QStringLiteral("\"%1\" is already the name of an earlier line")
                                      .arg(group.lineName));
            return false;
        }
        names.insert(group.lineName);
        if (object.contains(QStringLiteral("library"))) {
            const QJsonValue library = object.value(QStringLiteral("library"));
            if (!library.isString() || library.toString().isEmpty()) {
                *error = place->Fault(QStringLiteral("library"),
                                      QStringLiteral("%1 is not a file name").arg(Shown(library)));
                return false;
            }
            // The name is stored as written; whether such a file exists is not looked at here.
            group.library = library.toString();
        }
        if (!ReadSections(object, *place, &group, error)) return false;
        if (!ReadTags(object, parse, place, &group, error)) return false;
        // Added once the whole entry has been read. When a later entry fails, the earlier ones are
        // still in file->lines.
        file->lines.push_back(group);
    }
    return true;
}

}  // namespace

// The line and driver settings are read over what *file already holds, so the caller can put its
// defaults there beforehand.
bool LoadTagFile(const QString &path, const AddressParse &parse, TagFile *file, QString *error) {
    Place place(path);
    QJsonObject top;
    if (!tool_json::ReadObjectFile(place, QStringLiteral("\"line\", \"driver\" and \"tags\""), &top,
                                   error))
        return false;
    if (!OnlyKnownFields(top,
                         {QStringLiteral("line"), QStringLiteral("driver"), QStringLiteral("tags"),
                          QStringLiteral("lines"), QStringLiteral("comment")},
                         QString(), place, error))
        return false;
    // Set before anything else is filled in, because ReadLines copies it into each line and
    // CheckTagFile uses it in its messages.
    file->path = path;
    if (!ReadSections(top, place, file, error)) return false;
    // Both lists are emptied, whichever of them the file uses, so that nothing from an earlier
    // load stays beside the new content.
    file->lines.clear();
    file->tags.clear();
    if (top.contains(QStringLiteral("lines"))) {
        // Top-level tags would belong to no line, so they are refused instead of being ignored.
        if (top.contains(QStringLiteral("tags"))) {
            *error =
                place.Fault(QStringLiteral("tags"),
                            QStringLiteral("a file of several lines gives each line its tags"));
            return false;
        }
        return ReadLines(top.value(QStringLiteral("lines")), parse, &place, file, error) &&
               CheckTagFile(*file, error);
    }
    return ReadTags(top, parse, &place, file, error) && CheckTagFile(*file, error);
}

bool CheckTagFile(const TagFile &file, QString *error) {
    // Each line is checked by itself, with its own set of names and its own driver settings, so
    // two lines may each have a tag of the same name. The loop below then covers the tags held
    // directly, which a loaded file of several lines does not have.
    for (const TagFile &line : file.lines) {
        if (!CheckTagFile(line, error)) return false;
    }
    Place place(file.path);
    if (!file.lineName.isEmpty()) place.AtLine(QStringLiteral("line \"%1\"").arg(file.lineName));
    QSet<QString> names;
    for (int i = 0; i < file.tags.size(); ++i) {
        const Tag &tag = file.tags.at(i);
        place.AtTag(i, tag.name);
        if (names.contains(tag.name)) {
            *error = place.Fault(
                QStringLiteral("name"),
                QStringLiteral("\"%1\" is already the name of an earlier tag").arg(tag.name));
            return false;
        }
        names.insert(tag.name);
        // Works out the station for the check without storing it: the tag keeps its -1. With a
        // default of 5, a tag without a station counts as 5.
        const int station = tag.station < 0 ? file.driver.defaultStation : tag.station;
        // The fault is placed on the field the 0 came from, the tag's own station or the driver's
        // default. A default of 0 is therefore accepted as long as every tag names its own station
        // and multiStation is on.
        if (station == 0) {
            *error = place.Fault(
                tag.station < 0 ? QStringLiteral("driver.defaultStation")
                                : QStringLiteral("station"),
                QStringLiteral("station 0 is the broadcast address and answers no read"));
            return false;
        }
        // With multiStation off and a default of 5, a tag may leave its station out or give 5, but
        // not 7.
        if (!file.driver.multiStation && station != file.driver.defaultStation) {
            *error = place.Fault(
                QStringLiteral("station"),
                QStringLiteral(
                    "%1 differs from driver.defaultStation %2, and driver.multiStation is off")
                    .arg(station)
                    .arg(file.driver.defaultStation));
            return false;
        }
    }
    return true;
}

QString DisplayName(Display display) {
    // The index is not checked, so the value must be one of the enumerators.
    return QString::fromLatin1(kDisplayNames[static_cast<int>(display)]);
}

// Names the display and then what departs from the usual: high-first, CDAB and decimal are left
// unsaid. A text of 8 registers stored low byte first reads "string 8 low-first", a float in ABCD
// order "float ABCD", and a plain u16 just "u16".
QString DisplayText(const Tag &tag) {
    QString text = DisplayName(tag.display);
    if (tag.display == Display::String) {
        text += QLatin1Char(' ') + QString::number(tag.length);
        if (tag.textOrder != TextByteOrder::HighFirst)
            text += QLatin1Char(' ') + TextByteOrderName(tag.textOrder);
    }
    if (IsWideDisplay(tag.display) && tag.order != WordOrder::CDAB)
        text += QLatin1Char(' ') + WordOrderName(tag.order, tag.display);
    if (tag.radix != Radix::Decimal) text += QLatin1Char(' ') + RadixName(tag.radix);
    return text;
}

bool ParseDisplay(const QString &text, Display *display) {
    return ParseChoice(kDisplayNames, text, display);
}

// Built from the table that ParseDisplay searches, so the choices listed in a message are the ones
// accepted.
QString DisplayChoices() {
    QStringList names;
    for (const char *name : kDisplayNames) names.append(QString::fromLatin1(name));
    return names.join(QStringLiteral(", "));
}

// True for both 32-bit and 64-bit values, those whose word order matters. Code that has to tell
// the two apart must ask Is64BitDisplay first. A text is not wide, however many registers it has.
bool IsWideDisplay(Display display) {
    return display == Display::S32 || display == Display::U32 || display == Display::Float ||
           display == Display::Bcd32 || Is64BitDisplay(display);
}

bool Is64BitDisplay(Display display) {
    return display == Display::S64 || display == Display::U64 || display == Display::Double;
}

// Everything that is a number, BCD included.
bool IsScalable(Display display) {
    return display != Display::Bit && display != Display::String;
}

QString WordOrderName(WordOrder order) {
    return QString::fromLatin1(WordOrderLetters(order));
}

// The same order has a name of four letters and one of eight; the display decides which is shown.
QString WordOrderName(WordOrder order, Display display) {
    return Is64BitDisplay(display) ? QString::fromLatin1(tool_words::WordOrderLetters64(order))
                                   : WordOrderName(order);
}

// Takes either form in any case. Both name tables are indexed by the same enum, so "cdab" and its
// eight-letter form "ghefcdab" give the same order, and *is64 keeps which form was used. Callers
// that do not need that may pass null.
bool ParseWordOrder(const QString &text, WordOrder *order, bool *is64) {
    const QString upper = text.toUpper();
    int i = NameIndex(tool_words::kWordOrderNames, upper);
    // Not being in the first table is taken as the eight-letter form for now; the test below ends
    // the call when the second table does not have the name either.
    const bool named64 = i < 0;
    if (named64) i = NameIndex(tool_words::kWordOrderNames64, upper);
    if (i < 0) return false;
    *order = static_cast<WordOrder>(i);
    if (is64 != nullptr) *is64 = named64;
    return true;
}

bool WordOrderFits(Display display, WordOrder order, QString *what, bool named64) {
    // The four-letter form fits every wide value, the eight-letter form just the 64-bit ones. So
    // s32 with CDAB passes, s32 with GHEFCDAB fails, and double passes with both.
    if (IsWideDisplay(display) && (!named64 || Is64BitDisplay(display))) return true;
    const QString name =
        named64 ? QString::fromLatin1(tool_words::WordOrderLetters64(order)) : WordOrderName(order);
    *what = named64 ? QStringLiteral(
                          "%1 applies to 64-bit values (s64, u64, double), not to "
                          "\"%2\"; its 32-bit form is %3")
                          .arg(name, DisplayName(display), WordOrderName(order))
                    : QStringLiteral(
                          "%1 applies to 32-bit values (s32, u32, float, bcd32) and 64-bit "
                          "values (s64, u64, double), not to \"%2\"")
                          .arg(name, DisplayName(display));
    return false;
}

QString TextByteOrderName(TextByteOrder order) {
    return QString::fromLatin1(kTextByteOrderNames[static_cast<int>(order)]);
}

bool ParseTextByteOrder(const QString &text, TextByteOrder *order) {
    return ParseChoice(kTextByteOrderNames, text.toLower(), order);
}

QString RadixName(Radix radix) {
    return QString::fromLatin1(kRadixNames[static_cast<int>(radix)]);
}

bool ParseRadix(const QString &text, Radix *radix) {
    return ParseChoice(kRadixNames, text.toLower(), radix);
}

bool RadixFits(Display display, Radix radix, QString *what) {
    // Decimal stands for no special format, so it fits texts and bits too. The other radixes fit
    // every number, floats included.
    if (radix == Radix::Decimal) return true;
    if (display == Display::String) {
        *what = QStringLiteral("texts are shown as their characters; \"%1\" applies to numbers")
                    .arg(RadixName(radix));
        return false;
    }
    if (display != Display::Bit) return true;
    *what = QStringLiteral(
                "bits are shown as 0 and 1; \"%1\" applies to registers and 32-bit "
                "values")
                .arg(RadixName(radix));
    return false;
}

// Takes the full word or its first letter in any case. *parity is written only on a match, so a
// refused text leaves the setting as it was.
bool ParseParity(const QString &text, QSerialPort::Parity *parity) {
    const QString t = text.toLower();
    if (t == QLatin1String("none") || t == QLatin1String("n"))
        *parity = QSerialPort::NoParity;
    else if (t == QLatin1String("even") || t == QLatin1String("e"))
        *parity = QSerialPort::EvenParity;
    else if (t == QLatin1String("odd") || t == QLatin1String("o"))
        *parity = QSerialPort::OddParity;
    else
        return false;
    return true;
}

QString ParityName(QSerialPort::Parity parity) {
    switch (parity) {
        case QSerialPort::EvenParity:
            return QStringLiteral("even");
        case QSerialPort::OddParity:
            return QStringLiteral("odd");
        // NoParity ends up here, and so do mark and space parity, which ParseParity does not
        // produce.
        default:
            return QStringLiteral("none");
    }
}

// The driver's own area table: each area's unit and the elements of its image.
bool IsBitArea(int area) {
    return hdx::IsBitArea(area);
}
bool IsDoubleWordArea(int area) {
    // The table has no entry for an unknown area; that counts as not being a 32-bit area.
    const hdx::AreaInfo *info = hdx::FindArea(area);
    return info != nullptr && info->unit == hdx::Unit::DWord;
}
int AreaElements(int area) {
    const hdx::AreaInfo *info = hdx::FindArea(area);
    // An unknown area has 0 elements, so the check in ReadTag finds every tag there to go past its
    // end.
    return info != nullptr ? info->imageElements : 0;
}

// Tries the examples directory compiled in, if there is one, before the path relative to the
// program's binary, so a build tree's copy wins over an installed one.
QString ExampleTagFile() {
    const QStringList candidates = {
#if defined(HDX_HOST_EXAMPLES_DIR)
        QStringLiteral(HDX_HOST_EXAMPLES_DIR "/panel.json"),
#endif
        QDir(QCoreApplication::applicationDirPath())
            .filePath(QStringLiteral("../share/hdxpoll/panel.json")),
    };
    for (const QString &candidate : candidates) {
        if (QFileInfo::exists(candidate)) return QDir::cleanPath(candidate);
    }
    // Neither exists: the first path is returned anyway, so the result is not empty and loading it
    // fails with a file name to show.
    return candidates.first();
}

}  // namespace hdxhost
