// hdxpoll: a host for the NR_HdxSeries driver. It loads the driver library the
// way an HMI runtime does, owns the serial line, and runs the communication
// loop: poll a tag table, read a run of registers once, or write values.
#if defined(_WIN32)
#include <io.h>
#define isatty _isatty
#define STDOUT_FILENO 1
#else
#include <unistd.h>
#endif

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <csignal>
#include <cstdio>
#include <memory>
#include <vector>

#include "communication_loop.h"
#include "driver_library.h"
#include "serial_line.h"
#include "simulated_controller.h"
#include "tag_file.h"
#include "tag_values.h"

namespace hdxpoll {
namespace {

// Exit codes: a request given up or a tag never read, and input refused.
constexpr int kExitGivenUp = 1;
constexpr int kExitRefused = 2;

// Request keys the host gives its own requests; the rebuilt read list holds 0.
constexpr int32_t kWriteKey = 2;
constexpr int32_t kOnceReadKey = 3;
constexpr int32_t kQueuedWriteMode = 2;
constexpr int kSimulatedLineGapMs = 20;

volatile std::sig_atomic_t g_stop = 0;
void OnStopSignal(int) {
    g_stop = 1;
}

void Say(FILE *to, const QString &text) {
    std::fputs(text.toLocal8Bit().constData(), to);
    std::fputc('\n', to);
    std::fflush(to);
}

void SayJson(const QJsonObject &object) {
    Say(stdout, QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

QString Percent(double share) {
    return QString::number(100.0 * share, 'f', 1) + QLatin1Char('%');
}

// The place a request names, for messages.
QString RequestPlace(const VarRecord &r) {
    return QStringLiteral("area %1 address %2 station %3")
        .arg(r.area)
        .arg(r.addressText)
        .arg(r.station);
}

QJsonObject RequestJson(const VarRecord &r, int resultCode) {
    return QJsonObject{{QStringLiteral("area"), r.area},
                       {QStringLiteral("address"), r.addressText},
                       {QStringLiteral("start"), r.startAddress},
                       {QStringLiteral("count"), r.count},
                       {QStringLiteral("station"), r.station},
                       {QStringLiteral("requestKey"), r.requestKey},
                       {QStringLiteral("result"), resultCode},
                       {QStringLiteral("meaning"), DescribeResult(resultCode)}};
}

QJsonObject CountersJson(const CommunicationLoop &loop) {
    const LineCounters &c = loop.counters();
    return QJsonObject{{QStringLiteral("exchanges"), c.exchanges},
                       {QStringLiteral("failures"), c.failures},
                       {QStringLiteral("retries"), c.retries},
                       {QStringLiteral("givenUp"), c.givenUp},
                       {QStringLiteral("strays"), c.strays},
                       {QStringLiteral("elapsedMs"), loop.ElapsedMs()},
                       {QStringLiteral("utilisation"), loop.Utilisation()}};
}

struct Settings {
    QString command;
    QStringList arguments;  // after the command
    TagFile file;
    QString libraryPath;
    QString simulatorPath;
    QStringList simulatorOptions;
    bool simulate = false;
    bool paced = true;  // the simulated line runs at the baud
    bool json = false;
    bool plain = false;
    int cycles = 0;        // 0: until stopped
    double durationS = 0;  // 0: until stopped
    int gapMs = 0;         // 0: 3.5 characters at the baud
    int station = -1;      // read and write: -1 the line's default
    QString display;       // read and write: how values are given
};

const QChar kNegativeMark(0x1F);
QString Unmarked(QString text) {
    return text.startsWith(kNegativeMark) ? text.mid(1) : text;
}

QString DefaultTagFile() {
    const QStringList candidates = {
#if defined(HDXPOLL_EXAMPLES_DIR)
        QStringLiteral(HDXPOLL_EXAMPLES_DIR "/panel.json"),
#endif
        QDir(QCoreApplication::applicationDirPath())
            .filePath(QStringLiteral("../share/hdxpoll/panel.json")),
    };
    for (const QString &candidate : candidates) {
        if (QFileInfo::exists(candidate)) return QDir::cleanPath(candidate);
    }
    return candidates.first();
}

// Reads the command line into `settings`; false with `error` for a mistake.
bool ReadCommandLine(const QStringList &argv, const DriverExports &driver, Settings *settings,
                     QCommandLineParser &parser, QString *error) {
    const QCommandLineOption tags(QStringLiteral("tags"), QStringLiteral("Tag file (JSON)."),
                                  QStringLiteral("file"));
    const QCommandLineOption device(QStringLiteral("device"),
                                    QStringLiteral("Serial device, such as /dev/ttyUSB0 or COM3."),
                                    QStringLiteral("name"));
    const QCommandLineOption baud(QStringLiteral("baud"), QStringLiteral("Baud rate."),
                                  QStringLiteral("n"));
    const QCommandLineOption parity(QStringLiteral("parity"), QStringLiteral("none, even or odd."),
                                    QStringLiteral("p"));
    const QCommandLineOption dataBits(QStringLiteral("data-bits"), QStringLiteral("7 or 8."),
                                      QStringLiteral("n"));
    const QCommandLineOption stopBits(QStringLiteral("stop-bits"), QStringLiteral("1 or 2."),
                                      QStringLiteral("n"));
    const QCommandLineOption timeout(
        QStringLiteral("timeout"), QStringLiteral("Response timeout in ms."), QStringLiteral("ms"));
    const QCommandLineOption gap(
        QStringLiteral("gap-ms"),
        QStringLiteral("End-of-reply silence in ms (default 3.5 characters)."),
        QStringLiteral("ms"));
    const QCommandLineOption retries(
        QStringLiteral("retry-limit"),
        QStringLiteral("Failed exchanges repeated before a request is given up."),
        QStringLiteral("n"));
    const QCommandLineOption maxUnits(QStringLiteral("max-units"),
                                      QStringLiteral("Largest count one request carries."),
                                      QStringLiteral("n"));
    const QCommandLineOption relay(
        QStringLiteral("relay"), QStringLiteral("Send relay frames instead of Modbus RTU frames."));
    const QCommandLineOption station(QStringLiteral("station"),
                                     QStringLiteral("read/write: station (0 broadcasts a write)."),
                                     QStringLiteral("n"));
    const QCommandLineOption display(
        QStringLiteral("display"), QStringLiteral("read/write: bit, s16, u16, s32, u32 or float."),
        QStringLiteral("kind"));
    const QCommandLineOption library(QStringLiteral("library"),
                                     QStringLiteral("Driver library to load."),
                                     QStringLiteral("file"));
    const QCommandLineOption simulate(
        QStringLiteral("simulate"),
        QStringLiteral("Start the simulated controller and talk to it."));
    const QCommandLineOption simulator(QStringLiteral("plcsim"),
                                       QStringLiteral("Simulated controller program."),
                                       QStringLiteral("file"));
    const QCommandLineOption simOption(
        QStringLiteral("sim-option"),
        QStringLiteral("Argument passed on to the simulated controller (repeatable), e.g. "
                       "--sim-option=--drop --sim-option=0.2."),
        QStringLiteral("arg"));
    const QCommandLineOption unpaced(
        QStringLiteral("unpaced"),
        QStringLiteral("Let the simulated controller answer at once instead of at the baud rate."));
    const QCommandLineOption cycles(QStringLiteral("cycles"),
                                    QStringLiteral("poll: stop after n poll cycles."),
                                    QStringLiteral("n"));
    const QCommandLineOption duration(QStringLiteral("duration"),
                                      QStringLiteral("poll: stop after s seconds."),
                                      QStringLiteral("s"));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("JSON lines on the output."));
    const QCommandLineOption plain(QStringLiteral("plain"),
                                   QStringLiteral("poll: plain lines even on a terminal."));
    parser.setApplicationDescription(
        QStringLiteral("Host for the NR_HdxSeries driver.\n\n"
                       "  hdxpoll poll [options]                  poll the tag file's tags\n"
                       "  hdxpoll read AREA ADDRESS [COUNT]       read COUNT values once\n"
                       "  hdxpoll write AREA ADDRESS VALUE...     write values, queued\n\n"
                       "hdxpoll poll --simulate runs against the simulated controller with the "
                       "shipped panel.json."));
    parser.addHelpOption();
    parser.addOptions({tags,    device,   baud,     parity,    dataBits,  stopBits,
                       timeout, gap,      retries,  maxUnits,  relay,     station,
                       display, library,  simulate, simulator, simOption, unpaced,
                       cycles,  duration, json,     plain});
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("poll, read or write"));
    // A negative value such as -5 would read as an option: it is marked so
    // that it stays a value, and unmarked once parsed.
    const QRegularExpression negative(QStringLiteral("^-[0-9.]"));
    QStringList marked = argv;
    for (int i = 1; i < marked.size(); ++i) {
        if (negative.match(marked.at(i)).hasMatch()) marked[i].prepend(kNegativeMark);
    }
    if (!parser.parse(marked)) {
        *error = parser.errorText();
        return false;
    }
    if (parser.isSet(QStringLiteral("help"))) return true;
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty()) {
        *error = QStringLiteral("no command given: poll, read or write (see --help)");
        return false;
    }
    settings->command = positional.first();
    for (const QString &value : positional.mid(1)) settings->arguments.append(Unmarked(value));
    if (settings->command != QLatin1String("poll") && settings->command != QLatin1String("read") &&
        settings->command != QLatin1String("write")) {
        *error =
            QStringLiteral("unknown command \"%1\": poll, read or write").arg(settings->command);
        return false;
    }
    settings->simulate = parser.isSet(simulate);
    settings->json = parser.isSet(json);
    settings->plain = parser.isSet(plain);
    // Paced at the baud, the simulated line takes the time a real one does.
    settings->paced = !parser.isSet(unpaced);
    if (settings->paced) settings->simulatorOptions << QStringLiteral("--pace");
    settings->simulatorOptions << QStringLiteral("--quiet") << parser.values(simOption);
    settings->simulatorPath =
        parser.isSet(simulator) ? parser.value(simulator) : DefaultSimulatorPath();
    settings->display = parser.value(display);

