// scan: which stations answer on the line. Each station is asked once for one
// value (area 5 address 0 unless named, a register every controller of the
// family has), with the line's timeout and no repeat, and those that answer are
// listed with the time the answer took and any exception; a station that
// refuses the register with an exception is there all the same. A late answer
// never passes for the next station's: it is dropped before the next request,
// or refused as another station's reply.
#if defined(_WIN32)
#include <io.h>
#define isatty _isatty
#define STDERR_FILENO 2
#else
#include <unistd.h>
#endif

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <cstdio>

#include "area_hints.h"
#include "commands.h"
#include "host_output.h"
#include "modbus_exception.h"

namespace hdxpoll {
namespace {

struct Answer {
    int station = 0;
    double ms = 0;      // from the request's going out to the reply's end
    int exception = 0;  // the exception code, 0 for a proper reply
};

QString AnswerText(const Answer &a) {
    QString text =
        QStringLiteral("station %1  answered in %2 ms").arg(a.station, 3).arg(a.ms, 0, 'f', 2);
    if (a.exception != 0) text += QStringLiteral("  exception ") + ExceptionName(a.exception);
    return text;
}

QString StationList(const QList<Answer> &answers) {
    QStringList numbers;
    for (const Answer &a : answers) numbers << QString::number(a.station);
    return numbers.join(QStringLiteral(", "));
}

}  // namespace

int Scan(const Settings &settings, const DriverExports &driver, CommunicationLoop &loop,
         ComInfo &info, HostLine &line, const OneOff &request) {
    const Tag &tag = request.tag;
    // One question a station, its own station number on the frame, no repeat.
    info.multiStation = 1;
    info.retryLimit = 0;
    // A silent station costs its timeout, not a guard time of quiet after it as
    // well: a late answer is caught as a stray instead.
    if (settings.file.line.options.guardMs == 0) line.SetGuardMs(std::max(1, line.silenceMs()));
    const QList<int> &stations = settings.scanStations;
    const bool progress = isatty(STDERR_FILENO) != 0;
    QElapsedTimer total;
    total.start();
    QList<Answer> answers;
    QStringList garbled;  // something answered, but not a reply the driver took
    QString hint;         // what the area table means, for the first that refused or answered short
    int asked = 0;
    for (int station : stations) {
        if (g_stop) break;
        if (progress) {
            std::fprintf(stderr, "\rscan: station %d (%d of %lld), %lld answered   ", station,
                         asked + 1, static_cast<long long>(stations.size()),
                         static_cast<long long>(answers.size()));
            std::fflush(stderr);
        } else if (asked > 0 && asked % 50 == 0) {
            Say(stderr, QStringLiteral("scan: %1 of %2 stations asked, %3 answered")
                            .arg(asked)
                            .arg(stations.size())
                            .arg(answers.size()));
        }
        VarRecord record{};
        record.requestKey = kOnceReadKey;
        record.requestSubKey = station;
        record.direction = 0;
        record.relayMode = info.relayMode;
        record.linkId = info.localLinkId;
        record.label = tag.name;
        record.addressText = tag.address;
        record.area = tag.area;
        record.station = station;
        record.count = tag.DriverUnits();
        if (driver.AddListOnceReadVar(&record, 0) == 0) {
            Say(stderr,
                QStringLiteral("hdxpoll: the driver refused the read of station %1").arg(station));
            return kExitRefused;
        }
        ++asked;
        bool heard = false;
        RunUntilDone(loop, [&](const Turn &turn, const QList<CallbackEvent> &) {
            if (!turn.sent || heard) return false;
            heard = true;
            Answer a;
            a.station = station;
            a.ms = 1e-6 * static_cast<double>(turn.exchangeNs);
            if (hint.isEmpty()) hint = AreaHint(tag.area, turn.frame, turn.reply);
            if (turn.outcome == Outcome::Answered || turn.outcome == Outcome::Exception) {
                a.exception = turn.exception;
                answers.append(a);
                if (!settings.json && !settings.csv) {
                    if (progress) std::fputs("\r\x1b[K", stderr);
                    Say(stdout, AnswerText(a));
                }
            } else if (turn.outcome != Outcome::NoReply && turn.outcome != Outcome::Stray) {
                garbled << QStringLiteral("station %1: %2").arg(station).arg(turn.problem);
            }
            return false;  // run on until the driver has nothing left of it
        });
        if (line.lost()) break;
    }
    if (progress) std::fputs("\r\x1b[K", stderr);
    const qint64 elapsedMs = total.elapsed();
    if (settings.json) {
        QJsonArray list;
        for (const Answer &a : answers) {
            QJsonObject entry{{QStringLiteral("station"), a.station},
                              {QStringLiteral("ms"), qRound(a.ms * 1000) / 1000.0}};
            entry.insert(QStringLiteral("exception"),
                         a.exception == 0 ? QJsonValue() : QJsonValue(a.exception));
            if (a.exception != 0)
                entry.insert(QStringLiteral("exceptionName"), ExceptionName(a.exception));
            list.append(entry);
        }
        QJsonObject result{{QStringLiteral("scan"), QStringLiteral("done")},
                           {QStringLiteral("area"), tag.area},
                           {QStringLiteral("address"), tag.address},
                           {QStringLiteral("asked"), asked},
                           {QStringLiteral("answered"), list},
                           {QStringLiteral("garbled"), QJsonArray::fromStringList(garbled)},
                           {QStringLiteral("elapsedMs"), elapsedMs}};
        if (!hint.isEmpty()) result.insert(QStringLiteral("hint"), hint);
        if (line.lost()) result.insert(QStringLiteral("lineLost"), line.lostReason());
        SayJson(result);
    } else {
        // As CSV the output holds the answers only; the rest goes to stderr.
        FILE *notes = settings.csv ? stderr : stdout;
        if (settings.csv) {
            Say(stdout, QStringLiteral("station,ms,exception,exceptionName"));
            for (const Answer &a : answers) {
                Say(stdout, QStringLiteral("%1,%2,%3,%4")
                                .arg(a.station)
                                .arg(a.ms, 0, 'f', 3)
                                .arg(a.exception == 0 ? QString() : QString::number(a.exception),
                                     a.exception == 0 ? QString() : ExceptionName(a.exception)));
            }
        }
        for (const QString &g : garbled) Say(notes, QStringLiteral("garbled reply: ") + g);
        if (!hint.isEmpty()) Say(notes, hint);
        Say(notes, QStringLiteral("scan: %1 of %2 stations answered%3 in %4 s")
                       .arg(answers.size())
                       .arg(asked)
                       .arg(answers.isEmpty() ? QString()
                                              : QStringLiteral(" (%1)").arg(StationList(answers)))
                       .arg(elapsedMs / 1000.0, 0, 'f', 1));
    }
    return answers.isEmpty() ? kExitGivenUp : 0;  // a lost line: main says so
}

}  // namespace hdxpoll
