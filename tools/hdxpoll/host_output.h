// What hdxpoll says: text lines, JSON lines, the exit codes, and the stop flag
// Ctrl-C sets.
#pragma once

#include <QJsonObject>
#include <QString>
#include <csignal>
#include <cstdio>

#include "communication_loop.h"

namespace hdxpoll {

// Exit codes: a request given up or a tag never read, and input refused.
constexpr int kExitGivenUp = 1;
constexpr int kExitRefused = 2;

// Set by SIGINT and SIGTERM; every command loop stops at its next turn.
extern volatile std::sig_atomic_t g_stop;
void InstallStopSignals();

void Say(FILE *to, const QString &text);
void SayJson(const QJsonObject &object);
QString Percent(double share);

// The place a request names, for messages.
QString RequestPlace(const VarRecord &r);
QJsonObject RequestJson(const VarRecord &r, int resultCode);
QJsonObject CountersJson(const CommunicationLoop &loop);

}  // namespace hdxpoll
