/*
 * Turns the command line, a tag file or the stored settings of the last run into the
 * ConnectionSettings that the window connects with. The command line is first read into
 * PanelOptions, whose line and driver values stay as text, so that an empty text can mean "not
 * given". ApplyOptions then parses those texts and lays them over settings that came from
 * elsewhere; it also serves as the check that refuses bad values early. Remembered and Remember
 * are a pair over one QSettings group and have to agree on its keys and on how values are written.
 */
#include "panel_settings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include "host_setup.h"

namespace hdxpanel {

// Declares the options, parses, then checks in order: help and version first, then stray
// arguments, then the values. It returns true for help and version too, so a caller has to look at
// `answer` before going on.
bool ReadPanelCommandLine(const QStringList &arguments, PanelOptions *options, QString *error) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A window that hosts the NR_HdxSeries driver as an HMI runtime does: the communication "
        "loop on a thread of its own, the tag table refreshed from the driver's image.\n"
        "Exit status: 0 done; 2 a refused command line, tag file or line, or no display."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    // Adds an option that takes a value and returns it, because the parser is asked later with the
    // same option object.
    const auto value = [&parser](const char *name, const char *meaning, const char *valueName) {
        QCommandLineOption o(QString::fromLatin1(name), QString::fromLatin1(meaning),
                             QString::fromLatin1(valueName));
        parser.addOption(o);
        return o;
    };
    const QCommandLineOption tags = value("tags", "the tag file (hdxpoll's format)", "FILE");
    const QCommandLineOption device = value("device", "the serial device", "DEVICE");
    const QCommandLineOption baud = value("baud", "line speed", "BAUD");
    const QCommandLineOption parity = value("parity", "none, even or odd", "PARITY");
    const QCommandLineOption stopBits = value("stop-bits", "1 or 2", "N");
    const QCommandLineOption timeout = value("timeout", "reply timeout", "MS");
    const QCommandLineOption retries =
        value("retry-limit", "failed exchanges repeated before a request is given up", "N");
    const QCommandLineOption maxUnits =
        value("max-units", "largest count one request carries", "N");
    const QCommandLineOption stationMode = value(
        "station-mode", "single (one controller) or multi (each tag its own station)", "MODE");
    const QCommandLineOption simulate(
        QStringLiteral("simulate"),
        QStringLiteral("start plcsim serving the plant of examples/plant.json, as hdxpoll does"));
    parser.addOption(simulate);
    const QCommandLineOption library = value("library", "the driver library to load", "FILE");
    const QCommandLineOption plcsim = value("plcsim", "the simulated controller program", "FILE");
    const QCommandLineOption screenshot =
        value("screenshot", "write a PNG of the window, then end", "FILE");
    const QCommandLineOption tableJson = value(
        "table-json",
        "write the table as shown (tag, station, area, address, value, quality, age in seconds, "
        "write) and the line's counts as JSON, then end",
        "FILE");
    const QCommandLineOption show =
        value("show", "the pane below the table: stations (the default), trace or trends", "PANE");
    const QCommandLineOption after =
        value("after", "seconds after connecting that --screenshot and --table-json are taken (3)",
              "SECONDS");
    // parse() rather than process(): process() would print and end the program by itself on an
    // error or on --help, while here the caller decides where the text goes.
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return false;
    }
    // Answered before the other checks, so --help works even next to a value that would be
    // refused.
    if (parser.isSet(help)) {
        options->answer = parser.helpText();
        return true;
    }
    if (parser.isSet(version)) {
        options->answer = QStringLiteral("%1 %2\n").arg(QCoreApplication::applicationName(),
                                                        QCoreApplication::applicationVersion());
        return true;
    }
    if (!parser.positionalArguments().isEmpty()) {
        *error = QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first());
        return false;
    }
    // An option that was not given yields an empty text, which ApplyOptions takes as "leave the
    // setting alone".
    options->tagPath = parser.value(tags);
    options->device = parser.value(device);
    options->baud = parser.value(baud);
    options->parity = parser.value(parity);
    options->stopBits = parser.value(stopBits);
    options->timeoutMs = parser.value(timeout);
    options->retryLimit = parser.value(retries);
    options->maxUnits = parser.value(maxUnits);
    options->stationMode = parser.value(stationMode);
    options->simulate = parser.isSet(simulate);
    options->libraryPath = parser.value(library);
    options->simulatorPath = parser.value(plcsim);
    options->screenshot = parser.value(screenshot);
    options->tableJson = parser.value(tableJson);
    options->show = parser.value(show);
    // An empty pane name passes, as it stands for the default.
    if (!options->show.isEmpty() && options->show != QLatin1String("stations") &&
        options->show != QLatin1String("trace") && options->show != QLatin1String("trends")) {
        *error = QStringLiteral("--show %1: not one of stations, trace, trends").arg(options->show);
        return false;
    }
    // Without --after the default of 3 seconds in PanelOptions stays. A fraction is accepted: 2.5
    // becomes a timer of 2500 ms in main.
    if (parser.isSet(after)) {
        bool ok = false;
        options->afterS = parser.value(after).toDouble(&ok);
        if (!ok || options->afterS < 0 || options->afterS > 3600) {
            *error = QStringLiteral("--after %1: not a number of seconds from 0 to 3600")
                         .arg(parser.value(after));
            return false;
        }
    }
    // The simulated line brings its own device, so a device named as well would contradict it.
    if (options->simulate && !options->device.isEmpty()) {
        *error = QStringLiteral("--simulate makes its own line: leave out --device");
        return false;
    }
    // After the check above and before the options are used: --simulate alone is enough to run,
    // with the example's tag file filled in.
    if (options->simulate && options->tagPath.isEmpty())
        options->tagPath = hdxhost::ExampleTagFile();
    // Every value is checked now, before a window opens.
    ConnectionSettings probe;
    // The settings filled here are thrown away; what counts is the result and the error text. The
    // caller applies the options again to the real settings.
    return ApplyOptions(*options, &probe, error);
}

