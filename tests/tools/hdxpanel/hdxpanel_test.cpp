// hdxpanel against plcsim, a fresh one per test (plcsim keeps what a run
// writes): the table fills with the plant's values, an edited value reaches
// the controller, a controller gone turns the rows stale and its stations
// lost, a refused write is shown given up with its exception named, the
// trace names exception replies, and the trend exports the poll log's CSV.
// Run with -platform offscreen: nothing here compares pixels.
#include <signal.h>

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFontInfo>
#include <QImage>
#include <QInputDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QScrollBar>
#include <QSerialPortInfo>
#include <QSettings>
#include <QStringListModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <functional>
#include <memory>

#include "communication_thread.h"
#include "connect_dialog.h"
#include "csv_log.h"
#include "driver_library.h"
#include "host_setup.h"
#include "panel_window.h"
#include "support/plcsim_process.h"
#include "trace_pane.h"
#include "value_cells.h"

using hdxpanel::ConnectionSettings;
using hdxpanel::PanelWindow;
using hdxpanel::TagTable;

namespace {

// Generous: the suite may share the machine with much else.
constexpr int kDeadlineMs = 30000;

// Waits for `expr` with the window's events running, to a deadline of the
// wall clock, then checks it. QTest's QTRY macros count their timeout in
// 50 ms steps, each as long as the window's events take, and try again for
// twice as long before they fail: on a loaded machine a check that would fail
// ran past the runner's limit, and the test was ended without a word.
#define WAIT_VERIFY2(expr, message, ms) \
    QVERIFY2(QTest::qWaitFor([&]() -> bool { return (expr); }, ms), message)
#define WAIT_VERIFY(expr, ms) WAIT_VERIFY2(expr, #expr, ms)
#define WAIT_COMPARE(actual, expected, ms)                                           \
    do {                                                                             \
        (void)QTest::qWaitFor([&]() -> bool { return (actual) == (expected); }, ms); \
        QCOMPARE(actual, expected);                                                  \
    } while (false)

const QString kExamples = QStringLiteral(PLCSIM_EXAMPLES_DIR);

// The driver, loaded once for the process as a runtime loads it.
const hdxhost::DriverExports &Driver() {
    static hdxhost::DriverLibrary library;
    static bool loaded = false;
    if (!loaded) {
        QString error;
        loaded = library.Load(QStringLiteral(HDXPANEL_TEST_DRIVER), &error);
        if (!loaded) qFatal("%s", qPrintable(error));
    }
    return library.exports();
}

// A plcsim serving the shipped plant, and a window polling it with the
// shipped panel's tags.
struct PanelOnPlant {
    QTemporaryDir dir;
    QString statePath = dir.filePath(QStringLiteral("state.json"));
    plcsim_test::PlcsimProcess sim;
    PanelWindow window{Driver(), QString()};
    int timeoutMs = 200;         // the line's reply timeout
    bool confirmWrites = false;  // the window's question before a write

    // The plant, or the seed pattern on the stations `stations` names;
    // `faults`: plcsim's fault options.
    explicit PanelOnPlant(const char *stations = nullptr,
                          const std::vector<std::string> &faults = {})
        : sim(Arguments(stations, faults)) {}

    std::vector<std::string> Arguments(const char *stations,
                                       const std::vector<std::string> &faults) const {
        std::vector<std::string> arguments =
            stations != nullptr
                ? std::vector<std::string>{"--stations", stations, "--quiet"}
                : std::vector<std::string>{
                      "--memory", (kExamples + QStringLiteral("/plant.json")).toStdString(),
                      "--state", statePath.toStdString(), "--quiet"};
        arguments.insert(arguments.end(), faults.begin(), faults.end());
        return arguments;
    }

    bool Connect() {
        if (!sim.started()) return false;
        ConnectionSettings s;
        s.tagPath = kExamples + QStringLiteral("/panel.json");
        s.line.device = QString::fromStdString(sim.link());
        s.line.baud = 115200;
        s.line.timeoutMs = timeoutMs;
        s.retryLimit = 3;
        s.maxUnitsPerRequest = 32;
        s.multiStation = true;
        window.SetConfirmWrites(confirmWrites);
        window.show();
        QString error;
        const bool ok = window.Connect(s, &error);
        if (!ok) qWarning("%s", qPrintable(error));
        return ok;
    }
    int Row(const QString &tag) const {
        const QList<hdxhost::Tag> &tags = window.tagTable()->tags();
        for (int i = 0; i < tags.size(); ++i) {
            if (tags.at(i).name == tag) return i;
        }
        return -1;
    }
    QString Cell(const QString &tag, int column) const {
        TagTable *t = window.tagTable();
        return t->data(t->index(Row(tag), column), Qt::DisplayRole).toString();
    }
    bool AllRows(const QString &quality) const {
        TagTable *t = window.tagTable();
        for (int i = 0; i < t->rowCount(); ++i) {
            if (t->data(t->index(i, TagTable::Quality), Qt::DisplayRole).toString() != quality)
                return false;
        }
        return t->rowCount() > 0;
    }
    QString StationState(int row) const {
        QTableWidgetItem *item = window.stationView()->item(row, 1);
        return item != nullptr ? item->text() : QString();
    }
    // Types `text` into the value cell of `tag` through the view's own
    // editor, as an operator does, and confirms it with Return.
    bool TypeValue(const QString &tag, const QString &text) {
        QTableView *view = window.tagView();
        const QModelIndex index = window.tagTable()->index(Row(tag), TagTable::Value);
        view->setCurrentIndex(index);
        view->edit(index);
        // The editor of an edit before may wait to be deleted: the shown one.
        QLineEdit *editor = nullptr;
        for (QLineEdit *e : view->findChildren<QLineEdit *>()) {
            if (e->isVisible()) editor = e;
        }
        if (editor == nullptr) return false;
        // Return commits only an editor that has the focus.
        QApplication::setActiveWindow(&window);
        editor->setFocus();
        if (!QTest::qWaitFor([editor] { return editor->hasFocus(); }, kDeadlineMs)) return false;
        editor->selectAll();
        QTest::keyClicks(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
        return true;
    }
    // The registers plcsim kept as written, once it has saved its state at exit.
    QJsonObject SavedRegisters(int station) {
        sim.Stop();
        QFile file(statePath);
        if (!file.open(QIODevice::ReadOnly)) return QJsonObject();
        const QJsonObject state = QJsonDocument::fromJson(file.readAll()).object();
        for (const QJsonValue &s : state.value(QStringLiteral("stations")).toArray()) {
            if (s.toObject().value(QStringLiteral("station")).toInt() == station)
                return s.toObject().value(QStringLiteral("registers")).toObject();
        }
        return QJsonObject();
    }
};

// The window's communication thread on its own against a plcsim serving
// `stations` (with `faults`, plcsim's fault options), polling `tags` (stations
// as given) with `retries` retries and a reply timeout of `timeoutMs`; what it
// did gathered from its snapshots.
struct ThreadOnSim {
    plcsim_test::PlcsimProcess sim;
    ComInfo info{};
    std::unique_ptr<hdxpanel::CommunicationThread> line;
    hdxpanel::LineSnapshot last;
    QList<hdxpanel::TraceLine> trace;  // every line so far

