// hdxpoll: a host for the NR_HdxSeries driver. It loads the driver library the
// way an HMI runtime does, owns the serial line, and runs the communication
// loop: poll a tag table, read a run of registers once, or write values.
#include <QCommandLineParser>
#include <QCoreApplication>

#include "command_line.h"
#include "commands.h"
#include "communication_loop.h"
#include "driver_library.h"
#include "frame_trace.h"
#include "host_line.h"
#include "host_output.h"
#include "plot_command.h"
#include "simulated_controller.h"

namespace hdxpoll {
namespace {

int Run(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("hdxpoll"));
    InstallStopSignals();
    // A log is drawn without the driver or a line.
    if (IsPlotCommand(app.arguments())) return Plot(app.arguments());

    QCoreApplication::setApplicationVersion(QStringLiteral(HDXPOLL_VERSION));
    const QStringList args = app.arguments();
    Settings settings;
    QCommandLineParser parser;
    QString error;
    if (!ParseCommandLine(args, &settings, parser, &error)) {
        Say(stderr, QStringLiteral("hdxpoll: ") + error);
        return kExitRefused;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        Say(stdout, parser.helpText() + HelpEpilogue());
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        Say(stdout, QStringLiteral("hdxpoll %1").arg(QCoreApplication::applicationVersion()));
        return 0;
    }
    // The library before the tag file: its addresses are checked by the driver's own parse.
    DriverLibrary library;
    const QString libraryPath =
        settings.libraryPath.isEmpty() ? DefaultDriverPath() : settings.libraryPath;
    if (!library.Load(libraryPath, &error)) {
        Say(stderr, QStringLiteral("hdxpoll: ") + error);
        return kExitRefused;
    }
    const DriverExports &driver = library.exports();
    if (!ReadCommandLine(driver, &settings, parser, &error)) {
        Say(stderr, QStringLiteral("hdxpoll: ") + error);
        return kExitRefused;
    }

    if (!settings.file.lines.empty()) return PollLines(settings, libraryPath, library);

    OneOff request;
    if (settings.command != QLatin1String("poll") && !PrepareOneOff(settings, driver, &request))
        return kExitRefused;
    FrameTrace trace;
    if (settings.trace) trace.ToStandardError();
    if (!settings.traceFile.isEmpty() && !trace.OpenFile(settings.traceFile, &error)) {
        Say(stderr, QStringLiteral("hdxpoll: ") + error);
        return kExitRefused;
    }

    SimulatedController simulator;
    LineOptions options = LineOptionsOf(settings);
    if (settings.simulate &&
        !StartSimulatedLine(simulator, settings.simulatorPath, StationsToServe(settings),
                            settings.simulatorOptions, &settings.file.line, &options, &error)) {
        Say(stderr, QStringLiteral("hdxpoll: ") + error);
        return kExitRefused;
    }
    settings.file.line.options = options;
    HostLine line;
    if (!LineCarriesFrames(settings.file.line, settings.file.driver, &error) ||
        !OpenLine(line, settings.file.line, options, &error)) {
        Say(stderr, QStringLiteral("hdxpoll: ") + error);
        if (settings.simulate) simulator.Stop();
        return kExitRefused;
    }

    // The host's settings record; it outlives every driver call below.
    ComInfo info = HostComInfo(settings.file.driver);
    driver.SetComInfo(&info);

    int code = 0;
    {
        CommunicationLoop loop(driver, line, info);
        loop.SetTrace(&trace);
        ConfigureLoop(loop, options);
        if (settings.command == QLatin1String("poll"))
            code = Poll(settings, driver, loop, line);
        else if (settings.command == QLatin1String("read"))
            code = Read(settings, driver, loop, info, request);
        else if (settings.command == QLatin1String("scan"))
            code = Scan(settings, driver, loop, info, line, request);
        else
            code = Write(settings, driver, loop, info, request);
        // A read, write or scan cut short by the device going away says so.
        if (settings.command != QLatin1String("poll") && line.lost() && !g_stop) {
            if (!settings.json)
                Say(stderr, QStringLiteral("serial line %1 lost: %2")
                                .arg(settings.file.line.device, line.lostReason()));
            code = kExitLineLost;
        }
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
