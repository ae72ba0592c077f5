/*
 * Writes timestamps by integer arithmetic, going to QDateTime only for zone offsets and unusual
 * years. LocalOffsetS supplies a cached offset; TimeText adds it to the UTC time, splits the sum
 * into days and milliseconds of the day, and has CivilDate and Put turn these into digits. Put and
 * PutOffset write through a moving pointer without bounds checks, so the buffer must be sized
 * beforehand.
 */
#include "local_time.h"

#include <QDateTime>
#include <cstdlib>

namespace hdxhost {
namespace {

constexpr qint64 kQuarterHourMs = 15 * 60 * 1000;

int AskedOffsetS(qint64 atMs) {
    return QDateTime::fromMSecsSinceEpoch(atMs).offsetFromUtc();
}

// Floor division: times before 1970 fall in the quarter hour below them.
qint64 FloorDiv(qint64 a, qint64 b) {
    // Plain division truncates towards zero: -1 / 900000 gives 0, and the correction makes it -1.
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// The civil date of a day counted from 1970-01-01 (Howard Hinnant's days_from_civil inverted).
void CivilDate(qint64 days, int *year, int *month, int *day) {
    // Moves day 0 to 0000-03-01, so that a leap day falls at the end of its counted year.
    // 1970-01-01 becomes 719468: era 4, year 369 of it, day 306, month index 10, which is January
    // 1970 after the final adjustments.
    days += 719468;
    const qint64 era = FloorDiv(days, 146097);
    const qint64 dayOfEra = days - era * 146097;
    const qint64 yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const qint64 mp = (5 * dayOfYear + 2) / 153;
    *day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *year = static_cast<int>(yearOfEra + era * 400 + (*month <= 2 ? 1 : 0));
}

void Put(QChar *&out, int value, int digits) {
    // Fills from the right, so 7 in two digits becomes 07; digits beyond the width are lost.
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = QLatin1Char(static_cast<char>('0' + value % 10));
        value /= 10;
    }
    out += digits;
}

constexpr int kOffsetChars = 6;  // +01:00

void PutOffset(QChar *&out, int offsetS) {
    // The sign is written separately, so -12600 s becomes 210 minutes and then -03:30; leftover
    // seconds are cut off.
    const int minutes = std::abs(offsetS) / 60;
    *out++ = QLatin1Char(offsetS < 0 ? '-' : '+');
    Put(out, minutes / 60, 2);
    *out++ = QLatin1Char(':');
    Put(out, minutes % 60, 2);
}

}  // namespace

QString UtcOffsetText(int offsetS) {
    QString text(kOffsetChars, Qt::Uninitialized);
    QChar *out = text.data();
    PutOffset(out, offsetS);
    return text;
}

int LocalOffsetS(qint64 atMs) {
    // One quarter hour of UTC per thread: a trace and a screen each keep theirs.
    thread_local bool known = false;
    thread_local qint64 quarter = 0;
    thread_local bool steady = false;
    thread_local int offset = 0;
    const qint64 q = FloorDiv(atMs, kQuarterHourMs);
    // The flag is needed because quarter 0, the start of 1970, is a real key and equals the
    // initial value.
    if (!known || q != quarter) {
        known = true;
        const qint64 from = q * kQuarterHourMs;
        offset = AskedOffsetS(from);
        // Samples the last millisecond, not the next quarter's first, so a change exactly on the
        // boundary leaves both quarters steady.
        steady = AskedOffsetS(from + kQuarterHourMs - 1) == offset;
        quarter = q;
    }
    return steady ? offset : AskedOffsetS(atMs);
}

QString TimeText(qint64 atMs, int offsetS, TimeForm form) {
    const qint64 local = atMs + 1000LL * offsetS;
    const qint64 days = FloorDiv(local, 86400000LL);
    // Floored days keep this within 0 to 86399999: -1 ms at UTC is day -1 with 86399999, or
    // 23:59:59.999.
    const int ms = static_cast<int>(local - days * 86400000LL);
    int year = 0, month = 0, day = 0;
    CivilDate(days, &year, &month, &day);
    const bool dated = form != TimeForm::TimeOfDay;
    QString text;
    // Qt counts no year 0: before year 1 and after 9999 its own text is kept.
    if (dated && (year < 1 || year > 9999)) {
        text = QDateTime::fromMSecsSinceEpoch(atMs, Qt::OffsetFromUTC, offsetS)
                   .toString(form == TimeForm::Iso ? QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")
                                                   : QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    } else {
        text.resize(dated ? 23 : 12);
        QChar *out = text.data();
        if (dated) {
            Put(out, year, 4);
            *out++ = QLatin1Char('-');
            Put(out, month, 2);
            *out++ = QLatin1Char('-');
            Put(out, day, 2);
            *out++ = QLatin1Char(form == TimeForm::Iso ? 'T' : ' ');
        }
        Put(out, ms / 3600000, 2);
        *out++ = QLatin1Char(':');
        Put(out, ms / 60000 % 60, 2);
        *out++ = QLatin1Char(':');
        Put(out, ms / 1000 % 60, 2);
        *out++ = QLatin1Char('.');
        Put(out, ms % 1000, 3);
    }
    // Neither branch above has written an offset, so the ISO form gets it here for both.
    if (form != TimeForm::Iso) return text;
    QChar offset[kOffsetChars];
    QChar *out = offset;
    PutOffset(out, offsetS);
    return text.append(offset, kOffsetChars);
}

}  // namespace hdxhost