    QString tagPath = parser.value(tags);
    if (tagPath.isEmpty() && settings->simulate) tagPath = DefaultTagFile();
    TagFile &file = settings->file;
    if (!tagPath.isEmpty()) {
        const AddressParse parse = [&driver](int area, const QString &text) {
            return driver.PLCAddressChangeIntef(static_cast<uint32_t>(area), &text);
        };
        if (!LoadTagFile(tagPath, parse, &file, error)) return false;
    } else if (settings->command == QLatin1String("poll")) {
        *error = QStringLiteral(
            "poll needs a tag file: --tags FILE (or --simulate for the shipped example)");
        return false;
    } else {
        file.path = QStringLiteral("(command line)");
    }

    // Whole-number options: the option, its range, where it goes.
    struct Number {
        const QCommandLineOption &option;
        int low, high;
        int *out;
    };
    int baudValue = file.line.baud, dataBitsValue = file.line.dataBits;
    int stopBitsValue = file.line.stopBits == QSerialPort::TwoStop ? 2 : 1;
    const Number numbers[] = {
        {baud, 50, 4000000, &baudValue},
        {dataBits, 7, 8, &dataBitsValue},
        {stopBits, 1, 2, &stopBitsValue},
        {timeout, 1, 60000, &file.line.timeoutMs},
        {gap, 1, 10000, &settings->gapMs},
        {retries, 0, 100, &file.driver.retryLimit},
        {maxUnits, 1, 62, &file.driver.maxUnitsPerRequest},
        {station, 0, 247, &settings->station},
        {cycles, 1, 100000000, &settings->cycles},
    };
    for (const Number &n : numbers) {
        if (!parser.isSet(n.option)) continue;
        bool ok = false;
        const QString text = Unmarked(parser.value(n.option));
        const int v = text.toInt(&ok);
        if (!ok || v < n.low || v > n.high) {
            *error = QStringLiteral("--%1 %2: not a whole number from %3 to %4")
                         .arg(n.option.names().first(), text)
                         .arg(n.low)
                         .arg(n.high);
            return false;
        }
        *n.out = v;
    }
    file.line.baud = baudValue;
    file.line.dataBits = static_cast<QSerialPort::DataBits>(dataBitsValue);
    file.line.stopBits = stopBitsValue == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop;
    if (parser.isSet(duration)) {
        bool ok = false;
        settings->durationS = parser.value(duration).toDouble(&ok);
        if (!ok || settings->durationS <= 0) {
            *error = QStringLiteral("--duration %1: not a positive number of seconds")
                         .arg(parser.value(duration));
            return false;
        }
    }
    if (parser.isSet(parity) && !ParseParity(parser.value(parity), &file.line.parity)) {
        *error =
            QStringLiteral("--parity %1: not one of none, even, odd").arg(parser.value(parity));
        return false;
    }
    if (parser.isSet(device)) file.line.device = parser.value(device);
    if (parser.isSet(relay)) file.driver.relayMode = true;
    if (parser.isSet(library)) settings->libraryPath = parser.value(library);
    if (settings->command != QLatin1String("poll")) {
        // A one-off request to another station: in single-station mode that
        // station becomes the line's default, as the driver takes it from there.
        if (settings->station >= 0 && !file.driver.multiStation)
            file.driver.defaultStation = settings->station;
        if (settings->station < 0) settings->station = file.driver.defaultStation;
        return true;
    }
    return CheckTagFile(file, error);
}

// The tags' stations, and any the command names, for the simulated controller.
QList<int> StationsToServe(const Settings &settings) {
    QList<int> stations;
    auto add = [&stations](int s) {
        if (s > 0 && !stations.contains(s)) stations.append(s);
    };
    add(settings.file.driver.defaultStation);
    for (const Tag &tag : settings.file.tags) add(tag.station);
    if (settings.command != QLatin1String("poll")) add(settings.station);
    return stations;
}

// A one-off tag from the command line: AREA ADDRESS and a count of values.
bool CommandLineTag(const Settings &settings, const DriverExports &driver, int count, Tag *tag,
                    QString *error) {
    const QStringList &a = settings.arguments;
    bool ok = false;
    tag->area = a.at(0).toInt(&ok);
    if (!ok || tag->area < 0 || tag->area > 13) {
        *error = QStringLiteral("area \"%1\" is not an area number from 0 to 13").arg(a.at(0));
        return false;
    }
    tag->address = a.at(1);
    tag->start = driver.PLCAddressChangeIntef(static_cast<uint32_t>(tag->area), &tag->address);
    if (tag->start < 0) {
        *error =
            QStringLiteral(
                "\"%1\" is no address in area %2 (areas 0 and 1 take octal, area 10 starts at 200)")
                .arg(tag->address)
                .arg(tag->area);
        return false;
    }
    tag->display = DefaultDisplay(tag->area);
    if (!settings.display.isEmpty()) {
        if (!ParseDisplay(settings.display, &tag->display)) {
            *error = QStringLiteral("--display %1: not one of bit, s16, u16, s32, u32, float")
                         .arg(settings.display);
            return false;
        }
        QString what;
        if (!DisplayFits(tag->area, tag->display, &what)) {
            *error = QStringLiteral("--display: ") + what;
            return false;
        }
    }
    tag->count = count;
    tag->station = settings.station;
    tag->name = QStringLiteral("area%1:%2").arg(tag->area).arg(tag->address);
    const int perValue = tag->DriverUnits() / count;
    const int units = IsDoubleWordArea(tag->area) ? count : count * perValue;
    if (static_cast<qint64>(tag->start) + units > AreaElements(tag->area)) {
        *error =
            QStringLiteral("%1 value%2 from address %3 go past the end of area %4 (%5 elements)")
                .arg(count)
                .arg(count > 1 ? QStringLiteral("s") : QString())
                .arg(tag->address)
                .arg(tag->area)
                .arg(AreaElements(tag->area));
        return false;
    }
    return true;
}

// The live table, or its plain and JSON forms.
class PollView {
  public:
    PollView(const Settings &settings, const QList<Tag> &tags, const DriverExports &driver)
        : settings_(settings),
          tags_(tags),
          driver_(driver),
          terminal_(!settings.json && !settings.plain && isatty(STDOUT_FILENO)),
          fresh_(static_cast<size_t>(tags.size()), false),
          stale_(static_cast<size_t>(tags.size()), false) {
        for (int i = 0; i < tags.size(); ++i) shown_.append(QString());
    }