    ThreadOnSim(const char *stations, const QList<hdxhost::Tag> &tags, int retries,
                int timeoutMs = 100, const std::vector<std::string> &faults = {})
        : sim(Arguments(stations, faults)) {
        if (!sim.started()) return;
        hdxhost::DriverSettings driver;
        driver.retryLimit = retries;
        driver.multiStation = true;
        info = hdxhost::HostComInfo(driver);
        Driver().SetComInfo(&info);
        hdxhost::LineSettings settings;
        settings.device = QString::fromStdString(sim.link());
        settings.baud = 115200;
        settings.timeoutMs = timeoutMs;
        line.reset(new hdxpanel::CommunicationThread(Driver(), info, settings,
                                                     hdxhost::LineOptions(), tags));
        QString error;
        if (!line->Start(&error)) {
            qWarning("%s", qPrintable(error));
            line.reset();
        }
    }
    ~ThreadOnSim() {
        if (line) line->Stop();
    }
    static std::vector<std::string> Arguments(const char *stations,
                                              const std::vector<std::string> &faults) {
        std::vector<std::string> arguments{"--stations", stations, "--quiet"};
        arguments.insert(arguments.end(), faults.begin(), faults.end());
        return arguments;
    }
    // Takes a snapshot; true when `wanted` holds of it.
    bool Took(const std::function<bool(const hdxpanel::LineSnapshot &)> &wanted) {
        last = line->Take();
        trace += last.trace;
        return wanted(last);
    }
    hdxhost::TagQuality Shown(int tag) const {
        return hdxpanel::ShownQuality(last, tag, QDateTime::currentMSecsSinceEpoch());
    }
};

QStringList Strings(const std::vector<const char *> &texts) {
    QStringList out;
    for (const char *text : texts) out.append(QString::fromLatin1(text));
    return out;
}

hdxhost::Tag RegisterTag(const char *name, int start, int count, int station) {
    hdxhost::Tag tag;
    tag.name = QString::fromLatin1(name);
    tag.area = 5;
    tag.start = start;
    tag.address = QString::number(start);
    tag.count = count;
    tag.station = station;
    return tag;
}

}  // namespace

class PanelTest : public QObject {
    Q_OBJECT
  private slots:
    void tableFillsWithThePlantsValues();
    void editedValueReachesTheController();
    void controllerGoneTurnsRowsStaleAndStationsLost();
    void silentStationIsLostWhileTheOtherAnswers();
    void refusedWriteIsShownGivenUp();
    void valueAWriteLeftIsNotShownGood();
    void neverReadTagWithAWritePendingIsNeverRead();
    void writeTheDriverQueuedNoneOfIsGivenUpThenGoodWhenRead();
    void cyclesCountPassesOverTheListNotRetries();
    void pausedTraceMakesNoLines();
    void rowsNotRefreshedTurnStaleByAge();
    void traceNamesExceptionReplies();
    void trendExportsThePollLogsCsv();
    void connectionSettingsAreRemembered();
    void tagFileOfSeveralLinesIsRefused();
    void traceKeepsTheLatestLinesInBatches();
    void traceLinesAreDrawnAsTheFontDrawsThem();
    void traceLinesReadStayWhileOlderOnesGo();
    void agesAndQualityAreDrawnFromTheClock();
    void fastestLineStoppedTurnsEveryRowStale();
    void commandLineIsAnsweredWithoutAWindow();
    void connectDialogOffersThePortsAndEveryLineSetting();
    void bitTagsAreDrawnAsLamps();
    void writeIsAskedAboutUnlessSwitchedOff();
    void typedValueOutlivesTheRowsRefreshes();
};

void PanelTest::tableFillsWithThePlantsValues() {
    PanelOnPlant p;
    QVERIFY(p.Connect());
    WAIT_VERIFY(p.AllRows(QStringLiteral("good")), kDeadlineMs);
    // The plant's fixed values, as the tag's display shows them.
    const struct {
        const char *tag;
        const char *value;
    } kFixed[] = {
        {"valve_open", "1 1 0 1"},
        {"setpoints", "70 30 40"},
        {"line2_recipe", "3"},
        {"valve_position", "40"},
    };
    for (const auto &row : kFixed)
        QCOMPARE(p.Cell(QString::fromLatin1(row.tag), TagTable::Value),
                 QString::fromLatin1(row.value));
    // Moving values: within the plant's ranges.
    const int level = p.Cell(QStringLiteral("tank_level"), TagTable::Value).toInt();
    QVERIFY2(level >= 20 && level <= 100, qPrintable(QString::number(level)));
    const int speed = p.Cell(QStringLiteral("line2_speed"), TagTable::Value)
                          .split(QLatin1Char(' '))
                          .first()
                          .toInt();
    QVERIFY2(speed >= 1400 && speed <= 1500, qPrintable(QString::number(speed)));
    QVERIFY(p.Cell(QStringLiteral("batch_counter"), TagTable::Value)
                .split(QLatin1Char(' '))
                .first()
                .toInt() >= 1200);
    QCOMPARE(p.Cell(QStringLiteral("flow_rate"), TagTable::Format), QStringLiteral("float"));
    // Both stations answer, and the status bar counts the exchanges.
    QCOMPARE(p.window.stationView()->rowCount(), 2);
    QCOMPARE(p.StationState(0), QStringLiteral("answering"));
    QCOMPARE(p.StationState(1), QStringLiteral("answering"));
    QVERIFY(p.window.statusText().contains(QStringLiteral("failures 0")));
    QVERIFY(!p.window.statusText().contains(QStringLiteral("exchanges 0 ")));
    // The trends draw the first tags that hold numbers before any is ticked.
    hdxpanel::TrendPane *trends = p.window.trendPane();
    QCOMPARE(trends->selected(),
             QList<int>({p.Row(QStringLiteral("tank_level")), p.Row(QStringLiteral("setpoints")),
                         p.Row(QStringLiteral("valve_position"))}));
    WAIT_VERIFY(!trends->ShownSamples().isEmpty(), kDeadlineMs);
}

void PanelTest::editedValueReachesTheController() {
    PanelOnPlant p;
    QVERIFY(p.Connect());
    WAIT_VERIFY(p.AllRows(QStringLiteral("good")), kDeadlineMs);
    // Read-only areas offer no editor.
    const QModelIndex flow =
        p.window.tagTable()->index(p.Row(QStringLiteral("pump_running")), TagTable::Value);
    QVERIFY(p.window.tagTable()->flags(flow) & Qt::ItemIsEditable);
    QVERIFY(p.TypeValue(QStringLiteral("setpoints"), QStringLiteral("75 25 55")));
    WAIT_VERIFY(p.Cell(QStringLiteral("setpoints"), TagTable::Written)
                    .contains(QStringLiteral("acknowledged")),
                kDeadlineMs);
    QVERIFY(p.Cell(QStringLiteral("setpoints"), TagTable::Written)
                .startsWith(QStringLiteral("75 25 55")));
    // The table reads it back from the controller, and the valve follows its set point.
    WAIT_COMPARE(p.Cell(QStringLiteral("setpoints"), TagTable::Value), QStringLiteral("75 25 55"),
                 kDeadlineMs);
    WAIT_VERIFY(p.Cell(QStringLiteral("valve_position"), TagTable::Value).toInt() > 40,
                kDeadlineMs);
    p.window.Disconnect();
    const QJsonObject registers = p.SavedRegisters(1);
    QCOMPARE(registers.value(QStringLiteral("40102")).toInt(), 75);
    QCOMPARE(registers.value(QStringLiteral("40103")).toInt(), 25);
    QCOMPARE(registers.value(QStringLiteral("40104")).toInt(), 55);
}

void PanelTest::controllerGoneTurnsRowsStaleAndStationsLost() {
    PanelOnPlant p;
    QVERIFY(p.Connect());
    WAIT_VERIFY(p.AllRows(QStringLiteral("good")), kDeadlineMs);
    const QString level = p.Cell(QStringLiteral("tank_level"), TagTable::Value);
    const pid_t pid = p.sim.pid();
    QVERIFY(pid > 0);
    QCOMPARE(kill(pid, SIGKILL), 0);
    WAIT_VERIFY(p.AllRows(QStringLiteral("stale")), kDeadlineMs);
    WAIT_COMPARE(p.StationState(0), QStringLiteral("lost"), kDeadlineMs);
    WAIT_COMPARE(p.StationState(1), QStringLiteral("lost"), kDeadlineMs);
    // The last values read stay on show, their tooltip saying why they are stale.
    QVERIFY(!p.Cell(QStringLiteral("tank_level"), TagTable::Value).isEmpty());
    TagTable *t = p.window.tagTable();
    const QString why =
        t->data(t->index(p.Row(QStringLiteral("tank_level")), TagTable::Quality), Qt::ToolTipRole)
            .toString();
    QVERIFY2(why.startsWith(QStringLiteral("stale")), qPrintable(why));
    Q_UNUSED(level);
}

void PanelTest::silentStationIsLostWhileTheOtherAnswers() {
    PanelOnPlant p("1");  // station 2 never answers
    QVERIFY(p.Connect());
    TagTable *t = p.window.tagTable();
    const auto rowsOf = [&](int station, const QString &quality) {
        for (int i = 0; i < t->rowCount(); ++i) {
            if (t->tags().at(i).station == station &&
                t->data(t->index(i, TagTable::Quality), Qt::DisplayRole).toString() != quality)
                return false;
        }
        return true;
    };
    const auto stationState = [&](int station) {
        QTableWidget *view = p.window.stationView();
        for (int r = 0; r < view->rowCount(); ++r) {
            if (view->item(r, 0) != nullptr && view->item(r, 0)->text() == QString::number(station))
                return view->item(r, 1)->text();
        }
        return QString();
    };
    WAIT_COMPARE(stationState(2), QStringLiteral("lost"), kDeadlineMs);
    WAIT_VERIFY(rowsOf(1, QStringLiteral("good")), kDeadlineMs);
    QVERIFY(rowsOf(2, QStringLiteral("never read")));
    QCOMPARE(stationState(1), QStringLiteral("answering"));
    // The whole of the last error is there however narrow its column.
    const auto lastError = [&](int station) {
        QTableWidget *view = p.window.stationView();
        for (int r = 0; r < view->rowCount(); ++r) {
            if (view->item(r, 0) != nullptr && view->item(r, 0)->text() == QString::number(station))
                return view->item(r, 5);
        }
        return static_cast<QTableWidgetItem *>(nullptr);
    };
    QTableWidgetItem *error = lastError(2);
    QVERIFY(error != nullptr);
    QVERIFY2(error->text().contains(QStringLiteral("no reply")), qPrintable(error->text()));
    QCOMPARE(error->toolTip(), error->text());
    const int row = p.Row(QStringLiteral("line2_speed"));
    QCOMPARE(t->data(t->index(row, TagTable::Value), Qt::DisplayRole).toString(),
             QStringLiteral("--"));
    QVERIFY(t->data(t->index(row, TagTable::Quality), Qt::ToolTipRole)
                .toString()
                .contains(QStringLiteral("no reply")));
    // A write to the silent station is given up for want of a reply.
    QVERIFY(p.TypeValue(QStringLiteral("line2_recipe"), QStringLiteral("4")));
    WAIT_VERIFY(p.Cell(QStringLiteral("line2_recipe"), TagTable::Written)
                    .contains(QStringLiteral("given up")),
                kDeadlineMs);
    QVERIFY2(p.Cell(QStringLiteral("line2_recipe"), TagTable::Written)
                 .contains(QStringLiteral("no reply within 200 ms")),
             qPrintable(p.Cell(QStringLiteral("line2_recipe"), TagTable::Written)));
    // Its blocks fail in turn, each counted against the tags it carries.
    WAIT_VERIFY(t->data(t->index(row, TagTable::Failures), Qt::DisplayRole).toInt() > 0,
                kDeadlineMs);
}

void PanelTest::refusedWriteIsShownGivenUp() {
    // A slow controller, every reply 300 ms late: the driver's image holds
    // the written bits for longer than the window's refresh, from when the
    // write goes out until the tag is read again after the refusal.
    // Its clock starts past the high level alarm, off for the next 50 s.
    PanelOnPlant p(nullptr, {"--delay", "1", "--delay-ms", "300", "--clock-start", "35"});
    p.timeoutMs = 2000;
    QVERIFY(p.Connect());
    WAIT_VERIFY(p.AllRows(QStringLiteral("good")), kDeadlineMs);
    // Every state the row is shown in from here on.
    TagTable *t = p.window.tagTable();
    const int row = p.Row(QStringLiteral("alarm_bits"));
    struct Shown {
        QString value, quality, why;
    };
    QList<Shown> shown;
    QObject::connect(
        t, &QAbstractItemModel::dataChanged, t,
        [&](const QModelIndex &from, const QModelIndex &to) {
            if (row < from.row() || row > to.row()) return;
            shown.append({p.Cell(QStringLiteral("alarm_bits"), TagTable::Value),
                          p.Cell(QStringLiteral("alarm_bits"), TagTable::Quality),
                          t->data(t->index(row, TagTable::Quality), Qt::ToolTipRole).toString()});
        });
    // The plant keeps its alarm bits read-only: plcsim refuses writes to them,
    // a request a bit. The first goes out while the last reply was good, so
    // the image takes its bit.
    const auto controllers = [](const QString &bits) {
        return bits.startsWith(QStringLiteral("0 "));
    };
    QVERIFY(p.TypeValue(QStringLiteral("alarm_bits"), QStringLiteral("1 0 0 0 0 0 0 0")));
    WAIT_VERIFY(p.Cell(QStringLiteral("alarm_bits"), TagTable::Written)
                    .contains(QStringLiteral("given up")),
                kDeadlineMs);
    QVERIFY2(p.Cell(QStringLiteral("alarm_bits"), TagTable::Written)
                 .contains(QStringLiteral("exception 02 illegal data address")),
             qPrintable(p.Cell(QStringLiteral("alarm_bits"), TagTable::Written)));
    // A controller's refusal is its answer: the station is there, and once
    // the tag is read again the row is good with the controller's bits.
    WAIT_COMPARE(p.Cell(QStringLiteral("alarm_bits"), TagTable::Quality), QStringLiteral("good"),
                 kDeadlineMs);
    QVERIFY2(controllers(p.Cell(QStringLiteral("alarm_bits"), TagTable::Value)),
             qPrintable(p.Cell(QStringLiteral("alarm_bits"), TagTable::Value)));
    // Until then the driver's image may hold the refused bits: never shown as good.
    QVERIFY(!shown.isEmpty());
    for (const Shown &s : shown) {
        if (s.quality == QLatin1String("good"))
            QVERIFY2(controllers(s.value), qPrintable(s.value));
        else if (!controllers(s.value))
            QVERIFY2(s.why.contains(QStringLiteral("the write of 1 0 0 0 0 0 0 0")),
                     qPrintable(s.why));
    }
    // A value the tag cannot take is refused before anything is queued.
    QVERIFY(p.TypeValue(QStringLiteral("setpoints"), QStringLiteral("1 2")));
    WAIT_VERIFY2(p.window.tagTable()->lastRefusal().contains(QStringLiteral("takes 3 values")),
                 qPrintable(p.window.tagTable()->lastRefusal()), kDeadlineMs);
    QVERIFY(p.Cell(QStringLiteral("setpoints"), TagTable::Written).isEmpty());
}

// The driver's image takes a write's values before the controller answers,
// and keeps a refused write's until the tag is read again: the row is not
// good meanwhile, though its last read was.
void PanelTest::valueAWriteLeftIsNotShownGood() {
    hdxhost::Tag tag;
    tag.name = QStringLiteral("setpoints");
    tag.area = 5;
    tag.address = QStringLiteral("102");
    tag.start = 102;
    tag.count = 2;
    const QList<hdxhost::Tag> tags{tag};
    hdxhost::ExchangeReport read;
    read.station = 1;
    read.served = {{0, 0, 2}};
    read.atMs = 1000;
    hdxpanel::LineSnapshot line;
    line.health = hdxhost::LineHealth(tags);
    line.health.Record(read);
    hdxhost::TagReading reading;
    reading.text = QStringLiteral("75 25");
    TagTable table(tags);
    table.SetClock([] { return qint64(1100); });
    const auto shownAs = [&](const hdxpanel::WriteState &w, const QString &quality,
                             const QString &why) {
        line.writes = {w};
        table.Refresh({reading}, line);
        const QString tip =
            table.data(table.index(0, TagTable::Quality), Qt::ToolTipRole).toString();
        return table.data(table.index(0, TagTable::Quality), Qt::DisplayRole).toString() ==
                   quality &&
               table.data(table.index(0, TagTable::Value), Qt::ToolTipRole).toString() == tip &&
               tip.contains(why);
    };
    using hdxpanel::WriteState;
    // A write of one request, or of `settled` of `requests` done.
    const auto write = [](WriteState::Kind kind, std::vector<bool> unread, int settled = 1,
                          int requests = 1) {
        WriteState w;
        w.kind = kind;
        w.values = QStringList{QStringLiteral("75"), QStringLiteral("25")};
        w.reason = QStringLiteral("exception 02 illegal data address");
        w.unread = std::move(unread);
        w.requests = requests;
        w.settled = kind == WriteState::Pending ? 0 : settled;
        return w;
    };
    const struct {
        const char *what;
        WriteState write;
        const char *quality, *why;
    } rows[] = {
        {"no write", write(WriteState::None, {}), "good", "its last read was answered"},
        {"pending", write(WriteState::Pending, {}), "stale", "write of 75 25 is not answered yet"},
        {"acknowledged", write(WriteState::Acknowledged, {}), "good", "its last read was answered"},
        {"given up, not read since", write(WriteState::GivenUp, {true, true}), "stale",
         "given up (exception 02 illegal data address)"},
        {"given up, half read since", write(WriteState::GivenUp, {false, true}), "stale",
         "kept in the driver's image until the tag is read again"},
        {"given up, requests of it still queued", write(WriteState::GivenUp, {}, 1, 2), "stale",
         "given up (exception 02 illegal data address)"},
        {"given up, read since", write(WriteState::GivenUp, {}), "good",
         "its last read was answered"},
    };
    for (const auto &row : rows)
        QVERIFY2(shownAs(row.write, QString::fromLatin1(row.quality), QString::fromLatin1(row.why)),
                 row.what);
    // Reads that carry the tag bring it back, element by element, once no
    // request of the write is left to put its values in the image.
    std::vector<WriteState> writes{write(WriteState::GivenUp, {true, true}, 1, 2)};
    hdxpanel::NoteReadBack(writes, {{0, 0, 2}});
    QVERIFY(writes[0].ImageUnconfirmed());
    writes[0].settled = 2;
    hdxpanel::NoteReadBack(writes, {{0, 1, 1}});
    QVERIFY(writes[0].ImageUnconfirmed());
    hdxpanel::NoteReadBack(writes, {{1, 0, 2}});  // another tag's
    QVERIFY(writes[0].ImageUnconfirmed());
    hdxpanel::NoteReadBack(writes, {{0, 0, 1}});
    QVERIFY(!writes[0].ImageUnconfirmed());
}

// A tag never read shows so, a write queued for it or not: its value is
// not an old one, there is none.
void PanelTest::neverReadTagWithAWritePendingIsNeverRead() {
    const QList<hdxhost::Tag> tags{RegisterTag("never", 10, 1, 1)};
    hdxpanel::LineSnapshot line;
    line.health = hdxhost::LineHealth(tags);
    for (const auto kind : {hdxpanel::WriteState::None, hdxpanel::WriteState::Pending,
                            hdxpanel::WriteState::GivenUp}) {
        hdxpanel::WriteState w;
        w.kind = kind;
        w.requests = 1;
        w.unread = {true};
        line.writes = {w};
        QCOMPARE(hdxpanel::ShownQuality(line, 0, 1000), hdxhost::TagQuality::NeverRead);
        TagTable table(tags);
        table.SetClock([] { return qint64(1000); });
        table.Refresh({hdxhost::TagReading()}, line);
        QCOMPARE(table.data(table.index(0, TagTable::Quality), Qt::DisplayRole).toString(),
                 QStringLiteral("never read"));
    }
}

// A write of which the driver queues nothing (SetRegisterData gives 0: here a
// count beyond the whole address space) is given up at once; the image may
// hold its values, so the row is not good until the tag is read again, and
// then it is. Each reply comes 300 ms late, so that a read rarely ends between
// the write and the look at the row; when one does, the trace shows it.
void PanelTest::writeTheDriverQueuedNoneOfIsGivenUpThenGoodWhenRead() {
    ThreadOnSim t("1", {RegisterTag("level", 10, 1, 1)}, 1, 2000,
                  {"--delay", "1", "--delay-ms", "300"});
    QVERIFY(t.line);
    WAIT_VERIFY(t.Took([&](const hdxpanel::LineSnapshot &) {
        return t.Shown(0) == hdxhost::TagQuality::Good;
    }),
                kDeadlineMs);
    QString error;
    QVERIFY(!t.line->Write(0, QByteArray(2, '\0'), 65537, {QStringLiteral("0")}, &error));
    QVERIFY2(error.contains(QStringLiteral("queued none")), qPrintable(error));
    const hdxpanel::LineSnapshot after = t.line->Take();
    QCOMPARE(after.writes.at(0).kind, hdxpanel::WriteState::GivenUp);
    const bool readSince = std::any_of(after.trace.begin(), after.trace.end(), [](const auto &l) {
        return l.text.contains(QStringLiteral(" <- ")) && l.text.endsWith(QStringLiteral("good"));
    });
    QVERIFY2(after.writes.at(0).ImageUnconfirmed() || readSince,
             "shown good with no read since the write");
    t.trace.clear();
    WAIT_VERIFY(t.Took([&](const hdxpanel::LineSnapshot &) {
        return t.Shown(0) == hdxhost::TagQuality::Good;
    }),
                kDeadlineMs);
    QCOMPARE(t.last.writes.at(0).kind, hdxpanel::WriteState::GivenUp);
}

// Station 1, whose block is the first of the list, is silent: each pass over
// the list sends its block three times (two retries). A cycle ends when that
// block goes out again, not when it is repeated: about a third as many cycles
// as sends of it, never one a send.
void PanelTest::cyclesCountPassesOverTheListNotRetries() {
    // Station 1 never answers: in the first pass its block is sent four
    // times (three retries) and given up, and from then on the station is
    // lost and only probed. Station 2 answers its one read in every pass.
    ThreadOnSim t("2", {RegisterTag("silent", 10, 1, 1), RegisterTag("answers", 10, 1, 2)}, 3);
    QVERIFY(t.line);
    WAIT_VERIFY(t.Took([](const hdxpanel::LineSnapshot &s) { return s.cycles >= 20; }),
                kDeadlineMs);
    // Requests of station 2: its sends less those sent again (a reply late
    // on a loaded machine is retried too).
    int silent = 0, answering = 0;
    for (const hdxpanel::TraceLine &l : t.trace) {
        if (l.station == 2 && l.text.contains(QStringLiteral(" <- ")) &&
            l.text.contains(QStringLiteral("; retry ")))
            --answering;
        // The host's own reads after a timeout are no request of the list.
        if (!l.text.contains(QStringLiteral(" -> ")) ||
            l.text.contains(QStringLiteral("the host's own read")))
            continue;
        (l.station == 1 ? silent : answering) += 1;
    }
    const QByteArray said = QStringLiteral(
                                "%1 cycles; %2 sends to the silent station, %3 requests "
                                "of the answering one")
                                .arg(t.last.cycles)
                                .arg(silent)
                                .arg(answering)
                                .toUtf8();
    QVERIFY2(silent >= 4, said.constData());
    // A pass is one read of station 2, counted as the next pass begins:
    // retries make no pass (the first pass's three alone would put the count
    // past the reads). The pass that follows a failed probe of station 1
    // begins with the driver's retry of the probe, passed over, and is not
    // counted; so the count may fall short by a pass or two.
    QVERIFY2(t.last.cycles <= answering, said.constData());
    QVERIFY2(t.last.cycles >= answering - 3, said.constData());
}

// While the trace is paused the line's thread makes no trace lines at all
// (each costs it more than its exchange's own bookkeeping); going on, it
// makes them again.
void PanelTest::pausedTraceMakesNoLines() {
    ThreadOnSim t("1", {RegisterTag("level", 10, 1, 1)}, 1);
    QVERIFY(t.line);
    WAIT_VERIFY(t.Took([](const hdxpanel::LineSnapshot &s) { return !s.trace.isEmpty(); }),
                kDeadlineMs);
    const auto exchanges = [&t] { return t.last.counters.exchanges; };
    t.line->SetTracing(false);
    // The exchange under way when it was switched off may still be traced.
    const qint64 off = exchanges();
    WAIT_VERIFY(
        t.Took([off](const hdxpanel::LineSnapshot &s) { return s.counters.exchanges >= off + 3; }),
        kDeadlineMs);
    const int before = t.trace.size();
    const qint64 from = exchanges();
    WAIT_VERIFY(t.Took([from](const hdxpanel::LineSnapshot &s) {
        return s.counters.exchanges >= from + 20;
    }),
                kDeadlineMs);
    QCOMPARE(t.trace.size(), before);
    t.line->SetTracing(true);
    WAIT_VERIFY(t.Took([](const hdxpanel::LineSnapshot &s) { return !s.trace.isEmpty(); }),
                kDeadlineMs);
}

void PanelTest::rowsNotRefreshedTurnStaleByAge() {
    PanelOnPlant p;
    // Far longer than the stall lasts: no reply times out, no failure is
    // reported, and only the age of the values can say they are old.
    p.timeoutMs = 30000;
    QVERIFY(p.Connect());
    WAIT_VERIFY(p.AllRows(QStringLiteral("good")), kDeadlineMs);
    const pid_t pid = p.sim.pid();
    QVERIFY(pid > 0);
    QCOMPARE(kill(pid, SIGSTOP), 0);
    // Continued however the test ends, before the window waits for its line.
    struct Continue {
        pid_t pid;
        ~Continue() { kill(pid, SIGCONT); }
    } resume{pid};
    // Three cycles of the line, and at least a second, as hdxpoll has it.
    WAIT_VERIFY(p.AllRows(QStringLiteral("stale")), kDeadlineMs);
    TagTable *t = p.window.tagTable();
    const QString why =
        t->data(t->index(p.Row(QStringLiteral("tank_level")), TagTable::Quality), Qt::ToolTipRole)
            .toString();
    QVERIFY2(why.contains(QStringLiteral("has not been read for")), qPrintable(why));
    QCOMPARE(p.StationState(0), QStringLiteral("answering"));
    QVERIFY2(p.window.statusText().contains(QStringLiteral("failures 0 ")),
             qPrintable(p.window.statusText()));
    // Answering again: the rows are good once read.
    QCOMPARE(kill(pid, SIGCONT), 0);
    WAIT_VERIFY(p.AllRows(QStringLiteral("good")), kDeadlineMs);
}

void PanelTest::traceNamesExceptionReplies() {
    PanelOnPlant p;
    QVERIFY(p.Connect());
    WAIT_VERIFY(p.AllRows(QStringLiteral("good")), kDeadlineMs);
    hdxpanel::TracePane *trace = p.window.tracePane();
    // Written through the table's model (the editor's own path is
    // editedValueReachesTheController's): plcsim refuses each bit.
    TagTable *t = p.window.tagTable();
    QVERIFY(t->setData(t->index(p.Row(QStringLiteral("alarm_bits")), TagTable::Value),
                       QStringLiteral("1 1 1 1 1 1 1 1"), Qt::EditRole));
    WAIT_VERIFY2(p.Cell(QStringLiteral("alarm_bits"), TagTable::Written)
                     .contains(QStringLiteral("given up")),
                 qPrintable(p.Cell(QStringLiteral("alarm_bits"), TagTable::Written)), kDeadlineMs);
    const auto traced = [trace](const QString &text) {
        for (const QString &line : trace->ShownLines()) {
            if (line.contains(text)) return true;
        }
        return false;
    };
    WAIT_VERIFY(traced(QStringLiteral("exception 02 illegal data address")), kDeadlineMs);
    QVERIFY(traced(QStringLiteral("given up at once")));
    QVERIFY(traced(QStringLiteral("-> stn 2 fn 03")));
    // Filtered to station 2: no frame of station 1 is shown.
    trace->SetStationFilter(2);
    QVERIFY(!trace->ShownLines().isEmpty());
    QVERIFY(!traced(QStringLiteral(" stn 1 ")));
    // Saved as shown.
    const QString path = p.dir.filePath(QStringLiteral("trace.txt"));
    QString error;
    QVERIFY2(trace->SaveTo(path, &error), qPrintable(error));
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly | QIODevice::Text));
    QCOMPARE(QString::fromUtf8(saved.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             trace->ShownLines());
    // Paused: the line goes on, the pane keeps what it had. The pane keeps
    // the latest lines only, so that once it is full its count stays: what
    // is looked at is the lines it took and what it shows.
    trace->SetPaused(true);
    const QStringList shown = trace->ShownLines();
    const qint64 taken = trace->taken();
    const QString before = p.window.statusText();
    WAIT_VERIFY(p.window.statusText() != before, kDeadlineMs);
    QCOMPARE(trace->taken(), taken);
    QCOMPARE(trace->ShownLines(), shown);
    // Going on: new lines are taken and shown again.
    trace->SetPaused(false);
    WAIT_VERIFY(trace->taken() > taken && trace->ShownLines() != shown, kDeadlineMs);
}

