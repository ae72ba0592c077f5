// plot: a poll log drawn as a trend picture. It needs neither the driver nor
// a line, only the CSV file that `poll --log` wrote.
#include "plot_command.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "csv_log.h"
#include "host_output.h"
#include "plot.h"

namespace hdxpoll {

bool IsPlotCommand(const QStringList &argv) {
    return argv.size() > 1 && argv.at(1) == QLatin1String("plot");
}

namespace {

// The files `named` stands for: itself, or where no such file is but a
// rotated log of that name is (poll --log-max-mb, --log-every), its files.
QStringList LogFiles(const QString &named) {
    if (QFileInfo::exists(named)) return {named};
    const QStringList rotated = RotatedLogFiles(named);
    return rotated.isEmpty() ? QStringList{named} : rotated;
}

// The time of a log's first row, or the lowest time for a log without rows
// or one that cannot be read (which the read then names).
qint64 FirstRowMs(const QString &path) {
    QFile in(path);
    LogRow row;
    if (!in.open(QIODevice::ReadOnly)) return std::numeric_limits<qint64>::min();
    CsvLogReader reader(&in, path);
    return reader.Next(&row) ? row.atMs : std::numeric_limits<qint64>::min();
}

}  // namespace

int Plot(const QStringList &argv) {
    const QString usage = QStringLiteral(
        "usage: hdxpoll plot LOG.csv... [-o FILE.svg] [--from TIME] [--to TIME] [--tags "
        "NAME,...]");
    QString logPath, svgPath;
    QStringList files;  // the logs named, each a file or a rotated log's files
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
                            "was not good shaded. Several logs are read as one, in the order of "
                            "their first rows' times; a log written in rotated files (poll "
                            "--log-max-mb, --log-every) is named as it was given to poll, "
                            "LOG.csv, and its files LOG-DATE-TIME.csv are read in order. Values of "
                            "one tag whose ranges lie more than "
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
        } else if (a.startsWith(QLatin1Char('-'))) {
            Say(stderr, QStringLiteral("hdxpoll: plot: unexpected \"%1\"; %2").arg(a, usage));
            return kExitRefused;
        } else {
            if (logPath.isEmpty()) logPath = a;
            files += LogFiles(a);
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
    // Several files in the order of their first rows, whatever order the
    // shell listed them in; a rotated log's own order where times are equal.
    if (files.size() > 1) {
        std::vector<std::pair<qint64, QString>> firsts;
        for (const QString &f : files) firsts.emplace_back(FirstRowMs(f), f);
        std::stable_sort(firsts.begin(), firsts.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        files.clear();
        for (const auto &f : firsts) files << f.second;
    }
    const QString source =
        files.size() == 1
            ? QFileInfo(files.first()).fileName()
            : QStringLiteral("%1 (%2 files)").arg(QFileInfo(logPath).fileName()).arg(files.size());
    // The logs are drawn as they are read: no more of them is held than one
    // line. Line numbers run on from file to file.
    TrendPlot plot(choice);
    QString error;
    qint64 linesBefore = 0;
    for (const QString &path : files) {
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly)) {
            Say(stderr,
                QStringLiteral("hdxpoll: %1: cannot be read: %2").arg(path, in.errorString()));
            return kExitRefused;
        }
        CsvLogReader reader(&in, path);
        LogRow row;
        while (reader.Next(&row)) plot.Add(row, linesBefore + reader.line());
        linesBefore += reader.line();
        error = reader.error();
        if (!error.isEmpty()) break;
    }
    QString svg;
    if (!error.isEmpty() || !plot.Finish(source, &svg, &error)) {
        Say(stderr, QStringLiteral("hdxpoll: ") + error);
        return kExitRefused;
    }
    if (plot.outOfOrder() > 0) {
        Say(stderr, QStringLiteral("hdxpoll: %1: %2 rows out of time order (lines %3 to %4), "
                                   "not drawn")
                        .arg(source)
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
                    .arg(files.size() == 1 ? files.first() : source)
                    .arg(plot.rowsRead())
                    .arg(drawn, svgPath));
    return 0;
}

}  // namespace hdxpoll
