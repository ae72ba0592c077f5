// The trend picture: tick spacing, the clock times of a window, and a log
// drawn to SVG and rendered to PNG by a real SVG renderer (rsvg-convert),
// whose pixels show the lines and the shading of the rows that were not good;
// a log far longer than the picture is wide drawn as it streams in; rows out
// of time order; a window and a choice of tags; values of one tag whose
// ranges lie far apart on panels of their own.
#include "plot.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QPointF>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <cmath>
#include <functional>

#include "csv_log.h"

namespace {

using hdxpoll::LogRow;
using hdxpoll::TagQuality;

TEST(PlotScale, TicksAtSensibleClockTimesAndRoundValues) {
    const struct {
        qint64 spanMs;
        qint64 stepMs;
    } times[] = {
        {0, 100},        {2000, 500},       {60000, 10000},       {59000, 10000},
        {300000, 60000}, {3600000, 600000}, {86400000, 10800000}, {7 * 86400000LL, 86400000}};
    for (const auto &row : times) {
        SCOPED_TRACE(row.spanMs);
        EXPECT_EQ(hdxpoll::TimeStepMs(row.spanMs, 9), row.stepMs);
        EXPECT_LE(row.spanMs / row.stepMs + 1, 9);
    }
    const struct {
        double span, step;
    } values[] = {{100, 20}, {1, 0.2}, {7, 2}, {3e9, 1e9}, {0.004, 0.001}, {0, 1}};
    for (const auto &row : values) EXPECT_DOUBLE_EQ(hdxpoll::ValueStep(row.span, 4), row.step);
}

// Pixels of a PNG as rsvg-convert writes it: 8-bit RGB or RGBA, not interlaced.
struct Png {
    int width = 0, height = 0;
    QByteArray rgb;  // 3 bytes per pixel, rows top down
    uint32_t At(int x, int y) const {
        const auto *p = reinterpret_cast<const uint8_t *>(rgb.constData()) + 3 * (y * width + x);
        return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    }
};

int Paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

bool DecodePng(const QByteArray &file, Png *png, QString *why) {
    if (!file.startsWith("\x89PNG\r\n\x1a\n")) {
        *why = QStringLiteral("no PNG signature");
        return false;
    }
    QByteArray idat;
    int depth = 0, colour = 0, interlace = 0;
    for (int at = 8; at + 8 <= file.size();) {
        const uint32_t length = qFromBigEndian<quint32>(file.constData() + at);
        const QByteArray type = file.mid(at + 4, 4);
        const QByteArray data = file.mid(at + 8, static_cast<int>(length));
        if (type == "IHDR") {
            png->width = static_cast<int>(qFromBigEndian<quint32>(data.constData()));
            png->height = static_cast<int>(qFromBigEndian<quint32>(data.constData() + 4));
            depth = uint8_t(data.at(8));
            colour = uint8_t(data.at(9));
            interlace = uint8_t(data.at(12));
        } else if (type == "IDAT") {
            idat += data;
        }
        at += 12 + static_cast<int>(length);
    }
    if (depth != 8 || (colour != 2 && colour != 6) || interlace != 0) {
        *why = QStringLiteral("not 8-bit RGB or RGBA");
        return false;
    }
    const int bpp = colour == 6 ? 4 : 3;
    const int stride = bpp * png->width;
    QByteArray sized(4, '\0');
    qToBigEndian<quint32>(static_cast<quint32>((stride + 1) * png->height), sized.data());
    const QByteArray raw = qUncompress(sized + idat);
    if (raw.size() != (stride + 1) * png->height) {
        *why = QStringLiteral("bad image data");
        return false;
    }
    QByteArray pixels(stride * png->height, '\0');
    auto *out = reinterpret_cast<uint8_t *>(pixels.data());
    const auto *in = reinterpret_cast<const uint8_t *>(raw.constData());
    for (int y = 0; y < png->height; ++y) {
        const int filter = in[y * (stride + 1)];
        const uint8_t *line = in + y * (stride + 1) + 1;
        uint8_t *row = out + y * stride;
        const uint8_t *up = y > 0 ? row - stride : nullptr;
        for (int i = 0; i < stride; ++i) {
            const int a = i >= bpp ? row[i - bpp] : 0, b = up ? up[i] : 0,
                      c = up && i >= bpp ? up[i - bpp] : 0;
            const int predictor = filter == 1   ? a
                                  : filter == 2 ? b
                                  : filter == 3 ? (a + b) / 2
                                  : filter == 4 ? Paeth(a, b, c)
                                                : 0;
            row[i] = static_cast<uint8_t>(line[i] + predictor);
        }
    }
    png->rgb.clear();
    for (int i = 0; i < pixels.size(); i += bpp) png->rgb.append(pixels.mid(i, 3));
    return true;
}

// 2026-12-30T08:15:02.125Z
constexpr qint64 kAt = 1798618502125LL;

LogRow Row(qint64 at, const char *tag, int area, QStringList values, TagQuality quality) {
    LogRow row;
    row.atMs = at;
    row.tag = QString::fromLatin1(tag);
    row.station = 1;
    row.area = area;
    row.address = QStringLiteral("100");
    row.values = values;
    row.quality = quality;
    return row;
}

// A minute of a level rising, stale from second 20 to 25; a valve toggling;
// three alarm bits; a tag never read; and a tag whose values are no numbers.
QList<LogRow> Minute() {
    QList<LogRow> rows;
    for (int s = 0; s <= 60; ++s) {
        const qint64 at = kAt + 1000LL * s;
        const bool stale = s >= 20 && s < 25;
        rows.append(Row(at, "level", 5, {QString::number(100 + 3 * s)},
                        stale ? TagQuality::Stale : TagQuality::Good));
        rows.append(Row(at, "valve", 1, {QString::number((s / 10) % 2)}, TagQuality::Good));
        rows.append(Row(at, "alarms", 2,
                        {QString::number(s % 2), QStringLiteral("0"), QStringLiteral("1")},
                        TagQuality::Good));
        rows.append(Row(at, "spare <&>", 5, {}, TagQuality::NeverRead));
        rows.append(Row(at, "label", 5, {QStringLiteral("on")}, TagQuality::Good));
    }
    return rows;
}

// The SVG group of the panel whose title is `tag`.
QString PanelOf(const QString &svg, const QString &tag) {
    const int from = svg.indexOf(QStringLiteral("<g>\n<title>%1</title>").arg(tag));
    if (from < 0) return QString();
    return svg.mid(from, svg.indexOf(QStringLiteral("</g>"), from) - from);
}

// The points of each line (<path>) of an SVG fragment.
QList<QList<QPointF>> PathsOf(const QString &svg) {
    QList<QList<QPointF>> paths;
    const QRegularExpression path(QStringLiteral("<path d=\"([^\"]*)\""));
    for (auto m = path.globalMatch(svg); m.hasNext();) {
        QList<QPointF> points;
        for (const QString &point : m.next().captured(1).split(QLatin1Char(' '))) {
            const QString xy = point.mid(1);
            points.append(QPointF(xy.section(QLatin1Char(','), 0, 0).toDouble(),
                                  xy.section(QLatin1Char(','), 1, 1).toDouble()));
        }
        paths.append(points);
    }
    return paths;
}

// The titles of the panels, top to bottom.
QStringList TitlesOf(const QString &svg) {
    QStringList titles;
    const QRegularExpression title(QStringLiteral("<g>\n<title>([^<]*)</title>"));
    for (auto m = title.globalMatch(svg); m.hasNext();) titles.append(m.next().captured(1));
    return titles;
}

// How far a line reaches up and down, in pixels.
double HeightOf(const QList<QPointF> &points) {
    double top = 1e9, bottom = -1e9;
    for (const QPointF &p : points) {
        top = std::min(top, p.y());
        bottom = std::max(bottom, p.y());
    }
    return bottom - top;
}

TEST(Plot, APanelPerNumericTagWithGapsWhereTheQualityWasNotGood) {
    QString svg, error;
    ASSERT_TRUE(hdxpoll::PlotLog(Minute(), QStringLiteral("minute.csv"), &svg, &error))
        << error.toStdString();
    const QString level = PanelOf(svg, QStringLiteral("level"));
    ASSERT_FALSE(level.isEmpty());
    EXPECT_EQ(level.count(QStringLiteral("<path")), 2)
        << "one line before the stale rows, one after";
    EXPECT_EQ(level.count(QStringLiteral("fill=\"#f7d9c4\"")), 1) << "one shade for the stale rows";
    EXPECT_TRUE(level.contains(QStringLiteral(">station 1  area 5  address 100<")));
    // Value ticks: 100 to 280 in steps of 50 → 100, 150, ..., 300.
    for (const char *tick : {">100<", ">150<", ">300<"})
        EXPECT_TRUE(level.contains(QLatin1String(tick))) << tick;
    // Clock ticks every 10 s on whole tens, not at the log's first row.
    for (const char *tick : {">08:15:10<", ">08:15:30<", ">08:16:00<"})
        EXPECT_TRUE(level.contains(QLatin1String(tick))) << tick;
    EXPECT_FALSE(level.contains(QStringLiteral(">08:15:02<")));
    const QString valve = PanelOf(svg, QStringLiteral("valve"));
    EXPECT_TRUE(valve.contains(QStringLiteral(">0<")) && valve.contains(QStringLiteral(">1<")));
    EXPECT_FALSE(valve.contains(QStringLiteral(">0.5<"))) << "bits are scaled 0 to 1";
    // Several bits: a lane each, labelled, rather than three lines on one 0-1 scale.
    const QString alarms = PanelOf(svg, QStringLiteral("alarms"));
    for (const char *lane : {">[0] 0/1<", ">[1] 0/1<", ">[2] 0/1<"})
        EXPECT_TRUE(alarms.contains(QLatin1String(lane))) << lane;
    EXPECT_EQ(alarms.count(QStringLiteral("<path")), 3);
    const QString spare = PanelOf(svg, QStringLiteral("spare &lt;&amp;&gt;"));
    EXPECT_TRUE(spare.contains(QStringLiteral("no good reading in this log")));
    EXPECT_EQ(spare.count(QStringLiteral("<path")), 0);
    EXPECT_TRUE(PanelOf(svg, QStringLiteral("label")).isEmpty());
    EXPECT_TRUE(svg.contains(QStringLiteral("not plotted (values not numbers): label")));
    EXPECT_FALSE(svg.contains(QStringLiteral("href"))) << "nothing outside the file";
}

// A register that reads 0 all along, and one that stands at another value: each is drawn
// as a level line inside a scale around its value, not on a scale of no height.
TEST(Plot, ATagThatNeverChangesIsDrawnOnAScaleAroundItsValue) {
    const struct {
        const char *value;
        std::vector<const char *> ticks;
    } cases[] = {{"0", {">-1.0<", ">0.0<", ">1.0<"}}, {"-250", {">-250<"}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        QList<LogRow> rows;
        for (int s = 0; s <= 10; ++s)
            rows.append(Row(kAt + 1000LL * s, "steady", 5, {QString::fromLatin1(c.value)},
                            TagQuality::Good));
        QString svg, error;
        ASSERT_TRUE(hdxpoll::PlotLog(rows, QStringLiteral("steady.csv"), &svg, &error))
            << error.toStdString();
        const QString panel = PanelOf(svg, QStringLiteral("steady"));
        ASSERT_FALSE(panel.isEmpty());
        EXPECT_EQ(panel.count(QStringLiteral("<path")), 1);
        for (const char *bad : {"nan", "inf"})
            EXPECT_FALSE(panel.contains(QLatin1String(bad), Qt::CaseInsensitive)) << bad;
        for (const char *tick : c.ticks) EXPECT_TRUE(panel.contains(QLatin1String(tick))) << tick;
    }
}

TEST(Plot, ALongLogDrawsToAPictureOfThePagesSizeNotTheLogs) {
    // A day at one row every 2 s: 43200 rows, far more than pixel columns.
    QList<LogRow> rows;
    for (int i = 0; i < 43200; ++i)
        rows.append(
            Row(kAt + 2000LL * i, "level", 5, {QString::number(i % 997)}, TagQuality::Good));
    QString svg, error;
    ASSERT_TRUE(hdxpoll::PlotLog(rows, QStringLiteral("day.csv"), &svg, &error));
    EXPECT_LT(svg.size(), 200 * 1000);
    const QString level = PanelOf(svg, QStringLiteral("level"));
    EXPECT_EQ(level.count(QStringLiteral("<path")), 1);
    EXPECT_EQ(level.count(QStringLiteral("<circle")), 0) << "no dot per row in a long log";
    // The envelope keeps the extremes: the line still spans the 110 px of the
    // plot from 0 to 996 on a scale of 0 to 1000.
    const QString d =
        QRegularExpression(QStringLiteral("<path d=\"([^\"]*)\"")).match(level).captured(1);
    double top = 1e9, bottom = -1e9;
    for (const QString &point : d.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const double y = point.section(QLatin1Char(','), 1, 1).toDouble();
        top = std::min(top, y);
        bottom = std::max(bottom, y);
    }
    EXPECT_GT(bottom - top, 105.0) << d.left(200).toStdString();
}

TEST(Plot, RendersWithARealSvgRenderer) {
    const QString renderer = QStandardPaths::findExecutable(QStringLiteral("rsvg-convert"));
    ASSERT_FALSE(renderer.isEmpty()) << "rsvg-convert (Debian librsvg2-bin) is not installed";
    QString svg, error;
    ASSERT_TRUE(hdxpoll::PlotLog(Minute(), QStringLiteral("minute.csv"), &svg, &error));
    QTemporaryDir dir;
    const QString svgPath = dir.filePath(QStringLiteral("trend.svg"));
    const QString pngPath = dir.filePath(QStringLiteral("trend.png"));
    QFile out(svgPath);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(svg.toUtf8());
    out.close();
    QProcess render;
    render.start(renderer, {QStringLiteral("-o"), pngPath, svgPath});
    ASSERT_TRUE(render.waitForFinished(30000));
    ASSERT_EQ(render.exitCode(), 0) << render.readAllStandardError().toStdString();
    QFile in(pngPath);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    Png png;
    QString why;
    ASSERT_TRUE(DecodePng(in.readAll(), &png, &why)) << why.toStdString();
    const QRegularExpressionMatch size =
        QRegularExpression(QStringLiteral("width=\"(\\d+)\" height=\"(\\d+)\"")).match(svg);
    EXPECT_EQ(png.width, size.captured(1).toInt());
    EXPECT_EQ(png.height, size.captured(2).toInt());
    // Every pixel counted by colour: white page, line colours, the stale shade.
    int line = 0, shade = 0, dark = 0;
    for (int y = 0; y < png.height; ++y) {
        for (int x = 0; x < png.width; ++x) {
            const uint32_t c = png.At(x, y);
            if (c == 0x1f77b4) ++line;
            if (c == 0xf7d9c4) ++shade;
            if ((c >> 16) < 96 && ((c >> 8) & 0xFF) < 96 && (c & 0xFF) < 96) ++dark;
        }
    }
    EXPECT_GT(line, 500) << "the lines of the level and the valve";
    EXPECT_GT(shade, 5 * 1000) << "five seconds of stale level, 110 px high";
    EXPECT_GT(dark, 2000) << "labels and axes";
}

TEST(PlotWindow, ClockTimesAsTheLogWritesThemAndTimesOfDay) {
    // The log's first row: 09:15:02.125 on the clock of a log written at UTC+01:00.
    const qint64 first = kAt;
    const int offsetS = 3600;
    const struct {
        const char *text;
        const char *moment;  // as the log would write it; empty: refused
    } cases[] = {
        {"2026-12-30T09:20:00.000+01:00", "2026-12-30T09:20:00.000+01:00"},
        {"2026-12-30T08:20:00Z", "2026-12-30T09:20:00.000+01:00"},
        {"2026-12-30T10:20:00.5+02:00", "2026-12-30T09:20:00.500+01:00"},
        {"2026-12-30T09:20", "2026-12-30T09:20:00.000+01:00"},  // in the log's offset
        // A time of day: the first one at or after the first row, at the
        // precision it is given in, so the row's own minute or second counts.
        {"09:15", "2026-12-30T09:15:00.000+01:00"},
        {"09:15:02", "2026-12-30T09:15:02.000+01:00"},
        {"09:15:02.125", "2026-12-30T09:15:02.125+01:00"},
        {"09:15:02.100", "2026-12-31T09:15:02.100+01:00"},
        {"09:00", "2026-12-31T09:00:00.000+01:00"},
        {"23:59:59.999", "2026-12-30T23:59:59.999+01:00"},
        {"00:30", "2026-12-31T00:30:00.000+01:00"},
        {"9:15", ""},
        {"09:15+01:00", ""},
        {"2026-13-01T00:00", ""},
        {"2026-02-30T00:00", ""},
        {"25:00", ""},
        {"09:61", ""},
        {"2026-12-30", ""},
        {"09:15:02.1234", ""},
        {"", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        hdxpoll::WindowTime time;
        const bool parsed = hdxpoll::ParseWindowTime(QString::fromLatin1(c.text), &time);
        ASSERT_EQ(parsed, *c.moment != '\0');
        if (!parsed) continue;
        EXPECT_EQ(hdxpoll::IsoTime(hdxpoll::WindowTimeMs(time, first, offsetS), offsetS),
                  QString::fromLatin1(c.moment));
    }
}

TEST(PlotWindow, TheTimesAndTagsAskedForAreDrawnInTheOrderAsked) {
    hdxpoll::PlotChoice choice;
    ASSERT_TRUE(hdxpoll::ParseWindowTime(QStringLiteral("08:15:10"), &choice.from));
    ASSERT_TRUE(hdxpoll::ParseWindowTime(QStringLiteral("2026-12-30T08:15:40Z"), &choice.to));
    choice.hasFrom = choice.hasTo = true;
    choice.tags = QStringList{QStringLiteral("valve"), QStringLiteral("level")};
    hdxpoll::TrendPlot plot(choice);
    const QList<LogRow> rows = Minute();
    for (int i = 0; i < rows.size(); ++i) plot.Add(rows.at(i), i + 2);
    QString svg, error;
    ASSERT_TRUE(plot.Finish(QStringLiteral("minute.csv"), &svg, &error)) << error.toStdString();
    EXPECT_EQ(TitlesOf(svg), (QStringList{QStringLiteral("valve"), QStringLiteral("level")}));
    // Rows at 08:15:10.125 to 08:15:39.125: 30 of each tag, 5 of the level's stale.
    EXPECT_EQ(plot.rowsRead(), rows.size());
    EXPECT_EQ(plot.rowsDrawn(), 60);
    EXPECT_TRUE(
        PanelOf(svg, QStringLiteral("level")).contains(QStringLiteral(">30 rows, 5 not good<")));
    EXPECT_TRUE(svg.contains(QStringLiteral(">2026-12-30 08:15:10 to 08:15:39 (clock time")))
        << "the axis spans the rows drawn";
    EXPECT_EQ(
        plot.windowText(),
        QStringLiteral("between 2026-12-30T08:15:10.000+00:00 and 2026-12-30T08:15:40.000+00:00"));
    for (const QList<QPointF> &path : PathsOf(PanelOf(svg, QStringLiteral("level"))))
        for (const QPointF &p : path) EXPECT_GE(p.x(), 90.0) << "nothing before the window";

    // What cannot be drawn is refused with what was asked.
    const struct {
        const char *from;
        QStringList tags;
        const char *says;
    } refused[] = {
        {"",
         {QStringLiteral("level"), QStringLiteral("nosuch"), QStringLiteral("nor")},
         "minute.csv: no tag \"nosuch\", \"nor\" in the log"},
        {"2026-12-31T00:00Z", {}, "minute.csv: no rows from 2026-12-31T00:00:00.000+00:00"},
        {"", {QStringLiteral("label")}, "minute.csv: no numeric tag to plot"},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.says);
        hdxpoll::PlotChoice asked;
        asked.tags = r.tags;
        asked.hasFrom = hdxpoll::ParseWindowTime(QString::fromLatin1(r.from), &asked.from);
        hdxpoll::TrendPlot refusing(asked);
        for (int i = 0; i < rows.size(); ++i) refusing.Add(rows.at(i), i + 2);
        EXPECT_FALSE(refusing.Finish(QStringLiteral("minute.csv"), &svg, &error));
        EXPECT_EQ(error, QString::fromLatin1(r.says));
    }
}

TEST(Plot, RowsOutOfTimeOrderAreCountedAndNotDrawnAcross) {
    // Ten seconds of a level, then the clock set back 5 s: the rows at +5 to
    // +8 s come after one at +9 s.
    QList<LogRow> rows;
    for (int s = 0; s < 10; ++s)
        rows.append(Row(kAt + 1000LL * s, "level", 5, {QString::number(s)}, TagQuality::Good));
    for (int s = 5; s < 15; ++s)
        rows.append(Row(kAt + 1000LL * s, "level", 5, {QString::number(10 + s)}, TagQuality::Good));
    hdxpoll::TrendPlot plot;
    for (int i = 0; i < rows.size(); ++i) plot.Add(rows.at(i), i + 2);  // line 1: the header
    QString svg, error;
    ASSERT_TRUE(plot.Finish(QStringLiteral("set-back.csv"), &svg, &error));
    EXPECT_EQ(plot.outOfOrder(), 4);
    EXPECT_EQ(plot.firstOutOfOrderLine(), 12);
    EXPECT_EQ(plot.lastOutOfOrderLine(), 15);
    EXPECT_EQ(plot.rowsDrawn(), 16);
    EXPECT_TRUE(
        svg.contains(QStringLiteral(">not drawn: 4 rows out of time order (lines 12 to 15)<")));
    const QList<QList<QPointF>> paths = PathsOf(PanelOf(svg, QStringLiteral("level")));
    ASSERT_EQ(paths.size(), 1);
    for (int i = 1; i < paths.first().size(); ++i)
        EXPECT_GE(paths.first()[i].x(), paths.first()[i - 1].x()) << "the line never runs back";
    EXPECT_EQ(PanelOf(svg, QStringLiteral("level")).count(QStringLiteral("<circle")), 16);
}

TEST(Plot, ValuesWhoseRangesLieFarApartGetPanelsOfTheirOwn) {
    const struct {
        const char *name;
        QList<std::function<double(int)>> values;  // of the row number, 0 to 599
        QStringList panels;
    } cases[] = {
        // A batch count and a total: 1200 to 1319 beside 125000 to 125359.
        {"counter",
         {[](int i) { return 1200 + i / 5; }, [](int i) { return 125000 + i / 5 * 3; }},
         {QStringLiteral("counter [0]"), QStringLiteral("counter [1]")}},
        {"speeds",
         {[](int i) { return 1450 + 30 * std::sin(i / 50.0); },
          [](int i) { return 1450 + 20 * std::cos(i / 70.0); }},
         {QStringLiteral("speeds")}},
        // Constant set points share a scale whatever their levels.
        {"setpoints",
         {[](int) { return 70; }, [](int) { return 30; }, [](int) { return 40; }},
         {QStringLiteral("setpoints")}},
        // 0 to 100 and 0 to 80 together; 0 to 5 on a scale of its own.
        {"mixed",
         {[](int i) { return i % 101; }, [](int i) { return i % 6; }, [](int i) { return i % 81; }},
         {QStringLiteral("mixed [0] [2]"), QStringLiteral("mixed [1]")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QList<LogRow> rows;
        for (int i = 0; i < 600; ++i) {
            QStringList values;
            for (const auto &value : c.values) values.append(QString::number(value(i)));
            rows.append(Row(kAt + 1000LL * i, c.name, 5, values, TagQuality::Good));
        }
        QString svg, error;
        ASSERT_TRUE(hdxpoll::PlotLog(rows, QStringLiteral("values.csv"), &svg, &error));
        ASSERT_EQ(TitlesOf(svg), c.panels);
        // Split, each value fills most of its panel's 110 px.
        for (const QString &panel : c.panels.size() > 1 ? c.panels : QStringList()) {
            for (const QList<QPointF> &path : PathsOf(PanelOf(svg, panel)))
                EXPECT_GT(HeightOf(path), 60.0) << panel.toStdString();
        }
    }
}

TEST(Plot, ALogStreamedInDrawsItsStretchesAndExtremesAtAnyLength) {
    // A week at one row every 2 s, never held whole: a sawtooth of 0 to 996,
    // stale for an hour from the middle and for one row on day 1.
    hdxpoll::TrendPlot plot;
    const int rows = 7 * 43200, staleFrom = rows / 2, staleRows = 1800, oneStale = 43200;
    for (int i = 0; i < rows; ++i) {
        const bool stale = (i >= staleFrom && i < staleFrom + staleRows) || i == oneStale;
        plot.Add(Row(kAt + 2000LL * i, "level", 5, {QString::number(i % 997)},
                     stale ? TagQuality::Stale : TagQuality::Good),
                 i + 2);
    }
    QString svg, error;
    ASSERT_TRUE(plot.Finish(QStringLiteral("week.csv"), &svg, &error));
    EXPECT_LT(svg.size(), 200 * 1000);
    const QString level = PanelOf(svg, QStringLiteral("level"));
    const QList<QList<QPointF>> paths = PathsOf(level);
    ASSERT_EQ(paths.size(), 3) << "a line before each stale stretch and one after the last";
    for (const QList<QPointF> &path : paths) {
        EXPECT_GT(HeightOf(path), 105.0) << "the extremes kept: 0 to 996 on a scale of 0 to 1000";
        for (int i = 1; i < path.size(); ++i) ASSERT_GE(path[i].x(), path[i - 1].x());
    }
    // The shades lie where the stale rows were, on 846 px for the week.
    const QRegularExpression shade(
        QStringLiteral("<rect x=\"([0-9.]+)\" y=\"[0-9.]+\" width=\"([0-9.]+)\" height=\"110.0\" "
                       "fill=\"#f7d9c4\""));
    QList<QPointF> shades;  // x and width
    for (auto m = shade.globalMatch(level); m.hasNext();) {
        const QRegularExpressionMatch s = m.next();
        shades.append(QPointF(s.captured(1).toDouble(), s.captured(2).toDouble()));
    }
    ASSERT_EQ(shades.size(), 2);
    const double plotWidth = 960 - 90 - 24, perRow = plotWidth / (rows - 1);
    EXPECT_NEAR(shades[0].x(), 90 + oneStale * perRow, 1.0);
    EXPECT_NEAR(shades[0].y(), 1.5, 0.01) << "a stretch under a pixel still shows";
    EXPECT_NEAR(shades[1].x(), 90 + staleFrom * perRow, 1.0);
    EXPECT_NEAR(shades[1].y(), staleRows * perRow, 1.0);
    // The lines stop at the first stale row and start again after the last.
    EXPECT_NEAR(paths[1].last().x(), 90 + staleFrom * perRow, 1.0);
    EXPECT_NEAR(paths[2].first().x(), 90 + (staleFrom + staleRows) * perRow, 1.0);
}

TEST(Plot, AQualityFlickeringEveryRowKeepsThePictureSmall) {
    // 200 000 rows, every other one stale: a stretch per row, far more than
    // pixel columns, drawn as one shade and lines no longer than the page.
    hdxpoll::TrendPlot plot;
    for (int i = 0; i < 200000; ++i) {
        plot.Add(Row(kAt + 2000LL * i, "level", 5, {QString::number(i % 997)},
                     i % 2 ? TagQuality::Stale : TagQuality::Good),
                 i + 2);
    }
    QString svg, error;
    ASSERT_TRUE(plot.Finish(QStringLiteral("flicker.csv"), &svg, &error));
    EXPECT_LT(svg.size(), 300 * 1000);
    const QString level = PanelOf(svg, QStringLiteral("level"));
    EXPECT_EQ(level.count(QStringLiteral("fill=\"#f7d9c4\"")), 1);
    EXPECT_TRUE(level.contains(QStringLiteral(">200000 rows, 100000 not good<")));
}

}  // namespace
