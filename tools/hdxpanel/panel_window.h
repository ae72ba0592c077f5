// The panel's window: the tag table on top; below it the stations, the frame
// trace and the trends; the line's figures in the status bar. It owns the
// host's ComInfo for as long as it lives, the simulated controller when
// there is one, and the communication thread; it reads the driver's image on
// its own timer and never waits for the line.
#pragma once

#include <QInputDialog>
#include <QJsonObject>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <memory>

#include "communication_thread.h"
#include "panel_settings.h"
#include "simulated_controller.h"
#include "tag_table.h"
#include "trace_pane.h"
#include "trend_pane.h"

class QAction;
class QTableView;
class QTableWidget;
class QTabWidget;

namespace hdxpanel {

class StatusText;

// "18:13:51.814 (0.6 s ago)": a time and its age at `nowMs`; "--" for -1.
QString SinceText(qint64 atMs, qint64 nowMs);
// The line's share of the time on the wire, or why there is none.
QString LineShareText(const LineSnapshot &line, const QString &device);

class PanelWindow : public QMainWindow {
    Q_OBJECT
  public:
    PanelWindow(const hdxhost::DriverExports &driver, const QString &simulatorPath,
                QWidget *parent = nullptr);
    ~PanelWindow() override;

    // Loads the tag file, starts plcsim for a simulated line, opens the line
    // and starts the communication thread. False with `error` on a refusal.
    bool Connect(const ConnectionSettings &settings, QString *error);
    void Disconnect();
    // Reads the tag file's own settings, checked by the driver's address parse.
    bool ReadTagFile(const QString &path, hdxhost::TagFile *file, QString *error) const;

    // One refresh: values from the image, the line's state from the thread.
    void Refresh();
    // The table as shown now, for scripts and tests: each tag's value,
    // quality, age and write, and the line's counts.
    QJsonObject TableJson() const;
    bool WriteTableJson(const QString &path, QString *error) const;

    TagTable *tagTable() const { return table_.get(); }
    QTableView *tagView() const { return tagView_; }
    QTableWidget *stationView() const { return stations_; }
    TracePane *tracePane() const { return trace_; }
    TrendPane *trendPane() const { return trends_; }
    QTabWidget *tabs() const { return tabs_; }
    QString statusText() const;
    // The plcsim this window started, for the tests; null without --simulate.
    hdxhost::SimulatedController *simulator() const { return simulator_.get(); }

    // The connect dialog, filled from the last connection; what it connects
    // with is remembered for the next run.
    void AskToConnect();

    // Whether a write is asked about before it goes out (on unless switched
    // off, in the question itself or on the tool bar).
    void SetConfirmWrites(bool on);
    bool confirmWrites() const { return confirmWrites_; }
    // The write of the selected row: a dialog with its value to change.
    void AskToWrite();
    // The question or the write dialog on show, for the tests; null for none.
    QMessageBox *writeQuestion() const { return question_; }
    QInputDialog *writeDialog() const { return writeDialog_; }

  signals:
    void confirmWritesChanged(bool on);

  private:
    void ShowStations(const LineSnapshot &line);
    // The table's edit of `tag`: asked about first while writes are confirmed.
    void ConfirmWrite(int tag, const QByteArray &data, int count, const QStringList &values);
    void ShowStatus(const LineSnapshot &line);

    const hdxhost::DriverExports &driver_;
    QString simulatorPath_;
    // The host's settings record: the driver keeps its address, so it lives
    // as long as the window, across connections.
    ComInfo info_{};
    ConnectionSettings settings_;
    QList<Tag> tags_;
    // The tags by station and area, and their values read from the image,
    // again only where the exchanges since the last refresh may have changed them.
    hdxhost::TagIndex index_;
    hdxhost::TagReadings readings_;
    std::unique_ptr<hdxhost::SimulatedController> simulator_;
    std::unique_ptr<CommunicationThread> line_;
    std::unique_ptr<TagTable> table_;
    QTimer refresh_;
    qint64 lastSampleMs_ = 0;
    qint64 lastDrawnMs_ = 0;

    QTableView *tagView_;
    QTableWidget *stations_;
    TracePane *trace_;
    TrendPane *trends_;
    QTabWidget *tabs_;
    StatusText *status_;
    QAction *confirmAction_;
    bool confirmWrites_ = true;
    QPointer<QMessageBox> question_;
    QPointer<QInputDialog> writeDialog_;
};

}  // namespace hdxpanel
