/*
 * Runs one line at a time and shows what it does. Connect reads and checks the tag file,
 * optionally starts the simulator, starts the communication thread and builds a table model over
 * it; Disconnect takes these down in a fixed order. While connected, a timer calls Refresh, which
 * takes a snapshot from the thread, reads the tag values from the driver's image and passes both
 * to the table, the trace, the stations, the status bar and the trends. Writes go the other way:
 * from the table through ConfirmWrite to the thread. The row number of a tag in `tags_` is its
 * number in the table, the readings and the snapshot.
 */
#include "panel_window.h"

#include <QAction>
#include <QCheckBox>
#include <QDateTime>
#include <QFile>
#include <QHeaderView>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QToolBar>
#include <algorithm>

#include "connect_dialog.h"
#include "csv_log.h"
#include "tcp_line.h"
#include "turn_report.h"
#include "value_cells.h"

namespace hdxpanel {
namespace {

// The window's refresh, a trend sample, and a redraw of the charts.
constexpr int kRefreshMs = 200;
// Checked at a refresh, so the real spacing is a whole number of refreshes: with ticks at 0, 200,
// 400 and 600 ms, the sample after the one at 0 is taken at 600.
constexpr qint64 kSampleMs = 500;
// Redrawing is rarer than sampling, so one redraw usually brings in more than one sample.
constexpr qint64 kDrawMs = 1000;
// The stations pane's columns that hold the last error and the last good reply.
constexpr int kLastErrorColumn = 5;
// These numbers have to follow the header labels set in the constructor and the order of the cells
// in ShowStations.
constexpr int kLastGoodColumn = 7;

// The flags leave out Qt::ItemIsEditable, so the cell can be selected but not typed into.
QTableWidgetItem *Cell(const QString &text) {
    auto *item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

// The stations' "last good" column holds the time itself; its age is worked
// out when the cell is drawn, so that it counts on however late the last
// refresh was.
class SinceDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The value is the time in ms since the epoch that ShowStations stored, or a negative number
    // for a station that has had no good reply.
    QString displayText(const QVariant &value, const QLocale &) const override {
        return SinceText(value.toLongLong(), QDateTime::currentMSecsSinceEpoch());
    }
};

}  // namespace

// A negative time means "never". The age is held at 0 or more, so a clock set back between the two
// readings does not give a negative age: at 5000 seen from 4900 counts as 0 ms ago.
QString SinceText(qint64 atMs, qint64 nowMs) {
    if (atMs < 0) return QStringLiteral("--");
    return QStringLiteral("%1 (%2 ago)")
        .arg(hdxhost::ClockText(atMs), hdxhost::AgeText(std::max<qint64>(0, nowMs - atMs)));
}

QString LineShareText(const LineSnapshot &line, const QString &device) {
    // A TCP connection has no baud and a pseudo-terminal outruns it: neither
    // is a real line, as hdxpoll says.
    if (hdxhost::IsTcpDevice(device)) return QStringLiteral("no line share (TCP: not a real line)");
    // The 5% of slack allows for small differences in timing: over 1000 ms elapsed, 1040 ms of
    // wire time still shows a percentage, while 1060 ms is reported as outrunning the baud. With
    // nothing elapsed yet there is nothing to compare, and the percentage is shown.
    if (line.elapsedMs > 0 && line.wireMs > 1.05 * static_cast<double>(line.elapsedMs))
        return QStringLiteral("line over 100% (the bytes outran the baud: not a real line)");
    // The share is a fraction, so 0.374 is shown as 37.4%.
    return QStringLiteral("line %1%").arg(line.utilisation * 100.0, 0, 'f', 1);
}

// The status bar's counts, which change at every refresh: drawn again in
// place, where a label would ask the bar to lay itself out anew each time.
// The whole text is its tooltip when the bar is too narrow for it.
class StatusText : public QWidget {
  public:
    void SetText(const QString &text) {
        // An unchanged text costs neither a new tooltip nor a repaint.
        if (text == text_) return;
        text_ = text;
        setToolTip(text);
        update();
    }
    QString text() const { return text_; }
    QSize sizeHint() const override {
        return QSize(fontMetrics().averageCharWidth() * 80, fontMetrics().height());
    }
    // A minimum width of 0 lets the window be made narrower than the text, which paintEvent then
    // cuts with an ellipsis.
    QSize minimumSizeHint() const override { return QSize(0, fontMetrics().height()); }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(text_, Qt::ElideRight, width()));
    }

  private:
    QString text_;
};

