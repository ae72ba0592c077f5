#include "command_line.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include "simulated_controller.h"

namespace hdxpoll {
namespace {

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

}  // namespace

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

}  // namespace hdxpoll
