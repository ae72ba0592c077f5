// What hdxpoll says: text lines, JSON lines, the exit codes, and the stop flag
// Ctrl-C sets.
#pragma once

#include <QJsonObject>
#include <QString>
#include <csignal>
#include <cstdio>

#include "communication_loop.h"
#include "exit_status.h"

namespace hdxpoll {

// The host library's names are hdxpoll's own.
using namespace hdxhost;

// Set by SIGINT and SIGTERM; every command loop stops at its next turn.
extern volatile std::sig_atomic_t g_stop;
void InstallStopSignals();

void Say(FILE *to, const QString &text);
// A JSON line, with "time", the wall-clock time (ISO 8601, milliseconds).
void SayJson(const QJsonObject &object);
QString Percent(double share);
// The line's utilisation for the status line: "line 42.0%", or, where more
// bytes went than the baud can carry (a pseudo-terminal), says so.
QString LineShareText(const CommunicationLoop &loop);

// The address text of element `start` of `area`, as the controller's
// manuals write it: octal in areas 0 and 1, from 200 in area 10.
QString AddressText(int area, int start);
// The place a request names, for messages: "area 5 address 1160 station 1",
// the address being that of the request's own first element.
QString RequestPlace(const VarRecord &r);
// What it covers: "32 registers", "16 bits", "1 value".
QString RequestSize(const VarRecord &r);
// The same in JSON, with the result code and its meaning; `reason` (the
// host's words for a failure, exception named) when not empty.
QJsonObject RequestJson(const VarRecord &r, int resultCode, const QString &reason = QString());
// A given-up request in JSON: the request, its result code, the reason, and
// for an exception reply the code as "exception".
QJsonObject GivenUpJson(const Turn &turn);
QJsonObject CountersJson(const CommunicationLoop &loop);
// Whether the driver's failure callback came with a given-up request, as the
// messages that report one say it.
QString CallbackText(bool calledBack);

}  // namespace hdxpoll
