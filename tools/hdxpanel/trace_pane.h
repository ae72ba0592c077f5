// The frame trace pane: the lines hdxpoll --trace prints, one per frame with
// its time, bytes and verdict, exception replies named. It can be paused
// (lines that come meanwhile are not kept), filtered to one station, and
// saved as shown.
#pragma once

#include <QList>
#include <QWidget>

#include "communication_thread.h"

class QCheckBox;
class QComboBox;
class QPlainTextEdit;

namespace hdxpanel {

class TracePane : public QWidget {
    Q_OBJECT
  public:
    explicit TracePane(QWidget *parent = nullptr);

    // New lines from the line; ignored while paused.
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
    qint64 taken() const { return taken_; }
    bool SaveTo(const QString &path, QString *error) const;

  private:
    bool Shows(const TraceLine &line) const;
    void Refill();
    void AskWhereToSave();

    QList<TraceLine> lines_;
    int station_ = -1;
    qint64 taken_ = 0;
    QPlainTextEdit *text_;
    QCheckBox *pause_;
    QComboBox *filter_;
};

}  // namespace hdxpanel
