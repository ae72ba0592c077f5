#include "command_line.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include "framing/area_map.h"
#include "simulated_controller.h"

namespace hdxpoll {
namespace {

const QChar kNegativeMark(0x1F);
QString Unmarked(QString text) {
    return text.startsWith(kNegativeMark) ? text.mid(1) : text;
}

// The command line as the parser is to read it. After the read or write
// command an argument with a single dash is a value (-5, -inf, -nan, -0, even
// -v), marked so that the parser takes it as one and unmarked once parsed;
// options are the long --names, and "--" ends them. An option's own value is
// taken by the parser as it stands.
QStringList MarkValues(const QStringList &argv, const QList<QCommandLineOption> &options) {
    QStringList valued;
    for (const QCommandLineOption &o : options) {
        if (!o.valueName().isEmpty()) valued += o.names();
    }
    QStringList marked = argv;
    QString command;
    for (int i = 1; i < marked.size(); ++i) {
        const QString &a = marked.at(i);
        if (a == QLatin1String("--")) break;  // the rest are values as they stand
        if (a.startsWith(QLatin1String("--"))) {
            const bool joined = a.contains(QLatin1Char('='));
            if (!joined && valued.contains(a.mid(2))) ++i;  // its value follows
            continue;
        }
        if (a.startsWith(QLatin1Char('-')) && a.size() > 1) {
            if (command == QLatin1String("read") || command == QLatin1String("write") ||
                command == QLatin1String("scan"))
                marked[i].prepend(kNegativeMark);
            continue;
        }
        if (command.isEmpty()) command = a;
    }
    return marked;
}

// Stations from "1,7,200" or "1-247" or both mixed; false with `error` for a
// number outside 1 to 247 or a range that runs backwards.
bool ParseStationList(const QString &text, QList<int> *stations, QString *error) {
    stations->clear();
    for (const QString &item : text.split(QLatin1Char(','))) {
        const QStringList ends = item.trimmed().split(QLatin1Char('-'));
        bool okFirst = false, okLast = ends.size() == 1;
        const int first = ends.at(0).toInt(&okFirst);
        const int last = ends.size() == 2 ? ends.at(1).toInt(&okLast) : first;
        if (ends.size() > 2 || !okFirst || !okLast || first < 1 || last > 247 || first > last) {
            *error = QStringLiteral(
                         "--stations %1: \"%2\" is not a station from 1 to 247 or a FIRST-LAST "
                         "range of them")
                         .arg(text, item);
            return false;
        }
        for (int s = first; s <= last; ++s)
            if (!stations->contains(s)) stations->append(s);
    }
    return true;
}

#if defined(_WIN32)
// plcsim is a Linux program (pseudo-terminals, signal descriptors): on Windows
// a simulated line is plcsim's TCP listener on another machine.
const char kNoSimulatorHere[] =
    "there is no simulated controller on Windows: run plcsim on a Linux machine (plcsim "
    "--listen tcp://0.0.0.0:5020 --stations 1,2) and point --device tcp://HOST:5020 at it";
#endif

// Options that belong to some commands only, or to --simulate, are refused
// elsewhere with the reason, as are two that exclude each other.
bool OptionsFit(const QCommandLineParser &parser, const Settings &settings, QString *error) {
    struct Scope {
        const char *option;
        QStringList commands;
    };
    const QStringList poll = {QStringLiteral("poll")};
    const QStringList oneOff = {QStringLiteral("read"), QStringLiteral("write")};
    const Scope scopes[] = {
        {"cycles", poll},
        {"duration", poll},
        {"interval", poll},
        {"log", poll},
        {"log-changes", poll},
        {"log-max-mb", poll},
        {"log-every", poll},
        {"plain", poll},
        {"reopen-ms", poll},
        {"probe-ms", poll},
        {"stop-on-lost-line", poll},
        {"station", oneOff},
        {"display", oneOff},
        {"order", oneOff},
        {"format", {QStringLiteral("read")}},
        {"length", oneOff},
        {"byte-order", oneOff},
        {"scale", oneOff},
        {"offset", oneOff},
        {"unit", oneOff},
        {"stations", {QStringLiteral("scan")}},
        {"csv", {QStringLiteral("scan")}},
    };
    for (const Scope &scope : scopes) {
        const QString name = QLatin1String(scope.option);
        if (!parser.isSet(name) || scope.commands.contains(settings.command)) continue;
        *error = QStringLiteral("--%1 applies to %2 only, not to %3")
                     .arg(name, scope.commands.join(QStringLiteral(" and ")), settings.command);
        return false;
    }
#if defined(_WIN32)
    if (settings.simulate) {
        *error = QStringLiteral("--simulate: ") + QLatin1String(kNoSimulatorHere);
        return false;
    }
#endif
    if (!settings.simulate) {
        for (const char *name : {"plcsim", "sim-option", "unpaced"}) {
            if (!parser.isSet(QLatin1String(name))) continue;
            *error = QStringLiteral("--%1 applies with --simulate only").arg(QLatin1String(name));
            return false;
        }
    }
    if (!parser.isSet(QStringLiteral("rs485"))) {
        for (const char *name : {"rs485-rts", "rs485-before", "rs485-after"}) {
            if (!parser.isSet(QLatin1String(name))) continue;
            *error = QStringLiteral("--%1 applies with --rs485 only").arg(QLatin1String(name));
            return false;
        }
    }
    if (settings.csv && settings.json) {
        *error = QStringLiteral("--csv and --json exclude each other: choose one output");
        return false;
    }
    if (settings.json && settings.plain) {
        *error = QStringLiteral("--json and --plain exclude each other: choose one output");
        return false;
    }
    if (settings.simulate && parser.isSet(QStringLiteral("device"))) {
        *error = QStringLiteral(
            "--device and --simulate exclude each other: the simulated controller brings its "
            "own line");
        return false;
    }
    return true;
}

}  // namespace

bool ParseCommandLine(const QStringList &argv, Settings *settings, QCommandLineParser &parser,
                      QString *error) {
    const QCommandLineOption tags(QStringLiteral("tags"), QStringLiteral("Tag file (JSON)."),
                                  QStringLiteral("file"));
    const QCommandLineOption device(
        QStringLiteral("device"),
        QStringLiteral("Serial device, such as /dev/ttyUSB0 or COM3; tcp://HOST:PORT: a "
                       "serial device server carrying the line's RTU bytes over TCP; or "
                       "modbus-tcp://HOST[:PORT] (port 502 if none): a Modbus TCP gateway or "
                       "device, the station as its unit id."),
        QStringLiteral("name"));
    const QCommandLineOption baud(QStringLiteral("baud"),
                                  QStringLiteral("Baud rate (default 9600)."), QStringLiteral("n"));
    const QCommandLineOption parity(QStringLiteral("parity"),
                                    QStringLiteral("none, even or odd (default none)."),
                                    QStringLiteral("p"));
    const QCommandLineOption dataBits(QStringLiteral("data-bits"),
                                      QStringLiteral("7 or 8 (default 8)."), QStringLiteral("n"));
    const QCommandLineOption stopBits(QStringLiteral("stop-bits"),
                                      QStringLiteral("1 or 2 (default 1)."), QStringLiteral("n"));
    const QCommandLineOption timeout(
        QStringLiteral("timeout"),
        QStringLiteral("Wait for the first reply byte, in ms (default 200)."),
        QStringLiteral("ms"));
    const QCommandLineOption gap(
        QStringLiteral("gap-ms"),
        QStringLiteral("End-of-reply silence in ms (default 3.5 characters)."),
        QStringLiteral("ms"));
    const QCommandLineOption retries(
        QStringLiteral("retry-limit"),
        QStringLiteral("Failed exchanges repeated for each request before it is given up "
                       "(default 3); an exception reply is given up at once."),
        QStringLiteral("n"));
    const QCommandLineOption sharedRetries(
        QStringLiteral("shared-retries"),
        QStringLiteral("Keep the driver's own retry rule: a success leaves the failure count as "
                       "it is, so failures of different requests add up against one limit "
                       "(default: the limit holds for each request)."));
    const QCommandLineOption reopen(
        QStringLiteral("reopen-ms"),
        QStringLiteral("poll: a lost device (unplugged, the other side gone) is opened again "
                       "every ms until it is back (default 1000)."),
        QStringLiteral("ms"));
    const QCommandLineOption probe(
        QStringLiteral("probe-ms"),
        QStringLiteral("poll: a lost station (a request given up with nothing heard) gets one "
                       "request at once and then one every ms to see whether it is back; its other "
                       "blocks are passed over meanwhile; 0 polls it as any other (default 5000; "
                       "the tag file's line.probeMs)."),
        QStringLiteral("ms"));
    const QCommandLineOption late(
        QStringLiteral("late-ms"),
        QStringLiteral("How long after its request a late reply is still known for the answer "
                       "to that request and never taken for another's (default: ten timeouts, "
                       "at least 2000; the tag file's line.lateMs)."),
        QStringLiteral("ms"));
    const QCommandLineOption stopOnLost(
        QStringLiteral("stop-on-lost-line"),
        QStringLiteral("poll: stop when the device is lost instead of reopening it (exit 3)."));
    const QCommandLineOption stations(
        QStringLiteral("stations"),
        QStringLiteral("scan: the stations to ask, numbers and FIRST-LAST ranges, "
                       "comma-separated (default 1-247)."),
        QStringLiteral("list"));
    const QCommandLineOption maxUnits(
        QStringLiteral("max-units"),
        QStringLiteral("Largest count one request carries, 1 to 62 (default 32)."),
        QStringLiteral("n"));
    const QCommandLineOption relay(
        QStringLiteral("relay"), QStringLiteral("Send relay frames instead of Modbus RTU frames."));
    const QCommandLineOption station(
        QStringLiteral("station"),
        QStringLiteral("read/write: station (default 1; 0 broadcasts a write)."),
        QStringLiteral("n"));
    const QCommandLineOption display(
        QStringLiteral("display"),
        QStringLiteral("read/write: bit, s16, u16, s32, u32, float, s64, u64, double, string (with "
                       "--length), bcd16 or bcd32 (default: bit, u16, s32 by area)."),
        QStringLiteral("kind"));
    const QCommandLineOption library(QStringLiteral("library"),
                                     QStringLiteral("Driver library to load."),
                                     QStringLiteral("file"));
    const QCommandLineOption simulate(
        QStringLiteral("simulate"),
#if defined(_WIN32)
        QStringLiteral("Not on Windows: ") + QLatin1String(kNoSimulatorHere) + QLatin1Char('.'));
#else
        QStringLiteral("Start the simulated controller and talk to it."));
#endif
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
    const QCommandLineOption interval(
        QStringLiteral("interval"),
        QStringLiteral("poll: pause between poll cycles in ms (default 0, back to back)."),
        QStringLiteral("ms"));
    const QCommandLineOption delay(
        QStringLiteral("delay"),
        QStringLiteral("Pause before each request in ms, for a slow controller or a bus shared "
                       "with another master (default 0)."),
        QStringLiteral("ms"));
    const QCommandLineOption guard(
        QStringLiteral("guard-ms"),
        QStringLiteral("Quiet time the line must keep after a timeout or a short reply before "
                       "the next request; what comes meanwhile is dropped (default: the "
                       "timeout)."),
        QStringLiteral("ms"));
    const QCommandLineOption trace(
        QStringLiteral("trace"),
        QStringLiteral("Frame trace on standard error: one line a frame."));
    const QCommandLineOption traceFile(QStringLiteral("trace-file"),
                                       QStringLiteral("Frame trace into FILE."),
                                       QStringLiteral("file"));
    const QCommandLineOption rs485(
        QStringLiteral("rs485"),
        QStringLiteral("Linux: switch the port into the kernel's RS-485 mode (RTS on while "
                       "sending)."));
    const QCommandLineOption rs485Rts(
        QStringLiteral("rs485-rts"),
        QStringLiteral("With --rs485: RTS high or low while a frame goes out, the other level "
                       "after it (default high; the tag file's line.rs485.rtsOnSend)."),
        QStringLiteral("level"));
    const QCommandLineOption rs485Before(
        QStringLiteral("rs485-before"),
        QStringLiteral("With --rs485: ms between RTS set and the first bit (default 0)."),
        QStringLiteral("ms"));
    const QCommandLineOption rs485After(
        QStringLiteral("rs485-after"),
        QStringLiteral("With --rs485: ms RTS is held after the last bit (default 0)."),
        QStringLiteral("ms"));
    const QCommandLineOption echo(
        QStringLiteral("echo"),
        QStringLiteral("The adapter hears what it sends (a two-wire RS-485 adapter without echo "
                       "suppression): the request's own bytes, coming back ahead of the reply, "
                       "are dropped (the tag file's line.echo)."));
    const QCommandLineOption logMax(
        QStringLiteral("log-max-mb"),
        QStringLiteral("poll: start a new log file before one grows past MB megabytes "
                       "(10^6 bytes; decimals taken); files are named FILE's name with the "
                       "time each began."),
        QStringLiteral("mb"));
    const QCommandLineOption logEvery(
        QStringLiteral("log-every"),
        QStringLiteral("poll: start a new log file this often: 90s, 10m, 1h, 1d."),
        QStringLiteral("time"));
    const QCommandLineOption csv(QStringLiteral("csv"),
                                 QStringLiteral("scan: the answers as CSV on the output."));
    const QCommandLineOption order(
        QStringLiteral("order"),
        QStringLiteral("read/write: word order of 32- and 64-bit values, ABCD, CDAB, BADC or "
                       "DCBA (default CDAB, low word first; for 64 bits also ABCDEFGH, "
                       "GHEFCDAB, BADCFEHG, HGFEDCBA)."),
        QStringLiteral("order"));
    const QCommandLineOption format(
        QStringLiteral("format"), QStringLiteral("read: numbers as dec, hex or bin (default dec)."),
        QStringLiteral("radix"));
    const QCommandLineOption log(
        QStringLiteral("log"),
        QStringLiteral("poll: a CSV row per tag per poll cycle into FILE (time, value, quality)."),
        QStringLiteral("file"));
    const QCommandLineOption logChanges(
        QStringLiteral("log-changes"),
        QStringLiteral("poll: log a tag only when its value or quality changes."));
    // How a one-off read or write shows its values: texts and engineering values.
    const QCommandLineOption length(
        QStringLiteral("length"),
        QStringLiteral("read/write --display string: registers per text, two characters each."),
        QStringLiteral("n"));
    const QCommandLineOption byteOrder(
        QStringLiteral("byte-order"),
        QStringLiteral("read/write --display string: high-first (default) or low-first."),
        QStringLiteral("kind"));
    const QCommandLineOption scale(
        QStringLiteral("scale"),
        QStringLiteral("read/write: engineering value = raw * scale + offset (default 1)."),
        QStringLiteral("x"));
    const QCommandLineOption offset(QStringLiteral("offset"),
                                    QStringLiteral("read/write: see --scale (default 0)."),
                                    QStringLiteral("x"));
    const QCommandLineOption unit(QStringLiteral("unit"),
                                  QStringLiteral("read/write: the engineering value's unit."),
                                  QStringLiteral("text"));
    const QList<QCommandLineOption> shown = {length, byteOrder, scale, offset, unit};
    parser.setApplicationDescription(
        QStringLiteral("Host for the NR_HdxSeries driver.\n\n"
                       "  hdxpoll poll [options]                  poll the tag file's tags\n"
                       "  hdxpoll read AREA ADDRESS [COUNT]       read COUNT values once\n"
                       "  hdxpoll write AREA ADDRESS VALUE...     write values, queued\n"
                       "  hdxpoll scan [AREA ADDRESS]             list the stations that answer\n"
                       "  hdxpoll plot LOG.csv [-o FILE.svg]      draw a poll log (plot --help)\n\n"
#if defined(_WIN32)
                       "A simulated line on Windows: plcsim --listen tcp://0.0.0.0:5020 on a "
                       "Linux machine, and --device tcp://HOST:5020 here.\n\n"
#else
                       "hdxpoll poll --simulate runs against the simulated controller with the "
                       "shipped panel.json.\n\n"
#endif
                       "After read or write, an argument with one dash is a value (-5, -inf, -0); "
                       "options are --names, and -- ends them."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({tags,     device,   baud,      parity,    dataBits, stopBits, timeout,
                       gap,      guard,    retries,   maxUnits,  relay,    station,  display,
                       library,  simulate, simulator, simOption, unpaced,  cycles,   duration,
                       interval, delay,    trace,     traceFile, rs485,    json,     plain});
    parser.addOptions(
        {order, format, log, logChanges, sharedRetries, reopen, probe, late, stopOnLost, stations});
    parser.addOptions(shown);
    parser.addOptions({rs485Rts, rs485Before, rs485After, echo, logMax, logEvery, csv});
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("poll, read, write or scan"));
    const QList<QCommandLineOption> all = {
        tags,          device,    baud,     parity,   dataBits,   stopBits, timeout,  gap,
        guard,         retries,   maxUnits, relay,    station,    display,  library,  simulate,
        simulator,     simOption, unpaced,  cycles,   duration,   interval, delay,    trace,
        traceFile,     rs485,     json,     plain,    order,      format,   log,      logChanges,
        sharedRetries, reopen,    probe,    late,     stopOnLost, stations, rs485Rts, rs485Before,
        rs485After,    echo,      logMax,   logEvery, csv};
    if (!parser.parse(MarkValues(argv, all + shown))) {
        *error = parser.errorText();
        return false;
    }
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("version")))
        return true;
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty()) {
        *error = QStringLiteral("no command given: poll, read, write or scan (see --help)");
        return false;
    }
    settings->command = positional.first();
    for (const QString &value : positional.mid(1)) settings->arguments.append(Unmarked(value));
    if (settings->command != QLatin1String("poll") && settings->command != QLatin1String("read") &&
        settings->command != QLatin1String("write") && settings->command != QLatin1String("scan")) {
        *error = QStringLiteral("unknown command \"%1\": poll, read, write or scan")
                     .arg(settings->command);
        return false;
    }
    if (settings->command == QLatin1String("scan") &&
        !ParseStationList(parser.isSet(stations) ? parser.value(stations) : QStringLiteral("1-247"),
                          &settings->scanStations, error))
        return false;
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
    settings->trace = parser.isSet(trace);
    settings->traceFile = parser.value(traceFile);
    settings->stopOnLostLine = parser.isSet(stopOnLost);
    settings->order = parser.value(order);
    settings->format = parser.value(format);
    settings->length = parser.value(length);
    settings->byteOrder = parser.value(byteOrder);
    settings->scale = parser.value(scale);
    settings->offset = parser.value(offset);
    settings->unit = parser.value(unit);
    settings->logPath = parser.value(log);
    settings->logChanges = parser.isSet(logChanges);
    settings->csv = parser.isSet(csv);
    for (const QCommandLineOption *o : {&logChanges, &logMax, &logEvery}) {
        if (!parser.isSet(*o) || !settings->logPath.isEmpty()) continue;
        *error = QStringLiteral("--%1 needs --log FILE").arg(o->names().first());
        return false;
    }
    if (parser.isSet(logMax)) {
        bool ok = false;
        const double mb = parser.value(logMax).toDouble(&ok);
        if (!ok || !(mb >= 0.001) || mb > 1e6) {
            *error = QStringLiteral("--log-max-mb %1: not a size from 0.001 to 1000000 MB")
                         .arg(parser.value(logMax));
            return false;
        }
        settings->logMaxBytes = static_cast<qint64>(mb * 1e6);
    }
    if (parser.isSet(logEvery)) {
        settings->logEveryMs = ParseDuration(parser.value(logEvery));
        if (settings->logEveryMs < 1000) {
            *error = QStringLiteral(
                         "--log-every %1: not a time of at least 1 s, such as 90s, 10m, 1h or 1d")
                         .arg(parser.value(logEvery));
            return false;
        }
    }
    if (parser.isSet(library)) settings->libraryPath = parser.value(library);
    return OptionsFit(parser, *settings, error);
}

