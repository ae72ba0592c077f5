// poll: the tag table read over and over through the driver's cyclic list.
#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>

#include "commands.h"
#include "csv_log.h"
#include "health.h"
#include "host_output.h"
#include "live_view.h"
#include "turn_report.h"
#include "wait_slice.h"

namespace hdxpoll {
namespace {

QString StationList(const QList<int> &stations) {
    QStringList texts;
    for (int s : stations) texts.append(QString::number(s));
    return texts.join(QStringLiteral(", "));
}

}  // namespace

int Poll(const Settings &settings, const DriverExports &driver, CommunicationLoop &loop,
         HostLine &line, CsvLog *sharedLog) {
    const LineOptions &lineOptions = settings.file.line.options;
    QList<Tag> tags = settings.file.tags;
    if (tags.isEmpty()) {
        Say(stderr, QStringLiteral("%1: no tags to poll").arg(settings.file.path));
        return kExitRefused;
    }
    for (Tag &tag : tags)
        if (tag.station < 0) tag.station = settings.file.driver.defaultStation;
    RegisterPollList(driver, tags);
    // Made once with the poll list: each exchange finds the tags it carried
    // without a walk over all of them.
    const TagIndex index(tags);
    std::vector<TagSpan> served;  // the tags an exchange carried, kept from one to the next

    LineHealth health(tags);
    CsvLog ownLog;
    CsvLog &log = sharedLog != nullptr ? *sharedLog : ownLog;
    QString error;
    if (sharedLog == nullptr && !settings.logPath.isEmpty() &&
        !ownLog.Open(settings.logPath, settings.logChanges, &error, LogRotationOf(settings))) {
        Say(stderr, QStringLiteral("hdxpoll: ") + error);
        return kExitRefused;
    }
    // Each tag's value, read again from the image only where an exchange
    // may have changed it; the log and the view share it.
    TagReadings readings;
    readings.Track(index, settings.file.driver.multiStation);
    const auto read = [&] {
        return readings.Read(driver, tags, settings.file.driver.multiStation);
    };
    // Each tag's value and quality now, as the log keeps them. A log of its
    // own is handed only the rows that may differ from their last ones (all
    // of them when it keeps every cycle); a log shared by several lines
    // takes every row, since it tells tags apart by name.
    LogRowSource rowSource;
    const auto logRows = [&] {
        return rowSource.All(tags, readings, read(), health, QDateTime::currentMSecsSinceEpoch());
    };
    const bool ownLogRows = sharedLog == nullptr;
    const auto cycleRows = [&] {
        if (!ownLogRows || !settings.logChanges) return logRows();
        return rowSource.Changed(tags, readings, read(), health,
                                 QDateTime::currentMSecsSinceEpoch());
    };
    const auto qualityRows = [&] {
        if (!ownLogRows) return logRows();
        return rowSource.QualityChanged(tags, readings, read(), health,
                                        QDateTime::currentMSecsSinceEpoch());
    };
    PollView view(settings, tags, readings, driver, health);
    loop.SetLostStationProbe(&health, settings.file.line.probeMs);
    QElapsedTimer clock;
    clock.start();
    const auto timeUp = [&] {
        return settings.durationS > 0 && clock.elapsed() >= settings.durationS * 1000.0;
    };
    // A poll cycle ends when the read list's first block is about to go out
    // again; the pause between cycles falls there.
    bool done = false;
    PollCycles cycles(lineOptions.intervalMs);
    // Made a std::function once here: handing the lambda to every Step would
    // wrap it anew, on the heap, at each exchange.
    const CommunicationLoop::BeforeSend beforeSend = [&](const VarRecord &next) {
        if (!cycles.Ends(next, loop.repeating(), clock.elapsed(), health)) return true;
        if (log.isOpen()) log.Cycle(cycleRows());
        if (!view.terminal()) view.Show(loop, cycles.count(), cycles.lastMs(), false);
        if (settings.cycles > 0 && cycles.count() >= settings.cycles) {
            done = true;
            return false;
        }
        QElapsedTimer pause;
        pause.start();
        while (pause.elapsed() < lineOptions.intervalMs && !g_stop && !timeUp()) {
            view.Tick(loop, cycles.count(), cycles.lastMs());
            QThread::msleep(NextSleepMs(lineOptions.intervalMs, pause.elapsed()));
        }
        cycles.StartAt(clock.elapsed());
        return !g_stop && !timeUp();
    };
    // Waits up to `ms`, the view kept drawn; false once stopped or the time is up.
    const auto waitFor = [&](qint64 ms) {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < ms && !g_stop && !timeUp()) {
            view.Tick(loop, cycles.count(), cycles.lastMs());
            QThread::msleep(NextSleepMs(ms, waited.elapsed()));
        }
        return !g_stop && !timeUp();
    };
    bool stoppedOnLostLine = false;
    qint64 lineLostMs = -1;
    QList<int> lost;  // stations lost, as last said
    while (!g_stop && !done && !timeUp()) {
        if (line.lost()) {
            if (lineLostMs < 0) {
                // Every tag goes stale at once; the log says so at this time.
                lineLostMs = QDateTime::currentMSecsSinceEpoch();
                health.LineLost(lineLostMs);
                if (log.isOpen()) log.QualityChanges(qualityRows());
                view.LineEvent(
                    QStringLiteral("lineLost"),
                    QStringLiteral("serial line %1 lost: %2%3")
                        .arg(settings.file.line.device, line.lostReason(),
                             settings.stopOnLostLine ? QString()
                                                     : QStringLiteral("; reopening every %1 ms")
                                                           .arg(lineOptions.reopenMs)));
                if (settings.stopOnLostLine) {
                    stoppedOnLostLine = true;
                    break;
                }
            }
            if (!waitFor(lineOptions.reopenMs)) break;
            QString why;
            if (!line.Reopen(&why) || (lineOptions.rs485 && !line.EnableRs485(&why))) continue;
            view.LineEvent(QStringLiteral("lineBack"),
                           QStringLiteral("serial line %1 back after %2")
                               .arg(settings.file.line.device)
                               .arg(AgeText(QDateTime::currentMSecsSinceEpoch() - lineLostMs)));
            lineLostMs = -1;
            continue;
        }
        const Turn turn = loop.Step(beforeSend);
        if (line.lost() && g_stop) break;  // Ctrl-C reached the simulator first
        if (line.lost()) continue;         // the exchange the line went away in tells nothing
        // The failure callback names only the request key; ComResult, read
        // once DataCom has returned, tells which request it was.
        int failureCallbacks = 0;
        QList<VarRecord> dropped;
        for (const CallbackEvent &event : loop.TakeEvents()) {
            if (event.kind != CallbackEvent::GivenUp) continue;
            ++failureCallbacks;
            dropped += event.dropped;
        }
        if (turn.skipped) {  // a lost station's block between probes: nothing sent
            view.Tick(loop, cycles.count(), cycles.lastMs());
            continue;
        }
        if (!turn.sent) {
            if (!done) QThread::msleep(5);  // nothing to send: the driver is asked again shortly
            continue;
        }
        // Every exchange: `turn` names the block served, its station, whether
        // it was answered and, if not, what went wrong.
        NoteTurn(readings, turn);
        health.Record(ReportOfTurn(turn, index, &served), served);
        if (turn.givenUp()) {
            view.GivenUp(turn, failureCallbacks > 0, dropped);
            if (log.isOpen()) log.QualityChanges(qualityRows());
        }
        for (const StationChange &change : StationChanges(health, &lost)) {
            if (change.lost) {
                view.LineEvent(QStringLiteral("stationLost"),
                               QStringLiteral("station %1 lost: nothing heard from it since %2; "
                                              "its tags are stale")
                                   .arg(change.station)
                                   .arg(ClockText(change.silentSinceMs)),
                               change.station);
            } else {
                view.LineEvent(QStringLiteral("stationBack"),
                               QStringLiteral("station %1 back").arg(change.station),
                               change.station);
            }
        }
        view.Tick(loop, cycles.count(), cycles.lastMs());
    }
    view.Show(loop, cycles.count(), cycles.lastMs(), true);
    // Replies held back by a USB adapter's latency timer cost every exchange.
    const QString latency = line.LatencyHint();
    if (!latency.isEmpty() && !settings.json) Say(stderr, latency);
    if (sharedLog != nullptr) {
        log.Final(logRows());  // closed once every line has ended
    } else if (log.isOpen()) {
        log.Close(logRows());
        if (log.failed())
            Say(stderr, QStringLiteral("hdxpoll: %1: not every row could be written")
                            .arg(settings.logPath));
    }
    // Lost with no return since: a reopening that failed may leave the line not
    // flagged lost until its next exchange, which the end of --duration can forestall.
    if (stoppedOnLostLine || line.lost() || lineLostMs >= 0) {
        if (!stoppedOnLostLine && !settings.json)
            Say(stderr, QStringLiteral("serial line %1 still lost at the end: %2")
                            .arg(settings.file.line.device, line.lostReason()));
        return kExitLineLost;
    }
    if (!lost.isEmpty()) {
        if (!settings.json)
            Say(stderr,
                QStringLiteral("station%1 %2 lost at the end: nothing heard since")
                    .arg(lost.size() > 1 ? QStringLiteral("s") : QString(), StationList(lost)));
        return kExitStationLost;
    }
    const QList<int> never = health.NeverRead();
    if (!never.isEmpty()) {
        QStringList names;
        for (int i : never) names.append(tags.at(i).name);
        if (!settings.json)
            Say(stderr, QStringLiteral("never read (shown as --): %1")
                            .arg(names.join(QStringLiteral(", "))));
        return kExitGivenUp;
    }
    return log.failed() ? kExitRefused : 0;
}

}  // namespace hdxpoll
