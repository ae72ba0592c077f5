/*
 * Keeps a bounded history of tag samples and draws one chart per ticked tag over a chosen time
 * span, with shaded bands where the value was not good. SetTags fills the tick list and clears the
 * history, and AddSample then appends one list of rows at a time without drawing. Redraw rebuilds
 * the charts from ShownSamples, which CSV export uses too, so a file holds the same tags and span
 * as the plot. Rows are matched to tags by position throughout, so the order of tags_, the list
 * and each sample must agree.
 */
#include "trend_pane.h"

#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

namespace hdxpanel {
namespace {

using hdxhost::LogRow;
using hdxhost::TagQuality;
using namespace QtCharts;

// Samples kept: an hour at two a second.
constexpr size_t kKeptSamples = 7200;
// Tags drawn as soon as a tag file is loaded, before any is ticked.
constexpr int kFirstShown = 3;
// The plot's shades: amber for stale, grey for never read.
const QColor kStaleShade(0xff, 0xd0, 0x80, 0x90);
const QColor kNeverShade(0xc0, 0xc0, 0xc0, 0x90);

// A shaded band over the whole value range from `fromMs` to `toMs`.
QAreaSeries *Shade(qint64 fromMs, qint64 toMs, double low, double high, const QColor &colour) {
    // An area series does not own its edges: they are its children instead.
    auto *area = new QAreaSeries;
    auto *upper = new QLineSeries(area);
    auto *lower = new QLineSeries(area);
    upper->append(fromMs, high);
    upper->append(toMs, high);
    lower->append(fromMs, low);
    lower->append(toMs, low);
    area->setUpperSeries(upper);
    area->setLowerSeries(lower);
    area->setColor(colour);
    // Without this the band would get an outline, which could be taken for a plotted value.
    area->setBorderColor(Qt::transparent);
    return area;
}

}  // namespace

TrendPane::TrendPane(QWidget *parent)
    : QWidget(parent),
      list_(new QListWidget(this)),
      span_(new QComboBox(this)),
      charts_(new QWidget),
      chartsLayout_(new QVBoxLayout(charts_)) {
    // The seconds travel as item data and only the label changes unit: 60 gives "last 60 s", 300
    // gives "last 5 min".
    for (int s : {60, 300, 900, 3600})
        span_->addItem(s < 120 ? QStringLiteral("last %1 s").arg(s)
                               : QStringLiteral("last %1 min").arg(s / 60),
                       s);
    // Picks the 300 s entry. The signal is connected further down, so this does not call SetSpanS;
    // a change of index here needs the starting value of spanS_ to match.
    span_->setCurrentIndex(1);
    auto *exportButton = new QPushButton(QStringLiteral("export CSV..."), this);
    auto *side = new QVBoxLayout;
    side->addWidget(list_);
    side->addWidget(span_);
    side->addWidget(exportButton);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    // The scroll area takes ownership of charts_, which was made without a parent.
    scroll->setWidget(charts_);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addLayout(side);
    layout->addWidget(scroll, 1);
    list_->setMaximumWidth(180);
    // This fires for each item changed, so code that sets many ticks blocks the list's signals and
    // redraws once at the end.
    connect(list_, &QListWidget::itemChanged, this, [this] { Redraw(); });
    connect(span_, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int i) { SetSpanS(span_->itemData(i).toInt()); });
    connect(exportButton, &QPushButton::clicked, this, &TrendPane::AskWhereToExport);
}

void TrendPane::SetTags(const QList<Tag> &tags) {
    tags_ = tags;
    // Old samples are indexed by the previous tags' positions and would be read as the wrong tags.
    samples_.clear();
    const QSignalBlocker block(list_);
    list_->clear();
    // The first few tags that hold numbers are drawn at once (bits only when
    // there is nothing else); the list says the rest can be ticked.
    QList<int> first;
    // The second pass runs only if the first found nothing. Two bit tags followed by one number
    // tag tick just the number; five bit tags alone tick the first three.
    for (int pass = 0; pass < 2 && first.isEmpty(); ++pass) {
        for (int i = 0; i < tags.size() && first.size() < kFirstShown; ++i) {
            if (pass == 1 || !hdxhost::IsBitArea(tags.at(i).area)) first.append(i);
        }
    }
    for (int i = 0; i < tags.size(); ++i) {
        auto *item = new QListWidgetItem(tags.at(i).name, list_);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(first.contains(i) ? Qt::Checked : Qt::Unchecked);
        item->setToolTip(QStringLiteral("tick to draw its trend"));
    }
    Redraw();
}