// Whether to simulate is not taken from the file: it stays at its default of false, and a caller
// that wants it sets it afterwards.
ConnectionSettings FromTagFile(const hdxhost::TagFile &file, const QString &path) {
    ConnectionSettings s;
    s.tagPath = path;
    s.line = file.line;
    s.retryLimit = file.driver.retryLimit;
    s.maxUnitsPerRequest = file.driver.maxUnitsPerRequest;
    s.multiStation = file.driver.multiStation;
    return s;
}

// Goes through the options one by one and stops at the first bad one. Settings changed before that
// point stay changed, so after a false result `s` is not to be used.
bool ApplyOptions(const PanelOptions &o, ConnectionSettings *s, QString *error) {
    if (!o.tagPath.isEmpty()) s->tagPath = o.tagPath;
    if (!o.device.isEmpty()) s->line.device = o.device;
    // Unlike the others this is copied even when the option is absent, so a remembered "simulate"
    // does not carry over to a run whose command line did not ask for it.
    s->simulate = o.simulate;
    int n = 0;
    if (!o.baud.isEmpty()) {
        // The number lands in `n` and reaches the settings after the range check has passed.
        if (!hdxhost::ParseWholeNumberOption(QStringLiteral("baud"), o.baud, 50, 4000000, &n,
                                             error))
            return false;
        s->line.baud = n;
    }
    // ParseParity is called for a non-empty text and writes straight into the settings.
    if (!o.parity.isEmpty() && !hdxhost::ParseParity(o.parity, &s->line.parity)) {
        *error = QStringLiteral("--parity %1: not one of none, even, odd").arg(o.parity);
        return false;
    }
    if (!o.stopBits.isEmpty()) {
        if (!hdxhost::ParseWholeNumberOption(QStringLiteral("stop-bits"), o.stopBits, 1, 2, &n,
                                             error))
            return false;
        s->line.stopBits = n == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop;
    }
    if (!o.timeoutMs.isEmpty()) {
        // The same limits as the dialog's timeout box, so a value given here can be shown there
        // uncut. This holds for the retries and the units below as well.
        if (!hdxhost::ParseWholeNumberOption(QStringLiteral("timeout"), o.timeoutMs, 1, 60000, &n,
                                             error))
            return false;
        s->line.timeoutMs = n;
    }
    if (!o.retryLimit.isEmpty()) {
        if (!hdxhost::ParseWholeNumberOption(QStringLiteral("retry-limit"), o.retryLimit, 0, 100,
                                             &n, error))
            return false;
        s->retryLimit = n;
    }
    if (!o.maxUnits.isEmpty()) {
        if (!hdxhost::ParseWholeNumberOption(QStringLiteral("max-units"), o.maxUnits, 1, 62, &n,
                                             error))
            return false;
        s->maxUnitsPerRequest = n;
    }
    if (!o.stationMode.isEmpty()) {
        if (o.stationMode != QLatin1String("single") && o.stationMode != QLatin1String("multi")) {
            *error =
                QStringLiteral("--station-mode %1: not one of single, multi").arg(o.stationMode);
            return false;
        }
        s->multiStation = o.stationMode == QLatin1String("multi");
    }
    return true;
}

