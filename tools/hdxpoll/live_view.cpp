#include "live_view.h"

#if defined(_WIN32)
#include <io.h>
#define isatty _isatty
#define STDOUT_FILENO 1
#else
#include <unistd.h>
#endif

#include <QJsonArray>
#include <QJsonObject>
#include <cstdio>

#include "host_output.h"

namespace hdxpoll {
namespace {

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

// Whether a read block (bytes of bits, registers, 32-bit values) covers part of a tag.
bool Covers(const VarRecord &block, const Tag &tag) {
    if (block.area != tag.area || block.station != tag.station) return false;
    const qint64 first = block.startAddress;
    const qint64 end = first + (IsBitArea(tag.area) ? 8LL * block.count : block.count);
    const qint64 tagEnd = tag.start + (IsDoubleWordArea(tag.area) ? tag.count : tag.DriverUnits());
    return tag.start < end && first < tagEnd;
}

}  // namespace

PollView::PollView(const Settings &settings, const QList<Tag> &tags, const DriverExports &driver)
    : settings_(settings),
      tags_(tags),
      driver_(driver),
      terminal_(!settings.json && !settings.plain && isatty(STDOUT_FILENO)),
      fresh_(static_cast<size_t>(tags.size()), false),
      stale_(static_cast<size_t>(tags.size()), false) {
    for (int i = 0; i < tags.size(); ++i) shown_.append(QString());
}

// A cyclic block finished: the tags it covers were read, or not.
void PollView::BlockFinished(const VarRecord &block, bool answered) {
    for (int i = 0; i < tags_.size(); ++i) {
        if (!Covers(block, tags_.at(i))) continue;
        if (answered) fresh_[static_cast<size_t>(i)] = true;
        stale_[static_cast<size_t>(i)] = !answered;
    }
}

void PollView::GivenUp(const Turn &turn, bool calledBack, const QList<VarRecord> &dropped) {
    const VarRecord &request = turn.request;
    const int resultCode = turn.resultCode;
    const int sourceList = turn.sourceList;
    const QString reason = GivenUpReason(turn);
    QString text =
        QStringLiteral("given up: %1, %2: %3, from the %4 list; %5")
            .arg(RequestPlace(request), RequestSize(request), reason, ListName(sourceList),
                 calledBack ? QStringLiteral("failure callback called")
                            : QStringLiteral("no failure callback"));
    for (const VarRecord &r : dropped) {
        text += QStringLiteral("; dropped with it: %1").arg(RequestPlace(r));
    }
    if (settings_.json) {
        QJsonObject event = RequestJson(request, resultCode, reason);
        event.insert(QStringLiteral("event"), QStringLiteral("givenUp"));
        event.insert(QStringLiteral("list"), ListName(sourceList));
        event.insert(QStringLiteral("failureCallback"), calledBack);
        QJsonArray droppedJson;
        for (const VarRecord &r : dropped) droppedJson.append(RequestJson(r, resultCode));
        event.insert(QStringLiteral("dropped"), droppedJson);
        SayJson(event);
    } else if (terminal_) {
        events_.append(text);
        while (events_.size() > 4) events_.removeFirst();
    } else {
        Say(stdout, text);
    }
}

void PollView::Show(const CommunicationLoop &loop, qint64 cycles, qint64 cycleMs, bool final) {
    const bool multi = settings_.file.driver.multiStation;
    QList<TagReading> readings;
    for (const Tag &tag : tags_) readings.append(ReadTagValue(driver_, tag, multi));
    const LineCounters &c = loop.counters();
    const QString status = QStringLiteral(
                               "cycles %1  exchanges %2  failures %3  retries %4  given up %5  "
                               "cycle %6 ms  line %7")
                               .arg(cycles)
                               .arg(c.exchanges)
                               .arg(c.failures)
                               .arg(c.retries)
                               .arg(c.givenUp)
                               .arg(cycleMs)
                               .arg(LineShareText(loop));
    if (settings_.json) {
        QJsonArray tags;
        for (int i = 0; i < tags_.size(); ++i) {
            tags.append(
                QJsonObject{{QStringLiteral("name"), tags_.at(i).name},
                            {QStringLiteral("value"),
                             fresh_[static_cast<size_t>(i)] ? readings.at(i).json : QJsonValue()},
                            {QStringLiteral("read"), bool(fresh_[static_cast<size_t>(i)])},
                            {QStringLiteral("stale"), bool(stale_[static_cast<size_t>(i)])}});
        }
        QJsonObject status = CountersJson(loop);
        status.insert(QStringLiteral("cycles"), cycles);
        status.insert(QStringLiteral("cycleMs"), cycleMs);
        QJsonObject line{{final ? QStringLiteral("final") : QStringLiteral("cycle"), cycles},
                         {QStringLiteral("tags"), tags},
                         {QStringLiteral("status"), status}};
        if (final) {
            QJsonArray neverRead;
            for (int i = 0; i < tags_.size(); ++i)
                if (!fresh_[static_cast<size_t>(i)]) neverRead.append(tags_.at(i).name);
            line.insert(QStringLiteral("neverRead"), neverRead);
        }
        SayJson(line);
        return;
    }
    if (!terminal_) {
        for (int i = 0; i < tags_.size(); ++i) {
            const QString line = Row(i, readings.at(i));
            if (final || line != shown_.at(i)) Say(stdout, line);
            shown_[i] = line;
        }
        Say(stdout, status);
        return;
    }
    QString screen = QStringLiteral("\x1b[H");  // home; each line cleared to its end
    if (!drawn_) screen += QStringLiteral("\x1b[2J\x1b[H");
    drawn_ = true;
    screen += QStringLiteral("hdxpoll  %1  %2 baud  %3\x1b[K\n")
                  .arg(settings_.file.line.device)
                  .arg(settings_.file.line.baud)
                  .arg(settings_.file.driver.relayMode ? QStringLiteral("relay frames")
                                                       : QStringLiteral("Modbus RTU"));
    screen += QStringLiteral("%1 %2 %3 %4 %5  %6\x1b[K\n")
                  .arg(QStringLiteral("tag"), -20)
                  .arg(QStringLiteral("area"), 4)
                  .arg(QStringLiteral("address"), 8)
                  .arg(QStringLiteral("stn"), 3)
                  .arg(QStringLiteral("display"), -7)
                  .arg(QStringLiteral("value"));
    for (int i = 0; i < tags_.size(); ++i)
        screen += Row(i, readings.at(i)) + QStringLiteral("\x1b[K\n");
    screen += QStringLiteral("\x1b[K\n") + status + QStringLiteral("\x1b[K\n");
    for (const QString &event : events_) screen += event + QStringLiteral("\x1b[K\n");
    screen += QStringLiteral("\x1b[J");
    std::fputs(screen.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

bool PollView::AllRead() const {
    for (bool f : fresh_)
        if (!f) return false;
    return true;
}

QString PollView::Row(int i, const TagReading &reading) const {
    const Tag &tag = tags_.at(i);
    const QString value = !fresh_[static_cast<size_t>(i)] ? QStringLiteral("--") : reading.text;
    return QStringLiteral("%1 %2 %3 %4 %5  %6%7")
        .arg(tag.name, -20)
        .arg(tag.area, 4)
        .arg(tag.address, 8)
        .arg(tag.station, 3)
        .arg(DisplayName(tag.display), -7)
        .arg(value)
        .arg(stale_[static_cast<size_t>(i)] ? QStringLiteral("  (last read given up)") : QString());
}

}  // namespace hdxpoll