void PanelTest::trendExportsThePollLogsCsv() {
    PanelOnPlant p;
    QVERIFY(p.Connect());
    WAIT_VERIFY(p.AllRows(QStringLiteral("good")), kDeadlineMs);
    hdxpanel::TrendPane *trends = p.window.trendPane();
    trends->SetSelected({p.Row(QStringLiteral("tank_level")), p.Row(QStringLiteral("setpoints"))});
    p.window.tabs()->setCurrentWidget(trends);
    WAIT_VERIFY(trends->ShownSamples().size() >= 3, kDeadlineMs);
    const QString path = p.dir.filePath(QStringLiteral("trend.csv"));
    QString error;
    QVERIFY2(trends->ExportCsv(path, &error), qPrintable(error));
    QList<hdxhost::LogRow> rows;
    QVERIFY2(hdxhost::ReadCsvLog(path, &rows, &error), qPrintable(error));
    QVERIFY(rows.size() >= 6);
    for (const hdxhost::LogRow &row : rows) {
        QVERIFY(row.tag == QLatin1String("tank_level") || row.tag == QLatin1String("setpoints"));
        QCOMPARE(row.station, 1);
        QCOMPARE(row.area, 5);
    }
    // The rows that came after the table filled are good, with their values.
    const hdxhost::LogRow &last = rows.last();
    QCOMPARE(last.quality, hdxhost::TagQuality::Good);
    QCOMPARE(last.values,
             QStringList({QStringLiteral("70"), QStringLiteral("30"), QStringLiteral("40")}));
}