// A key that is missing falls back to the default of ConnectionSettings, so the first run gets a
// usable value with an empty tag path.
ConnectionSettings Remembered(QSettings &store) {
    ConnectionSettings s;
    store.beginGroup(QStringLiteral("connection"));
    s.tagPath = store.value(QStringLiteral("tagFile")).toString();
    s.line.device = store.value(QStringLiteral("device")).toString();
    s.line.baud = store.value(QStringLiteral("baud"), s.line.baud).toInt();
    hdxhost::ParseParity(store.value(QStringLiteral("parity"), QStringLiteral("none")).toString(),
                         &s.line.parity);
    // Stored as the plain numbers 7 and 8; anything but 7 is read as 8. The stop bits work alike,
    // with 2 against the rest.
    s.line.dataBits = store.value(QStringLiteral("dataBits"), 8).toInt() == 7 ? QSerialPort::Data7
                                                                              : QSerialPort::Data8;
    s.line.stopBits = store.value(QStringLiteral("stopBits"), 1).toInt() == 2
                          ? QSerialPort::TwoStop
                          : QSerialPort::OneStop;
    s.line.probeMs = store.value(QStringLiteral("probeMs"), s.line.probeMs).toInt();
    s.line.lateMs = store.value(QStringLiteral("lateMs"), s.line.lateMs).toInt();
    s.line.timeoutMs = store.value(QStringLiteral("timeoutMs"), s.line.timeoutMs).toInt();
    s.retryLimit = store.value(QStringLiteral("retryLimit"), s.retryLimit).toInt();
    s.maxUnitsPerRequest =
        store.value(QStringLiteral("maxUnitsPerRequest"), s.maxUnitsPerRequest).toInt();
    s.multiStation = store.value(QStringLiteral("multiStation"), s.multiStation).toBool();
    s.simulate = store.value(QStringLiteral("simulate"), false).toBool();
    // The group has to be closed, since the caller goes on using the same store and its later keys
    // would otherwise land under "connection".
    store.endGroup();
    return s;
}

void Remember(QSettings &store, const ConnectionSettings &s) {
    store.beginGroup(QStringLiteral("connection"));
    store.setValue(QStringLiteral("tagFile"), s.tagPath);
    // A simulated line's device is a temporary link: not worth keeping.
    if (!s.simulate) store.setValue(QStringLiteral("device"), s.line.device);
    store.setValue(QStringLiteral("baud"), s.line.baud);
    // Written as a name, which is the form that Remembered hands to ParseParity.
    store.setValue(QStringLiteral("parity"), hdxhost::ParityName(s.line.parity));
    store.setValue(QStringLiteral("dataBits"), s.line.dataBits == QSerialPort::Data7 ? 7 : 8);
    store.setValue(QStringLiteral("stopBits"), s.line.stopBits == QSerialPort::TwoStop ? 2 : 1);
    store.setValue(QStringLiteral("probeMs"), s.line.probeMs);
    store.setValue(QStringLiteral("lateMs"), s.line.lateMs);
    store.setValue(QStringLiteral("timeoutMs"), s.line.timeoutMs);
    store.setValue(QStringLiteral("retryLimit"), s.retryLimit);
    store.setValue(QStringLiteral("maxUnitsPerRequest"), s.maxUnitsPerRequest);
    store.setValue(QStringLiteral("multiStation"), s.multiStation);
    store.setValue(QStringLiteral("simulate"), s.simulate);
    store.endGroup();
    // Written out now rather than at some later turn of the event loop, so the settings are kept
    // even if the program ends abruptly.
    store.sync();
}

// For /a/tags.json this looks for /a/plant.json. An empty result means there is no such file, and
// Connect then starts the simulator without --memory.
QString PlantBeside(const QString &tagPath) {
    const QString plant = QFileInfo(tagPath).dir().filePath(QStringLiteral("plant.json"));
    return QFileInfo::exists(plant) ? plant : QString();
}

}  // namespace hdxpanel