// A sample must hold a row for each tag, in the order given to SetTags: ShownSamples picks rows by
// tag index and Redraw then reads them by position. The charts do not change until the next
// Redraw.
void TrendPane::AddSample(const QList<LogRow> &rows) {
    samples_.push_back(rows);
    while (samples_.size() > kKeptSamples) samples_.pop_front();
}

void TrendPane::SetSelected(const QList<int> &tags) {
    {
        // The block ends with this scope, so the whole selection costs one redraw. Indexes outside
        // the list have no effect.
        const QSignalBlocker block(list_);
        for (int i = 0; i < list_->count(); ++i)
            list_->item(i)->setCheckState(tags.contains(i) ? Qt::Checked : Qt::Unchecked);
    }
    Redraw();
}

// The indexes come out ascending, and ShownSamples and Redraw both rely on getting the same order.
QList<int> TrendPane::selected() const {
    QList<int> chosen;
    for (int i = 0; i < list_->count(); ++i) {
        if (list_->item(i)->checkState() == Qt::Checked) chosen.append(i);
    }
    return chosen;
}

void TrendPane::SetSpanS(int seconds) {
    // A span below one second is raised to one, which keeps the time range from being empty or
    // reversed.
    spanS_ = std::max(1, seconds);
    Redraw();
}

// Returns the samples within the span, each reduced to the ticked tags, so that row k of a result
// belongs to the k-th entry of selected().
QList<QList<LogRow>> TrendPane::ShownSamples() const {
    QList<QList<LogRow>> shown;
    if (samples_.empty()) return shown;
    const QList<int> chosen = selected();
    // The span is counted back from the newest sample, not from the clock, so the plot stands
    // still when samples stop. With the newest at 1000000 ms and a span of 300 s, samples from
    // 700000 ms on are kept, that one included.
    const qint64 from = samples_.back().value(0).atMs - spanS_ * 1000LL;
    for (const QList<LogRow> &sample : samples_) {
        if (sample.isEmpty() || sample.first().atMs < from) continue;
        QList<LogRow> rows;
        for (int i : chosen) {
            if (i < sample.size()) rows.append(sample.at(i));
        }
        // With no tag ticked nothing is left of a sample, and the result is empty.
        if (!rows.isEmpty()) shown.append(rows);
    }
    return shown;
}

bool TrendPane::ExportCsv(const QString &path, QString *error) const {
    hdxhost::CsvLog log;
    if (!log.Open(path, false, error)) return false;
    for (const QList<LogRow> &rows : ShownSamples()) log.Cycle(rows);
    log.Close({});
    // Asked once after closing, so a failure in any of the cycles is reported here for the export
    // as a whole.
    if (log.failed()) {
        *error = QStringLiteral("%1: not every row could be written").arg(path);
        return false;
    }
    return true;
}

void TrendPane::AskWhereToExport() {
    const QString path =
        QFileDialog::getSaveFileName(this, QStringLiteral("Export the trend"),
                                     QStringLiteral("trend.csv"), QStringLiteral("CSV (*.csv)"));
    if (path.isEmpty()) return;
    QString error;
    if (!ExportCsv(path, &error)) QMessageBox::warning(this, QStringLiteral("hdxpanel"), error);
}

