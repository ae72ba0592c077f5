// plot: the one command that runs without the driver library.
#pragma once

#include <QStringList>

namespace hdxpoll {

// Whether the command line asks for `plot`.
bool IsPlotCommand(const QStringList &argv);
// hdxpoll plot LOG.csv [-o FILE.svg] [--from TIME] [--to TIME] [--tags NAME,...]:
// draws the log; the exit code.
int Plot(const QStringList &argv);

}  // namespace hdxpoll
