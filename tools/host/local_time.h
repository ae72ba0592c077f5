// This machine's local time as the host's trace lines, logs and screens write
// it, at the rate a fast line asks for: a frame trace writes a time for every
// frame, and the C library's conversion looks at the zone file for each one.
#pragma once

#include <QString>

namespace hdxhost {

// The offset of local time from UTC at `atMs`, in seconds. The zone's rules
// are asked once for each quarter hour of UTC a thread works in (both ends of
// it: where they differ, a change of offset falls within it and every time in
// it is asked for itself), so a change of the machine's zone shows within a
// quarter of an hour.
int LocalOffsetS(qint64 atMs);

enum class TimeForm {
    TimeOfDay,    // 08:40:01.123
    DateAndTime,  // 2026-12-30 08:40:01.123
    Iso,          // 2026-12-30T08:40:01.123+01:00
};

// The offset from UTC as an ISO time ends with it: +01:00, -03:30; +00:00 at
// UTC, never Z.
QString UtcOffsetText(int offsetS);

// `atMs` at `offsetS` from UTC in `form`; what Qt's QDateTime writes for the
// same forms (a year outside 1-9999 is left to it).
QString TimeText(qint64 atMs, int offsetS, TimeForm form);
// The same in local time.
inline QString LocalTimeText(qint64 atMs, TimeForm form) {
    return TimeText(atMs, LocalOffsetS(atMs), form);
}

}  // namespace hdxhost