    // A cyclic block finished: the tags it covers were read, or not.
    void BlockFinished(const VarRecord &block, bool answered) {
        for (int i = 0; i < tags_.size(); ++i) {
            if (!Covers(block, tags_.at(i))) continue;
            if (answered) fresh_[static_cast<size_t>(i)] = true;
            stale_[static_cast<size_t>(i)] = !answered;
        }
    }

    void GivenUp(const VarRecord &request, int resultCode, int sourceList, bool calledBack,
                 const QList<VarRecord> &dropped) {
        QString text =
            QStringLiteral("given up: %1 (%2) from the %3 list; %4")
                .arg(RequestPlace(request), DescribeResult(resultCode), ListName(sourceList),
                     calledBack ? QStringLiteral("failure callback called")
                                : QStringLiteral("no failure callback"));
        for (const VarRecord &r : dropped) {
            text += QStringLiteral("; dropped with it: %1").arg(RequestPlace(r));
        }
        if (settings_.json) {
            QJsonObject event = RequestJson(request, resultCode);
            event.insert(QStringLiteral("event"), QStringLiteral("givenUp"));
            event.insert(QStringLiteral("list"), ListName(sourceList));
            event.insert(QStringLiteral("failureCallback"), calledBack);
            QJsonArray droppedJson;
            for (const VarRecord &r : dropped) droppedJson.append(RequestJson(r, resultCode));
            event.insert(QStringLiteral("dropped"), droppedJson);
            SayJson(event);
        } else if (terminal_) {
            events_.append(text);
            while (events_.size() > 4) events_.removeFirst();
        } else {
            Say(stdout, text);
        }
    }

