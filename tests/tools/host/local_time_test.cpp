// Local times as trace lines, logs and screens write them: the same text as
// Qt's own conversion, in zones with and without summer time, across the
// changes of offset, on either side of 1970 and in the years' corners.
#include "local_time.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "csv_log.h"

namespace {

using hdxhost::TimeForm;

QString QtText(qint64 atMs, int offsetS, TimeForm form) {
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(atMs, Qt::OffsetFromUTC, offsetS);
    switch (form) {
        case TimeForm::TimeOfDay:
            return at.toString(QStringLiteral("HH:mm:ss.zzz"));
        case TimeForm::DateAndTime:
            return at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        case TimeForm::Iso:
            break;
    }
    return at.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + hdxhost::UtcOffsetText(offsetS);
}

TEST(LocalTime, EveryFormAsQtWritesItAtAnyOffset) {
    // 2026-12-30T08:15:02.125Z and times where a day, month or year turns.
    const qint64 times[] = {1798618502125LL,
                            0,
                            -1,                 // 1969-12-31T23:59:59.999Z
                            -86400000LL * 366,  // 1969-01-01
                            951782400000LL,     // 2000-02-29T00:00:00Z
                            951868799999LL,     // 2000-02-29T23:59:59.999Z
                            4107542399999LL,    // 2100-02-28T23:59:59.999Z
                            1798761599999LL,    // 2026-12-31T23:59:59.999Z
                            253402300799999LL,  // 9999-12-31T23:59:59.999Z
                            -62135596800000LL,  // 0001-01-01T00:00:00Z
                            1709164800000LL};   // 2024-02-29
    const int offsets[] = {0,         3600,      -5 * 3600, 5 * 3600 + 2700, -(3 * 3600 + 1800),
                           14 * 3600, -12 * 3600};
    for (qint64 at : times) {
        for (int offset : offsets) {
            for (TimeForm form : {TimeForm::TimeOfDay, TimeForm::DateAndTime, TimeForm::Iso}) {
                SCOPED_TRACE(std::to_string(at) + " at " + std::to_string(offset) + " form " +
                             std::to_string(static_cast<int>(form)));
                EXPECT_EQ(hdxhost::TimeText(at, offset, form).toStdString(),
                          QtText(at, offset, form).toStdString());
            }
        }
    }
    // Outside years 1 to 9999 Qt's own text is kept.
    const qint64 far = 253402300800000LL;  // 10000-01-01T00:00:00Z
    EXPECT_EQ(hdxhost::TimeText(far, 0, TimeForm::Iso), QtText(far, 0, TimeForm::Iso));
}

// Each zone on a thread of its own: a thread keeps the offset of the quarter
// hour it last asked for, and the zone changes under it here.
TEST(LocalTime, OffsetFollowsTheZoneAcrossItsChanges) {
    struct Zone {
        const char *tz;
        std::vector<qint64> changes;  // UTC instants where its offset changes in 2026
    };
    const Zone zones[] = {
        // Central Europe: 2026-03-29T01:00Z and 2026-10-25T01:00Z.
        {"CET-1CEST,M3.5.0,M10.5.0/3", {1774746000000LL, 1792890000000LL}},
        // Newfoundland, half an hour off: 2026-03-08T05:30Z and 2026-11-01T04:30Z.
        {"NST3:30NDT,M3.2.0,M11.1.0", {1772947800000LL, 1793507400000LL}},
        // Lord Howe: half an hour of summer time, 2026-04-04T15:00Z and 2026-10-03T15:30Z.
        {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", {1775314800000LL, 1791041400000LL}},
        // A change in mid quarter hour, as no zone has now but a rule may say:
        // 2026-03-29T01:07Z and 2026-10-25T01:07Z.
        {"<+01>-1<+02>,M3.5.0/2:07,M10.5.0/3:07", {1774746420000LL, 1792890420000LL}},
        // Nepal: no summer time, 5:45 ahead.
        {"<+0545>-5:45", {1798618502125LL}},
    };
    const char *before = std::getenv("TZ");
    const std::string saved = before != nullptr ? before : "";
    for (const Zone &zone : zones) {
        SCOPED_TRACE(zone.tz);
        qputenv("TZ", zone.tz);
        tzset();
        std::vector<std::string> wrong;
        int seen = 0;
        std::thread([&] {
            for (qint64 change : zone.changes) {
                // Every 7 s 3 ms for two hours each side: each quarter hour
                // met at several points, the change itself among them.
                for (qint64 at = change - 2 * 3600000LL; at <= change + 2 * 3600000LL; at += 7003) {
                    for (qint64 t : {at, change - 1, change}) {
                        const QDateTime qt = QDateTime::fromMSecsSinceEpoch(t);
                        ++seen;
                        if (hdxhost::LocalOffsetS(t) != qt.offsetFromUtc() ||
                            hdxhost::LocalTimeText(t, TimeForm::DateAndTime) !=
                                qt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")))
                            wrong.push_back(std::to_string(t));
                    }
                }
            }
        }).join();
        EXPECT_GT(seen, 1000);
        EXPECT_TRUE(wrong.empty()) << wrong.size() << " times wrong, the first at "
                                   << (wrong.empty() ? std::string() : wrong.front());
    }
    if (before != nullptr)
        qputenv("TZ", saved.c_str());
    else
        qunsetenv("TZ");
    tzset();
}

}  // namespace