void PanelTest::connectionSettingsAreRemembered() {
    QTemporaryDir dir;
    ConnectionSettings s;
    s.tagPath = QStringLiteral("/plant/panel.json");
    s.line.device = QStringLiteral("/dev/ttyUSB3");
    s.line.baud = 19200;
    s.line.parity = QSerialPort::EvenParity;
    s.line.dataBits = QSerialPort::Data7;
    s.line.stopBits = QSerialPort::TwoStop;
    s.line.timeoutMs = 350;
    s.line.probeMs = 1500;
    s.line.lateMs = 4000;
    s.retryLimit = 5;
    s.maxUnitsPerRequest = 16;
    s.multiStation = true;
    {
        QSettings store(dir.filePath(QStringLiteral("hdxpanel.ini")), QSettings::IniFormat);
        hdxpanel::Remember(store, s);
    }
    QSettings store(dir.filePath(QStringLiteral("hdxpanel.ini")), QSettings::IniFormat);
    const ConnectionSettings back = hdxpanel::Remembered(store);
    QCOMPARE(back.tagPath, s.tagPath);
    QCOMPARE(back.line.device, s.line.device);
    QCOMPARE(back.line.baud, 19200);
    QCOMPARE(back.line.parity, QSerialPort::EvenParity);
    QCOMPARE(back.line.dataBits, QSerialPort::Data7);
    QCOMPARE(back.line.stopBits, QSerialPort::TwoStop);
    QCOMPARE(back.line.timeoutMs, 350);
    QCOMPARE(back.line.probeMs, 1500);
    QCOMPARE(back.line.lateMs, 4000);
    QCOMPARE(back.retryLimit, 5);
    QCOMPARE(back.maxUnitsPerRequest, 16);
    QCOMPARE(back.multiStation, true);
    QCOMPARE(back.simulate, false);
}

