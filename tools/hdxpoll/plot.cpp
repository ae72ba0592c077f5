#include "plot.h"

#include <QDateTime>
#include <QMap>
#include <QPointF>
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
constexpr int kMostTimeTicks = 9;
constexpr int kLargestSeries = 8;  // values drawn per tag
constexpr int kMostDots = 120;     // rows per tag up to which each sample is marked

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

// One tag's rows, with its values as numbers.
struct Trace {
    QString tag;
    int station = 0;
    int area = 0;
    QString address;
    QList<qint64> times;
    QList<TagQuality> qualities;
    QList<QList<double>> values;  // per row; empty unless the row is good
    int series = 0;               // values per row
    bool numeric = true;
};

QList<Trace> TracesOf(const QList<LogRow> &rows) {
    QList<Trace> traces;
    QMap<QString, int> index;
    for (const LogRow &row : rows) {
        const QString key = QStringLiteral("%1\n%2").arg(row.tag).arg(row.station);
        if (!index.contains(key)) {
            index.insert(key, traces.size());
            Trace t;
            t.tag = row.tag;
            t.station = row.station;
            t.area = row.area;
            t.address = row.address;
            traces.append(t);
        }
        Trace &t = traces[index.value(key)];
        QList<double> numbers;
        if (row.quality == TagQuality::Good) {
            for (const QString &text : row.values) {
                bool ok = false;
                const double v = text.toDouble(&ok);
                if (!ok || !std::isfinite(v)) t.numeric = false;
                numbers.append(v);
            }
            t.series = std::max(t.series, static_cast<int>(numbers.size()));
        }
        t.times.append(row.atMs);
        t.qualities.append(row.quality);
        t.values.append(numbers);
    }
    return traces;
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
    static int PlotHeight(const Trace &t) {
        const int series = std::min(t.series, kLargestSeries);
        return IsBitArea(t.area) && series > 1 ? std::max(kPlotHeight, kLaneHeight * series)
                                               : kPlotHeight;
    }

    void Panel(const Trace &t, double top) {
        plotHeight_ = PlotHeight(t);
        const double bottom = top + plotHeight_;
        const double left = kLeft, right = kWidth - kRight;
        const int series = std::min(t.series, kLargestSeries);
        // The value range over the good rows.
        double low = std::numeric_limits<double>::infinity(), high = -low;
        int notGood = 0;
        for (int i = 0; i < t.times.size(); ++i) {
            if (t.qualities[i] != TagQuality::Good) ++notGood;
            for (int k = 0; k < std::min<int>(series, t.values[i].size()); ++k) {
                low = std::min(low, t.values[i][k]);
                high = std::max(high, t.values[i][k]);
            }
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
        const bool lanes = bits && series > 1;
        const double step = bits ? 1 : ValueStep(high - low, 4);
        const double from = std::floor(low / step) * step;
        const double to = lanes ? series : std::ceil(high / step) * step;
        auto y = [&](double v) { return bottom - plotHeight_ * (v - from) / (to - from); };
        auto valueY = [&](int k, double v) {
            return lanes ? y(series - 1 - k + 0.2 + 0.6 * v) : y(v);
        };

        QString head = QStringLiteral("station %1  area %2  address %3")
                           .arg(t.station)
                           .arg(t.area)
                           .arg(t.address);
        Text(left, top - 7, t.tag, "start", 13, "bold");
        Text(left + 9.0 * t.tag.size() + 16, top - 7, head, "start", 11, "normal", "#555");
        QString note = QStringLiteral("%1 rows, %2 not good").arg(t.times.size()).arg(notGood);
        if (t.series > kLargestSeries)
            note += QStringLiteral(", first %1 of %2 values").arg(kLargestSeries).arg(t.series);
        if (!any) note = QStringLiteral("no good reading in this log");
        Text(right, top - 7, note, "end", 11, "normal", "#555");
        // The key to the lines of a tag with several values, in the panel's head.
        for (int k = 0; series > 1 && !lanes && k < series; ++k) {
            const double x = left + 340 + 36 * k;
            Line(x, top - 11, x + 14, top - 11, kColours[k], 2);
            Text(x + 17, top - 7, QStringLiteral("[%1]").arg(k), "start", 10);
        }

        // Stretches without a good value: from a row that is not good to the next
        // row of another quality, one shade per stretch.
        for (int i = 0; i < t.times.size();) {
            int j = i + 1;
            while (j < t.times.size() && t.qualities[j] == t.qualities[i]) ++j;
            if (t.qualities[i] != TagQuality::Good) {
                const qint64 end = j < t.times.size() ? t.times[j] : lastMs_;
                const double x1 = X(t.times[i]);
                Rect(x1, top, std::max(X(end) - x1, 1.5), plotHeight_,
                     t.qualities[i] == TagQuality::Stale ? kStaleShade : kNeverShade, "none");
            }
            i = j;
        }
        for (double v = from; any && !lanes && v <= to + step * 1e-6; v += step) {
            Line(left, y(v), right, y(v), "#e6e6e6");
            Line(left - 4, y(v), left, y(v), "#555");
            Text(left - 7, y(v) + 4, ValueLabel(v, step), "end", 10);
        }
        for (int k = 0; lanes && k < series; ++k) {
            const double lane = series - 1 - k;
            if (k > 0) Line(left, y(lane + 1), right, y(lane + 1), "#e6e6e6");
            Text(left - 7, y(lane + 0.5) + 4, QStringLiteral("[%1] 0/1").arg(k), "end", 10);
        }
        TimeAxis(top);
        Rect(left, top, right - left, plotHeight_, "none", "#888");

        const bool dots = t.times.size() <= kMostDots;
        for (int k = 0; k < series; ++k) {
            // A run of good rows is one line of steps; a row not good ends it.
            QList<QPointF> run;
            for (int i = 0; i < t.times.size(); ++i) {
                const bool has = t.values[i].size() > k;
                if (!has) {
                    Steps(run, kColours[k]);
                    run.clear();
                    continue;
                }
                const double vy = valueY(k, t.values[i][k]);
                if (!run.isEmpty()) run.append(QPointF(X(t.times[i]), run.last().y()));
                run.append(QPointF(X(t.times[i]), vy));
                if (dots) Dot(X(t.times[i]), vy, kColours[k]);
                // The value holds until the next row, whatever that row says.
                if (i + 1 < t.times.size() && t.values[i + 1].size() <= k)
                    run.append(QPointF(X(t.times[i + 1]), vy));
            }
            Steps(run, kColours[k]);
        }
    }

    QString svg_;

  private:
    qint64 firstMs_, lastMs_;
    int offsetS_;
    int plotHeight_ = kPlotHeight;  // of the panel being drawn
};

}  // namespace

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

