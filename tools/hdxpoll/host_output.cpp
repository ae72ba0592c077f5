#include "host_output.h"

#include <QDateTime>
#include <QJsonDocument>

#include "csv_log.h"
#include "frame_trace.h"
#include "tag_file.h"

namespace hdxpoll {

volatile std::sig_atomic_t g_stop = 0;

namespace {
void OnStopSignal(int) {
    g_stop = 1;
}
}  // namespace

void InstallStopSignals() {
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
}

void Say(FILE *to, const QString &text) {
    // One write with its line end: lines polled on threads of their own never
    // break into each other's lines.
    std::fputs((text + QLatin1Char('\n')).toLocal8Bit().constData(), to);
    std::fflush(to);
}

void SayJson(const QJsonObject &object) {
    QJsonObject timed = object;
    timed.insert(QStringLiteral("time"), LocalIsoTime(QDateTime::currentMSecsSinceEpoch()));
    Say(stdout, QString::fromUtf8(QJsonDocument(timed).toJson(QJsonDocument::Compact)));
}

QString Percent(double share) {
    return QString::number(100.0 * share, 'f', 1) + QLatin1Char('%');
}

QString CallbackText(bool calledBack) {
    return calledBack ? QStringLiteral("failure callback called")
                      : QStringLiteral("no failure callback");
}

QString LineShareText(const CommunicationLoop &loop) {
    if (loop.WireMs() > 1.05 * static_cast<double>(loop.ElapsedMs()) && loop.ElapsedMs() > 0)
        return QStringLiteral("over 100% (the bytes outran the baud: not a real line)");
    return Percent(loop.Utilisation());
}

QString AddressText(int area, int start) {
    if (area == 0 || area == 1) return QString::number(start, 8);
    if (area == 10) return QString::number(start + 200);
    return QString::number(start);
}

QString RequestPlace(const VarRecord &r) {
    return QStringLiteral("area %1 address %2 station %3")
        .arg(r.area)
        .arg(AddressText(r.area, r.startAddress))
        .arg(r.station);
}

QString RequestSize(const VarRecord &r) {
    // A bit-area read counts bytes of eight bits; a bit-area write one bit.
    const int units = IsBitArea(r.area) && r.direction == 0 ? 8 * r.count : r.count;
    const QString unit = IsBitArea(r.area)          ? QStringLiteral("bit")
                         : IsDoubleWordArea(r.area) ? QStringLiteral("value")
                                                    : QStringLiteral("register");
    return QStringLiteral("%1 %2%3").arg(units).arg(unit,
                                                    units == 1 ? QString() : QStringLiteral("s"));
}

QJsonObject RequestJson(const VarRecord &r, int resultCode, const QString &reason) {
    QJsonObject json{{QStringLiteral("area"), r.area},
                     {QStringLiteral("address"), AddressText(r.area, r.startAddress)},
                     {QStringLiteral("start"), r.startAddress},
                     {QStringLiteral("count"), r.count},
                     {QStringLiteral("size"), RequestSize(r)},
                     {QStringLiteral("station"), r.station},
                     {QStringLiteral("requestKey"), r.requestKey},
                     {QStringLiteral("result"), resultCode},
                     {QStringLiteral("meaning"), DescribeResult(resultCode)}};
    if (!reason.isEmpty()) json.insert(QStringLiteral("reason"), reason);
    return json;
}

QJsonObject GivenUpJson(const Turn &turn) {
    QJsonObject json = RequestJson(turn.request, turn.resultCode, GivenUpReason(turn));
    json.insert(QStringLiteral("meaning"), DescribeTurn(turn));
    if (turn.exception != 0) json.insert(QStringLiteral("exception"), turn.exception);
    return json;
}

QJsonObject CountersJson(const CommunicationLoop &loop) {
    const LineCounters &c = loop.counters();
    return QJsonObject{{QStringLiteral("exchanges"), c.exchanges},
                       {QStringLiteral("failures"), c.failures},
                       {QStringLiteral("retries"), c.retries},
                       {QStringLiteral("givenUp"), c.givenUp},
                       {QStringLiteral("strays"), c.strays},
                       {QStringLiteral("exceptions"), c.exceptions},
                       {QStringLiteral("lateDrops"), c.lateDrops},
                       {QStringLiteral("lateReplies"), c.lateReplies},
                       {QStringLiteral("held"), c.held},
                       {QStringLiteral("barriers"), c.barriers},
                       {QStringLiteral("skipped"), c.skipped},
                       {QStringLiteral("probes"), c.probes},
                       {QStringLiteral("bytesOut"), c.bytesOut},
                       {QStringLiteral("bytesIn"), c.bytesIn},
                       {QStringLiteral("wireMs"), qRound64(loop.WireMs())},
                       {QStringLiteral("elapsedMs"), loop.ElapsedMs()},
                       {QStringLiteral("utilisation"), loop.Utilisation()}};
}

}  // namespace hdxpoll
