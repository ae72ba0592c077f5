#include "plot.h"

#include <QDateTime>
#include <QPointF>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <limits>

#include "tag_file.h"

namespace hdxpoll {
namespace {

// Page layout in pixels.
constexpr int kWidth = 960;
constexpr int kLeft = 90;  // room for the value labels
constexpr int kRight = 24;
constexpr int kTop = 64;  // title and key
constexpr int kPanelHead = 22;
constexpr int kPlotHeight = 110;
constexpr int kLaneHeight = 18;  // per bit when a tag's bits are drawn one above the other
constexpr int kPanelFoot = 34;   // time labels
constexpr int kNoteHeight = 20;  // per note under the panels
constexpr int kMostTimeTicks = 9;
constexpr int kLargestSeries = 8;  // values drawn per tag
constexpr int kMostDots = 120;     // rows per tag up to which each sample is marked
// Time buckets per value: more than twice the pixel columns of a plot
// (846), so that after two buckets become one there are still more buckets
// than columns.
constexpr qint64 kBuckets = 2048;
// Values of one tag share a scale unless that would leave one of them less
// than a tenth of the height its own range would give it.
constexpr double kMostRangeRatio = 10;
constexpr qint64 kDayMs = 86400000;

const char *const kColours[kLargestSeries] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd",
                                              "#ff7f0e", "#8c564b", "#e377c2", "#17becf"};
const char *const kStaleShade = "#f7d9c4";
const char *const kNeverShade = "#dddddd";

QString Xml(const QString &text) {
    return text.toHtmlEscaped();
}

QString Px(double v) {
    return QString::number(v, 'f', 1);
}

qint64 FloorDiv(qint64 a, qint64 b) {
    return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0);
}

struct Sample {
    qint64 at = 0;
    double v = 0;
};

bool operator==(const Sample &a, const Sample &b) {
    return a.at == b.at && a.v == b.v;
}

// The samples that fell into one bucket, kept as the first, lowest, highest
// and last of them: at a pixel column's width they draw the same line as all
// of them.
struct Summary {
    bool any = false;
    Sample first, low, high, last;

    void Add(const Sample &s) {
        if (!any) {
            any = true;
            first = low = high = last = s;
            return;
        }
        if (s.v < low.v) low = s;
        if (s.v > high.v) high = s;
        last = s;
    }
    void Add(const Summary &later) {
        if (!later.any) return;
        if (!any) {
            *this = later;
            return;
        }
        if (later.low.v < low.v) low = later.low;
        if (later.high.v > high.v) high = later.high;
        last = later.last;
    }
    // The kept samples in time order, each once; how many.
    int Points(Sample out[4]) const {
        if (!any) return 0;
        const bool lowFirst = low.at <= high.at;
        const Sample order[4] = {first, lowFirst ? low : high, lowFirst ? high : low, last};
        int n = 0;
        for (const Sample &s : order) {
            if (n == 0 || !(out[n - 1] == s)) out[n++] = s;
        }
        return n;
    }
};

// One bucket of one value: its samples up to the first row in the bucket
// that lacks the value, and that row's time. Samples after such a row in the
// same bucket are left out: the line starts again in the next bucket, less
// than a pixel column later, and the shade marks the stretch.
struct Bucket {
    Summary kept;
    bool lost = false;
    qint64 lostAt = 0;
};

Bucket Merged(const Bucket &earlier, const Bucket &later) {
    if (earlier.lost) return earlier;
    Bucket m = earlier;
    m.kept.Add(later.kept);
    m.lost = later.lost;
    m.lostAt = later.lostAt;
    return m;
}

// One value of a tag ([0], [1], ...).
struct Series {
    std::vector<Bucket> buckets;
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    bool holding = false;  // the tag's last row had this value: its line runs on

    bool any() const { return low <= high; }
};

// A stretch of rows that were not good, to the next row of another quality.
struct Shade {
    qint64 from = 0, to = 0;
    TagQuality quality = TagQuality::Stale;
};

}  // namespace

