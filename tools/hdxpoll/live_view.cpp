/*
 * Shows a poll as JSON lines, as plain lines, or as a table redrawn in place with ANSI escape
 * sequences. The constructor picks the form, and Show and Tell both branch on it. Show first
 * brings the tag values up to date through the shared TagReadings, then joins them with the
 * quality, ages and failures LineHealth keeps for the same tag index. Tick is a throttle in front
 * of Show for the time between cycles. Events reach the output through Tell, which prints them at
 * once except in the table form, where they wait for the next redraw.
 */
#include "live_view.h"

#if defined(_WIN32)
#include <io.h>
// The terminal test in the constructor can then use the POSIX names on Windows too.
#define isatty _isatty
#define STDOUT_FILENO 1
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <cstdio>

#include "csv_log.h"
#include "host_output.h"

namespace hdxpoll {
namespace {

// The words go into both the message and the JSON "list" field of a given-up request.
QString ListName(int sourceList) {
    switch (sourceList) {
        case 0:
            return QStringLiteral("cyclic read");
        case 1:
            return QStringLiteral("write");
        case 2:
            return QStringLiteral("one-shot read");
        default:
            return QStringLiteral("unknown");
    }
}

// `nextProbeMs`: ms until a lost station's next probe, -1 when not lost.
QJsonObject StationJson(const StationHealth &s, qint64 nextProbeMs) {
    // The keys are the same for each station: what has not happened yet goes out as JSON null. A
    // negative lastErrorMs means no error so far, so the error text is held back with its time.
    return QJsonObject{
        {QStringLiteral("station"), s.station},
        {QStringLiteral("exchanges"), s.exchanges},
        {QStringLiteral("failures"), s.failures},
        {QStringLiteral("givenUp"), s.givenUp},
        {QStringLiteral("lastError"), s.lastErrorMs < 0 ? QJsonValue() : QJsonValue(s.lastError)},
        {QStringLiteral("lastErrorTime"),
         s.lastErrorMs < 0 ? QJsonValue() : QJsonValue(LocalIsoTime(s.lastErrorMs))},
        {QStringLiteral("lastGoodTime"),
         s.lastGoodMs < 0 ? QJsonValue() : QJsonValue(LocalIsoTime(s.lastGoodMs))},
        {QStringLiteral("lost"), s.lost()},
        {QStringLiteral("lostTime"),
         s.lost() ? QJsonValue(LocalIsoTime(s.lostSinceMs)) : QJsonValue()},
        {QStringLiteral("nextProbeMs"), nextProbeMs < 0 ? QJsonValue() : QJsonValue(nextProbeMs)}};
}

}  // namespace

// Settings, tags, readings, driver and health are kept as references, so they must outlive the
// view. The table needs stdout to be a terminal and neither JSON nor plain output asked for;
// PollLines sets plain for its lines, as several tables would overwrite each other.
PollView::PollView(const Settings &settings, const QList<Tag> &tags, TagReadings &readings,
                   const DriverExports &driver, const LineHealth &health)
    : settings_(settings),
      tags_(tags),
      driver_(driver),
      health_(health),
      terminal_(!settings.json && !settings.plain && isatty(STDOUT_FILENO)),
      shownFrom_(static_cast<size_t>(tags.size())),
      readings_(readings) {
    // shown_ and shownFrom_ hold one entry per tag and are indexed by tag number, so the tag list
    // must not grow after this.
    for (int i = 0; i < tags.size(); ++i) shown_.append(QString());
}

// Asks for the height at each redraw, so a resized terminal is followed. With 24 rows, 2 stations
// and 1 event, 8 rows are taken around the table and 16 are left for tags.
int PollView::TableRows(int stations) const {
    int height = 0;
#if !defined(_WIN32)
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) height = size.ws_row;
#endif
    // The height is still 0 on Windows, or where the ioctl failed.
    if (height <= 0) return tags_.size();
    // The title, the heading, the blank line, the status, the stations, the
    // events and the line that says how many tags are left out.
    const int around = 2 + 1 + 1 + stations + events_.size() + 1;
    // At least one tag row is kept, even in a terminal too low for the lines around the table.
    return std::min(tags_.size(), std::max(1, height - around));
}

