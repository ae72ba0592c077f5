// The trend picture of a poll log: one panel per numeric tag, its values as
// steps over clock time (a value holds until the next row), with the stretches
// where the tag's quality was not good shaded and left without a line. The
// SVG needs nothing outside itself: no fonts, scripts or style sheets.
#pragma once

#include <QList>
#include <QString>

#include "csv_log.h"

namespace hdxpoll {

// The SVG of `rows`; `source` names the log in the picture's title. False
// with `error` when the log holds no numeric tag.
bool PlotLog(const QList<LogRow> &rows, const QString &source, QString *svg, QString *error);

// A tick spacing for clock time over `spanMs` that gives at most `most` ticks:
// 1, 2, 5, 10, 15, 30 s, 1, 2, 5, 10, 15, 30 min, 1, 2, 3, 6, 12, 24 h (or tenths of a second).
qint64 TimeStepMs(qint64 spanMs, int most);
// A value step of 1, 2 or 5 times a power of ten that cuts `span` into about `parts`.
double ValueStep(double span, int parts);

}  // namespace hdxpoll
