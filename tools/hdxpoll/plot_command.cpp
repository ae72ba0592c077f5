// plot: a poll log drawn as a trend picture. It needs neither the driver nor
// a line, only the CSV file that `poll --log` wrote.
#include "plot_command.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include "csv_log.h"
#include "host_output.h"
#include "plot.h"

namespace hdxpoll {

bool IsPlotCommand(const QStringList &argv) {
    return argv.size() > 1 && argv.at(1) == QLatin1String("plot");
}

int Plot(const QStringList &argv) {
    const QString usage = QStringLiteral("usage: hdxpoll plot LOG.csv [-o FILE.svg]");
    QString logPath, svgPath;
    for (int i = 2; i < argv.size(); ++i) {
        const QString &a = argv.at(i);
        if ((a == QLatin1String("-o") || a == QLatin1String("--output")) && i + 1 < argv.size()) {
            svgPath = argv.at(++i);
        } else if (a.startsWith(QLatin1String("--output="))) {
            svgPath = a.mid(9);
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            Say(stdout,
                usage + QStringLiteral(
                            "\n\nDraws each numeric tag of a poll log (hdxpoll poll --log) over "
                            "clock time, one panel per tag, with the stretches where its quality "
                            "was not good shaded. Without -o the picture goes beside the log, as "
                            "LOG.svg. Exit codes: 0 drawn, 2 input refused."));
            return 0;
        } else if (a.startsWith(QLatin1Char('-')) || !logPath.isEmpty()) {
            Say(stderr, QStringLiteral("hdxpoll: plot: unexpected \"%1\"; %2").arg(a, usage));
            return kExitRefused;
        } else {
            logPath = a;
        }
    }
    if (logPath.isEmpty()) {
        Say(stderr, QStringLiteral("hdxpoll: plot: no log named; ") + usage);
        return kExitRefused;
    }
    if (svgPath.isEmpty()) {
        const QFileInfo log(logPath);
        svgPath = log.dir().filePath(log.completeBaseName() + QStringLiteral(".svg"));
    }
    QList<LogRow> rows;
    QString svg, error;
    if (!ReadCsvLog(logPath, &rows, &error) ||
        !PlotLog(rows, QFileInfo(logPath).fileName(), &svg, &error)) {
        Say(stderr, QStringLiteral("hdxpoll: ") + error);
        return kExitRefused;
    }
    QSaveFile out(svgPath);
    if (!out.open(QIODevice::WriteOnly) || out.write(svg.toUtf8()) < 0 || !out.commit()) {
        Say(stderr,
            QStringLiteral("hdxpoll: %1: cannot be written: %2").arg(svgPath, out.errorString()));
        return kExitRefused;
    }
    Say(stdout,
        QStringLiteral("%1: %2 rows, drawn to %3").arg(logPath).arg(rows.size()).arg(svgPath));
    return 0;
}

}  // namespace hdxpoll
