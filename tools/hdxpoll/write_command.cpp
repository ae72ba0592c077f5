// write: values queued through SetRegisterData and sent through the driver's
// write list.
#include <QJsonArray>
#include <QJsonObject>

#include "commands.h"
#include "host_output.h"

namespace hdxpoll {

int Write(const Settings &settings, const DriverExports &driver, CommunicationLoop &loop,
          ComInfo &info, const OneOff &request) {
    const Tag &tag = request.tag;
    const QStringList &values = request.values;
    QByteArray data = request.data;
    const int count = request.count;
    info.writeMode = kQueuedWriteMode;
    const QString label = tag.name;
    if (driver.SetRegisterData(&label, static_cast<uint32_t>(tag.area), &tag.address, tag.station,
                               &data, count, kWriteKey, 1) == 0) {
        Say(stderr, QStringLiteral("the driver queued nothing for %1").arg(tag.name));
        return kExitRefused;
    }
    int acknowledged = 0;
    int failureCallbacks = 0;
    QList<QPair<VarRecord, int>> givenUp;
    while (!g_stop) {
        const Turn turn = loop.Step();
        for (const CallbackEvent &event : loop.TakeEvents()) {
            if (event.kind == CallbackEvent::GivenUp && event.requestKey == kWriteKey)
                ++failureCallbacks;
        }
        if (!turn.sent) break;  // the write list is empty
        if (!turn.finished || turn.sourceList != 1) continue;
        if (IsSuccess(turn.resultCode))
            ++acknowledged;
        else
            givenUp.append({turn.request, turn.resultCode});
    }
    const bool ok = givenUp.isEmpty() && failureCallbacks == 0;
    const QString what = tag.station == 0 ? QStringLiteral("broadcast, no reply expected")
                                          : QStringLiteral("acknowledged");
    if (settings.json) {
        QJsonArray failed;
        for (const auto &g : givenUp) failed.append(RequestJson(g.first, g.second));
        SayJson(QJsonObject{{QStringLiteral("area"), tag.area},
                            {QStringLiteral("address"), tag.address},
                            {QStringLiteral("station"), tag.station},
                            {QStringLiteral("values"), QJsonArray::fromStringList(values)},
                            {QStringLiteral("ok"), ok},
                            {QStringLiteral("requests"), acknowledged},
                            {QStringLiteral("failureCallbacks"), failureCallbacks},
                            {QStringLiteral("givenUp"), failed},
                            {QStringLiteral("status"), CountersJson(loop)}});
    } else if (ok) {
        Say(stdout,
            QStringLiteral("wrote area %1 address %2 station %3: %4 value%5 in %6 request%7, %8")
                .arg(tag.area)
                .arg(tag.address)
                .arg(tag.station)
                .arg(values.size())
                .arg(values.size() > 1 ? QStringLiteral("s") : QString())
                .arg(acknowledged)
                .arg(acknowledged > 1 ? QStringLiteral("s") : QString(), what));
    } else {
        for (const auto &g : givenUp)
            Say(stderr, QStringLiteral("write given up: %1 (%2); failure callback called")
                            .arg(RequestPlace(g.first), DescribeResult(g.second)));
        if (acknowledged > 0)
            Say(stderr, QStringLiteral("%1 earlier request(s) of this write were acknowledged")
                            .arg(acknowledged));
    }
    return ok ? 0 : kExitGivenUp;
}

}  // namespace hdxpoll