namespace {

// A tag file of several lines names each line's port and driver settings, and
// only poll serves several lines: options that would set one line are refused.
bool LinesMayRun(const Settings &settings, const QCommandLineParser &parser, QString *error) {
    const QString &path = settings.file.path;
    if (settings.command != QLatin1String("poll")) {
        *error = QStringLiteral("%1 names several lines: %2 takes a tag file of one line")
                     .arg(path, settings.command);
        return false;
    }
    for (const char *option : {"device", "baud", "parity", "data-bits", "stop-bits", "timeout",
                               "retry-limit", "max-units", "relay", "station", "trace-file"}) {
        const QString name = QLatin1String(option);
        if (parser.isSet(name)) {
            *error = QStringLiteral(
                         "--%1: %2 names several lines; each line's settings stand "
                         "in its entry of \"lines\"")
                         .arg(name, path);
            return false;
        }
    }
    return true;
}

// The whole number of option `name`, if set, into `out`.
bool TakeNumber(const QCommandLineParser &parser, const char *name, int low, int high, int *out,
                QString *error) {
    const QString option = QLatin1String(name);
    if (!parser.isSet(option)) return true;
    return ParseWholeNumberOption(option, Unmarked(parser.value(option)), low, high, out, error);
}

// The line's timing and options the command line sets, over what `line` holds.
bool TakeLineOptions(const QCommandLineParser &parser, LineSettings *line, QString *error) {
    LineOptions *options = &line->options;
    const struct {
        const char *option;
        int low, high;
        int *out;
    } numbers[] = {
        {"probe-ms", 0, 3600000, &line->probeMs},
        {"late-ms", 1, 600000, &line->lateMs},
        {"gap-ms", 1, 10000, &options->gapMs},
        {"guard-ms", 1, 60000, &options->guardMs},
        {"delay", 0, 60000, &options->requestDelayMs},
        {"interval", 0, 86400000, &options->intervalMs},
        {"reopen-ms", 10, 3600000, &options->reopenMs},
        {"rs485-before", 0, 1000, &options->rtsDelayBeforeMs},
        {"rs485-after", 0, 1000, &options->rtsDelayAfterMs},
    };
    for (const auto &n : numbers) {
        if (!TakeNumber(parser, n.option, n.low, n.high, n.out, error)) return false;
    }
    if (parser.isSet(QStringLiteral("rs485"))) options->rs485 = true;
    if (parser.isSet(QStringLiteral("echo"))) options->echo = true;
    if (parser.isSet(QStringLiteral("shared-retries"))) options->retriesPerRequest = false;
    if (parser.isSet(QStringLiteral("rs485-rts"))) {
        const QString level = parser.value(QStringLiteral("rs485-rts")).toLower();
        if (level != QLatin1String("high") && level != QLatin1String("low")) {
            *error = QStringLiteral("--rs485-rts %1: not high or low")
                         .arg(parser.value(QStringLiteral("rs485-rts")));
            return false;
        }
        options->rtsHighOnSend = level == QLatin1String("high");
        options->rtsHighAfterSend = !options->rtsHighOnSend;
    }
    return true;
}

}  // namespace

