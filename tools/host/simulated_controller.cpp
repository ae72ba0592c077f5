/*
 * Launches the simulator as a child process, waits until it says it is ready, and ends it again.
 * Start checks the program and the temporary directory before launching, then reads the child's
 * output line by line; its failure path and the destructor both go through Stop. The link path
 * lies inside the object's temporary directory, so the object has to outlive every use of the
 * link.
 */
#include "simulated_controller.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

namespace hdxhost {
namespace {
// Spent separately on the launch and on the ready line, so Start can block for about twice this
// long.
constexpr int kReadyWaitMs = 10000;
}

SimulatedController::~SimulatedController() {
    Stop();
}

bool SimulatedController::Start(const QString &program, const QList<int> &stations, int baud,
                                const QStringList &extra, QString *error) {
    if (!QFileInfo(program).isExecutable()) {
        *error =
            QStringLiteral(
                "simulated controller %1 is not there or not executable (name it with --plcsim)")
                .arg(program);
        return false;
    }
    if (!dir_.isValid()) {
        *error = QStringLiteral("cannot make a temporary directory for the simulated line");
        return false;
    }
    link_ = dir_.filePath(QStringLiteral("line"));
    QStringList stationTexts;
    for (int s : stations) stationTexts.append(QString::number(s));
    QStringList arguments = {QStringLiteral("--link"), link_, QStringLiteral("--baud"),
                             QString::number(baud)};
    if (!stationTexts.isEmpty())
        arguments << QStringLiteral("--stations") << stationTexts.join(QLatin1Char(','));
    // It leaves by itself when this program ends without stopping it.
    arguments << QStringLiteral("--watch-stdin") << extra;
    process_.setProgram(program);
    process_.setArguments(arguments);
    process_.start();
    if (!process_.waitForStarted(kReadyWaitMs)) {
        *error = QStringLiteral("cannot start simulated controller %1: %2")
                     .arg(program, process_.errorString());
        return false;
    }
    const QByteArray ready = QByteArrayLiteral("plcsim ready ");
    QByteArray said;
    QElapsedTimer clock;
    clock.start();
    // A waiting line is read before the process state is looked at, so output left by a child that
    // already ended still counts.
    while (clock.elapsed() < kReadyWaitMs) {
        if (process_.canReadLine()) {
            const QByteArray line = process_.readLine().trimmed();
            if (line.startsWith(ready)) return true;
            said += line + '\n';
            continue;
        }
        if (process_.state() == QProcess::NotRunning) break;
        process_.waitForReadyRead(100);
    }
    // Read before Stop, whose own returned text is dropped here.
    said += process_.readAllStandardError();
    *error = QStringLiteral("simulated controller %1 did not get ready: %2")
                 .arg(program, QString::fromLocal8Bit(said).trimmed());
    Stop();
    return false;
}

QString SimulatedController::Stop() {
    // Also the case after a failed launch, which lets the destructor call this unconditionally.
    if (process_.state() == QProcess::NotRunning) return QString();
    process_.terminate();  // SIGTERM: it prints its stats and leaves
    if (!process_.waitForFinished(3000)) {
        process_.kill();
        process_.waitForFinished(1000);
    }
    return QString::fromLocal8Bit(process_.readAllStandardError()).trimmed();
}

QString DefaultSimulatorPath() {
    const QDir here(QCoreApplication::applicationDirPath());
    const QStringList candidates = {
        here.filePath(QStringLiteral("plcsim")),
        here.filePath(QStringLiteral("../plcsim/plcsim")),
#if defined(HDX_HOST_BUILT_SIMULATOR)
        QStringLiteral(HDX_HOST_BUILT_SIMULATOR),
#endif
    };
    for (const QString &candidate : candidates) {
        if (QFileInfo(candidate).isExecutable()) return QDir::cleanPath(candidate);
    }
    // With no executable found, the first path is still returned, so that Start can name it in its
    // message.
    return QDir::cleanPath(candidates.first());
}

}  // namespace hdxhost