struct TrendPlot::Trace {
    QString tag;
    int station = 0;
    int area = 0;
    QString address;
    QString unit;   // of its engineering values, as the log's last row gave it
    int order = 0;  // in the tags asked for
    qint64 rows = 0, notGood = 0;
    int values = 0;  // most values in a good row
    bool numeric = true;
    std::vector<Series> series;  // at most kLargestSeries
    bool anyRow = false;
    TagQuality quality = TagQuality::NeverRead;  // of the last row
    qint64 stretchFrom = 0;                      // when that quality began
    std::vector<Shade> shades;

    // A new stretch not good; merged into the last one when less than
    // `widthMs` (a bucket) lies between them, so that there are at most as
    // many stretches as buckets.
    void AddShade(const Shade &shade, qint64 widthMs) {
        if (!shades.empty() && shade.from - shades.back().to < widthMs)
            shades.back().to = std::max(shades.back().to, shade.to);
        else
            shades.push_back(shade);
    }
};

namespace {

using Trace = TrendPlot::Trace;

// The values of a tag drawn in one panel.
using PanelValues = QList<int>;

// Which values of `t` share a panel: those whose ranges lie within ten times
// of each other's. Bits always share one, a lane each.
QList<PanelValues> PanelsOf(const Trace &t) {
    const int series = static_cast<int>(t.series.size());
    QList<PanelValues> panels;
    if (IsBitArea(t.area) || series <= 1) {
        PanelValues all;
        for (int k = 0; k < std::max(series, 1); ++k) all.append(k);
        return {all};
    }
    auto fits = [&](const PanelValues &members) {
        double low = std::numeric_limits<double>::infinity(), high = -low;
        for (int k : members) {
            if (!t.series[k].any()) continue;
            low = std::min(low, t.series[k].low);
            high = std::max(high, t.series[k].high);
        }
        for (int k : members) {
            const double own = t.series[k].high - t.series[k].low;
            if (t.series[k].any() && own > 0 && high - low > kMostRangeRatio * own) return false;
        }
        return true;
    };
    for (int k = 0; k < series; ++k) {
        bool placed = false;
        for (PanelValues &panel : panels) {
            PanelValues with = panel;
            with.append(k);
            if (fits(with)) {
                panel = with;
                placed = true;
                break;
            }
        }
        if (!placed) panels.append(PanelValues{k});
    }
    return panels;
}

// The title of a panel: the tag, and which of its values when they are split.
QString PanelTitle(const Trace &t, const PanelValues &values, bool split) {
    if (!split) return t.tag;
    QString title = t.tag;
    for (int k : values) title += QStringLiteral(" [%1]").arg(k);
    return title;
}

QString ClockLabel(qint64 atMs, int offsetS, qint64 stepMs) {
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(atMs, Qt::OffsetFromUTC, offsetS);
    if (stepMs < 1000)
        return t.toString(QStringLiteral("HH:mm:ss.")) + QString::number(t.time().msec() / 100);
    return t.toString(stepMs < 60000 ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm"));
}

QString ValueLabel(double v, double step) {
    if (std::fabs(v) < step * 1e-6) v = 0;
    const double size = std::max(std::fabs(v), step);
    if (size >= 1e7 || step < 1e-4) return QString::number(v, 'g', 4);
    const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
    return QString::number(v, 'f', decimals);
}

// A long log puts many points into one pixel column; the line through them
// is kept as its first, lowest, highest and last point there, which draws the
// same at this size and keeps the file small.
QList<QPointF> OnePerColumn(const QList<QPointF> &points) {
    QList<QPointF> kept;
    for (int i = 0; i < points.size();) {
        int j = i + 1, low = i, high = i;
        while (j < points.size() && std::floor(points[j].x()) == std::floor(points[i].x())) {
            if (points[j].y() < points[low].y()) low = j;
            if (points[j].y() > points[high].y()) high = j;
            ++j;
        }
        kept.append(points[i]);
        for (int k : {std::min(low, high), std::max(low, high)}) {
            if (k != i && k != j - 1 && kept.last() != points[k]) kept.append(points[k]);
        }
        if (j - 1 != i) kept.append(points[j - 1]);
        i = j;
    }
    return kept;
}

class Page {
  public:
    Page(qint64 firstMs, qint64 lastMs, int offsetS)
        : firstMs_(firstMs), lastMs_(lastMs), offsetS_(offsetS) {}

    double X(qint64 atMs) const {
        return kLeft + (kWidth - kLeft - kRight) * double(atMs - firstMs_) /
                           double(std::max<qint64>(1, lastMs_ - firstMs_));
    }

    void Text(double x, double y, const QString &text, const char *anchor = "start", int size = 11,
              const char *weight = "normal", const char *fill = "#222") {
        svg_ +=
            QStringLiteral(
                "<text x=\"%1\" y=\"%2\" font-size=\"%3\" font-weight=\"%4\" fill=\"%5\" "
                "text-anchor=\"%6\">%7</text>\n")
                .arg(Px(x), Px(y))
                .arg(size)
                .arg(QLatin1String(weight), QLatin1String(fill), QLatin1String(anchor), Xml(text));
    }
    void Line(double x1, double y1, double x2, double y2, const char *stroke, double width = 1) {
        svg_ += QStringLiteral(
                    "<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%4\" stroke=\"%5\" "
                    "stroke-width=\"%6\"/>\n")
                    .arg(Px(x1), Px(y1), Px(x2), Px(y2), QLatin1String(stroke), Px(width));
    }
    void Rect(double x, double y, double w, double h, const char *fill, const char *stroke) {
        svg_ += QStringLiteral(
                    "<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"%5\" "
                    "stroke=\"%6\"/>\n")
                    .arg(Px(x), Px(y), Px(std::max(w, 0.0)), Px(h), QLatin1String(fill),
                         QLatin1String(stroke));
    }
    void Steps(const QList<QPointF> &drawn, const char *colour) {
        if (drawn.isEmpty()) return;
        const QList<QPointF> points = OnePerColumn(drawn);
        QString path;
        for (int i = 0; i < points.size(); ++i) {
            path += (i == 0 ? QStringLiteral("M") : QStringLiteral(" L")) + Px(points[i].x()) +
                    QLatin1Char(',') + Px(points[i].y());
        }
        svg_ += QStringLiteral(
                    "<path d=\"%1\" fill=\"none\" stroke=\"%2\" stroke-width=\"1.6\" "
                    "stroke-linejoin=\"round\"/>\n")
                    .arg(path, QLatin1String(colour));
    }
    void Dot(double x, double y, const char *colour) {
        svg_ += QStringLiteral("<circle cx=\"%1\" cy=\"%2\" r=\"2\" fill=\"%3\"/>\n")
                    .arg(Px(x), Px(y), QLatin1String(colour));
    }

    void TimeAxis(double top) {
        const double bottom = top + plotHeight_;
        const qint64 step = TimeStepMs(lastMs_ - firstMs_, kMostTimeTicks);
        const qint64 offsetMs = qint64(offsetS_) * 1000;
        // Ticks at whole steps of the log's local clock.
        qint64 tick = (firstMs_ + offsetMs + step - 1) / step * step - offsetMs;
        if (firstMs_ + offsetMs < 0) tick = firstMs_;
        for (; tick <= lastMs_; tick += step) {
            const double x = X(tick);
            Line(x, top, x, bottom, "#e6e6e6");
            Line(x, bottom, x, bottom + 4, "#555");
            Text(x, bottom + 16, ClockLabel(tick, offsetS_, step), "middle", 10);
        }
    }

    // The plot height of a panel: taller for a tag with many bits.
    static int PlotHeight(const Trace &t, const PanelValues &values) {
        return IsBitArea(t.area) && values.size() > 1
                   ? std::max(kPlotHeight, kLaneHeight * int(values.size()))
                   : kPlotHeight;
    }

    // The panel of `values` of `t`; `split` when the tag's other values have
    // panels of their own.
    void Panel(const Trace &t, const PanelValues &values, bool split, double top) {
        plotHeight_ = PlotHeight(t, values);
        const double bottom = top + plotHeight_;
        const double left = kLeft, right = kWidth - kRight;
        const int count = values.size();
        // The value range over the good rows of these values.
        double low = std::numeric_limits<double>::infinity(), high = -low;
        for (int k : values) {
            if (k >= int(t.series.size()) || !t.series[k].any()) continue;
            low = std::min(low, t.series[k].low);
            high = std::max(high, t.series[k].high);
        }
        const bool any = low <= high;
        const bool bits = IsBitArea(t.area);
        if (bits || !any) {
            low = 0;
            high = 1;
        } else if (low == high) {
            const double pad = low == 0 ? 1 : std::fabs(low) * 0.1;
            low -= pad;
            high += pad;
        }
        // Several bits are drawn one above the other, bit [0] on top, as a
        // logic analyser shows them; they would hide each other on one scale.
        const bool lanes = bits && count > 1;
        const double step = bits ? 1 : ValueStep(high - low, 4);
        const double from = std::floor(low / step) * step;
        const double to = lanes ? count : std::ceil(high / step) * step;
        auto y = [&](double v) { return bottom - plotHeight_ * (v - from) / (to - from); };
        auto valueY = [&](int k, double v) {
            return lanes ? y(count - 1 - k + 0.2 + 0.6 * v) : y(v);
        };

        QString head = QStringLiteral("station %1  area %2  address %3")
                           .arg(t.station)
                           .arg(t.area)
                           .arg(t.address);
        if (!t.unit.isEmpty()) head += QStringLiteral("  in ") + t.unit;
        Text(left, top - 7, t.tag, "start", 13, "bold");
        Text(left + 9.0 * t.tag.size() + 16, top - 7, head, "start", 11, "normal", "#555");
        QString note = QStringLiteral("%1 rows, %2 not good").arg(t.rows).arg(t.notGood);
        if (t.values > kLargestSeries)
            note += QStringLiteral(", first %1 of %2 values").arg(kLargestSeries).arg(t.values);
        if (split) note += QStringLiteral(", a scale of its own");
        if (t.rows == 0)
            note = QStringLiteral("no row in the times asked for");
        else if (!any)
            note = QStringLiteral("no good reading in this log");
        Text(right, top - 7, note, "end", 11, "normal", "#555");
        // The key to the lines of a tag with several values, in the panel's head.
        for (int i = 0; (count > 1 || split) && !lanes && i < count; ++i) {
            const double x = left + 340 + 36 * i;
            Line(x, top - 11, x + 14, top - 11, kColours[values[i]], 2);
            Text(x + 17, top - 7, QStringLiteral("[%1]").arg(values[i]), "start", 10);
        }

        for (const Shade &shade : t.shades) {
            const double x1 = X(shade.from);
            Rect(x1, top, std::max(X(shade.to) - x1, 1.5), plotHeight_,
                 shade.quality == TagQuality::Stale ? kStaleShade : kNeverShade, "none");
        }
        for (double v = from; any && !lanes && v <= to + step * 1e-6; v += step) {
            Line(left, y(v), right, y(v), "#e6e6e6");
            Line(left - 4, y(v), left, y(v), "#555");
            Text(left - 7, y(v) + 4, ValueLabel(v, step), "end", 10);
        }
        for (int i = 0; lanes && i < count; ++i) {
            const double lane = count - 1 - i;
            if (i > 0) Line(left, y(lane + 1), right, y(lane + 1), "#e6e6e6");
            Text(left - 7, y(lane + 0.5) + 4, QStringLiteral("[%1] 0/1").arg(values[i]), "end", 10);
        }
        TimeAxis(top);
        Rect(left, top, right - left, plotHeight_, "none", "#888");

        const bool dots = t.rows <= kMostDots;
        for (int i = 0; i < count; ++i) {
            const int k = values[i];
            if (k >= int(t.series.size())) continue;
            const char *colour = kColours[k];
            // A run of rows with the value is one line of steps; a row without it
            // ends the line there: the value held until that row.
            QList<QPointF> run;
            for (const Bucket &b : t.series[k].buckets) {
                Sample points[4];
                const int n = b.kept.Points(points);
                for (int p = 0; p < n; ++p) {
                    const double px = X(points[p].at), py = valueY(i, points[p].v);
                    if (!run.isEmpty()) run.append(QPointF(px, run.last().y()));
                    run.append(QPointF(px, py));
                    if (dots) Dot(px, py, colour);
                }
                if (b.lost && !run.isEmpty()) {
                    run.append(QPointF(X(b.lostAt), run.last().y()));
                    Steps(run, colour);
                    run.clear();
                }
            }
            Steps(run, colour);
        }
    }

    QString svg_;

  private:
    qint64 firstMs_, lastMs_;
    int offsetS_;
    int plotHeight_ = kPlotHeight;  // of the panel being drawn
};

}  // namespace

bool ParseWindowTime(const QString &text, WindowTime *clock) {
    static const QRegularExpression form(
        QStringLiteral("^(?:(\\d{4})-(\\d{2})-(\\d{2})T)?(\\d{2}):(\\d{2})(?::(\\d{2})"
                       "(?:\\.(\\d{1,3}))?)?(Z|([+-])(\\d{2}):?(\\d{2}))?$"));
    const QRegularExpressionMatch m = form.match(text.trimmed());
    if (!m.hasMatch()) return false;
    WindowTime c;
    const bool dated = !m.captured(1).isEmpty();
    if (dated) {
        c.date = QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
        if (!c.date.isValid()) return false;
    }
    const QString fraction = m.captured(7);
    c.time = QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(),
                   fraction.leftJustified(3, QLatin1Char('0')).toInt());
    if (!c.time.isValid()) return false;
    c.precisionMs = !fraction.isEmpty()        ? qint64(std::pow(10, 3 - fraction.size()))
                    : !m.captured(6).isEmpty() ? 1000
                                               : 60000;
    if (!m.captured(8).isEmpty()) {
        if (!dated) return false;  // an offset belongs to a whole time
        c.hasOffset = true;
        if (m.captured(8) != QLatin1String("Z")) {
            c.offsetS = m.captured(10).toInt() * 3600 + m.captured(11).toInt() * 60;
            if (m.captured(9) == QLatin1String("-")) c.offsetS = -c.offsetS;
        }
    }
    *clock = c;
    return true;
}