// Builds the panes and the toolbar but no line: the table stays without a model and the timer
// stopped until Connect succeeds. Widgets created without a parent get one when they are added to
// the tabs, the splitter or the status bar.
PanelWindow::PanelWindow(const hdxhost::DriverExports &driver, const QString &simulatorPath,
                         QWidget *parent)
    : QMainWindow(parent),
      driver_(driver),
      simulatorPath_(simulatorPath),
      tagView_(new QTableView),
      stations_(new QTableWidget(0, 8)),
      trace_(new TracePane),
      trends_(new TrendPane),
      tabs_(new QTabWidget),
      status_(new StatusText),
      confirmAction_(nullptr) {
    setWindowTitle(QStringLiteral("hdxpanel"));
    tagView_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    tagView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tagView_->verticalHeader()->hide();
    tagView_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
    tagView_->horizontalHeader()->setStretchLastSection(true);
    // The delegates belong to the views and not to the model, so they outlast the table models
    // that come and go with each connection.
    tagView_->setItemDelegateForColumn(TagTable::Value, new ValueCells(tagView_));
    stations_->setHorizontalHeaderLabels({QStringLiteral("station"), QStringLiteral("state"),
                                          QStringLiteral("exchanges"), QStringLiteral("failures"),
                                          QStringLiteral("given up"), QStringLiteral("last error"),
                                          QStringLiteral("at"), QStringLiteral("last good")});
    stations_->verticalHeader()->hide();
    stations_->setItemDelegateForColumn(kLastGoodColumn, new SinceDelegate(stations_));
    stations_->horizontalHeader()->setStretchLastSection(true);
    tabs_->addTab(stations_, QStringLiteral("Stations"));
    tabs_->addTab(trace_, QStringLiteral("Frame trace"));
    tabs_->addTab(trends_, QStringLiteral("Trends"));
    auto *split = new QSplitter(Qt::Vertical);
    split->addWidget(tagView_);
    split->addWidget(tabs_);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    setCentralWidget(split);
    statusBar()->addWidget(status_, 1);
    QToolBar *bar = addToolBar(QStringLiteral("line"));
    bar->setMovable(false);
    QAction *connectAction = bar->addAction(QStringLiteral("Connect..."));
    QAction *disconnectAction = bar->addAction(QStringLiteral("Disconnect"));
    bar->addSeparator();
    QAction *writeAction = bar->addAction(QStringLiteral("Write..."));
    writeAction->setToolTip(QStringLiteral("write the selected tag (or double-click its value)"));
    confirmAction_ = bar->addAction(QStringLiteral("Confirm writes"));
    confirmAction_->setCheckable(true);
    // Set before `toggled` is connected, so the starting state does not run SetConfirmWrites.
    confirmAction_->setChecked(confirmWrites_);
    confirmAction_->setToolTip(QStringLiteral("ask before each write goes out"));
    connect(connectAction, &QAction::triggered, this, &PanelWindow::AskToConnect);
    connect(disconnectAction, &QAction::triggered, this, &PanelWindow::Disconnect);
    connect(writeAction, &QAction::triggered, this, &PanelWindow::AskToWrite);
    connect(confirmAction_, &QAction::toggled, this, &PanelWindow::SetConfirmWrites);
    // A paused trace takes no lines: the line's thread makes none meanwhile.
    connect(trace_, &TracePane::pausedChanged, this, [this](bool paused) {
        // With no line there is nothing to tell; Connect passes the pause state on to a new line.
        if (line_) line_->SetTracing(!paused);
    });
    refresh_.setInterval(kRefreshMs);
    connect(&refresh_, &QTimer::timeout, this, &PanelWindow::Refresh);
    resize(1100, 760);
}

// The thread and the simulator are stopped explicitly before the members are destroyed, so their
// order of declaration does not have to take care of it.
PanelWindow::~PanelWindow() {
    Disconnect();
}