bool PlotLog(const QList<LogRow> &rows, const QString &source, QString *svg, QString *error) {
    QList<Trace> traces;
    QStringList skipped;
    for (const Trace &t : TracesOf(rows)) {
        if (t.numeric)
            traces.append(t);
        else
            skipped.append(t.tag);
    }
    if (traces.isEmpty()) {
        *error = rows.isEmpty() ? QStringLiteral("%1: the log has no rows").arg(source)
                                : QStringLiteral("%1: no numeric tag to plot").arg(source);
        return false;
    }
    qint64 first = rows.first().atMs, last = first;
    for (const LogRow &row : rows) {
        first = std::min(first, row.atMs);
        last = std::max(last, row.atMs);
    }
    if (last - first < 1000) last = first + 1000;
    const int offsetS = rows.first().offsetS;
    Page page(first, last, offsetS);
    int height = kTop + (skipped.isEmpty() ? 8 : 28);
    for (const Trace &t : traces) height += kPanelHead + Page::PlotHeight(t) + kPanelFoot;

    const QDateTime start = QDateTime::fromMSecsSinceEpoch(first, Qt::OffsetFromUTC, offsetS);
    const QDateTime end = QDateTime::fromMSecsSinceEpoch(last, Qt::OffsetFromUTC, offsetS);
    const QString span =
        start.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" to ") +
        end.toString(start.date() == end.date() ? QStringLiteral("HH:mm:ss")
                                                : QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
        QStringLiteral(" (clock time, UTC%1)").arg(UtcOffsetText(offsetS));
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
    for (int i = 0; i < traces.size(); ++i) {
        // A group per panel; its title is the tooltip a browser shows over it.
        page.svg_ += QStringLiteral("<g>\n<title>%1</title>\n").arg(Xml(traces.at(i).tag));
        page.Panel(traces.at(i), top + kPanelHead);
        top += kPanelHead + Page::PlotHeight(traces.at(i)) + kPanelFoot;
        page.svg_ += QStringLiteral("</g>\n");
    }
    if (!skipped.isEmpty())
        page.Text(kLeft, height - 10,
                  QStringLiteral("not plotted (values not numbers): ") +
                      skipped.join(QStringLiteral(", ")),
                  "start", 11, "normal", "#555");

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

}  // namespace hdxpoll