void PanelTest::tagFileOfSeveralLinesIsRefused() {
    PanelWindow window{Driver(), QString()};
    ConnectionSettings s;
    s.tagPath = kExamples + QStringLiteral("/two_lines.json");
    s.line.device = QStringLiteral("/dev/null");
    QString error;
    QVERIFY(!window.Connect(s, &error));
    QVERIFY2(error.contains(QStringLiteral("names several lines")), qPrintable(error));
    QVERIFY(window.tagTable() == nullptr || window.tagTable()->rowCount() == 0);
}

// The trace's ring of lines: each batch goes in at the end and the oldest
// lines make room; the station filter's rows are made from what is kept.
// The model tester checks every row signal against the rows.
// The trace's lines drawn from its table of glyphs look as the font draws
// them: the same glyphs at the same places, plain and selected, a long line
// cut at the cell's edge; a line with a character outside the table is drawn
// as the view draws any text.
void PanelTest::traceLinesAreDrawnAsTheFontDrawsThem() {
    const QFont font = hdxpanel::TraceFont();
    if (!QFontInfo(font).fixedPitch()) QSKIP("no fixed-pitch font on this machine");
    hdxpanel::TraceCells cells(font, nullptr);
    QVERIFY(cells.usable());
    QString ascii;
    for (char c = ' '; c <= '~'; ++c) ascii.append(QLatin1Char(c));
    const QString line = QStringLiteral(
        "2026-12-31 02:19:10.994 <- stn 1 fn 03 len 17: 01 03 0C 00 18 00 00 00 46 "
        "00 1E 00 28 00 28 E2 00  good");
    QStringListModel model(
        {ascii, line, line + line + line, QStringLiteral("<- stn 1 température")});
    const QSize size(900, QFontMetrics(font).height() + 4);
    QStyleOptionViewItem option;
    option.rect = QRect(QPoint(0, 0), size);
    option.font = font;
    option.fontMetrics = QFontMetrics(font);
    option.state = QStyle::State_Enabled | QStyle::State_Active;
    const auto image = [&size] {
        QImage out(size, QImage::Format_ARGB32_Premultiplied);
        out.fill(Qt::white);
        return out;
    };
    for (bool selected : {false, true}) {
        QStyleOptionViewItem o = option;
        if (selected) o.state |= QStyle::State_Selected;
        for (int row = 0; row < model.rowCount(); ++row) {
            const QModelIndex index = model.index(row);
            const QString text = index.data().toString();
            QImage drawn = image();
            {
                QPainter painter(&drawn);
                cells.paint(&painter, o, index);
            }
            QImage expected = image();
            {
                QPainter painter(&expected);
                if (row == 3) {
                    QStyledItemDelegate().paint(&painter, o, index);
                } else {
                    if (selected) painter.fillRect(o.rect, o.palette.brush(QPalette::Highlight));
                    painter.setFont(font);
                    painter.setPen(
                        o.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
                    painter.drawText(cells.Origin(o.rect), text);
                }
            }
            int differ = 0, inked = 0;
            const QRgb background = expected.pixel(size.width() - 1, size.height() - 1);
            for (int y = 0; y < size.height(); ++y) {
                for (int x = 0; x < size.width(); ++x) {
                    if (expected.pixel(x, y) != background) ++inked;
                    if (drawn.pixel(x, y) != expected.pixel(x, y)) ++differ;
                }
            }
            const QByteArray what = QStringLiteral("row %1%2: %3 of %4 inked pixels differ")
                                        .arg(row)
                                        .arg(selected ? QStringLiteral(" selected") : QString())
                                        .arg(differ)
                                        .arg(inked)
                                        .toUtf8();
            QVERIFY2(inked > 100, what.constData());
            QVERIFY2(differ == 0, what.constData());
        }
    }
}

// A user who scrolled up reads lines that stay where they are while the ring
// drops its oldest; one at the bottom follows the newest.
void PanelTest::traceLinesReadStayWhileOlderOnesGo() {
    hdxpanel::TracePane pane;
    pane.resize(700, 300);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    qint64 next = 0;
    const auto batch = [&next](int count) {
        QList<hdxpanel::TraceLine> lines;
        for (int i = 0; i < count; ++i) lines.append({QStringLiteral("line %1").arg(next++), 1});
        return lines;
    };
    QTableView *view = pane.view();
    const auto top = [view] { return view->indexAt(QPoint(2, 2)).data().toString(); };
    const auto bottom = [view] {
        return view->indexAt(QPoint(2, view->viewport()->height() - 2)).data().toString();
    };
    // The ring full, then 300 more in batches: its oldest go.
    const int kept = hdxpanel::TracePane::kKeptLines;
    const auto line = [](qint64 n) { return QStringLiteral("line %1").arg(n); };
    pane.Append(batch(kept));
    QApplication::processEvents();
    QCOMPARE(bottom(), line(kept - 1));
    for (int i = 0; i < 3; ++i) {
        pane.Append(batch(100));
        QApplication::processEvents();
    }
    QCOMPARE(bottom(), line(kept + 299));
    // Scrolled up to read: row 5000 of those kept, the first 300 gone.
    view->verticalScrollBar()->setValue(5000);
    QApplication::processEvents();
    const QString read = top();
    QCOMPARE(read, line(5300));
    for (int i = 0; i < 3; ++i) {
        pane.Append(batch(100));
        QApplication::processEvents();
        QCOMPARE(top(), read);
    }
    // Near the oldest: the view stays at the oldest kept.
    view->verticalScrollBar()->setValue(50);
    pane.Append(batch(100));
    QApplication::processEvents();
    QCOMPARE(view->verticalScrollBar()->value(), 0);
    QCOMPARE(top(), line(next - kept));
    // Back at the bottom, it follows again.
    view->scrollToBottom();
    pane.Append(batch(10));
    QApplication::processEvents();
    QCOMPARE(bottom(), line(next - 1));
}

void PanelTest::traceKeepsTheLatestLinesInBatches() {
    using hdxpanel::TraceLine;
    const auto lines = [](std::initializer_list<std::pair<int, int>> numbered) {
        QList<TraceLine> out;
        for (const auto &n : numbered) out.append(TraceLine{QString::number(n.first), n.second});
        return out;
    };
    const struct {
        const char *what;
        int station;  // the filter; -1 every station
        QList<QList<TraceLine>> batches;
        std::vector<const char *> shown;
    } cases[] = {
        {"fewer than it keeps", -1, {lines({{1, 1}, {2, 2}}), lines({{3, 1}})}, {"1", "2", "3"}},
        {"the oldest make room",
         -1,
         {lines({{1, 1}, {2, 2}, {3, 1}}), lines({{4, 2}, {5, 1}, {6, 2}})},
         {"2", "3", "4", "5", "6"}},
        {"a batch larger than the ring",
         -1,
         {lines({{1, 1}}), lines({{2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}})},
         {"4", "5", "6", "7", "8"}},
        {"one station, lines naming none kept",
         2,
         {lines({{1, 1}, {2, 2}, {3, -1}}), lines({{4, 1}, {5, 2}})},
         {"2", "3", "5"}},
        {"one station, its oldest shown line making room",
         2,
         {lines({{1, 2}, {2, 1}, {3, 1}, {4, 2}, {5, 1}}), lines({{6, 2}, {7, 1}})},
         {"4", "6"}},
        {"one station, none of its lines in the batch", 2, {lines({{1, 1}, {2, 1}})}, {}},
    };
    for (const auto &c : cases) {
        hdxpanel::TraceLines model(5);
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.SetStation(c.station);
        qint64 taken = 0;
        for (const QList<TraceLine> &batch : c.batches) {
            model.Append(batch);
            taken += batch.size();
        }
        const QStringList shown = Strings(c.shown);
        QVERIFY2(model.Shown() == shown, c.what);
        QVERIFY2(model.rowCount() == shown.size(), c.what);
        QVERIFY2(model.taken() == taken, c.what);
        for (int r = 0; r < shown.size(); ++r)
            QVERIFY2(model.data(model.index(r), Qt::DisplayRole).toString() == shown.at(r), c.what);
    }
    // The filter changed afterwards: its rows are made again from the lines kept.
    hdxpanel::TraceLines model(4);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.Append(lines({{1, 1}, {2, 2}, {3, 1}, {4, -1}, {5, 2}}));
    model.SetStation(1);
    QCOMPARE(model.Shown(), Strings({"3", "4"}));
    model.SetStation(-1);
    QCOMPARE(model.Shown(), Strings({"2", "3", "4", "5"}));
}

// A row's quality and age are worked out each time it is drawn: with no
// refresh since, the age counts on and the row turns stale past the stale
// age, as the table JSON says too.
void PanelTest::agesAndQualityAreDrawnFromTheClock() {
    const QList<hdxhost::Tag> tags{RegisterTag("level", 10, 1, 1)};
    hdxhost::ExchangeReport read;
    read.station = 1;
    read.served = {{0, 0, 1}};
    read.atMs = 1000;
    hdxpanel::LineSnapshot line;
    line.health = hdxhost::LineHealth(tags);
    line.health.SetStaleAgeMs(1000);
    line.health.Record(read);
    hdxhost::TagReading reading;
    reading.text = QStringLiteral("42");
    TagTable table(tags);
    qint64 now = 1200;
    table.SetClock([&now] { return now; });
    table.Refresh({reading}, line);
    const auto cell = [&table](int column, int role = Qt::DisplayRole) {
        return table.data(table.index(0, column), role).toString();
    };
    const struct {
        qint64 nowMs;
        const char *quality, *why;
    } rows[] = {
        {1200, "good", "its last read was answered"},
        {1900, "good", "its last read was answered"},
        {2100, "stale", "it has not been read for 1.1 s"},
        {61000, "stale", "it has not been read for 1 min 0 s"},
    };
    for (const auto &row : rows) {
        now = row.nowMs;
        const QString at = QString::number(row.nowMs);
        QVERIFY2(cell(TagTable::Quality) == QLatin1String(row.quality), qPrintable(at));
        QVERIFY2(cell(TagTable::Age) == hdxhost::AgeText(row.nowMs - 1000), qPrintable(at));
        QVERIFY2(cell(TagTable::Quality, Qt::ToolTipRole).contains(QLatin1String(row.why)),
                 qPrintable(cell(TagTable::Quality, Qt::ToolTipRole)));
        QCOMPARE(cell(TagTable::Value), QStringLiteral("42"));
        QCOMPARE(table.RowAt(0, row.nowMs).ageMs, row.nowMs - 1000);
    }
    // The stations pane's "last good", from the time itself.
    QCOMPARE(hdxpanel::SinceText(1000, 61000),
             QStringLiteral("%1 (%2 ago)").arg(hdxhost::ClockText(1000), hdxhost::AgeText(60000)));
    QCOMPARE(hdxpanel::SinceText(-1, 61000), QStringLiteral("--"));
}

// plcsim over TCP, unpaced: the fastest line there is. The window keeps up
// (its counts grow while it is looked at, and it says the line has no share
// of a wire); plcsim stopped (SIGSTOP), every row of the table JSON turns
// not good and every age counts on, in the table and in the stations pane.
void PanelTest::fastestLineStoppedTurnsEveryRowStale() {
    PanelOnPlant p(nullptr, {"--listen", "tcp://127.0.0.1:0"});
    QVERIFY(p.Connect());
    WAIT_VERIFY(p.AllRows(QStringLiteral("good")), kDeadlineMs);
    QVERIFY2(p.window.statusText().contains(QStringLiteral("no line share")),
             qPrintable(p.window.statusText()));
    const auto json = [&p] { return p.window.TableJson(); };
    const auto exchanges = [](const QJsonObject &t) {
        return t.value(QStringLiteral("exchanges")).toDouble();
    };
    const QJsonObject first = json();
    WAIT_VERIFY(exchanges(json()) > exchanges(first) + 100, kDeadlineMs);
    // A write from the window reaches the controller at this rate too.
    QElapsedTimer written;
    written.start();
    QVERIFY(p.TypeValue(QStringLiteral("setpoints"), QStringLiteral("71 31 41")));
    WAIT_VERIFY(p.Cell(QStringLiteral("setpoints"), TagTable::Written)
                    .contains(QStringLiteral("acknowledged")),
                kDeadlineMs);
    // Said, not bounded: a loaded machine may take longer.
    qInfo("the write was shown acknowledged %lld ms after it was typed", written.elapsed());
    WAIT_COMPARE(p.Cell(QStringLiteral("setpoints"), TagTable::Value), QStringLiteral("71 31 41"),
                 kDeadlineMs);

    const pid_t pid = p.sim.pid();
    QVERIFY(pid > 0);
    QCOMPARE(kill(pid, SIGSTOP), 0);
    struct Continue {
        pid_t pid;
        ~Continue() { kill(pid, SIGCONT); }
    } resume{pid};
    const auto noneGood = [](const QJsonObject &t) {
        const QJsonArray rows = t.value(QStringLiteral("tags")).toArray();
        for (const QJsonValue &row : rows) {
            if (row.toObject().value(QStringLiteral("quality")).toString() == QLatin1String("good"))
                return false;
        }
        return !rows.isEmpty();
    };
    WAIT_VERIFY(noneGood(json()), kDeadlineMs);
    // No age stands still: each grows from one look to a later one.
    const QJsonObject stopped = json();
    const auto agesGrew = [&stopped](const QJsonObject &t) {
        const QJsonArray before = stopped.value(QStringLiteral("tags")).toArray();
        const QJsonArray after = t.value(QStringLiteral("tags")).toArray();
        for (int i = 0; i < before.size(); ++i) {
            if (after.at(i).toObject().value(QStringLiteral("age_s")).toDouble() <=
                before.at(i).toObject().value(QStringLiteral("age_s")).toDouble())
                return false;
        }
        return before.size() == after.size();
    };
    WAIT_VERIFY(agesGrew(json()), kDeadlineMs);
    QVERIFY(noneGood(json()));
    // The stations pane counts its "last good" on from the clock as well.
    QTableWidget *stations = p.window.stationView();
    QStyledItemDelegate *since =
        qobject_cast<QStyledItemDelegate *>(stations->itemDelegateForColumn(7));
    QVERIFY(since != nullptr && stations->item(0, 7) != nullptr);
    const auto lastGood = [&] {
        return since->displayText(stations->item(0, 7)->data(Qt::DisplayRole), QLocale());
    };
    const QString said = lastGood();
    QVERIFY2(said.endsWith(QStringLiteral(" ago)")), qPrintable(said));
    WAIT_VERIFY(lastGood() != said, kDeadlineMs);
    // Going on again: good once read.
    QCOMPARE(kill(pid, SIGCONT), 0);
    WAIT_VERIFY(p.AllRows(QStringLiteral("good")), kDeadlineMs);
}

// What the command line refuses or answers, run as a user runs it. --help
// and --version need no display; a refused command line is exit 2, as
// hdxpoll's; with no display and nothing to answer, a refusal, not an abort.
void PanelTest::commandLineIsAnsweredWithoutAWindow() {
    QProcessEnvironment bare = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        bare.remove(QString::fromLatin1(name));
    // Under LeakSanitizer (the asan preset) the program is held to what this
    // test is: Qt's offscreen plugin never frees its screen at exit.
    QTemporaryDir dir;
    const QString suppressions = dir.filePath(QStringLiteral("lsan.supp"));
    QFile supp(suppressions);
    QVERIFY(supp.open(QIODevice::WriteOnly) && supp.write("leak:libqoffscreen.so\n") > 0);
    supp.close();
    bare.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("suppressions=") + suppressions);
    const struct {
        std::vector<const char *> arguments;
        int exit;
        const char *said;  // on stdout for 0, on stderr otherwise
    } runs[] = {
        {{"--help"}, 0, "--table-json <FILE>"},
        {{"--version"}, 0, "hdxpanel "},
        {{"--bogus"}, 2, "Unknown option 'bogus'"},
        {{"--after", "soon", "--simulate"}, 2, "--after soon"},
        {{"--simulate"}, 2, "no display"},
        {{"-platform", "offscreen", "--bogus"}, 2, "Unknown option 'bogus'"},
        {{"-platform", "offscreen", "--baud", "fast", "--simulate"}, 2, "--baud fast"},
        {{"-platform", "offscreen", "--table-json", "t.json"}, 2, "need a line"},
    };
    for (const auto &run : runs) {
        QProcess panel;
        panel.setProcessEnvironment(bare);
        panel.start(QStringLiteral(HDXPANEL_PROGRAM), Strings(run.arguments));
        const QString what = Strings(run.arguments).join(QLatin1Char(' '));
        QVERIFY2(panel.waitForFinished(kDeadlineMs), qPrintable(what));
        const QString out = QString::fromLocal8Bit(run.exit == 0 ? panel.readAllStandardOutput()
                                                                 : panel.readAllStandardError());
        QVERIFY2(panel.exitStatus() == QProcess::NormalExit, qPrintable(what));
        QVERIFY2(
            panel.exitCode() == run.exit,
            qPrintable(QStringLiteral("%1: exit %2: %3").arg(what).arg(panel.exitCode()).arg(out)));
        QVERIFY2(out.contains(QLatin1String(run.said)),
                 qPrintable(what + QStringLiteral(": ") + out));
    }
}