// Loads a tag file with the driver itself turning address texts into addresses, so a text means
// here what it means to the driver. Both Connect and the connect dialog come through here, and so
// refuse the same files.
bool PanelWindow::ReadTagFile(const QString &path, hdxhost::TagFile *file, QString *error) const {
    const hdxhost::AddressParse parse = [this](int area, const QString &text) {
        return driver_.PLCAddressChangeIntef(static_cast<uint32_t>(area), &text);
    };
    if (!hdxhost::LoadTagFile(path, parse, file, error)) return false;
    // `lines` is empty for a file that describes a single line, which is then in `file->line`.
    if (!file->lines.empty()) {
        // One window serves one line; a file's several lines are hdxpoll's to poll.
        *error = QStringLiteral(
                     "%1 names several lines; the panel serves one line "
                     "(hdxpoll poll --tags %1 polls them all)")
                     .arg(path);
        return false;
    }
    return true;
}

// Opens a connection in steps that can each fail with a reason in `error`. The earlier connection
// is closed first, so after a failure the window is left disconnected and not on the old line. The
// window's own settings, tags and table are replaced once the thread has started.
bool PanelWindow::Connect(const ConnectionSettings &settings, QString *error) {
    Disconnect();
    hdxhost::TagFile file;
    if (settings.tagPath.isEmpty()) {
        *error = QStringLiteral("no tag file: name one to poll");
        return false;
    }
    if (!ReadTagFile(settings.tagPath, &file, error)) return false;
    // The settings win over the file's own: they may come from the dialog or the command line,
    // which started from the file and changed it.
    file.line = settings.line;
    file.driver.retryLimit = settings.retryLimit;
    file.driver.maxUnitsPerRequest = settings.maxUnitsPerRequest;
    file.driver.multiStation = settings.multiStation;
    if (file.tags.isEmpty()) {
        *error = QStringLiteral("%1: no tags to poll").arg(settings.tagPath);
        return false;
    }
    // Checked after the settings were laid over the file, since a combination that was fine in the
    // file may no longer be.
    if (!hdxhost::CheckTagFile(file, error)) return false;
    QList<Tag> tags = file.tags;
    // A tag without a station (a negative number) gets the default one. In single mode a tag that
    // names station 5 is moved to the default as well; in multi mode it keeps 5. The stations
    // handed to the simulator below are worked out from the result.
    for (Tag &tag : tags) {
        // One controller: every request goes to the line's station.
        if (tag.station < 0 || !file.driver.multiStation) tag.station = file.driver.defaultStation;
    }
    hdxhost::LineOptions options;
    if (settings.simulate) {
        QStringList extra{QStringLiteral("--pace"), QStringLiteral("--quiet")};
        const QString plant = PlantBeside(settings.tagPath);
        if (!plant.isEmpty()) extra << QStringLiteral("--memory") << plant;
        simulator_.reset(new hdxhost::SimulatedController);
        // It is given `file.line` to fill in, so the thread below opens the simulated device and
        // not the one in the settings.
        if (!hdxhost::StartSimulatedLine(*simulator_, simulatorPath_,
                                         hdxhost::StationsOf(file.driver, tags), extra, &file.line,
                                         &options, error)) {
            simulator_.reset();
            return false;
        }
    }

    // The driver is told its settings before the thread that will use it exists.
    info_ = hdxhost::HostComInfo(file.driver);
    driver_.SetComInfo(&info_);

    line_.reset(new CommunicationThread(driver_, info_, file.line, options, tags));
    // The trace pane reports changes of its pause button, not its state, so a line made while the
    // trace is paused has to be told here.
    line_->SetTracing(!trace_->paused());
    // If the line does not start, the simulator that was started for it goes too.
    if (!line_->Start(error)) {
        line_.reset();
        simulator_.reset();
        return false;
    }
    settings_ = settings;
    // The line as it was really opened, including a simulated device; ShowStatus uses it to judge
    // the line share.
    settings_.line = file.line;
    tags_ = tags;
    // The index and the readings are made anew for the new tags, so that values of the previous
    // connection cannot show up under them.
    index_ = hdxhost::TagIndex(tags_);
    readings_ = hdxhost::TagReadings();
    readings_.Track(index_, info_.multiStation != 0);
    table_.reset(new TagTable(tags));
    // The plain pointer is good for as long as the table can ask for a write, because Disconnect
    // drops the line and the table together.
    CommunicationThread *line = line_.get();
    table_->SetWriteRequest(
        [line](int tag, const QByteArray &data, int count, const QStringList &values,
               QString *why) { return line->Write(tag, data, count, values, why); });
    // The table hands a write over here instead of sending it, which gives the user a chance to
    // say no.
    table_->SetWriteConfirm(
        [this](int tag, const QByteArray &data, int count, const QStringList &values) {
            ConfirmWrite(tag, data, count, values);
        });
    connect(table_.get(), &TagTable::editRefused, this,
            [this](const QString &why) { statusBar()->showMessage(why, 10000); });
    tagView_->setModel(table_.get());
    tagView_->resizeColumnsToContents();
    // Room for the values and ages to come, which are "--" now.
    QHeaderView *header = tagView_->horizontalHeader();
    // The columns were just fitted to cells without values; they are widened to a minimum here and
    // not narrowed.
    header->resizeSection(TagTable::Value, std::max(header->sectionSize(TagTable::Value), 190));
    header->resizeSection(TagTable::Age, std::max(header->sectionSize(TagTable::Age), 70));
    header->resizeSection(TagTable::Quality, std::max(header->sectionSize(TagTable::Quality), 90));
    // The distinct stations in the order in which the tags first name them.
    QList<int> stations;
    for (const Tag &tag : tags) {
        if (!stations.contains(tag.station)) stations.append(tag.station);
    }
    trace_->SetStations(stations);
    trends_->SetTags(tags);
    setWindowTitle(QStringLiteral("hdxpanel - %1 - %2")
                       .arg(settings.simulate ? QStringLiteral("simulated line") : file.line.device,
                            settings.tagPath));
    refresh_.start();
    // Fills the window at once instead of after the first 200 ms.
    Refresh();
    return true;
}

