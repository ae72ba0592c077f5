// The frame trace pane: the lines hdxpoll --trace prints, one per frame with
// its time, bytes and verdict, exception replies named. The latest lines are
// kept in a ring and taken in a batch at each refresh of the window, so that a
// fast line costs the window a few rows a refresh, never a line a frame. It
// can be paused (lines that come meanwhile are not kept), filtered to one
// station, and saved as shown.
#pragma once

#include <QAbstractListModel>
#include <QFont>
#include <QList>
#include <QRawFont>
#include <QStyledItemDelegate>
#include <QWidget>
#include <array>
#include <deque>

#include "communication_thread.h"

class QCheckBox;
class QComboBox;
class QTableView;

namespace hdxpanel {

// The trace's font: the system's fixed-pitch one, or a monospace face where
// the platform names a proportional one for it.
QFont TraceFont();

// Trace lines are printable ASCII in a fixed-pitch font: each is drawn from a
// table of that font's glyphs made once, without shaping its text as a view
// otherwise does for every line it draws. At a fast line every visible line
// is new at each refresh, and shaping was the window's largest cost there. A
// line with another character, or a font that is not fixed-pitch or lacks one
// of these glyphs, is drawn as the view would.
class TraceCells : public QStyledItemDelegate {
  public:
    TraceCells(const QFont &font, QObject *parent);
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    // Whether lines are drawn from the table.
    bool usable() const { return usable_; }
    // Where a line's first glyph sits on its baseline in `cell`.
    QPointF Origin(const QRect &cell) const;

  private:
    static constexpr char kFirst = ' ', kLast = '~';
    static constexpr int kMargin = 3;
    static bool Printable(const QString &text);

    QRawFont raw_;
    bool usable_ = false;
    std::array<quint32, kLast - kFirst + 1> glyphs_{};
    std::array<qreal, kLast - kFirst + 1> advances_{};
};

// The kept lines as a list model: a ring of the latest `capacity` lines and,
// of them, the rows the station filter lets through.
class TraceLines : public QAbstractListModel {
    Q_OBJECT
  public:
    explicit TraceLines(int capacity, QObject *parent = nullptr);

    // One batch: its rows go in at the end, the oldest kept go first.
    // Returns how many of the rows shown before it went (all of them when
    // the batch alone fills the ring).
    int Append(const QList<TraceLine> &lines);
    // -1 for every station; the rows are made again.
    void SetStation(int station);
    int station() const { return station_; }
    QStringList Shown() const;
    // Lines taken in since the model was made.
    qint64 taken() const { return next_; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;

  private:
    bool Shows(const TraceLine &line) const;
    const TraceLine &Line(qint64 number) const;

    int capacity_;
    int station_ = -1;
    std::deque<TraceLine> kept_;  // the latest lines, oldest first
    qint64 first_ = 0;            // the number of kept_.front()
    qint64 next_ = 0;             // the number the next line takes
    std::deque<qint64> shown_;    // numbers of the kept lines the filter lets through
};

class TracePane : public QWidget {
    Q_OBJECT
  public:
    // Lines kept for filtering again and saving; the oldest go first.
    static constexpr int kKeptLines = 20000;

    explicit TracePane(QWidget *parent = nullptr);

    // New lines from the line, a refresh's worth; ignored while paused.
    void Append(const QList<TraceLine> &lines);
    // The stations the filter offers.
    void SetStations(const QList<int> &stations);
    void SetPaused(bool paused);
    bool paused() const;
    // -1 for every station.
    void SetStationFilter(int station);
    // The lines shown, as saved.
    QStringList ShownLines() const;
    // Lines taken in since the pane was made, those passed over while paused not counted.
    qint64 taken() const { return lines_->taken(); }
    bool SaveTo(const QString &path, QString *error) const;
    QTableView *view() const { return view_; }

  signals:
    // Paused or going on again: while paused no line need be made.
    void pausedChanged(bool paused);

  private:
    void AskWhereToSave();

    TraceLines *lines_;
    QTableView *view_;
    QCheckBox *pause_;
    QComboBox *filter_;
};

}  // namespace hdxpanel