    void Show(const CommunicationLoop &loop, qint64 cycles, qint64 cycleMs, bool final) {
        const bool multi = settings_.file.driver.multiStation;
        QList<TagReading> readings;
        for (const Tag &tag : tags_) readings.append(ReadTagValue(driver_, tag, multi));
        const LineCounters &c = loop.counters();
        const QString status = QStringLiteral(
                                   "cycles %1  exchanges %2  failures %3  retries %4  given up %5  "
                                   "cycle %6 ms  line %7")
                                   .arg(cycles)
                                   .arg(c.exchanges)
                                   .arg(c.failures)
                                   .arg(c.retries)
                                   .arg(c.givenUp)
                                   .arg(cycleMs)
                                   .arg(Percent(loop.Utilisation()));
        if (settings_.json) {
            QJsonArray tags;
            for (int i = 0; i < tags_.size(); ++i) {
                tags.append(
                    QJsonObject{{QStringLiteral("name"), tags_.at(i).name},
                                {QStringLiteral("value"), readings.at(i).json},
                                {QStringLiteral("read"), bool(fresh_[static_cast<size_t>(i)])},
                                {QStringLiteral("stale"), bool(stale_[static_cast<size_t>(i)])}});
            }
            QJsonObject status = CountersJson(loop);
            status.insert(QStringLiteral("cycles"), cycles);
            status.insert(QStringLiteral("cycleMs"), cycleMs);
            SayJson(QJsonObject{{final ? QStringLiteral("final") : QStringLiteral("cycle"), cycles},
                                {QStringLiteral("tags"), tags},
                                {QStringLiteral("status"), status}});
            return;
        }
        if (!terminal_) {
            for (int i = 0; i < tags_.size(); ++i) {
                const QString line = Row(i, readings.at(i));
                if (final || line != shown_.at(i)) Say(stdout, line);
                shown_[i] = line;
            }
            Say(stdout, status);
            return;
        }
        QString screen = QStringLiteral("\x1b[H");  // home; each line cleared to its end
        if (!drawn_) screen += QStringLiteral("\x1b[2J\x1b[H");
        drawn_ = true;
        screen += QStringLiteral("hdxpoll  %1  %2 baud  %3\x1b[K\n")
                      .arg(settings_.file.line.device)
                      .arg(settings_.file.line.baud)
                      .arg(settings_.file.driver.relayMode ? QStringLiteral("relay frames")
                                                           : QStringLiteral("Modbus RTU"));
        screen += QStringLiteral("%1 %2 %3 %4 %5  %6\x1b[K\n")
                      .arg(QStringLiteral("tag"), -20)
                      .arg(QStringLiteral("area"), 4)
                      .arg(QStringLiteral("address"), 8)
                      .arg(QStringLiteral("stn"), 3)
                      .arg(QStringLiteral("display"), -7)
                      .arg(QStringLiteral("value"));
        for (int i = 0; i < tags_.size(); ++i)
            screen += Row(i, readings.at(i)) + QStringLiteral("\x1b[K\n");
        screen += QStringLiteral("\x1b[K\n") + status + QStringLiteral("\x1b[K\n");
        for (const QString &event : events_) screen += event + QStringLiteral("\x1b[K\n");
        screen += QStringLiteral("\x1b[J");
        std::fputs(screen.toLocal8Bit().constData(), stdout);
        std::fflush(stdout);
    }