void PanelWindow::SetConfirmWrites(bool on) {
    // This check ends a loop: setChecked emits `toggled`, which calls this method again. The
    // member therefore has to be set before the action; the inner call then finds nothing to
    // change, and the signal goes out once.
    if (confirmWrites_ == on) return;
    confirmWrites_ = on;
    confirmAction_->setChecked(on);
    emit confirmWritesChanged(on);
}

// Passes a write on to the table at once when confirmation is off, and otherwise asks and passes
// it on from the answer's handler. The data, count and texts are copied into the handler, since
// the method has returned by the time the user answers.
void PanelWindow::ConfirmWrite(int tag, const QByteArray &data, int count,
                               const QStringList &values) {
    if (!confirmWrites_) {
        table_->Write(tag, data, count, values);
        return;
    }
    const Tag &t = tags_.at(tag);
    // Asked without a modal loop of its own: the window goes on refreshing.
    auto *question =
        new QMessageBox(QMessageBox::Question, QStringLiteral("hdxpanel"),
                        QStringLiteral("Write %1 to %2 (station %3, area %4, address %5)?")
                            .arg(values.join(QLatin1Char(' ')), t.name)
                            .arg(t.station)
                            .arg(t.area)
                            .arg(t.address),
                        QMessageBox::Yes | QMessageBox::Cancel, this);
    question->setAttribute(Qt::WA_DeleteOnClose);
    question->setCheckBox(new QCheckBox(QStringLiteral("write without asking from now on")));
    question->button(QMessageBox::Yes)->setText(QStringLiteral("Write"));
    const int id = table_ ? tag : -1;
    // Kept to be compared and not followed: the handler works through `table_`, after checking
    // that it is still this table.
    TagTable *table = table_.get();
    connect(question, &QMessageBox::finished, this,
            [this, question, table, id, data, count, values](int) {
                // Disconnected meanwhile: the table asked about is gone.
                if (table != table_.get() || id < 0) return;
                // The button that was clicked decides, not the number passed to the handler.
                // Closing the box counts as Cancel.
                if (question->clickedButton() != question->button(QMessageBox::Yes)) return;
                // The tick is heeded together with Write; a cancelled question leaves confirmation
                // on.
                if (question->checkBox()->isChecked()) SetConfirmWrites(false);
                table_->Write(id, data, count, values);
            });
    question_ = question;
    question->open();
}