qint64 WindowTimeMs(const WindowTime &clock, qint64 notBeforeMs, int offsetS) {
    if (clock.date.isValid()) {
        return QDateTime(clock.date, clock.time, Qt::OffsetFromUTC,
                         clock.hasOffset ? clock.offsetS : offsetS)
            .toMSecsSinceEpoch();
    }
    // On the log's clock: the first such time of day not before `notBeforeMs`
    // cut to the precision the time was given in.
    const qint64 offsetMs = qint64(offsetS) * 1000;
    const qint64 notBefore =
        FloorDiv(notBeforeMs + offsetMs, clock.precisionMs) * clock.precisionMs;
    qint64 at = FloorDiv(notBefore, kDayMs) * kDayMs + clock.time.msecsSinceStartOfDay();
    if (at < notBefore) at += kDayMs;
    return at - offsetMs;
}

TrendPlot::TrendPlot(const PlotChoice &choice) : choice_(choice) {
    for (int i = 0; i < choice_.tags.size(); ++i) tagSeen_.append(false);
}

TrendPlot::~TrendPlot() = default;

int TrendPlot::EntryOf(const LogRow &row) {
    // The rows of a cycle come in the same order every cycle: try the entry
    // after the last one first.
    const int guess = lastEntry_ + 1 < int(entries_.size()) ? lastEntry_ + 1 : 0;
    if (guess < int(entries_.size()) && entries_[guess].station == row.station &&
        entries_[guess].tag == row.tag)
        return lastEntry_ = guess;
    const auto known = entriesByTag_.constFind(row.tag);
    if (known != entriesByTag_.constEnd()) {
        for (int e : *known) {
            if (entries_[e].station == row.station) return lastEntry_ = e;
        }
    }
    Entry entry;
    entry.tag = row.tag;
    entry.station = row.station;
    const int asked = choice_.tags.indexOf(row.tag);
    if (asked >= 0) tagSeen_[asked] = true;
    if (choice_.tags.isEmpty() || asked >= 0) {
        auto trace = std::make_unique<Trace>();
        trace->tag = row.tag;
        trace->station = row.station;
        trace->area = row.area;
        trace->address = row.address;
        trace->unit = row.unit;
        trace->order = std::max(asked, 0);
        entry.trace = static_cast<int>(traces_.size());
        traces_.push_back(std::move(trace));
    }
    entries_.push_back(entry);
    entriesByTag_[row.tag].append(static_cast<int>(entries_.size()) - 1);
    return lastEntry_ = static_cast<int>(entries_.size()) - 1;
}

