// read: one run of values fetched once through the driver's one-shot list.
#include <QJsonObject>

#include "commands.h"
#include "host_output.h"
#include "tag_values.h"

namespace hdxpoll {

int Read(const Settings &settings, const DriverExports &driver, CommunicationLoop &loop,
         ComInfo &info, const OneOff &request) {
    const Tag &tag = request.tag;
    VarRecord record{};
    record.requestKey = kOnceReadKey;
    record.requestSubKey = 1;
    record.direction = 0;
    record.relayMode = info.relayMode;
    record.linkId = info.localLinkId;  // the direct reply check, which calls back
    record.label = tag.name;
    record.addressText = tag.address;
    record.area = tag.area;
    record.station = tag.station;
    record.count = tag.DriverUnits();
    if (driver.AddListOnceReadVar(&record, 0) == 0) {
        Say(stderr, QStringLiteral("the driver refused the read of %1").arg(tag.name));
        return kExitRefused;
    }
    int status = 0;
    VarRecord givenUp{};
    int givenUpCode = 0;
    int failureCallbacks = 0;
    while (status == 0 && !g_stop) {
        const Turn turn = loop.Step();
        if (turn.finished && !IsSuccess(turn.resultCode)) {
            givenUp = turn.request;
            givenUpCode = turn.resultCode;
        }
        for (const CallbackEvent &event : loop.TakeEvents()) {
            if (event.kind == CallbackEvent::GivenUp && event.requestKey == kOnceReadKey)
                ++failureCallbacks;
            if (event.kind == CallbackEvent::OnceRead && event.requestKey == kOnceReadKey)
                status = event.status;
        }
        if (!turn.sent) break;  // nothing left: the read is gone
    }
    const TagReading reading = ReadTagValue(driver, tag, info.multiStation != 0);
    const bool ok = status == 1;
    if (settings.json) {
        QJsonObject out{{QStringLiteral("area"), tag.area},
                        {QStringLiteral("address"), tag.address},
                        {QStringLiteral("station"), tag.station},
                        {QStringLiteral("display"), DisplayName(tag.display)},
                        {QStringLiteral("ok"), ok},
                        {QStringLiteral("failureCallbacks"), failureCallbacks},
                        {QStringLiteral("status"), CountersJson(loop)}};
        if (ok)
            out.insert(QStringLiteral("value"), reading.json);
        else
            out.insert(QStringLiteral("givenUp"), RequestJson(givenUp, givenUpCode));
        SayJson(out);
    } else if (ok) {
        Say(stdout, QStringLiteral("area %1 address %2 station %3 (%4): %5")
                        .arg(tag.area)
                        .arg(tag.address)
                        .arg(tag.station)
                        .arg(DisplayName(tag.display), reading.text));
    } else {
        Say(stderr, QStringLiteral("read given up: %1 (%2); %3")
                        .arg(RequestPlace(givenUp), DescribeResult(givenUpCode),
                             failureCallbacks > 0 ? QStringLiteral("failure callback called")
                                                  : QStringLiteral("no failure callback")));
    }
    return ok ? 0 : kExitGivenUp;
}

}  // namespace hdxpoll