// Opens an input box for the tag of the current row. The box does not block, so the connection may
// change while it is open.
void PanelWindow::AskToWrite() {
    if (!table_) return;
    const int row = tagView_->currentIndex().isValid() ? tagView_->currentIndex().row() : -1;
    // The row serves as an index into `tags_`, which works because the table keeps the tags in
    // that order. No current row counts as -1.
    if (row < 0 || !IsWritable(tags_.at(row))) {
        statusBar()->showMessage(QStringLiteral("choose a writable tag's row to write it"), 10000);
        return;
    }
    const Tag &tag = tags_.at(row);
    auto *dialog = new QInputDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Write %1").arg(tag.name));
    // For a tag with a count of 4 this reads "4 values of ...", for a count of 1 "1 value of ...".
    // The name and the type go in with one call, so a percent sign in the name is not taken for
    // the other's placeholder.
    dialog->setLabelText(QStringLiteral("%1 value%2 of %3 (%4), separated by spaces:")
                             .arg(tag.count)
                             .arg(tag.count > 1 ? QStringLiteral("s") : QString())
                             .arg(tag.name, hdxhost::DisplayText(tag)));
    const QString now =
        table_->data(table_->index(row, TagTable::Value), Qt::DisplayRole).toString();
    // "--" stands for no value yet and would be no valid input, so the box starts empty then.
    dialog->setTextValue(now == QLatin1String("--") ? QString() : now);
    TagTable *table = table_.get();
    connect(dialog, &QInputDialog::textValueSelected, this,
            [this, table, row](const QString &text) {
                if (table != table_.get()) return;
                // The text enters through the model's setData, so the model parses it and refuses
                // what it cannot use, with the reason shown in the status bar.
                table_->setData(table_->index(row, TagTable::Value), text, Qt::EditRole);
            });
    writeDialog_ = dialog;
    dialog->open();
}

// Can be called with nothing connected, as the destructor and Connect do. The order matters: the
// timer first, so that no refresh meets a half-closed connection, then the thread, then the
// simulator it was talking to. `settings_` is kept, so that the connect dialog can start from it.
void PanelWindow::Disconnect() {
    refresh_.stop();
    if (line_) line_->Stop();
    // The view lets go of the model before the model is deleted below.
    tagView_->setModel(nullptr);
    line_.reset();
    table_.reset();
    if (simulator_) simulator_->Stop();
    simulator_.reset();
}

void PanelWindow::AskToConnect() {
    QSettings store;
    // The tag path is empty until a connection has succeeded in this run; until then the stored
    // settings of the last run are offered.
    ConnectionSettings start = settings_.tagPath.isEmpty() ? Remembered(store) : settings_;
    ConnectDialog dialog(
        start,
        [this](const QString &path, ConnectionSettings *s, QString *why) {
            hdxhost::TagFile file;
            if (!ReadTagFile(path, &file, why)) return false;
            *s = FromTagFile(file, path);
            return true;
        },
        this);
    // exec() runs an event loop of its own, so an existing connection goes on refreshing behind
    // the dialog. It is closed if the user accepts.
    if (dialog.exec() != QDialog::Accepted) return;
    const ConnectionSettings chosen = dialog.settings();
    QString error;
    if (!Connect(chosen, &error)) {
        QMessageBox::warning(this, QStringLiteral("hdxpanel"), error);
        return;
    }
    // Stored after success, so a failed attempt does not replace settings that worked. It is the
    // user's choice that is stored, not `settings_`, whose line may have been altered for the
    // simulator.
    Remember(store, chosen);
}