void TrendPane::Redraw() {
    QLayoutItem *old;
    // takeAt hands over the layout item but leaves its widget alive, so both are deleted. The
    // stretch at the end has no widget, and deleting null does nothing.
    while ((old = chartsLayout_->takeAt(0)) != nullptr) {
        delete old->widget();
        delete old;
    }
    const QList<QList<LogRow>> shown = ShownSamples();
    const QList<int> chosen = selected();
    if (chosen.isEmpty()) {
        auto *hint =
            new QLabel(QStringLiteral("Tick tags in the list on the left to draw their trends."));
        hint->setObjectName(QStringLiteral("trendHint"));
        hint->setAlignment(Qt::AlignCenter);
        chartsLayout_->addWidget(hint);
    }
    // Here k is the row's position within a shown sample, while chosen.at(k) is the tag's index in
    // tags_.
    for (int k = 0; k < chosen.size(); ++k) {
        const Tag &tag = tags_.at(chosen.at(k));
        auto *chart = new QChart;
        chart->setTitle(tag.unit.isEmpty() ? tag.name
                                           : QStringLiteral("%1 (%2)").arg(tag.name, tag.unit));
        chart->legend()->setVisible(tag.count > 1);
        chart->setMargins(QMargins(2, 2, 2, 2));
        // The values of each good row; a row not good breaks the line.
        QList<QLineSeries *> lines;
        // These bounds stand only when there is no good number to plot; the first one found
        // replaces both, so 0 is not forced into the range.
        double low = 0, high = 1;
        bool any = false;
        for (int v = 0; v < tag.count; ++v) {
            auto *line = new QLineSeries;
            line->setName(tag.count > 1 ? QStringLiteral("[%1]").arg(v) : tag.name);
            lines.append(line);
        }
        qint64 firstMs = 0, lastMs = 0;
        for (const QList<LogRow> &rows : shown) {
            const LogRow &row = rows.at(k);
            if (firstMs == 0) firstMs = row.atMs;
            // Set before the quality is looked at, so the time axis also covers rows that add no
            // point.
            lastMs = row.atMs;
            if (row.quality != TagQuality::Good) continue;
            for (int v = 0; v < tag.count && v < row.values.size(); ++v) {
                bool number = false;  // a BCD value that is none, or a text, is not drawn
                const double value = row.values.at(v).toDouble(&number);
                if (!number) continue;
                if (!any) low = high = value;
                any = true;
                low = std::min(low, value);
                high = std::max(high, value);
                lines[v]->append(static_cast<qreal>(row.atMs), value);
            }
        }
        // A flat trend would give the axis no height. A constant 5 becomes 4 to 6, and the padding
        // of 5 percent below makes it 3.9 to 6.1.
        if (high - low < 1e-9) {
            low -= 1;
            high += 1;
        }
        const double pad = (high - low) * 0.05;
        low -= pad;
        high += pad;
        // Stretches without a good value, one shade per stretch, as the plot draws them.
        for (int i = 0; i < shown.size();) {
            // Samples i to j - 1 share one quality. The band runs to the first sample of the next
            // stretch: stale at 1500 and 2000 ms, then good at 2500, shades 1500 to 2500. A
            // stretch of one sample at the very end would have no width, so it gets at least 1 ms.
            const TagQuality q = shown.at(i).at(k).quality;
            int j = i + 1;
            while (j < shown.size() && shown.at(j).at(k).quality == q) ++j;
            if (q != TagQuality::Good) {
                const qint64 end = j < shown.size() ? shown.at(j).at(k).atMs : lastMs;
                chart->addSeries(Shade(shown.at(i).at(k).atMs,
                                       std::max(end, shown.at(i).at(k).atMs + 1), low, high,
                                       q == TagQuality::Stale ? kStaleShade : kNeverShade));
            }
            i = j;
        }
        // Added after the shades so that the lines lie on top of them. The chart owns its series
        // from here on.
        for (QLineSeries *line : lines) chart->addSeries(line);
        auto *time = new QDateTimeAxis;
        time->setFormat(QStringLiteral("HH:mm:ss"));
        // With no samples to show, lastMs is still 0 and the axis ends at the current time
        // instead.
        const qint64 now = lastMs > 0 ? lastMs : QDateTime::currentMSecsSinceEpoch();
        // The axis starts at the first shown sample if that is later than the span's start, so 40
        // s of history under a 300 s span fills the whole width. The extra millisecond at the end
        // keeps the range from being empty with a single sample.
        time->setRange(QDateTime::fromMSecsSinceEpoch(std::max(firstMs, now - spanS_ * 1000LL)),
                       QDateTime::fromMSecsSinceEpoch(now + 1));
        auto *values = new QValueAxis;
        values->setRange(low, high);
        chart->addAxis(time, Qt::AlignBottom);
        chart->addAxis(values, Qt::AlignLeft);
        // Both axes must already belong to the chart before a series is attached, and lines and
        // shades need the same pair to line up.
        for (QAbstractSeries *series : chart->series()) {
            series->attachAxis(time);
            series->attachAxis(values);
        }
        // The shades are series as well and would otherwise appear as nameless entries beside the
        // tag's values.
        for (QLegendMarker *marker : chart->legend()->markers()) {
            if (qobject_cast<QAreaSeries *>(marker->series()) != nullptr) marker->setVisible(false);
        }
        // The view takes ownership of the chart, so deleting the view at the next redraw frees the
        // chart and its series too.
        auto *view = new QChartView(chart);
        view->setRenderHint(QPainter::Antialiasing);
        view->setMinimumHeight(180);
        chartsLayout_->addWidget(view);
    }
    // Takes up spare height under the hint or the charts; the next Redraw removes it along with
    // them.
    chartsLayout_->addStretch();
}

}  // namespace hdxpanel