void TrendPlot::Widen() {
    ++shift_;
    const qint64 width = qint64(1) << shift_;
    for (const auto &t : traces_) {
        for (Series &s : t->series) {
            std::vector<Bucket> &b = s.buckets;
            for (size_t i = 0; 2 * i < b.size(); ++i)
                b[i] = 2 * i + 1 < b.size() ? Merged(b[2 * i], b[2 * i + 1]) : b[2 * i];
            b.resize((b.size() + 1) / 2);
        }
        std::vector<Shade> shades;
        shades.swap(t->shades);
        for (const Shade &shade : shades) t->AddShade(shade, width);
    }
}

void TrendPlot::Add(const LogRow &row, qint64 line) {
    ++rowsRead_;
    if (!windowFixed_) {
        // The first row sets the clock that times of day are read in.
        windowFixed_ = true;
        offsetS_ = row.offsetS;
        if (choice_.hasFrom) fromMs_ = WindowTimeMs(choice_.from, row.atMs, offsetS_);
        if (choice_.hasTo)
            toMs_ = WindowTimeMs(
                choice_.to, choice_.hasFrom ? std::max(row.atMs, fromMs_) : row.atMs, offsetS_);
    }
    const Entry &entry = entries_[EntryOf(row)];
    if (anyRead_ && row.atMs < latestMs_) {
        if (outOfOrder_++ == 0) firstOutOfOrderLine_ = line;
        lastOutOfOrderLine_ = line;
        return;
    }
    anyRead_ = true;
    latestMs_ = row.atMs;
    if (entry.trace < 0 || (choice_.hasFrom && row.atMs < fromMs_) ||
        (choice_.hasTo && row.atMs > toMs_))
        return;
    Trace &t = *traces_[entry.trace];
    if (!anyDrawn_) {
        anyDrawn_ = true;
        originMs_ = row.atMs;
    }
    lastMs_ = row.atMs;
    ++rowsDrawn_;
    ++t.rows;
    while ((row.atMs - originMs_) >> shift_ >= kBuckets) Widen();
    const size_t bucket = static_cast<size_t>((row.atMs - originMs_) >> shift_);

    if (!t.anyRow || row.quality != t.quality) {
        if (t.anyRow && t.quality != TagQuality::Good)
            t.AddShade({t.stretchFrom, row.atMs, t.quality}, qint64(1) << shift_);
        t.anyRow = true;
        t.quality = row.quality;
        t.stretchFrom = row.atMs;
    }
    int values = 0;
    if (row.quality == TagQuality::Good) {
        values = row.values.size();
        t.values = std::max(t.values, values);
    } else {
        ++t.notGood;
    }
    if (!row.unit.isEmpty()) t.unit = row.unit;
    // A value's line ends here: the row is not good, or the value is none.
    const auto breakLine = [&](Series &s) {
        if (!s.holding) return;
        s.holding = false;
        if (s.buckets.size() <= bucket) s.buckets.resize(bucket + 1);
        Bucket &b = s.buckets[bucket];
        if (!b.lost) {
            b.lost = true;
            b.lostAt = row.atMs;
        }
    };
    for (int k = 0; t.numeric && k < values; ++k) {
        // A BCD value that is none leaves a gap in its line, as a row not good does.
        if (row.values.at(k) == QLatin1String("invalid")) {
            if (k < int(t.series.size())) breakLine(t.series[k]);
            continue;
        }
        bool ok = false;
        const double v = row.values.at(k).toDouble(&ok);
        if (!ok || !std::isfinite(v)) {
            // Not a number: the tag is named under the picture, not drawn.
            t.numeric = false;
            t.series.clear();
            break;
        }
        if (k >= kLargestSeries) continue;
        if (k >= int(t.series.size())) t.series.resize(k + 1);
        Series &s = t.series[k];
        s.low = std::min(s.low, v);
        s.high = std::max(s.high, v);
        if (s.buckets.size() <= bucket) s.buckets.resize(bucket + 1);
        Bucket &b = s.buckets[bucket];
        if (!b.lost) b.kept.Add(Sample{row.atMs, v});
        s.holding = true;
    }
    for (int k = std::min(values, kLargestSeries); t.numeric && k < int(t.series.size()); ++k)
        breakLine(t.series[k]);
}