// One pass from the thread and the driver to the screen. The snapshot is taken once and given to
// the panes, so they show the same moment.
void PanelWindow::Refresh() {
    if (!line_ || !table_) return;
    // The latest of what the line did; trace lines come in one batch.
    const LineSnapshot line = line_->Take();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The screen reads the local image; the line is never waited for.
    if (line.notedAll) readings_.NoteAll();
    // The turns noted since the last refresh are entered before Read, so that the readings made
    // below take them into account.
    for (const hdxhost::Turn &turn : line.noted) hdxhost::NoteTurn(readings_, turn);
    const QList<hdxhost::TagReading> &readings =
        readings_.Read(driver_, tags_, info_.multiStation != 0);
    table_->Refresh(readings, line);
    trace_->Append(line.trace);
    ShowStations(line);
    ShowStatus(line);
    if (now - lastSampleMs_ >= kSampleMs) {
        lastSampleMs_ = now;
        // The trend shades what the table shows: a write's value is not good.
        QList<hdxhost::LogRow> rows = hdxhost::LogRows(tags_, readings, line.health, now);
        // Row i of the log is tag i, so its quality can be replaced by the one the table shows.
        for (int i = 0; i < rows.size(); ++i) rows[i].quality = ShownQuality(line, i, now);
        trends_->AddSample(rows);
    }
    // Samples are added even while the trends are hidden; just the drawing is skipped. The time of
    // the last drawing then stands still, so once the tab is opened the next refresh draws it, if
    // a second has passed.
    if (now - lastDrawnMs_ >= kDrawMs && trends_->isVisible()) {
        lastDrawnMs_ = now;
        trends_->Redraw();
    }
}

// The table as shown, built from the snapshot that the last refresh left in the table. Nothing is
// fetched from the thread or the driver here. Without a connection the object is empty.
QJsonObject PanelWindow::TableJson() const {
    QJsonObject out;
    if (!table_) return out;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const LineSnapshot &line = table_->line();
    QJsonArray rows;
    for (int i = 0; i < tags_.size(); ++i) {
        const Tag &tag = tags_.at(i);
        // Worked out for `now`, so the ages count up to this call and not to the last refresh. An
        // age of 1500 ms is written as 1.5 below.
        const TagTable::Shown shown = table_->RowAt(i, now);
        // The snapshot may hold fewer write states than there are tags; a tag beyond its end gets
        // a default WriteState.
        QJsonObject row{{QStringLiteral("tag"), tag.name},
                        {QStringLiteral("station"), tag.station},
                        {QStringLiteral("area"), tag.area},
                        {QStringLiteral("address"), tag.address},
                        {QStringLiteral("value"), shown.value},
                        {QStringLiteral("quality"), hdxhost::QualityName(shown.quality)},
                        {QStringLiteral("failures"), line.health.Failures(i)},
                        {QStringLiteral("write"),
                         TagTable::WriteText(static_cast<size_t>(i) < line.writes.size()
                                                 ? line.writes[static_cast<size_t>(i)]
                                                 : WriteState())}};
        // Seconds since the oldest of its values was read; null: never read.
        row.insert(QStringLiteral("age_s"),
                   shown.ageMs < 0 ? QJsonValue() : QJsonValue(shown.ageMs / 1000.0));
        rows.append(row);
    }
    out.insert(QStringLiteral("at"), hdxhost::ClockText(now));
    out.insert(QStringLiteral("cycles"), line.cycles);
    out.insert(QStringLiteral("exchanges"), line.counters.exchanges);
    out.insert(QStringLiteral("failures"), line.counters.failures);
    out.insert(QStringLiteral("given_up"), line.counters.givenUp);
    out.insert(QStringLiteral("line_lost"), line.lineLost);
    out.insert(QStringLiteral("tags"), rows);
    return out;
}

bool PanelWindow::WriteTableJson(const QString &path, QString *error) const {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = QStringLiteral("%1: cannot be written: %2").arg(path, file.errorString());
        return false;
    }
    const QByteArray text = QJsonDocument(TableJson()).toJson();
    // A short write and a failed flush both count as failure: write() may just fill a buffer, so a
    // full disk can first show itself at the flush.
    if (file.write(text) != text.size() || !file.flush()) {
        *error = QStringLiteral("%1: not all of the table could be written").arg(path);
        return false;
    }
    return true;
}