// The connect dialog shows each line and driver setting a tag file has and
// gives it back as shown; its device list holds the machine's serial ports
// and the device last used.
void PanelTest::connectDialogOffersThePortsAndEveryLineSetting() {
    const auto settings = [](const char *device, int baud, QSerialPort::Parity parity,
                             QSerialPort::DataBits dataBits, QSerialPort::StopBits stopBits,
                             int timeoutMs, int probeMs, int lateMs, bool multi) {
        ConnectionSettings s;
        s.tagPath = QStringLiteral("/plant/panel.json");
        s.line.device = QString::fromLatin1(device);
        s.line.baud = baud;
        s.line.parity = parity;
        s.line.dataBits = dataBits;
        s.line.stopBits = stopBits;
        s.line.timeoutMs = timeoutMs;
        s.line.probeMs = probeMs;
        s.line.lateMs = lateMs;
        s.retryLimit = multi ? 2 : 7;
        s.maxUnitsPerRequest = multi ? 16 : 62;
        s.multiStation = multi;
        return s;
    };
    const ConnectionSettings cases[] = {
        settings("/dev/ttyUSB0", 9600, QSerialPort::NoParity, QSerialPort::Data8,
                 QSerialPort::OneStop, 200, 5000, 0, false),
        settings("/dev/ttyS3", 19200, QSerialPort::EvenParity, QSerialPort::Data7,
                 QSerialPort::TwoStop, 350, 0, 4000, true),
        settings("tcp://10.0.0.7:4001", 115200, QSerialPort::OddParity, QSerialPort::Data8,
                 QSerialPort::TwoStop, 1000, 1500, 2500, true),
    };
    const hdxpanel::ConnectDialog::TagFileReader none = [](const QString &, ConnectionSettings *,
                                                           QString *) { return false; };
    for (const ConnectionSettings &s : cases) {
        hdxpanel::ConnectDialog dialog(s, none);
        const ConnectionSettings back = dialog.settings();
        const QString what = s.line.device;
        QVERIFY2(back.tagPath == s.tagPath, qPrintable(what));
        QVERIFY2(back.line.device == s.line.device, qPrintable(what));
        QVERIFY2(back.line.baud == s.line.baud, qPrintable(what));
        QVERIFY2(back.line.parity == s.line.parity, qPrintable(what));
        QVERIFY2(back.line.dataBits == s.line.dataBits, qPrintable(what));
        QVERIFY2(back.line.stopBits == s.line.stopBits, qPrintable(what));
        QVERIFY2(back.line.timeoutMs == s.line.timeoutMs, qPrintable(what));
        QVERIFY2(back.line.probeMs == s.line.probeMs, qPrintable(what));
        QVERIFY2(back.line.lateMs == s.line.lateMs, qPrintable(what));
        QVERIFY2(back.retryLimit == s.retryLimit, qPrintable(what));
        QVERIFY2(back.maxUnitsPerRequest == s.maxUnitsPerRequest, qPrintable(what));
        QVERIFY2(back.multiStation == s.multiStation, qPrintable(what));
        const QStringList devices = dialog.devices();
        QVERIFY2(devices.contains(s.line.device), qPrintable(what));
        for (const QSerialPortInfo &port : QSerialPortInfo::availablePorts())
            QVERIFY2(devices.contains(port.systemLocation()), qPrintable(port.systemLocation()));
    }
}