QString TrendPlot::windowText() const {
    if (!choice_.hasFrom && !choice_.hasTo) return QString();
    if (!windowFixed_) return QStringLiteral("in the times asked for");
    if (!choice_.hasTo) return QStringLiteral("from %1").arg(IsoTime(fromMs_, offsetS_));
    if (!choice_.hasFrom) return QStringLiteral("until %1").arg(IsoTime(toMs_, offsetS_));
    return QStringLiteral("between %1 and %2")
        .arg(IsoTime(fromMs_, offsetS_), IsoTime(toMs_, offsetS_));
}

bool TrendPlot::Finish(const QString &source, QString *svg, QString *error) {
    if (rowsRead_ == 0) {
        *error = QStringLiteral("%1: the log has no rows").arg(source);
        return false;
    }
    QStringList missing;
    for (int i = 0; i < choice_.tags.size(); ++i) {
        if (!tagSeen_.at(i)) missing.append(QStringLiteral("\"%1\"").arg(choice_.tags.at(i)));
    }
    if (!missing.isEmpty()) {
        *error = QStringLiteral("%1: no tag %2 in the log")
                     .arg(source, missing.join(QStringLiteral(", ")));
        return false;
    }
    if (!anyDrawn_) {
        *error = QStringLiteral("%1: no rows %2").arg(source, windowText());
        return false;
    }
    std::vector<Trace *> traces;
    QStringList skipped;
    for (const auto &t : traces_) {
        if (t->numeric)
            traces.push_back(t.get());
        else
            skipped.append(t->tag);
    }
    if (traces.empty()) {
        *error = QStringLiteral("%1: no numeric tag to plot").arg(source);
        return false;
    }
    // The tags asked for in their order; the same tag of several stations in the log's order.
    std::stable_sort(traces.begin(), traces.end(),
                     [](const Trace *a, const Trace *b) { return a->order < b->order; });

    QStringList notes;
    if (!skipped.isEmpty())
        notes.append(QStringLiteral("not plotted (values not numbers): ") +
                     skipped.join(QStringLiteral(", ")));
    if (outOfOrder_ > 0)
        notes.append(QStringLiteral("not drawn: %1 rows out of time order (lines %2 to %3)")
                         .arg(outOfOrder_)
                         .arg(firstOutOfOrderLine_)
                         .arg(lastOutOfOrderLine_));

    const qint64 first = originMs_;
    const qint64 last = std::max(lastMs_, first + 1000);
    Page page(first, last, offsetS_);
    QList<QList<PanelValues>> panels;
    int height = kTop + 8 + kNoteHeight * notes.size();
    for (const Trace *t : traces) {
        panels.append(PanelsOf(*t));
        for (const PanelValues &values : panels.last())
            height += kPanelHead + Page::PlotHeight(*t, values) + kPanelFoot;
    }

    const QDateTime start = QDateTime::fromMSecsSinceEpoch(first, Qt::OffsetFromUTC, offsetS_);
    const QDateTime end = QDateTime::fromMSecsSinceEpoch(last, Qt::OffsetFromUTC, offsetS_);
    const QString span =
        start.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" to ") +
        end.toString(start.date() == end.date() ? QStringLiteral("HH:mm:ss")
                                                : QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
        QStringLiteral(" (clock time, UTC%1)").arg(UtcOffsetText(offsetS_));
    page.Text(kLeft, 24, source, "start", 15, "bold");
    page.Text(kLeft, 44, span, "start", 11, "normal", "#444");
    // The key to the shading.
    double x = kWidth - kRight - 250;
    page.Rect(x, 35, 12, 12, kStaleShade, "#bbb");
    page.Text(x + 16, 45, QStringLiteral("stale"), "start", 11);
    page.Rect(x + 70, 35, 12, 12, kNeverShade, "#bbb");
    page.Text(x + 86, 45, QStringLiteral("never read"), "start", 11);
    page.Text(x + 160, 45, QStringLiteral("(no line)"), "start", 11, "normal", "#555");

    double top = kTop;
    for (size_t i = 0; i < traces.size(); ++i) {
        Trace &t = *traces[i];
        // A stretch not good that lasts to the end of the log is shaded to the page's end.
        if (t.anyRow && t.quality != TagQuality::Good)
            t.AddShade({t.stretchFrom, last, t.quality}, qint64(1) << shift_);
        const bool split = panels.at(int(i)).size() > 1;
        for (const PanelValues &values : panels.at(int(i))) {
            // A group per panel; its title is the tooltip a browser shows over it.
            page.svg_ +=
                QStringLiteral("<g>\n<title>%1</title>\n").arg(Xml(PanelTitle(t, values, split)));
            page.Panel(t, values, split, top + kPanelHead);
            top += kPanelHead + Page::PlotHeight(t, values) + kPanelFoot;
            page.svg_ += QStringLiteral("</g>\n");
        }
    }
    for (int i = 0; i < notes.size(); ++i)
        page.Text(kLeft, height - 10 - kNoteHeight * (notes.size() - 1 - i), notes.at(i), "start",
                  11, "normal", "#555");

    *svg = QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\" "
               "viewBox=\"0 0 %1 %2\" font-family=\"DejaVu Sans, Arial, Helvetica, sans-serif\">\n"
               "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n")
               .arg(kWidth)
               .arg(height) +
           page.svg_ + QStringLiteral("</svg>\n");
    return true;
}

bool PlotLog(const QList<LogRow> &rows, const QString &source, QString *svg, QString *error) {
    TrendPlot plot;
    qint64 line = 1;  // the header
    for (const LogRow &row : rows) plot.Add(row, ++line);
    return plot.Finish(source, svg, error);
}

qint64 TimeStepMs(qint64 spanMs, int most) {
    static const qint64 kSteps[] = {100,      200,      500,     1000,    2000,    5000,
                                    10000,    15000,    30000,   60000,   120000,  300000,
                                    600000,   900000,   1800000, 3600000, 7200000, 10800000,
                                    21600000, 43200000, 86400000};
    for (qint64 step : kSteps) {
        if (spanMs / step + 1 <= most) return step;
    }
    // Whole days beyond that.
    const qint64 day = 86400000;
    return (spanMs / day / std::max(1, most - 1) + 1) * day;
}

double ValueStep(double span, int parts) {
    if (!(span > 0)) return 1;
    const double rough = span / parts;
    const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
    const double n = rough / magnitude;
    return (n < 1.5 ? 1 : n < 3 ? 2 : n < 7 ? 5 : 10) * magnitude;
}

}  // namespace hdxpoll
