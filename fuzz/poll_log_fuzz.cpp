// The poll log as `hdxpoll plot` reads it: any bytes as the log, then the trend
// picture of whatever rows were taken. A log that is refused says so naming the file;
// a picture is either drawn or refused with a reason.
#include <QString>

#include "csv_log.h"
#include "plot.h"
#include "tool_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static hdx_fuzz::InputFile input;
    input.Write(data, size);
    QList<hdxpoll::LogRow> rows;
    QString error;
    if (!hdxpoll::ReadCsvLog(input.path(), &rows, &error)) {
        HDX_FUZZ_CHECK(error.startsWith(input.path() + QStringLiteral(": ")));
        return 0;
    }
    QString svg;
    if (hdxpoll::PlotLog(rows, input.path(), &svg, &error)) {
        HDX_FUZZ_CHECK(svg.contains(QStringLiteral("<svg")) &&
                       svg.endsWith(QStringLiteral("</svg>\n")));
    } else {
        HDX_FUZZ_CHECK(!error.isEmpty());
    }
    return 0;
}
