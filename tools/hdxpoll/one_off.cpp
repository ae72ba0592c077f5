// The read or write named on the command line: AREA ADDRESS, then a count or
// the values, checked against the area before the line opens.
#include <QLocale>
#include <cmath>

#include "commands.h"
#include "framing/area_map.h"
#include "host_output.h"
#include "tag_values.h"

namespace hdxpoll {
namespace {

// --length and --byte-order of a text, --scale, --offset and --unit of a
// number, each checked against the display as the tag file checks them.
bool ShownAs(const Settings &settings, Tag *tag, QString *error) {
    // Reads tag->display and tag->radix, so the caller must have settled both. On failure the tag
    // may be left partly changed.
    const bool text = tag->display == Display::String;
    // One comparison catches both mistakes: a text without a length, and a length given for
    // something that is not a text.
    if (text != !settings.length.isEmpty()) {
        *error = text ? QStringLiteral("--display string needs --length, the text's registers")
                      : QStringLiteral("--length applies to --display string only");
        return false;
    }
    if (text) {
        bool ok = false;
        tag->length = settings.length.toInt(&ok);
        if (!ok || tag->length < 1 || tag->length > 120) {
            *error = QStringLiteral("--length %1: not a whole number from 1 to 120")
                         .arg(settings.length);
            return false;
        }
    }
    // For anything but a text the option is refused without being parsed, since the || stops at
    // !text.
    if (!settings.byteOrder.isEmpty() &&
        (!text || !ParseTextByteOrder(settings.byteOrder, &tag->textOrder))) {
        *error = QStringLiteral("--byte-order %1: %2")
                     .arg(settings.byteOrder, text ? QStringLiteral("not high-first or low-first")
                                                   : QStringLiteral("applies to texts only"));
        return false;
    }
    // Each row ties an option's text to the tag field it fills, so that both share the checks
    // below. The scale comes first and is therefore already checked when the offset is read.
    const struct {
        const char *name;
        const QString &value;
        double *out;
    } numbers[] = {{"scale", settings.scale, &tag->scale},
                   {"offset", settings.offset, &tag->offset}};
    for (const auto &number : numbers) {
        // An option not given leaves the tag's own default in place.
        if (number.value.isEmpty()) continue;
        bool ok = false;
        *number.out = QLocale::c().toDouble(number.value, &ok);
        // The value is already in the tag when it is tested. A failed conversion also yields 0,
        // which is why the message looks at ok before blaming the scale: "abc" is reported as not
        // a number, "0" as a scale of 0.
        if (!ok || !std::isfinite(*number.out) || !IsScalable(tag->display) || tag->scale == 0) {
            *error =
                QStringLiteral("--%1 %2: %3")
                    .arg(QLatin1String(number.name), number.value,
                         !IsScalable(tag->display) ? QStringLiteral("bits and texts are not scaled")
                         : ok && tag->scale == 0 ? QStringLiteral("a scale of 0 turns nothing back")
                                                 : QStringLiteral("not a number"));
            return false;
        }
    }
    // Can be asked only now, after the loop has stored both scale and offset.
    if (tag->Scaled() && tag->radix != Radix::Decimal) {
        *error = QStringLiteral("--format %1: a scaled value has no bits to show")
                     .arg(RadixName(tag->radix));
        return false;
    }
    if (!settings.unit.isEmpty() && text) {
        *error = QStringLiteral("--unit: texts have no unit");
        return false;
    }
    tag->unit = settings.unit;
    return true;
}

// A one-off tag from the command line: AREA ADDRESS and a count of values.
bool CommandLineTag(const Settings &settings, const DriverExports &driver, int count, Tag *tag,
                    QString *error) {
    // Takes the first two arguments unchecked: every caller makes sure beforehand that there are
    // at least two. The steps build on each other, as the area decides how the address is read and
    // which displays fit, and the display decides which orders and formats do.
    const QStringList &a = settings.arguments;
    bool ok = false;
    tag->area = a.at(0).toInt(&ok);
    if (!ok || hdx::FindArea(tag->area) == nullptr) {
        *error = QStringLiteral("area \"%1\" is not an area number from 0 to 13").arg(a.at(0));
        return false;
    }
    // The driver takes the address through a pointer, so it is given the tag's copy and not the
    // const settings. A negative result means that it did not accept the address.
    tag->address = a.at(1);
    tag->start = driver.PLCAddressChangeIntef(static_cast<uint32_t>(tag->area), &tag->address);
    if (tag->start < 0) {
        *error =
            QStringLiteral(
                "\"%1\" is no address in area %2 (areas 0 and 1 take octal, area 10 starts at 200)")
                .arg(tag->address)
                .arg(tag->area);
        return false;
    }
    // The area's default display stands unless --display replaces it, and only a replacement is
    // tested against the area.
    tag->display = DefaultDisplay(tag->area);
    if (!settings.display.isEmpty()) {
        if (!ParseDisplay(settings.display, &tag->display)) {
            *error = QStringLiteral("--display %1: not one of %2")
                         .arg(settings.display, DisplayChoices());
            return false;
        }
        QString what;
        if (!DisplayFits(tag->area, tag->display, &what)) {
            *error = QStringLiteral("--display: ") + what;
            return false;
        }
    }
    // Stays empty when the word itself is unknown, because the || then skips the fit test. The
    // messages below use that to choose between listing the valid words and giving the reason for
    // a misfit.
    QString what;
    bool named64 = false;
    if (!settings.order.isEmpty() && (!ParseWordOrder(settings.order, &tag->order, &named64) ||
                                      !WordOrderFits(tag->display, tag->order, &what, named64))) {
        *error =
            QStringLiteral("--order %1: %2")
                .arg(settings.order,
                     what.isEmpty() ? QStringLiteral("not one of ABCD, CDAB, BADC, DCBA") : what);
        return false;
    }
    if (!settings.format.isEmpty() && (!ParseRadix(settings.format, &tag->radix) ||
                                       !RadixFits(tag->display, tag->radix, &what))) {
        *error = QStringLiteral("--format %1: %2")
                     .arg(settings.format,
                          what.isEmpty() ? QStringLiteral("not one of dec, hex, bin") : what);
        return false;
    }
    // Must follow --display and --format, whose results it tests.
    if (!ShownAs(settings, tag, error)) return false;
    tag->count = count;
    tag->station = settings.station;
    tag->name = QStringLiteral("area%1:%2").arg(tag->area).arg(tag->address);
    // The sum is made in 64 bits so that it cannot overflow. Ending exactly at the limit is
    // allowed: in an area of 100 elements, start 98 with 2 elements passes and with 3 is refused.
    if (static_cast<qint64>(tag->start) + tag->Elements() > AreaElements(tag->area)) {
        *error =
            QStringLiteral("%1 value%2 from address %3 go past the end of area %4 (%5 elements)")
                .arg(count)
                .arg(count > 1 ? QStringLiteral("s") : QString())
                .arg(tag->address)
                .arg(tag->area)
                .arg(AreaElements(tag->area));
        return false;
    }
    return true;
}

}  // namespace

// Turns the command line into a request, or prints the reason to stderr and returns false, in
// which case the request may be half filled. Any command other than scan or read is handled as a
// write, and only a write fills values, data and count.
bool PrepareOneOff(const Settings &settings, const DriverExports &driver, OneOff *request) {
    const QStringList &a = settings.arguments;
    QString error;
    Tag &tag = request->tag;
    if (settings.command == QLatin1String("scan")) {
        // The register every station is asked for: area 5 address 0 unless named.
        Settings scan = settings;
        // The default goes into a copy because the settings are const. From here on scan.arguments
        // counts, not a, which still shows the original list; a lone AREA is refused as bad usage.
        if (a.isEmpty()) scan.arguments = QStringList{QStringLiteral("5"), QStringLiteral("0")};
        if (scan.arguments.size() != 2) {
            Say(stderr, QStringLiteral("hdxpoll: usage: hdxpoll scan [AREA ADDRESS]"));
            return false;
        }
        if (!CommandLineTag(scan, driver, 1, &tag, &error)) {
            Say(stderr, QStringLiteral("hdxpoll: ") + error);
            return false;
        }
        return true;
    }
    if (settings.command == QLatin1String("read")) {
        if (a.size() < 2 || a.size() > 3) {
            Say(stderr, QStringLiteral("hdxpoll: usage: hdxpoll read AREA ADDRESS [COUNT]"));
            return false;
        }
        int count = 1;
        if (a.size() == 3) {
            bool ok = false;
            count = a.at(2).toInt(&ok);
            if (!ok || count < 1 || count > 2000) {
                Say(stderr,
                    QStringLiteral("hdxpoll: count \"%1\" is not a whole number from 1 to 2000")
                        .arg(a.at(2)));
                return false;
            }
        }
        if (!CommandLineTag(settings, driver, count, &tag, &error)) {
            Say(stderr, QStringLiteral("hdxpoll: ") + error);
            return false;
        }
        // Tested after CommandLineTag because that is what sets the station. A write has no such
        // test, so it may go to station 0.
        if (tag.station == 0) {
            Say(stderr,
                QStringLiteral("hdxpoll: station 0 is the broadcast address and answers no read"));
            return false;
        }
        return true;
    }
    if (a.size() < 3) {
        Say(stderr, QStringLiteral("hdxpoll: usage: hdxpoll write AREA ADDRESS VALUE..."));
        return false;
    }
    // Everything after AREA ADDRESS is a value, and their number becomes the tag's count, so the
    // end-of-area check covers all of them.
    request->values = a.mid(2);
    if (!CommandLineTag(settings, driver, request->values.size(), &tag, &error)) {
        Say(stderr, QStringLiteral("hdxpoll: ") + error);
        return false;
    }
    // FindArea cannot return null here: CommandLineTag has already refused areas it does not know.
    if (hdx::FindArea(tag.area)->writeFunction == 0) {
        Say(stderr,
            QStringLiteral("hdxpoll: area %1 is read-only: the controller has no write for it")
                .arg(tag.area));
        return false;
    }
    // Comes last because the encoding works from the finished tag.
    if (!EncodeTagValues(tag, request->values, &request->data, &request->count, &error)) {
        Say(stderr, QStringLiteral("hdxpoll: ") + error);
        return false;
    }
    return true;
}

// The most units that fit into kRequestsPerBatch requests, the counterpart of RequestsFor. Bits
// are read packed, eight to each of maxUnits, but written one per request; in a double-word area
// two units make one element.
int UnitsPerBatch(int area, int maxUnits, bool write) {
    if (IsBitArea(area)) return write ? kRequestsPerBatch : 8 * kRequestsPerBatch * maxUnits;
    if (IsDoubleWordArea(area)) return 2 * kRequestsPerBatch * maxUnits;
    return kRequestsPerBatch * maxUnits;
}

int RequestsFor(int area, int units, int maxUnits, bool write) {
    // Keeps an empty or negative range from being counted as a request.
    if (units <= 0) return 0;
    if (IsBitArea(area) && write) return units;
    int n = units;
    if (IsBitArea(area)) n = (units + 7) / 8;  // whole bytes; the start may add one
    if (IsDoubleWordArea(area)) n = (units + 1) / 2;
    // Rounds up, so a partly filled request counts as a whole one; maxUnits must be at least 1.
    // Reading 20 bits takes 3 bytes, which with a maxUnits of 2 makes 2 requests.
    return (n + maxUnits - 1) / maxUnits;
}

// An odd unit still occupies a whole double word: 5 units are 3 elements.
int ElementsOf(int area, int units) {
    return IsDoubleWordArea(area) ? (units + 1) / 2 : units;
}

// Steps the loop until turnDone returns true, g_stop is set or two turns in a row send nothing.
// g_stop is looked at between turns, so a turn already begun is finished and its events are handed
// over.
void RunUntilDone(CommunicationLoop &loop,
                  const std::function<bool(const Turn &, const QList<CallbackEvent> &)> &turnDone) {
    int emptyTurns = 0;
    while (!g_stop) {
        const Turn turn = loop.Step();
        // Runs before the test for empty turns, so turnDone also sees the events of a turn that
        // sent nothing, including the last one.
        if (turnDone(turn, loop.TakeEvents())) return;
        if (turn.sent) {
            // A single idle turn is tolerated; any turn that sends starts the count again.
            emptyTurns = 0;
        } else if (++emptyTurns >= 2) {
            return;
        }
    }
}

}  // namespace hdxpoll
