// write: values queued through SetRegisterData and sent through the driver's
// write list, in batches the list holds whole, until every request of the
// write was acknowledged or given up and reported with what it took along.
#include <QJsonArray>
#include <QJsonObject>

#include "commands.h"
#include "host_output.h"

namespace hdxpoll {
namespace {

// How the write went, request by request.
struct WriteProgress {
    int acknowledged = 0;
    int failureCallbacks = 0;
    QList<Turn> givenUp;
    QList<VarRecord> dropped;  // queued requests dropped with a given-up one
    QString unfinished;        // what was never sent, when the write stopped early
};

// Sends one batch of `requests` already queued; false once one failed.
bool RunBatch(CommunicationLoop &loop, int requests, WriteProgress *progress) {
    int finished = 0;
    RunUntilDone(loop, [&](const Turn &turn, const QList<CallbackEvent> &events) {
        for (const CallbackEvent &event : events) {
            if (event.kind != CallbackEvent::GivenUp || event.requestKey != kWriteKey) continue;
            ++progress->failureCallbacks;
            for (const VarRecord &r : event.dropped) {
                if (r.requestKey != kWriteKey) continue;
                progress->dropped.append(r);
                ++finished;
            }
        }
        if (turn.finished && turn.sourceList == 1) {
            ++finished;
            if (IsSuccess(turn.resultCode))
                ++progress->acknowledged;
            else
                progress->givenUp.append(turn);
        }
        return finished >= requests;
    });
    if (finished < requests && progress->unfinished.isEmpty()) {
        progress->unfinished =
            g_stop ? QStringLiteral("stopped with %1 request(s) not sent").arg(requests - finished)
                   : QStringLiteral("%1 request(s) never finished").arg(requests - finished);
    }
    return progress->givenUp.isEmpty() && progress->dropped.isEmpty() && finished >= requests;
}

}  // namespace

int Write(const Settings &settings, const DriverExports &driver, CommunicationLoop &loop,
          ComInfo &info, const OneOff &request) {
    const Tag &tag = request.tag;
    const QStringList &values = request.values;
    // Bytes of host data per count unit: a byte a bit, two per register
    // (and per half of an area-10 value).
    const int bytesPerUnit = IsBitArea(tag.area) ? 1 : 2;
    const int perBatch = UnitsPerBatch(tag.area, info.maxUnitsPerRequest, true);
    WriteProgress progress;
    int requests = 0;
    bool ok = true;
    for (int done = 0; done < request.count && ok;) {
        const int units = std::min(perBatch, request.count - done);
        const int pieces = RequestsFor(tag.area, units, info.maxUnitsPerRequest, true);
        const QString address = AddressText(tag.area, tag.start + ElementsOf(tag.area, done));
        const QByteArray data = request.data.mid(done * bytesPerUnit, units * bytesPerUnit);
        // The write list is empty here, so it holds exactly this batch after.
        const int queued =
            driver.SetRegisterData(&tag.name, static_cast<uint32_t>(tag.area), &address,
                                   tag.station, &data, units, kWriteKey, 1);
        if (queued == 0 && done == 0) {
            Say(stderr, QStringLiteral("the driver queued nothing for %1").arg(tag.name));
            return kExitRefused;
        }
        requests += pieces;
        ok = queued == pieces && RunBatch(loop, pieces, &progress);
        if (queued != pieces && progress.unfinished.isEmpty())
            progress.unfinished =
                QStringLiteral("the driver queued %1 of %2 requests").arg(queued).arg(pieces);
        done += units;
        if (!ok && done < request.count) {
            progress.unfinished +=
                QStringLiteral("%1values from address %2 on not sent")
                    .arg(progress.unfinished.isEmpty() ? QString() : QStringLiteral("; "))
                    .arg(AddressText(tag.area, tag.start + ElementsOf(tag.area, done)));
        }
    }
    const QString what = tag.station == 0 ? QStringLiteral("broadcast, no reply expected")
                                          : QStringLiteral("acknowledged");
    if (settings.json) {
        QJsonArray failed, dropped;
        for (const Turn &f : progress.givenUp) failed.append(GivenUpJson(f));
        const int code = progress.givenUp.isEmpty() ? 0 : progress.givenUp.first().resultCode;
        for (const VarRecord &r : progress.dropped) dropped.append(RequestJson(r, code));
        QJsonObject out{{QStringLiteral("area"), tag.area},
                        {QStringLiteral("address"), tag.address},
                        {QStringLiteral("station"), tag.station},
                        {QStringLiteral("values"), QJsonArray::fromStringList(values)},
                        {QStringLiteral("ok"), ok},
                        {QStringLiteral("requests"), progress.acknowledged},
                        {QStringLiteral("requestsNeeded"), requests},
                        {QStringLiteral("failureCallbacks"), progress.failureCallbacks},
                        {QStringLiteral("givenUp"), failed},
                        {QStringLiteral("dropped"), dropped},
                        {QStringLiteral("status"), CountersJson(loop)}};
        if (!progress.unfinished.isEmpty())
            out.insert(QStringLiteral("notSent"), progress.unfinished);
        if (!tag.unit.isEmpty()) out.insert(QStringLiteral("unit"), tag.unit);
        if (tag.Scaled()) {
            // The raw values the engineering values became, as the registers took them.
            Tag written = tag;
            written.count = values.size();
            const TagReading raw = DecodeTagValues(written, request.data);
            out.insert(QStringLiteral("raw"), raw.raw.isArray() ? raw.raw : QJsonArray{raw.raw});
        }
        SayJson(out);
    } else if (ok) {
        Say(stdout,
            QStringLiteral("wrote area %1 address %2 station %3: %4 value%5 in %6 request%7, %8")
                .arg(tag.area)
                .arg(tag.address)
                .arg(tag.station)
                .arg(values.size())
                .arg(values.size() > 1 ? QStringLiteral("s") : QString())
                .arg(progress.acknowledged)
                .arg(progress.acknowledged > 1 ? QStringLiteral("s") : QString(), what));
    } else {
        for (const Turn &f : progress.givenUp)
            Say(stderr, QStringLiteral("write given up: %1, %2: %3; %4")
                            .arg(RequestPlace(f.request), RequestSize(f.request), GivenUpReason(f),
                                 CallbackText(progress.failureCallbacks > 0)));
        for (const VarRecord &r : progress.dropped)
            Say(stderr, QStringLiteral("not written, dropped with it: %1, %2")
                            .arg(RequestPlace(r), RequestSize(r)));
        if (!progress.unfinished.isEmpty())
            Say(stderr, QStringLiteral("not written: %1").arg(progress.unfinished));
        Say(stderr, QStringLiteral("%1 of %2 request(s) of this write were acknowledged")
                        .arg(progress.acknowledged)
                        .arg(requests));
    }
    return ok ? 0 : kExitGivenUp;
}

}  // namespace hdxpoll