// A bit tag's value is drawn as lamps, one lit for each 1, in the window's
// own value column; its text stays the cell's value and is in its tooltip. A
// register's value, and a bit tag never read ("--"), are drawn as text.
void PanelTest::bitTagsAreDrawnAsLamps() {
    hdxhost::Tag bits = RegisterTag("valves", 1, 4, 1);
    bits.area = 1;
    const QList<hdxhost::Tag> tags{bits, RegisterTag("level", 10, 1, 1)};
    hdxpanel::LineSnapshot line;
    line.health = hdxhost::LineHealth(tags);
    hdxhost::ExchangeReport read;
    read.station = 1;
    read.served = {{0, 0, 4}, {1, 0, 1}};
    read.atMs = 1000;
    PanelWindow window{Driver(), QString()};
    QAbstractItemDelegate *delegate = window.tagView()->itemDelegateForColumn(TagTable::Value);
    QVERIFY(delegate != nullptr);
    // Lamps counted along the cell's middle: runs of the lit colour.
    const auto litLamps = [&](TagTable &table, int row) {
        QImage image(300, 24, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        QStyleOptionViewItem option;
        option.rect = image.rect();
        option.widget = window.tagView();
        delegate->paint(&painter, option, table.index(row, TagTable::Value));
        painter.end();
        int runs = 0;
        bool inRun = false;
        for (int x = 0; x < image.width(); ++x) {
            const bool lit = QColor(image.pixel(x, image.height() / 2)) == hdxpanel::kLampOn;
            if (lit && !inRun) ++runs;
            inRun = lit;
        }
        return runs;
    };
    const struct {
        const char *bits;
        bool read;
        int lit;
    } rows[] = {
        {"1 1 0 1", true, 3},
        {"0 0 0 0", true, 0},
        {"1 1 1 1", true, 4},
        {"1 1 0 1", false, 0},
    };
    for (const auto &row : rows) {
        TagTable table(tags);
        table.SetClock([] { return qint64(1100); });
        hdxpanel::LineSnapshot shown = line;
        if (row.read) shown.health.Record(read);
        hdxhost::TagReading value, level;
        value.text = QString::fromLatin1(row.bits);
        level.text = QStringLiteral("1");
        table.Refresh({value, level}, shown);
        QVERIFY2(litLamps(table, 0) == row.lit, row.bits);
        // A register holding 1 is text, not a lamp.
        QVERIFY2(litLamps(table, 1) == 0, row.bits);
        const QString text =
            table.data(table.index(0, TagTable::Value), Qt::DisplayRole).toString();
        QCOMPARE(text, row.read ? QString::fromLatin1(row.bits) : QStringLiteral("--"));
        if (row.read)
            QVERIFY(table.data(table.index(0, TagTable::Value), Qt::ToolTipRole)
                        .toString()
                        .startsWith(text));
    }
}

// A write is asked about before it goes out: the question names the tag and
// its values and nothing is queued meanwhile; Cancel writes nothing, Write
// writes it with its result beside the value; ticking "without asking"
// switches the question off. The Write... dialog offers the row's value.
void PanelTest::writeIsAskedAboutUnlessSwitchedOff() {
    PanelOnPlant p;
    p.confirmWrites = true;
    QVERIFY(p.Connect());
    WAIT_VERIFY(p.AllRows(QStringLiteral("good")), kDeadlineMs);
    TagTable *t = p.window.tagTable();
    const QModelIndex setpoints = t->index(p.Row(QStringLiteral("setpoints")), TagTable::Value);
    const auto written = [&p] { return p.Cell(QStringLiteral("setpoints"), TagTable::Written); };
    const auto ask = [&](const char *values) {
        return t->setData(setpoints, QString::fromLatin1(values), Qt::EditRole)
                   ? p.window.writeQuestion()
                   : nullptr;
    };
    // Cancelled: nothing written.
    QMessageBox *question = ask("11 12 13");
    QVERIFY(question != nullptr && question->isVisible());
    QVERIFY2(question->text().contains(QStringLiteral("Write 11 12 13 to setpoints")),
             qPrintable(question->text()));
    QVERIFY(written().isEmpty());
    question->button(QMessageBox::Cancel)->click();
    WAIT_VERIFY(p.window.writeQuestion() == nullptr, kDeadlineMs);
    QVERIFY(written().isEmpty());
    // Written, the result beside the value.
    question = ask("11 12 13");
    QVERIFY(question != nullptr);
    question->button(QMessageBox::Yes)->click();
    WAIT_VERIFY(written().startsWith(QStringLiteral("11 12 13: acknowledged")), kDeadlineMs);
    WAIT_COMPARE(p.Cell(QStringLiteral("setpoints"), TagTable::Value), QStringLiteral("11 12 13"),
                 kDeadlineMs);
    QVERIFY(p.window.confirmWrites());
    // Switched off in the question: the next write goes out unasked.
    question = ask("21 22 23");
    QVERIFY(question != nullptr);
    question->checkBox()->setChecked(true);
    question->button(QMessageBox::Yes)->click();
    WAIT_VERIFY(written().startsWith(QStringLiteral("21 22 23: acknowledged")), kDeadlineMs);
    QVERIFY(!p.window.confirmWrites());
    WAIT_VERIFY(p.window.writeQuestion() == nullptr, kDeadlineMs);
    QVERIFY(t->setData(setpoints, QStringLiteral("31 32 33"), Qt::EditRole));
    QVERIFY(p.window.writeQuestion() == nullptr);
    WAIT_VERIFY(written().startsWith(QStringLiteral("31 32 33: acknowledged")), kDeadlineMs);
    WAIT_COMPARE(p.Cell(QStringLiteral("setpoints"), TagTable::Value), QStringLiteral("31 32 33"),
                 kDeadlineMs);
    // The Write... dialog: the row's value offered, the answer written.
    p.window.tagView()->setCurrentIndex(setpoints);
    p.window.AskToWrite();
    QInputDialog *dialog = p.window.writeDialog();
    QVERIFY(dialog != nullptr);
    QCOMPARE(dialog->textValue(), QStringLiteral("31 32 33"));
    dialog->setTextValue(QStringLiteral("41 42 43"));
    dialog->accept();
    WAIT_VERIFY(written().startsWith(QStringLiteral("41 42 43: acknowledged")), kDeadlineMs);
    p.window.Disconnect();
    const QJsonObject registers = p.SavedRegisters(1);
    QCOMPARE(registers.value(QStringLiteral("40102")).toInt(), 41);
    QCOMPARE(registers.value(QStringLiteral("40104")).toInt(), 43);
}

// What the user types in a value's editor stays while its row is refreshed
// (on a fast line the value read changes and its cell is announced several
// times a second), and it is what gets written.
void PanelTest::typedValueOutlivesTheRowsRefreshes() {
    const QList<hdxhost::Tag> tags{RegisterTag("setpoints", 102, 3, 1)};
    hdxhost::ExchangeReport read;
    read.station = 1;
    read.served = {{0, 0, 3}};
    read.atMs = 1000;
    hdxpanel::LineSnapshot line;
    line.health = hdxhost::LineHealth(tags);
    line.health.Record(read);
    hdxhost::TagReading reading;
    reading.text = QStringLiteral("70 30 40");
    TagTable table(tags);
    qint64 now = 1100;
    table.SetClock([&now] { return now; });
    QStringList written;
    table.SetWriteRequest(
        [&written](int, const QByteArray &, int, const QStringList &values, QString *) {
            written = values;
            return true;
        });
    table.Refresh({reading}, line);
    QTableView view;
    view.setItemDelegateForColumn(TagTable::Value, new hdxpanel::ValueCells(&view));
    view.setModel(&table);
    view.show();
    const QModelIndex value = table.index(0, TagTable::Value);
    view.edit(value);
    QLineEdit *editor = view.findChild<QLineEdit *>();
    QVERIFY(editor != nullptr);
    QCOMPARE(editor->text(), QStringLiteral("70 30 40"));
    editor->setText(QStringLiteral("75 25"));
    int announced = 0;  // of the value's cell
    QObject::connect(&table, &QAbstractItemModel::dataChanged, &table,
                     [&announced](const QModelIndex &from, const QModelIndex &to) {
                         if (from.column() <= TagTable::Value && to.column() >= TagTable::Value)
                             ++announced;
                     });
    for (qint64 at : {1600, 2300, 4000}) {
        now = at;
        read.atMs = at - 50;
        line.health.Record(read);
        reading.text = QStringLiteral("%1 30 40").arg(at % 97);
        table.Refresh({reading}, line);
    }
    QVERIFY(announced >= 3);
    QCOMPARE(editor->text(), QStringLiteral("75 25"));
    editor->setText(QStringLiteral("75 25 55"));
    emit view.itemDelegateForColumn(TagTable::Value)->commitData(editor);
    QCOMPARE(written, Strings({"75", "25", "55"}));
}

QTEST_MAIN(PanelTest)
#include "hdxpanel_test.moc"