// Builds the same event twice, as words and as JSON, and leaves the choice to Tell. The dropped
// requests are reported with the result code of the request they went with.
void PollView::GivenUp(const Turn &turn, bool calledBack, const QList<VarRecord> &dropped) {
    const VarRecord &request = turn.request;
    const int resultCode = turn.resultCode;
    const int sourceList = turn.sourceList;
    const QString reason = GivenUpReason(turn);
    QString text = QStringLiteral("given up: %1, %2: %3, from the %4 list; %5")
                       .arg(RequestPlace(request), RequestSize(request), reason,
                            ListName(sourceList), CallbackText(calledBack));
    for (const VarRecord &r : dropped) {
        text += QStringLiteral("; dropped with it: %1").arg(RequestPlace(r));
    }
    QJsonObject event = GivenUpJson(turn);
    event.insert(QStringLiteral("event"), QStringLiteral("givenUp"));
    event.insert(QStringLiteral("list"), ListName(sourceList));
    event.insert(QStringLiteral("failureCallback"), calledBack);
    QJsonArray droppedJson;
    for (const VarRecord &r : dropped) droppedJson.append(RequestJson(r, resultCode));
    event.insert(QStringLiteral("dropped"), droppedJson);
    Tell(event, text);
}

// Both arguments are taken by value because the line's name is added to them here.
void PollView::Tell(QJsonObject event, QString text) {
    // One line of several: every message and JSON line names it.
    const QString &lineName = settings_.file.lineName;
    if (!lineName.isEmpty()) {
        event.insert(QStringLiteral("line"), lineName);
        text = QStringLiteral("line %1: %2").arg(lineName, text);
    }
    if (settings_.json) {
        SayJson(event);
    } else if (terminal_) {
        // Nothing is printed here, as that would break into the table; the next Show draws the
        // list. The four newest events stay, and each one takes a row from the tags in TableRows.
        events_.append(text);
        while (events_.size() > 4) events_.removeFirst();
    } else {
        Say(stdout, text);
    }
}

void PollView::LineEvent(const QString &kind, const QString &text, int station) {
    // The title of the table shows this time until lineBack sets it to -1 again. Station events
    // leave it alone.
    if (kind == QLatin1String("lineLost")) lineLostMs_ = QDateTime::currentMSecsSinceEpoch();
    if (kind == QLatin1String("lineBack")) lineLostMs_ = -1;
    QJsonObject event{{QStringLiteral("event"), kind}, {QStringLiteral("message"), text}};
    if (station >= 0) event.insert(QStringLiteral("station"), station);
    Tell(event, text);
}

// Used for status and station lines only: tag rows need no prefix, since PollLines has already put
// the line's name before each tag name.
QString PollView::LinePrefix() const {
    const QString &lineName = settings_.file.lineName;
    return lineName.isEmpty() ? QString() : QStringLiteral("line %1: ").arg(lineName);
}

// Each form has its own timer, and Show restarts it, so a draw at the end of a cycle also puts off
// the next one from here. A timer not yet started lets the first call through. In plain form a
// call 999 ms after the last status line returns, and one at 1000 ms goes on.
void PollView::Tick(const CommunicationLoop &loop, qint64 cycles, qint64 cycleMs) {
    if (settings_.json) return;
    if (terminal_ ? sinceDrawn_.isValid() && sinceDrawn_.elapsed() < 100
                  : sinceStatus_.isValid() && sinceStatus_.elapsed() < 1000)
        return;
    Show(loop, cycles, cycleMs, false);
}

