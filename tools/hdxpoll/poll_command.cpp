// poll: the tag table read over and over through the driver's cyclic list.
#include <QElapsedTimer>
#include <QThread>

#include "commands.h"
#include "host_output.h"
#include "live_view.h"

namespace hdxpoll {
namespace {

bool SameBlock(const VarRecord &a, const VarRecord &b) {
    return a.area == b.area && a.startAddress == b.startAddress && a.station == b.station &&
           a.count == b.count;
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

    PollView view(settings, tags, driver);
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
    const auto beforeSend = [&](const VarRecord &next) {
        if (!haveFirst) {
            haveFirst = true;
            first = next;
            cycleStart = clock.elapsed();
            return true;
        }
        if (!SameBlock(next, first)) return true;
        ++cycles;
        cycleMs = clock.elapsed() - cycleStart;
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
        if (turn.givenUp()) view.GivenUp(turn, failureCallbacks > 0, dropped);
        if (turn.finished && turn.sourceList == 0)
            view.BlockFinished(turn.request, IsSuccess(turn.resultCode));
        if (view.terminal() && sinceDrawn.elapsed() >= 100) {
            view.Show(loop, cycles, cycleMs, false);
            sinceDrawn.restart();
        }
    }
    view.Show(loop, cycles, cycleMs, true);
    if (!view.AllRead()) {
        if (!settings.json) Say(stderr, QStringLiteral("some tags were never read (shown as --)"));
        return kExitGivenUp;
    }
    return 0;
}

}  // namespace hdxpoll
