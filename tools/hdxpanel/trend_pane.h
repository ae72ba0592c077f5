// Trends: the selected tags over time, one chart each, the stretches without
// a good value shaded as the poll log's plot shades them (stale, never read).
// What the charts show can be exported as the CSV that hdxpoll poll --log
// writes.
#pragma once

#include <QList>
#include <QWidget>
#include <deque>

#include "csv_log.h"

class QListWidget;
class QComboBox;
class QVBoxLayout;

namespace hdxpanel {

using hdxhost::Tag;

class TrendPane : public QWidget {
    Q_OBJECT
  public:
    explicit TrendPane(QWidget *parent = nullptr);

    void SetTags(const QList<Tag> &tags);
    // One row per tag, taken at the same time.
    void AddSample(const QList<hdxhost::LogRow> &rows);
    // Tags shown, by index.
    void SetSelected(const QList<int> &tags);
    QList<int> selected() const;
    // The last `seconds` are shown.
    void SetSpanS(int seconds);
    // The rows the charts show now: the selected tags' rows within the span.
    QList<QList<hdxhost::LogRow>> ShownSamples() const;
    bool ExportCsv(const QString &path, QString *error) const;
    // Draws the charts again from the samples kept.
    void Redraw();

  private:
    void AskWhereToExport();

    QList<Tag> tags_;
    std::deque<QList<hdxhost::LogRow>> samples_;
    int spanS_ = 300;
    QListWidget *list_;
    QComboBox *span_;
    QWidget *charts_;
    QVBoxLayout *chartsLayout_;
};

}  // namespace hdxpanel
