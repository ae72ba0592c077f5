// The trend picture of a poll log: one panel per numeric tag, its values as
// steps over clock time (a value holds until the next row), with the stretches
// where the tag's quality was not good shaded and left without a line. The
// SVG needs nothing outside itself: no fonts, scripts or style sheets.
//
// The log is drawn as it is read, one row at a time, into a fixed number of
// time buckets per value (first, lowest, highest and last value in each), so
// the memory it takes grows with the values drawn, not with the log's length.
// When the log outgrows the buckets, each two neighbours become one. There are
// always more buckets than pixel columns, so the picture is the one every row
// would have drawn.
#pragma once

#include <QDate>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTime>
#include <memory>
#include <vector>

#include "csv_log.h"

namespace hdxpoll {

// The host library's names are hdxpoll's own.
using namespace hdxhost;

// A clock time given on the command line, as the log writes its times: whole,
// with the offset from UTC (2026-12-30T09:15:02.125+01:00, or Z), a date and
// time in the log's own offset (2026-12-30T09:15), or a time of day (09:15,
// 09:15:02, 09:15:02.125).
struct WindowTime {
    QDate date;  // null for a time of day
    QTime time;
    bool hasOffset = false;
    int offsetS = 0;
    qint64 precisionMs = 1;  // of the text: 60000 for 09:15, 1000 for 09:15:02
};
bool ParseWindowTime(const QString &text, WindowTime *clock);
// The moment `clock` names in a log written in the offset `offsetS`. A time of
// day is the first one not before `notBeforeMs` at the text's precision, so
// that 09:15 names 09:15 of a log whose first row is at 09:15:00.125.
qint64 WindowTimeMs(const WindowTime &clock, qint64 notBeforeMs, int offsetS);

// What of a log is drawn.
struct PlotChoice {
    bool hasFrom = false, hasTo = false;
    WindowTime from, to;  // inclusive
    QStringList tags;     // by name, drawn in this order; empty: every tag in the log's order
};

class TrendPlot {
  public:
    explicit TrendPlot(const PlotChoice &choice = PlotChoice());
    ~TrendPlot();
    TrendPlot(const TrendPlot &) = delete;
    TrendPlot &operator=(const TrendPlot &) = delete;

    // The next row of the log, read from line `line` of it. A row earlier
    // than one before it is out of time order: counted, and not drawn.
    void Add(const LogRow &row, qint64 line);
    // The SVG; `source` names the log in the picture's title. False with
    // `error` when there is nothing to draw: no rows, none in the window, no
    // numeric tag, or a tag asked for that the log does not have.
    bool Finish(const QString &source, QString *svg, QString *error);

    qint64 rowsRead() const { return rowsRead_; }
    qint64 rowsDrawn() const { return rowsDrawn_; }
    qint64 outOfOrder() const { return outOfOrder_; }
    // Lines of the first and the last row out of time order.
    qint64 firstOutOfOrderLine() const { return firstOutOfOrderLine_; }
    qint64 lastOutOfOrderLine() const { return lastOutOfOrderLine_; }
    // The window the choice named, once the first row has fixed it: a note
    // for messages ("between ... and ..."), empty without --from or --to.
    QString windowText() const;

    struct Trace;

  private:
    struct Entry {  // a tag and station of the log, drawn or not
        QString tag;
        int station = 0;
        int trace = -1;  // in traces_, or -1 when not chosen
    };
    int EntryOf(const LogRow &row);
    void Widen();

    PlotChoice choice_;
    bool windowFixed_ = false;
    qint64 fromMs_ = 0, toMs_ = 0;
    int offsetS_ = 0;  // of the first row: the clock the picture is drawn in
    std::vector<Entry> entries_;
    QHash<QString, QList<int>> entriesByTag_;  // index in entries_
    int lastEntry_ = -1;
    std::vector<std::unique_ptr<Trace>> traces_;
    QList<bool> tagSeen_;  // per name in choice_.tags
    // Time buckets: bucket i of every value holds [originMs_ + i << shift_, ...).
    bool anyDrawn_ = false;
    qint64 originMs_ = 0, lastMs_ = 0;
    int shift_ = 0;
    qint64 latestMs_ = 0;  // the latest row time read, for the order check
    bool anyRead_ = false;
    qint64 rowsRead_ = 0, rowsDrawn_ = 0;
    qint64 outOfOrder_ = 0, firstOutOfOrderLine_ = 0, lastOutOfOrderLine_ = 0;
};

// The SVG of a whole log held in memory, every tag drawn.
bool PlotLog(const QList<LogRow> &rows, const QString &source, QString *svg, QString *error);

// A tick spacing for clock time over `spanMs` that gives at most `most` ticks:
// 1, 2, 5, 10, 15, 30 s, 1, 2, 5, 10, 15, 30 min, 1, 2, 3, 6, 12, 24 h (or tenths of a second).
qint64 TimeStepMs(qint64 spanMs, int most);
// A value step of 1, 2 or 5 times a power of ten that cuts `span` into about `parts`.
double ValueStep(double span, int parts);

}  // namespace hdxpoll
