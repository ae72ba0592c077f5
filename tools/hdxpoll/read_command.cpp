// read: one run of values fetched once through the driver's one-shot list,
// in batches the driver's queue holds whole, until every request answered
// or one was given up.
#include <QJsonArray>
#include <QJsonObject>

#include "commands.h"
#include "host_output.h"
#include "tag_values.h"

namespace hdxpoll {
namespace {

// How one batch of the read ended.
struct BatchEnd {
    int status = 0;  // the one-shot callback's: 1 complete, 2 failed, 0 never called
    bool givenUp = false;
    Turn lastGivenUp;          // the request given up, with the host's reason
    QList<VarRecord> dropped;  // requests of the read dropped with it
    int failureCallbacks = 0;
};

BatchEnd RunBatch(CommunicationLoop &loop, int subKey) {
    BatchEnd end;
    RunUntilDone(loop, [&](const Turn &turn, const QList<CallbackEvent> &events) {
        if (turn.givenUp() && turn.sourceList == 2) {
            end.givenUp = true;
            end.lastGivenUp = turn;
        }
        for (const CallbackEvent &event : events) {
            if (event.requestKey != kOnceReadKey) continue;
            if (event.kind == CallbackEvent::GivenUp) {
                ++end.failureCallbacks;
                end.dropped += event.dropped;
            } else if (event.requestSubKey == subKey) {
                end.status = event.status;
            }
        }
        return end.status != 0;
    });
    return end;
}

}  // namespace

int Read(const Settings &settings, const DriverExports &driver, CommunicationLoop &loop,
         ComInfo &info, const OneOff &request) {
    const Tag &tag = request.tag;
    const int units = tag.DriverUnits();
    const int perBatch = UnitsPerBatch(tag.area, info.maxUnitsPerRequest, false);
    BatchEnd failed;
    int unitsRead = 0;
    bool ok = true;
    for (int batch = 0; unitsRead < units && ok && !g_stop; ++batch) {
        const int batchUnits = std::min(perBatch, units - unitsRead);
        VarRecord record{};
        record.requestKey = kOnceReadKey;
        record.requestSubKey = batch + 1;
        record.direction = 0;
        record.relayMode = info.relayMode;
        record.linkId = info.localLinkId;  // the direct reply check, which calls back
        record.label = tag.name;
        record.addressText = AddressText(tag.area, tag.start + ElementsOf(tag.area, unitsRead));
        record.area = tag.area;
        record.station = tag.station;
        record.count = batchUnits;
        if (driver.AddListOnceReadVar(&record, 0) == 0) {
            Say(stderr, QStringLiteral("the driver refused the read of %1").arg(tag.name));
            return kExitRefused;
        }
        const BatchEnd end = RunBatch(loop, batch + 1);
        failed.failureCallbacks += end.failureCallbacks;
        if (end.status != 1) {
            ok = false;
            failed.status = end.status;
            failed.givenUp = end.givenUp;
            failed.lastGivenUp = end.lastGivenUp;
            failed.dropped = end.dropped;
        }
        unitsRead += batchUnits;
    }
    ok = ok && unitsRead >= units;

    // Why the read failed, naming the request.
    QString reason;
    if (!ok) {
        if (failed.givenUp)
            reason = GivenUpReason(failed.lastGivenUp);
        else if (g_stop)
            reason = QStringLiteral("stopped before it finished");
        else
            reason = QStringLiteral("the driver finished without calling back");
    }
    const VarRecord &piece = failed.lastGivenUp.request;
    const TagReading reading = ReadTagValue(driver, tag, info.multiStation != 0);
    if (settings.json) {
        QJsonObject out{{QStringLiteral("area"), tag.area},
                        {QStringLiteral("address"), tag.address},
                        {QStringLiteral("station"), tag.station},
                        {QStringLiteral("display"), DisplayName(tag.display)},
                        {QStringLiteral("ok"), ok},
                        {QStringLiteral("value"), ok ? reading.json : QJsonValue()},
                        {QStringLiteral("failureCallbacks"), failed.failureCallbacks},
                        {QStringLiteral("status"), CountersJson(loop)}};
        if (IsWideDisplay(tag.display))
            out.insert(QStringLiteral("order"), WordOrderName(tag.order, tag.display));
        InsertEngineering(tag, reading, ok, &out);
        if (!ok) {
            out.insert(QStringLiteral("reason"), reason);
            if (failed.givenUp)
                out.insert(QStringLiteral("givenUp"), GivenUpJson(failed.lastGivenUp));
            QJsonArray dropped;
            for (const VarRecord &r : failed.dropped)
                dropped.append(RequestJson(r, failed.lastGivenUp.resultCode));
            out.insert(QStringLiteral("dropped"), dropped);
        }
        SayJson(out);
    } else if (ok) {
        Say(stdout, QStringLiteral("area %1 address %2 station %3 (%4): %5")
                        .arg(tag.area)
                        .arg(tag.address)
                        .arg(tag.station)
                        .arg(DisplayText(tag), reading.text));
    } else if (failed.givenUp) {
        QString text = QStringLiteral("read given up: %1, %2: %3; %4")
                           .arg(RequestPlace(piece), RequestSize(piece), reason,
                                CallbackText(failed.failureCallbacks > 0));
        for (const VarRecord &r : failed.dropped)
            text +=
                QStringLiteral("; dropped with it: %1, %2").arg(RequestPlace(r), RequestSize(r));
        Say(stderr, text);
    } else {
        Say(stderr, QStringLiteral("read of area %1 address %2 station %3 not finished: %4")
                        .arg(tag.area)
                        .arg(tag.address)
                        .arg(tag.station)
                        .arg(reason));
    }
    return ok ? 0 : kExitGivenUp;
}

}  // namespace hdxpoll