bool ReadCommandLine(const DriverExports &driver, Settings *settings,
                     const QCommandLineParser &parser, QString *error) {
    const QString tags = QStringLiteral("tags"), baud = QStringLiteral("baud"),
                  dataBits = QStringLiteral("data-bits"), stopBits = QStringLiteral("stop-bits"),
                  duration = QStringLiteral("duration"), parity = QStringLiteral("parity"),
                  device = QStringLiteral("device"), relay = QStringLiteral("relay");
    QString tagPath = parser.value(tags);
    if (tagPath.isEmpty() && settings->simulate) {
        tagPath = ExampleTagFile();
        // The shipped panel's tags read the shipped plant beside it, unless the simulator
        // is given a memory of its own.
        const QString plant = QFileInfo(tagPath).dir().filePath(QStringLiteral("plant.json"));
        const bool ownMemory =
            !settings->simulatorOptions.filter(QRegularExpression(QStringLiteral("^--memory")))
                 .isEmpty();
        if (!ownMemory && QFileInfo::exists(plant))
            settings->simulatorOptions << QStringLiteral("--memory") << plant;
    }
    TagFile &file = settings->file;
    if (!tagPath.isEmpty()) {
        const AddressParse parse = [&driver](int area, const QString &text) {
            return driver.PLCAddressChangeIntef(static_cast<uint32_t>(area), &text);
        };
        if (!LoadTagFile(tagPath, parse, &file, error)) return false;
        if (!file.lines.empty() && !LinesMayRun(*settings, parser, error)) return false;
    } else if (settings->command == QLatin1String("poll")) {
        *error = QStringLiteral(
            "poll needs a tag file: --tags FILE (or --simulate for the shipped example)");
        return false;
    } else {
        file.path = QStringLiteral("(command line)");
    }

    // Whole-number options: the option, its range, where it goes.
    struct Number {
        const char *option;
        int low, high;
        int *out;
    };
    int baudValue = file.line.baud, dataBitsValue = file.line.dataBits;
    int stopBitsValue = file.line.stopBits == hdxhost::SerialFormat::TwoStop ? 2 : 1;
    const Number numbers[] = {
        {"baud", 50, 4000000, &baudValue},
        {"data-bits", 7, 8, &dataBitsValue},
        {"stop-bits", 1, 2, &stopBitsValue},
        {"timeout", 1, 60000, &file.line.timeoutMs},
        {"retry-limit", 0, 100, &file.driver.retryLimit},
        {"max-units", 1, 62, &file.driver.maxUnitsPerRequest},
        {"station", 0, 247, &settings->station},
        {"cycles", 1, 100000000, &settings->cycles},
    };
    for (const Number &n : numbers) {
        if (!TakeNumber(parser, n.option, n.low, n.high, n.out, error)) return false;
    }
    // The line options over each line's own: the command line wins on every line.
    if (!TakeLineOptions(parser, &file.line, error)) return false;
    for (TagFile &line : file.lines) {
        if (!TakeLineOptions(parser, &line.line, error)) return false;
    }
    file.line.baud = baudValue;
    file.line.dataBits = static_cast<hdxhost::SerialFormat::DataBits>(dataBitsValue);
    file.line.stopBits =
        stopBitsValue == 2 ? hdxhost::SerialFormat::TwoStop : hdxhost::SerialFormat::OneStop;
    if (parser.isSet(duration)) {
        bool ok = false;
        settings->durationS = parser.value(duration).toDouble(&ok);
        if (!ok || settings->durationS <= 0) {
            *error = QStringLiteral("--duration %1: not a positive number of seconds")
                         .arg(Unmarked(parser.value(duration)));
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
    QList<int> stations = StationsOf(settings.file.driver, settings.file.tags);
    if (settings.command != QLatin1String("poll") && settings.station > 0 &&
        !stations.contains(settings.station))
        stations.append(settings.station);
    return stations;
}

LineOptions LineOptionsOf(const Settings &settings) {
    return settings.file.line.options;
}

LogRotation LogRotationOf(const Settings &settings) {
    LogRotation rotation;
    rotation.maxBytes = settings.logMaxBytes;
    rotation.everyMs = settings.logEveryMs;
    return rotation;
}

qint64 ParseDuration(const QString &text) {
    static const QRegularExpression form(QStringLiteral("^(\\d{1,7})(s|m|h|d)$"));
    const QRegularExpressionMatch m = form.match(text.trimmed().toLower());
    if (!m.hasMatch()) return 0;
    const qint64 unitMs = m.captured(2) == QLatin1String("s")   ? 1000
                          : m.captured(2) == QLatin1String("m") ? 60000
                          : m.captured(2) == QLatin1String("h") ? 3600000
                                                                : 86400000;
    return m.captured(1).toLongLong() * unitMs;
}

QString HelpEpilogue() {
    QString text = QStringLiteral(
        "\nExit codes:\n"
        "  0  done: every value read, every request of a write acknowledged; poll: every tag\n"
        "     read at least once and every station answering at the end (requests given up\n"
        "     on the way are counted and reported)\n"
        "  1  a request given up, a value never read, or a write not sent whole\n"
        "  2  input refused: command line, tag file, device, driver library\n"
        "  3  line lost: the device went away (poll: stopped by --stop-on-lost-line, or\n"
        "     still lost at the end)\n"
        "  4  station lost: poll ended with a station that answered nothing since a request\n"
        "     to it was given up\n"
        "The summary is printed on every way out.\n"
        "\nQuality of a polled tag: good; stale when its last read failed, its station or\n"
        "the line was lost, or it is older than three poll cycles (at least 1 s); never read.\n"
        "\nAreas (ADDRESS as the controller's manuals write it):\n"
        "  area  unit     address      Modbus address of element 0  read  write  elements\n");
    for (const hdx::AreaInfo &a : hdx::kAreaMap) {
        const QString unit = a.unit == hdx::Unit::Bit    ? QStringLiteral("bit")
                             : a.unit == hdx::Unit::Word ? QStringLiteral("16-bit")
                                                         : QStringLiteral("32-bit");
        const QString syntax = a.area <= 1    ? QStringLiteral("octal")
                               : a.area == 10 ? QStringLiteral("200 and up")
                                              : QStringLiteral("decimal");
        const QString write = a.writeFunction == 0        ? QStringLiteral("none")
                              : a.unit == hdx::Unit::Word ? QStringLiteral("6/16")
                                                          : QString::number(a.writeFunction);
        text += QStringLiteral("  %1  %2 %3 %4  %5  %6  %7\n")
                    .arg(a.area, 4)
                    .arg(unit, -8)
                    .arg(syntax, -12)
                    .arg(QStringLiteral("%1 (0x%2)")
                             .arg(a.base)
                             .arg(QString::number(a.base, 16)
                                      .toUpper()
                                      .rightJustified(4, QLatin1Char('0'))),
                         -27)
                    .arg(a.readFunction, 4)
                    .arg(write, 5)
                    .arg(a.imageElements, 8);
    }
    return text;
}

}  // namespace hdxpoll