    bool terminal() const { return terminal_; }
    bool AllRead() const {
        for (bool f : fresh_)
            if (!f) return false;
        return true;
    }

  private:
    static QString ListName(int sourceList) {
        switch (sourceList) {
            case 0:
                return QStringLiteral("cyclic read");
            case 1:
                return QStringLiteral("write");
            case 2:
                return QStringLiteral("one-shot read");
            default:
                return QStringLiteral("unknown");
        }
    }

    // Whether a read block (bytes of bits, registers, 32-bit values) covers part of a tag.
    static bool Covers(const VarRecord &block, const Tag &tag) {
        if (block.area != tag.area || block.station != tag.station) return false;
        const qint64 first = block.startAddress;
        const qint64 end = first + (IsBitArea(tag.area) ? 8LL * block.count : block.count);
        const qint64 tagEnd =
            tag.start + (IsDoubleWordArea(tag.area) ? tag.count : tag.DriverUnits());
        return tag.start < end && first < tagEnd;
    }

    QString Row(int i, const TagReading &reading) const {
        const Tag &tag = tags_.at(i);
        const QString value = !fresh_[static_cast<size_t>(i)] ? QStringLiteral("--") : reading.text;
        return QStringLiteral("%1 %2 %3 %4 %5  %6%7")
            .arg(tag.name, -20)
            .arg(tag.area, 4)
            .arg(tag.address, 8)
            .arg(tag.station, 3)
            .arg(DisplayName(tag.display), -7)
            .arg(value)
            .arg(stale_[static_cast<size_t>(i)] ? QStringLiteral("  (last read given up)")
                                                : QString());
    }

