// poll: the tag table read over and over through the driver's cyclic list.
#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>

#include "commands.h"
#include "csv_log.h"
#include "health.h"
#include "host_output.h"
#include "live_view.h"

namespace hdxpoll {
namespace {

bool SameBlock(const VarRecord &a, const VarRecord &b) {
    return a.area == b.area && a.startAddress == b.startAddress && a.station == b.station &&
           a.count == b.count;
}

// What an exchange did, for the health tables: the tags it carried, whether
// it succeeded, failed and will be repeated, or failed for the last time.
ExchangeReport ReportOf(const Turn &turn, const QList<Tag> &tags) {
    ExchangeReport report;
    report.station = turn.served.station;
    if (turn.served.direction == 0) report.served = TagSpansServed(turn.served, tags);
    report.outcome = IsSuccess(turn.resultCode) ? ExchangeReport::Good
                     : turn.givenUp()           ? ExchangeReport::GivenUp
                                                : ExchangeReport::Failed;
    if (report.outcome != ExchangeReport::Good)  // only a failure has an error to name
        report.error = turn.problem.isEmpty() ? DescribeResult(turn.resultCode) : turn.problem;
    report.atMs = QDateTime::currentMSecsSinceEpoch();
    return report;
}

}  // namespace

int Poll(const Settings &settings, const DriverExports &driver, CommunicationLoop &loop,
         SerialLine &line) {
    QList<Tag> tags = settings.file.tags;
    if (tags.isEmpty()) {
        Say(stderr, QStringLiteral("%1: no tags to poll").arg(settings.file.path));
        return kExitRefused;
    }
    // The host's variable descriptions; it keeps owning them through the call.
    std::vector<VarDesc> descs(static_cast<size_t>(tags.size()));
    QList<VarDesc *> list;
    for (int i = 0; i < tags.size(); ++i) {
        Tag &tag = tags[i];
        if (tag.station < 0) tag.station = settings.file.driver.defaultStation;
        VarDesc &d = descs[static_cast<size_t>(i)];
        d.area = static_cast<uint8_t>(tag.area);
        d.station = static_cast<uint8_t>(tag.station);
        d.addressText = tag.address;
        d.label = tag.name;
        d.count = tag.DriverUnits();
        list.append(&d);
    }
    driver.ReCreatReadVarList(&list);

    LineHealth health(tags);
    CsvLog log;
    QString error;
    if (!settings.logPath.isEmpty() && !log.Open(settings.logPath, settings.logChanges, &error)) {
        Say(stderr, QStringLiteral("hdxpoll: ") + error);
        return kExitRefused;
    }
    // Each tag's value and quality now, as the log keeps them.
    const auto logRows = [&] {
        QList<TagReading> readings;
        for (const Tag &tag : tags)
            readings.append(ReadTagValue(driver, tag, settings.file.driver.multiStation));
        return LogRows(tags, readings, health, QDateTime::currentMSecsSinceEpoch());
    };
    PollView view(settings, tags, driver, health);
    QElapsedTimer clock;
    clock.start();
    QElapsedTimer sinceDrawn;
    sinceDrawn.start();
    const auto timeUp = [&] {
        return settings.durationS > 0 && clock.elapsed() >= settings.durationS * 1000.0;
    };
    // A poll cycle is one pass over the read list: it ends when the first
    // block is about to go out again. The pause between cycles falls there.
    bool haveFirst = false, done = false;
    VarRecord first{};
    qint64 cycles = 0, cycleStart = 0, cycleMs = 0;
    // Made a std::function once here: handing the lambda to every Step would
    // wrap it anew, on the heap, at each exchange.
    const CommunicationLoop::BeforeSend beforeSend = [&](const VarRecord &next) {
        if (!haveFirst) {
            haveFirst = true;
            first = next;
            cycleStart = clock.elapsed();
            return true;
        }
        // A repeat of the first block is the same scan going on, not a new one.
        if (!SameBlock(next, first) || loop.repeating()) return true;
        ++cycles;
        cycleMs = clock.elapsed() - cycleStart;
        if (log.isOpen()) log.Cycle(logRows());
        if (!view.terminal()) view.Show(loop, cycles, cycleMs, false);
        if (settings.cycles > 0 && cycles >= settings.cycles) {
            done = true;
            return false;
        }
        QElapsedTimer pause;
        pause.start();
        while (pause.elapsed() < settings.intervalMs && !g_stop && !timeUp()) {
            if (view.terminal() && sinceDrawn.elapsed() >= 100) {
                view.Show(loop, cycles, cycleMs, false);
                sinceDrawn.restart();
            }
            QThread::msleep(static_cast<unsigned long>(
                std::min<qint64>(20, settings.intervalMs - pause.elapsed() + 1)));
        }
        cycleStart = clock.elapsed();
        return !g_stop && !timeUp();
    };
    while (!g_stop && !done && !timeUp()) {
        const Turn turn = loop.Step(beforeSend);
        if (line.lost() && g_stop) break;  // Ctrl-C reached the simulator first
        if (line.lost()) {
            Say(stderr, QStringLiteral("serial line %1 lost: %2")
                            .arg(settings.file.line.device, line.lostReason()));
            if (log.isOpen()) log.Close(logRows());  // the log ends where the line did
            return kExitRefused;
        }
        // The failure callback names only the request key; ComResult, read
        // once DataCom has returned, tells which request it was.
        int failureCallbacks = 0;
        QList<VarRecord> dropped;
        for (const CallbackEvent &event : loop.TakeEvents()) {
            if (event.kind != CallbackEvent::GivenUp) continue;
            ++failureCallbacks;
            dropped += event.dropped;
        }
        if (!turn.sent) {
            if (!done) QThread::msleep(5);  // nothing to send: the driver is asked again shortly
            continue;
        }
        // Every exchange: `turn` names the block served, its station, whether
        // it was answered and, if not, what went wrong.
        health.Record(ReportOf(turn, tags));
        if (turn.givenUp()) view.GivenUp(turn, failureCallbacks > 0, dropped);
        if (view.terminal() && sinceDrawn.elapsed() >= 100) {
            view.Show(loop, cycles, cycleMs, false);
            sinceDrawn.restart();
        }
    }
    view.Show(loop, cycles, cycleMs, true);
    if (log.isOpen()) {
        log.Close(logRows());
        if (log.failed())
            Say(stderr, QStringLiteral("hdxpoll: %1: not every row could be written")
                            .arg(settings.logPath));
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
