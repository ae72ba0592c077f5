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
    const QString usage = QStringLiteral(
        "usage: hdxpoll plot LOG.csv [-o FILE.svg] [--from TIME] [--to TIME] [--tags NAME,...]");
    QString logPath, svgPath;
    PlotChoice choice;
    // An option's value, given as --name VALUE or --name=VALUE.
    auto valueOf = [&](int *i, const QString &name, QString *value) {
        const QString &a = argv.at(*i);
        if (a == name && *i + 1 < argv.size()) {
            *value = argv.at(++*i);
            return true;
        }
        if (a.startsWith(name + QLatin1Char('='))) {
            *value = a.mid(name.size() + 1);
            return true;
        }
        return false;
    };
    for (int i = 2; i < argv.size(); ++i) {
        const QString &a = argv.at(i);
        QString value;
        if (a == QLatin1String("-o") && i + 1 < argv.size()) {
            svgPath = argv.at(++i);
        } else if (valueOf(&i, QStringLiteral("--output"), &value)) {
            svgPath = value;
        } else if (valueOf(&i, QStringLiteral("--from"), &value) ||
                   valueOf(&i, QStringLiteral("--to"), &value)) {
            const bool from = a.startsWith(QLatin1String("--from"));  // a: the option itself
            WindowTime &edge = from ? choice.from : choice.to;
            if (!ParseWindowTime(value, &edge)) {
                Say(stderr,
                    QStringLiteral("hdxpoll: plot: %1 \"%2\" is not a clock time: give "
                                   "2026-12-30T09:15:02.125+01:00 as the log writes it, "
                                   "2026-12-30T09:15 in the log's offset, or 09:15")
                        .arg(from ? QStringLiteral("--from") : QStringLiteral("--to"), value));
                return kExitRefused;
            }
            (from ? choice.hasFrom : choice.hasTo) = true;
        } else if (valueOf(&i, QStringLiteral("--tags"), &value)) {
            for (const QString &name : value.split(QLatin1Char(','))) {
                if (!name.trimmed().isEmpty() && !choice.tags.contains(name.trimmed()))
                    choice.tags.append(name.trimmed());
            }
            if (choice.tags.isEmpty()) {
                Say(stderr, QStringLiteral("hdxpoll: plot: --tags names no tag; ") + usage);
                return kExitRefused;
            }
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            Say(stdout,
                usage + QStringLiteral(
                            "\n\nDraws each numeric tag of a poll log (hdxpoll poll --log) over "
                            "clock time, one panel per tag, with the stretches where its quality "
                            "was not good shaded. Values of one tag whose ranges lie more than "
                            "ten times apart get panels of their own. Without -o the picture goes "
                            "beside the log, as LOG.svg.\n\n"
                            "  --from TIME, --to TIME  draw only the rows from, until that clock "
                            "time (both included), given as the log writes times "
                            "(2026-12-30T09:15:02.125+01:00), as a date and time in the log's "
                            "offset (2026-12-30T09:15) or as a time of day (09:15, 09:15:02), "
                            "the first one at or after the log's first row\n"
                            "  --tags NAME,...         draw only these tags, in this order\n\n"
                            "A log of any length is read once, row by row, in memory that does "
                            "not grow with it. Rows earlier than a row before them (a clock set "
                            "back) are out of time order: counted and named under the picture, "
                            "not drawn. Exit codes: 0 drawn, 2 input refused."));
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
    QFile in(logPath);
    if (!in.open(QIODevice::ReadOnly)) {
        Say(stderr,
            QStringLiteral("hdxpoll: %1: cannot be read: %2").arg(logPath, in.errorString()));
        return kExitRefused;
    }
    // The log is drawn as it is read: no more of it is held than one line.
    CsvLogReader reader(&in, logPath);
    TrendPlot plot(choice);
    LogRow row;
    while (reader.Next(&row)) plot.Add(row, reader.line());
    QString svg, error = reader.error();
    if (!error.isEmpty() || !plot.Finish(QFileInfo(logPath).fileName(), &svg, &error)) {
        Say(stderr, QStringLiteral("hdxpoll: ") + error);
        return kExitRefused;
    }
    if (plot.outOfOrder() > 0) {
        Say(stderr, QStringLiteral("hdxpoll: %1: %2 rows out of time order (lines %3 to %4), "
                                   "not drawn")
                        .arg(logPath)
                        .arg(plot.outOfOrder())
                        .arg(plot.firstOutOfOrderLine())
                        .arg(plot.lastOutOfOrderLine()));
    }
    QSaveFile out(svgPath);
    if (!out.open(QIODevice::WriteOnly) || out.write(svg.toUtf8()) < 0 || !out.commit()) {
        Say(stderr,
            QStringLiteral("hdxpoll: %1: cannot be written: %2").arg(svgPath, out.errorString()));
        return kExitRefused;
    }
    // "1803 rows, drawn to", or of part of them: "1803 rows, 724 between ... drawn to".
    QString drawn = QStringLiteral(",");
    if (plot.rowsDrawn() != plot.rowsRead() || !plot.windowText().isEmpty())
        drawn = QStringLiteral(", %1").arg(plot.rowsDrawn());
    if (!plot.windowText().isEmpty()) drawn += QLatin1Char(' ') + plot.windowText();
    Say(stdout, QStringLiteral("%1: %2 rows%3 drawn to %4")
                    .arg(logPath)
                    .arg(plot.rowsRead())
                    .arg(drawn, svgPath));
    return 0;
}

}  // namespace hdxpoll
