// poll of a tag file of several lines: every line polled at once, each on a
// thread of its own through a copy of the library of its own, as an HMI
// runtime with several serial ports serves them. One loaded library is one
// driver, so a second line never shares the first line's file: a line that
// names no library of its own gets a copy of the installed one, made in a
// folder private to this run under a name of its own.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "commands.h"
#include "host_output.h"
#include "simulated_controller.h"

namespace hdxpoll {
namespace {

// One line of the file as its thread serves it.
struct LineRun {
    Settings settings;  // the run's settings, with this line's part of the tag file
    const DriverExports *driver = nullptr;
    QString libraryFile;
    SimulatedController simulator;
    int code = 0;
};

QString Canonical(const QString &path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QFileInfo(path).absoluteFilePath() : canonical;
}

// The copy's file name: the library's with the line's name before the suffix,
// libNR_HdxSeries_west.so, NR_HdxSeries_west.dll.
QString CopyName(const QString &library, const QString &lineName) {
    const QFileInfo info(library);
    const QString suffix = info.completeSuffix();
    return info.baseName() + QLatin1Char('_') + lineName +
           (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
}

// A line's thread: a QThread, as the serial port's notifiers need.
class LineThread : public QThread {
  public:
    explicit LineThread(std::function<void()> work) : work_(std::move(work)) {}

  protected:
    void run() override { work_(); }

  private:
    std::function<void()> work_;
};

// One line's serial line, settings record and communication loop, and its poll.
void ServeLine(LineRun &run, CsvLog *log) {
    const Settings &settings = run.settings;
    const QString lineName = settings.file.lineName;
    FrameTrace trace;
    trace.SetPrefix(QStringLiteral("line %1: ").arg(lineName));
    if (settings.trace) trace.ToStandardError();
    QString error;
    HostLine line;
    const LineOptions options = LineOptionsOf(settings);
    if (!LineCarriesFrames(settings.file.line, settings.file.driver, &error) ||
        !OpenLine(line, settings.file.line, options, &error)) {
        Say(stderr, QStringLiteral("hdxpoll: line %1: %2").arg(lineName, error));
        run.code = kExitRefused;
        return;
    }
    ComInfo info = HostComInfo(settings.file.driver);  // outlives every driver call below
    run.driver->SetComInfo(&info);
    {
        CommunicationLoop loop(*run.driver, line, info);
        loop.SetTrace(&trace);
        ConfigureLoop(loop, options);
        run.code = Poll(settings, *run.driver, loop, line, log);
    }
    run.driver->SetComInfo(nullptr);  // the record goes before the library does
    line.Close();
}

}  // namespace

int PollLines(const Settings &settings, const QString &libraryPath, const DriverLibrary &library) {
    const std::vector<TagFile> &lines = settings.file.lines;
    const QString installed = Canonical(libraryPath);

    // Each line's library file: its own where it names one, else the one
    // loaded already for the first such line and a copy of it for the others.
    QSet<QString> inUse;
    bool installedNamed = false;  // then every line that names none gets a copy
    for (const TagFile &line : lines) {
        const QString file = line.library.isEmpty() ? installed : Canonical(line.library);
        if (!line.library.isEmpty() && file == installed) installedNamed = true;
        if (!line.library.isEmpty() && inUse.contains(file)) {
            Say(stderr, QStringLiteral("hdxpoll: %1: line %2: library %3 serves an earlier line "
                                       "already; one file loaded twice is one driver")
                            .arg(settings.file.path, line.lineName, line.library));
            return kExitRefused;
        }
        inUse.insert(file);
    }
    std::unique_ptr<QTemporaryDir> copies;  // made for the first copy
    std::vector<std::unique_ptr<DriverLibrary>> loaded;
    std::vector<std::unique_ptr<LineRun>> runs;
    bool installedServes = installedNamed;
    for (const TagFile &line : lines) {
        auto run = std::make_unique<LineRun>();
        run->settings = settings;
        run->settings.file = line;
        run->settings.plain = !settings.json;  // several lines' tables are not redrawn in place
        for (Tag &tag : run->settings.file.tags)
            tag.name = line.lineName + QLatin1Char('/') + tag.name;
        QString error;
        if (line.library.isEmpty() && !installedServes) {
            installedServes = true;
            run->driver = &library.exports();
            run->libraryFile = libraryPath;
        } else {
            QString file = line.library;
            if (file.isEmpty()) {
                if (!copies) {
                    copies = std::make_unique<QTemporaryDir>(
                        QDir::temp().filePath(QStringLiteral("hdxpoll-lines-XXXXXX")));
                }
                if (!copies->isValid()) {
                    Say(stderr, QStringLiteral("hdxpoll: no private folder for the library's "
                                               "copies: %1")
                                    .arg(copies->errorString()));
                    return kExitRefused;
                }
                file = copies->filePath(CopyName(libraryPath, line.lineName));
                if (!QFile::copy(libraryPath, file)) {
                    Say(stderr, QStringLiteral("hdxpoll: line %1: %2 cannot be copied to %3")
                                    .arg(line.lineName, libraryPath, file));
                    return kExitRefused;
                }
            }
            loaded.push_back(std::make_unique<DriverLibrary>());
            if (!loaded.back()->Load(file, &error)) {
                Say(stderr, QStringLiteral("hdxpoll: line %1: %2").arg(line.lineName, error));
                return kExitRefused;
            }
            run->driver = &loaded.back()->exports();
            run->libraryFile = file;
        }
        runs.push_back(std::move(run));
    }

    // Simulated lines: a controller of its own on each, serving the line's stations.
    for (auto &run : runs) {
        Settings &s = run->settings;
        if (!s.simulate) continue;
        QString error;
        LineOptions options = LineOptionsOf(s);
        if (!StartSimulatedLine(run->simulator, s.simulatorPath, StationsToServe(s),
                                s.simulatorOptions, &s.file.line, &options, &error)) {
            Say(stderr, QStringLiteral("hdxpoll: line %1: %2").arg(s.file.lineName, error));
            return kExitRefused;
        }
        s.file.line.options = options;
    }
    if (!settings.json) {
        for (const auto &run : runs) {
            const TagFile &f = run->settings.file;
            Say(stdout, QStringLiteral("line %1: %2  %3 baud  %4  driver %5")
                            .arg(f.lineName, f.line.device)
                            .arg(f.line.baud)
                            .arg(f.driver.relayMode ? QStringLiteral("relay frames")
                                                    : QStringLiteral("Modbus RTU"),
                                 QDir::toNativeSeparators(run->libraryFile)));
        }
    }

    CsvLog log;
    QString error;
    if (!settings.logPath.isEmpty() &&
        !log.Open(settings.logPath, settings.logChanges, &error, LogRotationOf(settings))) {
        Say(stderr, QStringLiteral("hdxpoll: ") + error);
        return kExitRefused;
    }
    CsvLog *sharedLog = log.isOpen() ? &log : nullptr;
    std::vector<std::unique_ptr<LineThread>> threads;
    for (auto &run : runs) {
        LineRun *line = run.get();
        threads.push_back(
            std::make_unique<LineThread>([line, sharedLog] { ServeLine(*line, sharedLog); }));
        threads.back()->start();
    }
    for (auto &thread : threads) thread->wait();

    int code = 0;
    for (auto &run : runs) {
        code = GraverExit(code, run->code);
        if (run->settings.simulate) {
            const QString said = run->simulator.Stop();
            if (!said.isEmpty() && !settings.json)
                Say(stderr, QStringLiteral("line %1: %2").arg(run->settings.file.lineName, said));
        }
    }
    if (log.isOpen()) {
        log.Close(QList<LogRow>());
        if (log.failed()) {
            Say(stderr, QStringLiteral("hdxpoll: %1: not every row could be written")
                            .arg(settings.logPath));
            code = GraverExit(code, kExitRefused);
        }
    }
    return code;
}

}  // namespace hdxpoll
