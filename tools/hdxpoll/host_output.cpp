#include "host_output.h"

#include <QJsonDocument>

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
    std::fputs(text.toLocal8Bit().constData(), to);
    std::fputc('\n', to);
    std::fflush(to);
}

void SayJson(const QJsonObject &object) {
    Say(stdout, QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

QString Percent(double share) {
    return QString::number(100.0 * share, 'f', 1) + QLatin1Char('%');
}

QString RequestPlace(const VarRecord &r) {
    return QStringLiteral("area %1 address %2 station %3")
        .arg(r.area)
        .arg(r.addressText)
        .arg(r.station);
}

QJsonObject RequestJson(const VarRecord &r, int resultCode) {
    return QJsonObject{{QStringLiteral("area"), r.area},
                       {QStringLiteral("address"), r.addressText},
                       {QStringLiteral("start"), r.startAddress},
                       {QStringLiteral("count"), r.count},
                       {QStringLiteral("station"), r.station},
                       {QStringLiteral("requestKey"), r.requestKey},
                       {QStringLiteral("result"), resultCode},
                       {QStringLiteral("meaning"), DescribeResult(resultCode)}};
}

QJsonObject CountersJson(const CommunicationLoop &loop) {
    const LineCounters &c = loop.counters();
    return QJsonObject{{QStringLiteral("exchanges"), c.exchanges},
                       {QStringLiteral("failures"), c.failures},
                       {QStringLiteral("retries"), c.retries},
                       {QStringLiteral("givenUp"), c.givenUp},
                       {QStringLiteral("strays"), c.strays},
                       {QStringLiteral("elapsedMs"), loop.ElapsedMs()},
                       {QStringLiteral("utilisation"), loop.Utilisation()}};
}

}  // namespace hdxpoll