// Brings one row per station up to date, reusing the cells that are there. The state is chosen
// from the strongest case down: lost, never answered, failing, and otherwise answering.
void PanelWindow::ShowStations(const LineSnapshot &line) {
    const QList<hdxhost::StationHealth> &stations = line.health.Stations();
    // Surplus rows are removed with their cells; new rows start without any, and these are created
    // in the loop below.
    stations_->setRowCount(stations.size());
    for (int i = 0; i < stations.size(); ++i) {
        const hdxhost::StationHealth &s = stations.at(i);
        QString state = QStringLiteral("answering");
        QString why = QStringLiteral("its last exchange was answered");
        // Tested first, so a lost station is not shown as merely failing. If the whole line is
        // gone, its reason is given in place of the station's silence.
        if (s.lost()) {
            state = QStringLiteral("lost");
            why = line.lineLost
                      ? QStringLiteral("the line was lost at %1: %2")
                            .arg(hdxhost::ClockText(line.lostAtMs), line.lostReason)
                      : QStringLiteral("nothing heard from it since %1; its tags are stale")
                            .arg(hdxhost::ClockText(s.silentSinceMs));
        } else if (s.lastGoodMs < 0) {
            state = QStringLiteral("not answering");
            why = QStringLiteral("no good reply yet");
        } else if (s.lastErrorMs > s.lastGoodMs) {
            // The later of the two times tells how the last exchange went: an error at 5000 after
            // a good reply at 4000 is failing, and a good reply at 6000 turns it back to
            // answering.
            state = QStringLiteral("failing");
            why = QStringLiteral("its last exchange failed: %1").arg(s.lastError);
        }
        // The last entry stays empty because that column takes the time itself below.
        const QString cells[] = {QString::number(s.station),        state,
                                 QString::number(s.exchanges),      QString::number(s.failures),
                                 QString::number(s.givenUp),        s.lastError,
                                 hdxhost::ClockText(s.lastErrorMs), QString()};
        // Cells are changed only where they say something new: each change
        // is drawn again.
        for (int c = 0; c < 8; ++c) {
            QTableWidgetItem *item = stations_->item(i, c);
            if (item == nullptr) {
                item = Cell(QString());
                stations_->setItem(i, c, item);
            }
            // The time itself: its age is the delegate's, drawn from the clock.
            const QVariant shown =
                c == kLastGoodColumn ? QVariant(s.lastGoodMs) : QVariant(cells[c]);
            if (item->data(Qt::DisplayRole) != shown) item->setData(Qt::DisplayRole, shown);
            // The whole error, however narrow the column.
            if (c == kLastErrorColumn && item->toolTip() != s.lastError)
                item->setToolTip(s.lastError);
            // The colour is set along with the tooltip, which works because the states have
            // different wordings: a change of state changes `why`. A new cell has no tooltip, so
            // it is coloured the first time round. A new state needs a wording of its own.
            if (c == 1 && item->toolTip() != why) {
                item->setToolTip(why);
                item->setBackground(state == QLatin1String("answering") ? QColor(0xd8, 0xf0, 0xd8)
                                    : state == QLatin1String("lost")    ? QColor(0xff, 0xc8, 0xc8)
                                                                        : QColor(0xff, 0xe0, 0xa0));
            }
        }
        // Its age moves on with the clock though the time stays.
        stations_->viewport()->update(
            stations_->visualItemRect(stations_->item(i, kLastGoodColumn)));
    }
}

void PanelWindow::ShowStatus(const LineSnapshot &line) {
    const hdxhost::LineCounters &c = line.counters;
    QString text =
        QStringLiteral("cycles %1  cycle %2 ms  exchanges %3  failures %4  given up %5  %6")
            .arg(line.cycles)
            .arg(line.cycleMs)
            .arg(c.exchanges)
            .arg(c.failures)
            .arg(c.givenUp)
            .arg(LineShareText(line, settings_.line.device));
    // Comes last in the text, so in a narrow window it is the first part to be cut; the tooltip
    // still has it.
    if (line.lineLost) text += QStringLiteral("  LINE LOST: %1").arg(line.lostReason);
    status_->SetText(text);
}

// The full text, even where the bar shows it cut.
QString PanelWindow::statusText() const {
    return status_->text();
}

}  // namespace hdxpanel