void PollView::Show(const CommunicationLoop &loop, qint64 cycles, qint64 cycleMs, bool final) {
    const bool multi = settings_.file.driver.multiStation;
    // Read comes before any use of readings_.Version below, so the versions compared belong to the
    // values printed.
    const QList<TagReading> &readings = readings_.Read(driver_, tags_, multi);
    const LineCounters &c = loop.counters();
    // Written out only where it is shown: plain lines show it once a second.
    const auto status = [&] {
        return QStringLiteral(
                   "cycles %1  exchanges %2  failures %3  retries %4  given up %5  "
                   "cycle %6 ms  line %7")
            .arg(cycles)
            .arg(c.exchanges)
            .arg(c.failures)
            .arg(c.retries)
            .arg(c.givenUp)
            .arg(cycleMs)
            .arg(LineShareText(loop));
    };
    // One moment for all tags, so that quality, stale time and age within a JSON line agree.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (settings_.json) {
        QJsonArray tags;
        for (int i = 0; i < tags_.size(); ++i) {
            const TagQuality quality = health_.Quality(i, now);
            // A tag never read gets null for value and age, so that a default cannot pass for a
            // reading. A stale tag keeps its last value and is marked.
            const bool read = quality != TagQuality::NeverRead;
            const qint64 staleSince = health_.StaleSinceMs(i, now);
            QJsonObject tag{
                {QStringLiteral("name"), tags_.at(i).name},
                {QStringLiteral("value"), read ? readings.at(i).json : QJsonValue()},
                {QStringLiteral("read"), read},
                {QStringLiteral("stale"), quality == TagQuality::Stale},
                {QStringLiteral("quality"), QualityName(quality)},
                {QStringLiteral("staleSince"),
                 staleSince < 0 ? QJsonValue() : QJsonValue(LocalIsoTime(staleSince))},
                {QStringLiteral("ageMs"), read ? QJsonValue(health_.AgeMs(i, now)) : QJsonValue()},
                {QStringLiteral("failures"), health_.Failures(i)}};
            InsertEngineering(tags_.at(i), readings.at(i), read, &tag);
            tags.append(tag);
        }
        QJsonObject status = CountersJson(loop);
        status.insert(QStringLiteral("cycles"), cycles);
        status.insert(QStringLiteral("cycleMs"), cycleMs);
        QJsonArray stations;
        for (const StationHealth &s : health_.Stations())
            stations.append(StationJson(s, loop.NextProbeInMs(s.station)));
        status.insert(QStringLiteral("stations"), stations);
        // The cycle count stands under "cycle" or, in the last line, under "final", so a reader
        // can tell the end by the key.
        QJsonObject line{{final ? QStringLiteral("final") : QStringLiteral("cycle"), cycles},
                         {QStringLiteral("tags"), tags},
                         {QStringLiteral("status"), status}};
        if (final) {
            QJsonArray neverRead;
            for (int i : health_.NeverRead()) neverRead.append(tags_.at(i).name);
            line.insert(QStringLiteral("neverRead"), neverRead);
        }
        // This line does not pass through Tell, so the line's name is added here.
        if (!settings_.file.lineName.isEmpty())
            line.insert(QStringLiteral("line"), settings_.file.lineName);
        SayJson(line);
        return;
    }
    if (!terminal_) {
        for (int i = 0; i < tags_.size(); ++i) {
            // A line is made again only when what it shows may have moved.
            Shown &from = shownFrom_[static_cast<size_t>(i)];
            const TagQuality quality = health_.Quality(i, now);
            // The failure count is part of the comparison because a plain row prints it. The stale
            // time counts only while the tag is stale, and is -1 otherwise.
            const Shown next{true, readings_.Version(i), quality,
                             quality == TagQuality::Stale ? health_.StaleSinceMs(i, now) : -1,
                             health_.Failures(i)};
            const bool same =
                from.made && from.version == next.version && from.quality == next.quality &&
                from.staleSinceMs == next.staleSinceMs && from.failures == next.failures;
            if (same && !final) continue;
            from = next;
            const QString line = Row(i, readings.at(i), false);
            // A new version can still give the same text, so the text is compared as well before
            // printing. The final call prints every tag, changed or not.
            if (final || line != shown_.at(i)) Say(stdout, line);
            shown_[i] = line;
        }
        // With no terminal (a log file, a pipe) the status goes at a steady pace.
        if (final || !sinceStatus_.isValid() || sinceStatus_.elapsed() >= 1000) {
            Say(stdout, LinePrefix() + status());
            sinceStatus_.start();
        }
        if (final)
            for (const StationHealth &s : health_.Stations())
                Say(stdout, LinePrefix() + StationLine(s, loop.NextProbeInMs(s.station)));
        return;
    }
    sinceDrawn_.start();
    // Later redraws write over the old screen instead of clearing it, which avoids flicker; only
    // the first one wipes what stood there before.
    QString screen = QStringLiteral("\x1b[H");  // home; each line cleared to its end
    if (!drawn_) screen += QStringLiteral("\x1b[2J\x1b[H");
    drawn_ = true;
    screen +=
        QStringLiteral("hdxpoll  %1  %2 baud  %3%4\x1b[K\n")
            .arg(settings_.file.line.device)
            .arg(settings_.file.line.baud)
            .arg(settings_.file.driver.relayMode ? QStringLiteral("relay frames")
                                                 : QStringLiteral("Modbus RTU"))
            .arg(lineLostMs_ < 0 ? QString()
                                 : QStringLiteral("  LINE LOST since ") + ClockText(lineLostMs_));
    // The widths must match those in Row, or the headings drift from their columns. A negative
    // width aligns left.
    screen += QStringLiteral("%1 %2 %3 %4 %5 %6 %7  %8\x1b[K\n")
                  .arg(QStringLiteral("tag"), -20)
                  .arg(QStringLiteral("area"), 4)
                  .arg(QStringLiteral("address"), 8)
                  .arg(QStringLiteral("stn"), 3)
                  .arg(QStringLiteral("display"), -7)
                  .arg(QStringLiteral("age"), 9)
                  .arg(QStringLiteral("fails"), 5)
                  .arg(QStringLiteral("value"));
    // Only the rows the terminal shows are made: a panel of thousands of tags
    // would scroll the table away at every redraw.
    const int rows = TableRows(health_.Stations().size());
    for (int i = 0; i < rows; ++i)
        screen += Row(i, readings.at(i), true) + QStringLiteral("\x1b[K\n");
    if (rows < tags_.size())
        screen += QStringLiteral("... %1 more tags (--plain or --json shows every tag)\x1b[K\n")
                      .arg(tags_.size() - rows);
    screen += QStringLiteral("\x1b[K\n") + status() + QStringLiteral("\x1b[K\n");
    for (const StationHealth &s : health_.Stations())
        screen += StationLine(s, loop.NextProbeInMs(s.station)) + QStringLiteral("\x1b[K\n");
    for (const QString &event : events_) screen += event + QStringLiteral("\x1b[K\n");
    // Clears whatever an earlier, longer screen left below the last line.
    screen += QStringLiteral("\x1b[J");
    // The screen goes out as one string, and the flush makes it appear now rather than when the
    // buffer fills.
    std::fputs(screen.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

// Widths are minimums: a name longer than 20 characters is not cut and pushes the rest of its row
// to the right.
QString PollView::Row(int i, const TagReading &reading, bool table) const {
    const Tag &tag = tags_.at(i);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const TagQuality quality = health_.Quality(i, now);
    const QString value = quality == TagQuality::NeverRead ? QStringLiteral("--") : reading.text;
    QString row = QStringLiteral("%1 %2 %3 %4 %5")
                      .arg(tag.name, -20)
                      .arg(tag.area, 4)
                      .arg(tag.address, 8)
                      .arg(tag.station, 3)
                      .arg(DisplayText(tag), -7);
    const qint64 failures = health_.Failures(i);
    if (table) {
        row += QStringLiteral(" %1 %2").arg(AgeText(health_.AgeMs(i, now)), 9).arg(failures, 5);
    }
    row += QStringLiteral("  ") + value;
    if (quality == TagQuality::Stale)
        row += QStringLiteral("  (stale since %1)").arg(ClockText(health_.StaleSinceMs(i, now)));
    // The table has a column for this, so only plain rows say it: 1 gives "(1 failed exchange)", 3
    // gives "(3 failed exchanges)".
    if (!table && failures > 0)
        row += QStringLiteral("  (%1 failed exchange%2)")
                   .arg(failures)
                   .arg(failures > 1 ? QStringLiteral("s") : QString());
    return row;
}

}  // namespace hdxpoll
