// The set-up every host of the driver makes before its communication loop
// runs: the settings record, the simulated controller of a simulated line, the
// line opened with its options. hdxpoll and hdxpanel both call these, so a
// line is brought up one way whatever shows it.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "communication_loop.h"
#include "driver_library.h"
#include "host_line.h"
#include "simulated_controller.h"
#include "tag_file.h"

namespace hdxhost {

// Request keys the host gives its own requests; the rebuilt read list holds 0.
constexpr int32_t kWriteKey = 2;
constexpr int32_t kOnceReadKey = 3;
// ComInfo's write mode in which SetRegisterData queues the write for the line.
constexpr int32_t kQueuedWriteMode = 2;
// The simulator hands its reply over in slices of time from user space,
// where a scheduling pause can outlast 3.5 characters; a UART does not: the
// end-of-reply silence on a simulated line, unless the host says otherwise.
constexpr int kSimulatedLineGapMs = 20;

// The host's settings record for a line's driver settings, writes queued.
ComInfo HostComInfo(const DriverSettings &driver);

// The stations a simulated line serves: the default station and every tag's.
QList<int> StationsOf(const DriverSettings &driver, const QList<Tag> &tags);

// Starts `simulator` (the program at `program`, with `extra` arguments) serving
// `stations`, and points `line` and `options` at it: its link as the device, no
// parity (a pseudo-terminal takes none), the simulated line's silence unless
// one is set.
bool StartSimulatedLine(SimulatedController &simulator, const QString &program,
                        const QList<int> &stations, const QStringList &extra, LineSettings *line,
                        LineOptions *options, QString *error);

// Whether the line can carry the driver's frames: relay frames have no Modbus
// TCP form, so a modbus-tcp:// line refuses relay mode; `error` says so.
bool LineCarriesFrames(const LineSettings &line, const DriverSettings &driver, QString *error);

// Opens `line` with the settings and options; `error` says why not.
bool OpenLine(HostLine &line, const LineSettings &settings, const LineOptions &options,
              QString *error);

// The loop's share of the options.
void ConfigureLoop(CommunicationLoop &loop, const LineOptions &options);

// A command line's whole number `text` for --`option`, from `low` to `high`;
// `error` says what was wrong with it.
bool ParseWholeNumberOption(const QString &option, const QString &text, int low, int high, int *out,
                            QString *error);

}  // namespace hdxhost
