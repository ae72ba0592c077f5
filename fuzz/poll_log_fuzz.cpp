// The poll log as `hdxpoll plot` reads it: the log read row by row and drawn as it
// comes. An input may open with a line "choice: FROM;TO;TAG,TAG" naming the window
// and the tags to draw, as --from, --to and --tags name them (each part may be
// empty); the rest is the log. A log that is refused names itself and the line; a
// picture is either drawn whole or refused with a reason, and no more rows are drawn
// than were read.
#include <QBuffer>
#include <QByteArray>
#include <QString>

#include "csv_log.h"
#include "plot.h"
#include "tool_input.h"

namespace {

// The window and tags of a "choice:" line; what does not parse is left out.
hdxpoll::PlotChoice ChoiceOf(const QByteArray &line) {
    hdxpoll::PlotChoice choice;
    const QList<QByteArray> parts = line.split(';');
    if (parts.size() > 0 && !parts.at(0).isEmpty())
        choice.hasFrom = hdxpoll::ParseWindowTime(QString::fromUtf8(parts.at(0)), &choice.from);
    if (parts.size() > 1 && !parts.at(1).isEmpty())
        choice.hasTo = hdxpoll::ParseWindowTime(QString::fromUtf8(parts.at(1)), &choice.to);
    if (parts.size() > 2) {
        for (const QByteArray &name : parts.at(2).split(',')) {
            const QString tag = QString::fromUtf8(name).trimmed();
            if (!tag.isEmpty() && !choice.tags.contains(tag)) choice.tags.append(tag);
        }
    }
    return choice;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    QByteArray log =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<int>(size));
    hdxpoll::PlotChoice choice;
    static const QByteArray kChoice("choice: ");
    if (log.startsWith(kChoice)) {
        const int end = log.indexOf('\n');
        choice = ChoiceOf(log.mid(kChoice.size(), end < 0 ? -1 : end - kChoice.size()));
        log = end < 0 ? QByteArray() : log.mid(end + 1);
    }
    QBuffer in(&log);
    in.open(QIODevice::ReadOnly);
    const QString name = QStringLiteral("poll.csv");
    hdxpoll::CsvLogReader reader(&in, name);
    hdxpoll::TrendPlot plot(choice);
    hdxpoll::LogRow row;
    while (reader.Next(&row)) plot.Add(row, reader.line());
    if (!reader.error().isEmpty()) {
        HDX_FUZZ_CHECK(reader.error().startsWith(name + QStringLiteral(": ")));
        return 0;
    }
    QString svg, error;
    if (plot.Finish(name, &svg, &error)) {
        HDX_FUZZ_CHECK(svg.contains(QStringLiteral("<svg")) &&
                       svg.endsWith(QStringLiteral("</svg>\n")));
    } else {
        HDX_FUZZ_CHECK(!error.isEmpty());
    }
    HDX_FUZZ_CHECK(plot.rowsDrawn() <= plot.rowsRead());
    HDX_FUZZ_CHECK(plot.outOfOrder() <= plot.rowsRead());
    return 0;
}
