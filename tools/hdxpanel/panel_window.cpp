#include "panel_window.h"

#include <QAction>
#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QToolBar>
#include <algorithm>

#include "connect_dialog.h"
#include "csv_log.h"
#include "turn_report.h"

namespace hdxpanel {
namespace {

// The window's refresh, a trend sample, and a redraw of the charts.
constexpr int kRefreshMs = 200;
constexpr qint64 kSampleMs = 500;
constexpr qint64 kDrawMs = 1000;

QTableWidgetItem *Cell(const QString &text) {
    auto *item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

}  // namespace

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
      status_(new QLabel) {
    setWindowTitle(QStringLiteral("hdxpanel"));
    tagView_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    tagView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tagView_->verticalHeader()->hide();
    tagView_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
    tagView_->horizontalHeader()->setStretchLastSection(true);
    stations_->setHorizontalHeaderLabels({QStringLiteral("station"), QStringLiteral("state"),
                                          QStringLiteral("exchanges"), QStringLiteral("failures"),
                                          QStringLiteral("given up"), QStringLiteral("last error"),
                                          QStringLiteral("at"), QStringLiteral("last good")});
    stations_->verticalHeader()->hide();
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
    connect(connectAction, &QAction::triggered, this, &PanelWindow::AskToConnect);
    connect(disconnectAction, &QAction::triggered, this, &PanelWindow::Disconnect);
    refresh_.setInterval(kRefreshMs);
    connect(&refresh_, &QTimer::timeout, this, &PanelWindow::Refresh);
    resize(1100, 760);
}

PanelWindow::~PanelWindow() {
    Disconnect();
}

bool PanelWindow::ReadTagFile(const QString &path, hdxhost::TagFile *file, QString *error) const {
    const hdxhost::AddressParse parse = [this](int area, const QString &text) {
        return driver_.PLCAddressChangeIntef(static_cast<uint32_t>(area), &text);
    };
    if (!hdxhost::LoadTagFile(path, parse, file, error)) return false;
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

bool PanelWindow::Connect(const ConnectionSettings &settings, QString *error) {
    Disconnect();
    hdxhost::TagFile file;
    if (settings.tagPath.isEmpty()) {
        *error = QStringLiteral("no tag file: name one to poll");
        return false;
    }
    if (!ReadTagFile(settings.tagPath, &file, error)) return false;
    file.line = settings.line;
    file.driver.retryLimit = settings.retryLimit;
    file.driver.maxUnitsPerRequest = settings.maxUnitsPerRequest;
    file.driver.multiStation = settings.multiStation;
    if (file.tags.isEmpty()) {
        *error = QStringLiteral("%1: no tags to poll").arg(settings.tagPath);
        return false;
    }
    if (!hdxhost::CheckTagFile(file, error)) return false;
    QList<Tag> tags = file.tags;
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
        if (!hdxhost::StartSimulatedLine(*simulator_, simulatorPath_,
                                         hdxhost::StationsOf(file.driver, tags), extra, &file.line,
                                         &options, error)) {
            simulator_.reset();
            return false;
        }
    }

    info_ = hdxhost::HostComInfo(file.driver);
    driver_.SetComInfo(&info_);

    line_.reset(new CommunicationThread(driver_, info_, file.line, options, tags));
    if (!line_->Start(error)) {
        line_.reset();
        simulator_.reset();
        return false;
    }
    settings_ = settings;
    settings_.line = file.line;
    tags_ = tags;
    index_ = hdxhost::TagIndex(tags_);
    readings_ = hdxhost::TagReadings();
    readings_.Track(index_, info_.multiStation != 0);
    table_.reset(new TagTable(tags));
    CommunicationThread *line = line_.get();
    table_->SetWriteRequest(
        [line](int tag, const QByteArray &data, int count, const QStringList &values,
               QString *why) { return line->Write(tag, data, count, values, why); });
    connect(table_.get(), &TagTable::editRefused, this,
            [this](const QString &why) { statusBar()->showMessage(why, 10000); });
    tagView_->setModel(table_.get());
    tagView_->resizeColumnsToContents();
    // Room for the values and ages to come, which are "--" now.
    QHeaderView *header = tagView_->horizontalHeader();
    header->resizeSection(TagTable::Value, std::max(header->sectionSize(TagTable::Value), 190));
    header->resizeSection(TagTable::Age, std::max(header->sectionSize(TagTable::Age), 70));
    header->resizeSection(TagTable::Quality, std::max(header->sectionSize(TagTable::Quality), 90));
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
    Refresh();
    return true;
}

void PanelWindow::Disconnect() {
    refresh_.stop();
    if (line_) line_->Stop();
    tagView_->setModel(nullptr);
    line_.reset();
    table_.reset();
    if (simulator_) simulator_->Stop();
    simulator_.reset();
}

void PanelWindow::AskToConnect() {
    QSettings store;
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
    if (dialog.exec() != QDialog::Accepted) return;
    const ConnectionSettings chosen = dialog.settings();
    QString error;
    if (!Connect(chosen, &error)) {
        QMessageBox::warning(this, QStringLiteral("hdxpanel"), error);
        return;
    }
    Remember(store, chosen);
}

void PanelWindow::Refresh() {
    if (!line_ || !table_) return;
    const LineSnapshot line = line_->Take();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The screen reads the local image; the line is never waited for.
    if (line.notedAll) readings_.NoteAll();
    for (const hdxhost::Turn &turn : line.noted) hdxhost::NoteTurn(readings_, turn);
    const QList<hdxhost::TagReading> &readings =
        readings_.Read(driver_, tags_, info_.multiStation != 0);
    table_->Refresh(readings, line, now);
    trace_->Append(line.trace);
    ShowStations(line, now);
    ShowStatus(line);
    if (now - lastSampleMs_ >= kSampleMs) {
        lastSampleMs_ = now;
        // The trend shades what the table shows: a write's value is not good.
        QList<hdxhost::LogRow> rows = hdxhost::LogRows(tags_, readings, line.health, now);
        for (int i = 0; i < rows.size(); ++i) rows[i].quality = ShownQuality(line, i, now);
        trends_->AddSample(rows);
    }
    if (now - lastDrawnMs_ >= kDrawMs && trends_->isVisible()) {
        lastDrawnMs_ = now;
        trends_->Redraw();
    }
}

void PanelWindow::ShowStations(const LineSnapshot &line, qint64 nowMs) {
    const QList<hdxhost::StationHealth> &stations = line.health.Stations();
    stations_->setRowCount(stations.size());
    for (int i = 0; i < stations.size(); ++i) {
        const hdxhost::StationHealth &s = stations.at(i);
        QString state = QStringLiteral("answering");
        QString why = QStringLiteral("its last exchange was answered");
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
            state = QStringLiteral("failing");
            why = QStringLiteral("its last exchange failed: %1").arg(s.lastError);
        }
        const QString cells[] = {QString::number(s.station),
                                 state,
                                 QString::number(s.exchanges),
                                 QString::number(s.failures),
                                 QString::number(s.givenUp),
                                 s.lastError,
                                 hdxhost::ClockText(s.lastErrorMs),
                                 s.lastGoodMs < 0
                                     ? QStringLiteral("--")
                                     : QStringLiteral("%1 (%2 ago)")
                                           .arg(hdxhost::ClockText(s.lastGoodMs),
                                                hdxhost::AgeText(nowMs - s.lastGoodMs))};
        for (int c = 0; c < 8; ++c) {
            QTableWidgetItem *item = Cell(cells[c]);
            if (c == 1) {
                item->setToolTip(why);
                item->setBackground(state == QLatin1String("answering") ? QColor(0xd8, 0xf0, 0xd8)
                                    : state == QLatin1String("lost")    ? QColor(0xff, 0xc8, 0xc8)
                                                                        : QColor(0xff, 0xe0, 0xa0));
            }
            stations_->setItem(i, c, item);
        }
    }
}

void PanelWindow::ShowStatus(const LineSnapshot &line) {
    const hdxhost::LineCounters &c = line.counters;
    QString text = QStringLiteral(
                       "cycles %1  cycle %2 ms  exchanges %3  failures %4  given up %5  "
                       "line %6%")
                       .arg(line.cycles)
                       .arg(line.cycleMs)
                       .arg(c.exchanges)
                       .arg(c.failures)
                       .arg(c.givenUp)
                       .arg(line.utilisation * 100.0, 0, 'f', 1);
    if (line.lineLost) text += QStringLiteral("  LINE LOST: %1").arg(line.lostReason);
    status_->setText(text);
}

QString PanelWindow::statusText() const {
    return status_->text();
}

}  // namespace hdxpanel