    const Settings &settings_;
    const QList<Tag> &tags_;
    const DriverExports &driver_;
    bool terminal_;
    bool drawn_ = false;
    std::vector<bool> fresh_;
    std::vector<bool> stale_;
    QStringList shown_;
    QStringList events_;
};

int Poll(const Settings &settings, const DriverExports &driver, CommunicationLoop &loop,
         SerialLine &line) {
    QList<Tag> tags = settings.file.tags;
    if (tags.isEmpty()) {
        Say(stderr, QStringLiteral("%1: no tags to poll").arg(settings.file.path));
        return kExitRefused;
    }
    // The host's variable descriptions; it keeps owning them through the call.
    std::vector<VarDesc> descs(static_cast<size_t>(tags.size()));
    QList<VarDesc *> list;
    for (int i = 0; i < tags.size(); ++i) {
        Tag &tag = tags[i];
        if (tag.station < 0) tag.station = settings.file.driver.defaultStation;
        VarDesc &d = descs[static_cast<size_t>(i)];
        d.area = static_cast<uint8_t>(tag.area);
        d.station = static_cast<uint8_t>(tag.station);
        d.addressText = tag.address;
        d.label = tag.name;
        d.count = tag.DriverUnits();
        list.append(&d);
    }
    driver.ReCreatReadVarList(&list);

    PollView view(settings, tags, driver);
    QElapsedTimer clock;
    clock.start();
    QElapsedTimer sinceDrawn;
    sinceDrawn.start();
    bool haveFirst = false;
    VarRecord first{};
    qint64 cycles = 0, cycleStart = 0, cycleMs = 0;
    while (!g_stop) {
        const Turn turn = loop.Step();
        if (line.lost() && g_stop) break;  // Ctrl-C reached the simulator first
        if (line.lost()) {
            Say(stderr, QStringLiteral("serial line %1 lost: %2")
                            .arg(settings.file.line.device, line.lostReason()));
            return kExitRefused;
        }
        // The failure callback names only the request key; ComResult, read
        // once DataCom has returned, tells which request it was.
        int failureCallbacks = 0;
        QList<VarRecord> dropped;
        for (const CallbackEvent &event : loop.TakeEvents()) {
            if (event.kind != CallbackEvent::GivenUp) continue;
            ++failureCallbacks;
            dropped += event.dropped;
        }
        if (!turn.sent) {
            QThread::msleep(5);  // nothing to send: the driver is asked again shortly
            continue;
        }
        if (turn.finished && !IsSuccess(turn.resultCode))
            view.GivenUp(turn.request, turn.resultCode, turn.sourceList, failureCallbacks > 0,
                         dropped);
        if (turn.finished && turn.sourceList == 0) {
            view.BlockFinished(turn.request, IsSuccess(turn.resultCode));
            const VarRecord &r = turn.request;
            if (!haveFirst) {
                haveFirst = true;
                first = r;
                cycleStart = clock.elapsed();
            } else if (r.area == first.area && r.startAddress == first.startAddress &&
                       r.station == first.station) {
                // The first block finished again: one pass over the read list.
                ++cycles;
                cycleMs = clock.elapsed() - cycleStart;
                cycleStart = clock.elapsed();
                if (!view.terminal()) view.Show(loop, cycles, cycleMs, false);
            }
        }
        if (view.terminal() && sinceDrawn.elapsed() >= 100) {
            view.Show(loop, cycles, cycleMs, false);
            sinceDrawn.restart();
        }
        if (settings.cycles > 0 && cycles >= settings.cycles) break;
        if (settings.durationS > 0 && clock.elapsed() >= settings.durationS * 1000.0) break;
    }
    view.Show(loop, cycles, cycleMs, true);
    if (!view.AllRead()) {
        Say(stderr, QStringLiteral("some tags were never read (shown as --)"));
        return kExitGivenUp;
    }
    return 0;
}

// A read or write named on the command line, checked before the line opens.
struct OneOff {
    Tag tag;
    QStringList values;  // write only
    QByteArray data;     // write only, the host byte format
    int count = 0;       // write only, units for SetRegisterData
};

bool PrepareOneOff(const Settings &settings, const DriverExports &driver, OneOff *request) {
    const QStringList &a = settings.arguments;
    QString error;
    Tag &tag = request->tag;
    if (settings.command == QLatin1String("read")) {
        if (a.size() < 2 || a.size() > 3) {
            Say(stderr, QStringLiteral("hdxpoll: usage: hdxpoll read AREA ADDRESS [COUNT]"));
            return false;
        }
        int count = 1;
        if (a.size() == 3) {
            bool ok = false;
            count = a.at(2).toInt(&ok);
            if (!ok || count < 1 || count > 2000) {
                Say(stderr,
                    QStringLiteral("hdxpoll: count \"%1\" is not a whole number from 1 to 2000")
                        .arg(a.at(2)));
                return false;
            }
        }
        if (!CommandLineTag(settings, driver, count, &tag, &error)) {
            Say(stderr, QStringLiteral("hdxpoll: ") + error);
            return false;
        }
        if (tag.station == 0) {
            Say(stderr,
                QStringLiteral("hdxpoll: station 0 is the broadcast address and answers no read"));
            return false;
        }
        return true;
    }
    if (a.size() < 3) {
        Say(stderr, QStringLiteral("hdxpoll: usage: hdxpoll write AREA ADDRESS VALUE..."));
        return false;
    }
    request->values = a.mid(2);
    if (!CommandLineTag(settings, driver, request->values.size(), &tag, &error)) {
        Say(stderr, QStringLiteral("hdxpoll: ") + error);
        return false;
    }
    if (tag.area == 0 || tag.area == 8) {
        Say(stderr,
            QStringLiteral("hdxpoll: area %1 is read-only: the controller has no write for it")
                .arg(tag.area));
        return false;
    }
    if (!EncodeTagValues(tag, request->values, &request->data, &request->count, &error)) {
        Say(stderr, QStringLiteral("hdxpoll: ") + error);
        return false;
    }
    return true;
}

int Read(const Settings &settings, const DriverExports &driver, CommunicationLoop &loop,
         ComInfo &info, const OneOff &request) {
    const Tag &tag = request.tag;
    VarRecord record{};
    record.requestKey = kOnceReadKey;
    record.requestSubKey = 1;
    record.direction = 0;
    record.relayMode = info.relayMode;
    record.linkId = info.localLinkId;  // the direct reply check, which calls back
    record.label = tag.name;
    record.addressText = tag.address;
    record.area = tag.area;
    record.station = tag.station;
    record.count = tag.DriverUnits();
    if (driver.AddListOnceReadVar(&record, 0) == 0) {
        Say(stderr, QStringLiteral("the driver refused the read of %1").arg(tag.name));
        return kExitRefused;
    }
    int status = 0;
    VarRecord givenUp{};
    int givenUpCode = 0;
    int failureCallbacks = 0;
    while (status == 0 && !g_stop) {
        const Turn turn = loop.Step();
        if (turn.finished && !IsSuccess(turn.resultCode)) {
            givenUp = turn.request;
            givenUpCode = turn.resultCode;
        }
        for (const CallbackEvent &event : loop.TakeEvents()) {
            if (event.kind == CallbackEvent::GivenUp && event.requestKey == kOnceReadKey)
                ++failureCallbacks;
            if (event.kind == CallbackEvent::OnceRead && event.requestKey == kOnceReadKey)
                status = event.status;
        }
        if (!turn.sent) break;  // nothing left: the read is gone
    }
    const TagReading reading = ReadTagValue(driver, tag, info.multiStation != 0);
    const bool ok = status == 1;
    if (settings.json) {
        QJsonObject out{{QStringLiteral("area"), tag.area},
                        {QStringLiteral("address"), tag.address},
                        {QStringLiteral("station"), tag.station},
                        {QStringLiteral("display"), DisplayName(tag.display)},
                        {QStringLiteral("ok"), ok},
                        {QStringLiteral("failureCallbacks"), failureCallbacks},
                        {QStringLiteral("status"), CountersJson(loop)}};
        if (ok)
            out.insert(QStringLiteral("value"), reading.json);
        else
            out.insert(QStringLiteral("givenUp"), RequestJson(givenUp, givenUpCode));
        SayJson(out);
    } else if (ok) {
        Say(stdout, QStringLiteral("area %1 address %2 station %3 (%4): %5")
                        .arg(tag.area)
                        .arg(tag.address)
                        .arg(tag.station)
                        .arg(DisplayName(tag.display), reading.text));
    } else {
        Say(stderr, QStringLiteral("read given up: %1 (%2); %3")
                        .arg(RequestPlace(givenUp), DescribeResult(givenUpCode),
                             failureCallbacks > 0 ? QStringLiteral("failure callback called")
                                                  : QStringLiteral("no failure callback")));
    }
    return ok ? 0 : kExitGivenUp;
}

int Write(const Settings &settings, const DriverExports &driver, CommunicationLoop &loop,
          ComInfo &info, const OneOff &request) {
    const Tag &tag = request.tag;
    const QStringList &values = request.values;
    QByteArray data = request.data;
    const int count = request.count;
    info.writeMode = kQueuedWriteMode;
    const QString label = tag.name;
    if (driver.SetRegisterData(&label, static_cast<uint32_t>(tag.area), &tag.address, tag.station,
                               &data, count, kWriteKey, 1) == 0) {
        Say(stderr, QStringLiteral("the driver queued nothing for %1").arg(tag.name));
        return kExitRefused;
    }
    int acknowledged = 0;
    int failureCallbacks = 0;
    QList<QPair<VarRecord, int>> givenUp;
    while (!g_stop) {
        const Turn turn = loop.Step();
        for (const CallbackEvent &event : loop.TakeEvents()) {
            if (event.kind == CallbackEvent::GivenUp && event.requestKey == kWriteKey)
                ++failureCallbacks;
        }
        if (!turn.sent) break;  // the write list is empty
        if (!turn.finished || turn.sourceList != 1) continue;
        if (IsSuccess(turn.resultCode))
            ++acknowledged;
        else
            givenUp.append({turn.request, turn.resultCode});
    }
    const bool ok = givenUp.isEmpty() && failureCallbacks == 0;
    const QString what = tag.station == 0 ? QStringLiteral("broadcast, no reply expected")
                                          : QStringLiteral("acknowledged");
    if (settings.json) {
        QJsonArray failed;
        for (const auto &g : givenUp) failed.append(RequestJson(g.first, g.second));
        SayJson(QJsonObject{{QStringLiteral("area"), tag.area},
                            {QStringLiteral("address"), tag.address},
                            {QStringLiteral("station"), tag.station},
                            {QStringLiteral("values"), QJsonArray::fromStringList(values)},
                            {QStringLiteral("ok"), ok},
                            {QStringLiteral("requests"), acknowledged},
                            {QStringLiteral("failureCallbacks"), failureCallbacks},
                            {QStringLiteral("givenUp"), failed},
                            {QStringLiteral("status"), CountersJson(loop)}});
    } else if (ok) {
        Say(stdout,
            QStringLiteral("wrote area %1 address %2 station %3: %4 value%5 in %6 request%7, %8")
                .arg(tag.area)
                .arg(tag.address)
                .arg(tag.station)
                .arg(values.size())
                .arg(values.size() > 1 ? QStringLiteral("s") : QString())
                .arg(acknowledged)
                .arg(acknowledged > 1 ? QStringLiteral("s") : QString(), what));
    } else {
        for (const auto &g : givenUp)
            Say(stderr, QStringLiteral("write given up: %1 (%2); failure callback called")
                            .arg(RequestPlace(g.first), DescribeResult(g.second)));
        if (acknowledged > 0)
            Say(stderr, QStringLiteral("%1 earlier request(s) of this write were acknowledged")
                            .arg(acknowledged));
    }
    return ok ? 0 : kExitGivenUp;
}

int Run(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("hdxpoll"));
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);

    // The library first: the tag file's addresses are checked by its own parse.
    QString libraryPath = DefaultDriverPath();
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--library") && i + 1 < args.size())
            libraryPath = args.at(i + 1);
        else if (args.at(i).startsWith(QLatin1String("--library=")))
            libraryPath = args.at(i).mid(10);
    }
    const bool help =
        args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"));
    DriverLibrary library;
    QString error;
    if (!help && !library.Load(libraryPath, &error)) {
        Say(stderr, QStringLiteral("hdxpoll: ") + error);
        return kExitRefused;
    }
    const DriverExports &driver = library.exports();
    Settings settings;
    QCommandLineParser parser;
    if (!ReadCommandLine(args, driver, &settings, parser, &error)) {
        Say(stderr, QStringLiteral("hdxpoll: ") + error);
        return kExitRefused;
    }
    if (help) {
        Say(stdout, parser.helpText());
        return 0;
    }

    OneOff request;
    if (settings.command != QLatin1String("poll") && !PrepareOneOff(settings, driver, &request))
        return kExitRefused;

    SimulatedController simulator;
    if (settings.simulate) {
        settings.file.line.parity = QSerialPort::NoParity;  // a pseudo-terminal takes no parity
        // The simulator paces its bytes from user space, where a scheduling
        // pause can outlast 3.5 characters; a real UART sends a frame unbroken.
        if (settings.gapMs == 0) settings.gapMs = kSimulatedLineGapMs;
        if (!simulator.Start(settings.simulatorPath, StationsToServe(settings),
                             settings.file.line.baud, settings.simulatorOptions, &error)) {
            Say(stderr, QStringLiteral("hdxpoll: ") + error);
            return kExitRefused;
        }
        settings.file.line.device = simulator.link();
    }
    SerialLine line;
    if (!line.Open(settings.file.line, settings.gapMs, &error)) {
        Say(stderr, QStringLiteral("hdxpoll: ") + error);
        return kExitRefused;
    }
    line.PaceRequests(settings.simulate && settings.paced);

    // The host's settings record; it outlives every driver call below.
    ComInfo info{};
    const DriverSettings &d = settings.file.driver;
    info.maxUnitsPerRequest = d.maxUnitsPerRequest;
    info.defaultStation = d.defaultStation;
    info.retryLimit = d.retryLimit;
    info.multiStation = d.multiStation ? 1 : 0;
    info.relayMode = d.relayMode ? 1 : 0;
    info.localLinkId = d.localLinkId;
    info.writeMode = kQueuedWriteMode;
    driver.SetComInfo(&info);

    int code = 0;
    {
        CommunicationLoop loop(driver, line, info);
        if (settings.command == QLatin1String("poll"))
            code = Poll(settings, driver, loop, line);
        else if (settings.command == QLatin1String("read"))
            code = Read(settings, driver, loop, info, request);
        else
            code = Write(settings, driver, loop, info, request);
    }
    line.Close();
    if (settings.simulate) {
        const QString said = simulator.Stop();
        if (!said.isEmpty() && !settings.json) Say(stderr, said);
    }
    return code;
}

}  // namespace
}  // namespace hdxpoll

int main(int argc, char **argv) {
    return hdxpoll::Run(argc, argv);
}
