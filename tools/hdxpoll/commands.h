// The commands hdxpoll runs over an open line: poll a tag table, read a run of
// values once, write values, scan for the stations that answer. Each drives the driver only through
// the communication loop.
#pragma once

#include <QByteArray>
#include <QStringList>
#include <functional>

#include "command_line.h"
#include "communication_loop.h"
#include "csv_log.h"
#include "driver_library.h"
#include "host_line.h"
#include "host_setup.h"
#include "tag_file.h"

namespace hdxpoll {

// The host library's names are hdxpoll's own.
using namespace hdxhost;

// A read or write named on the command line, checked before the line opens.
struct OneOff {
    Tag tag;
    QStringList values;  // write only
    QByteArray data;     // write only, the host byte format
    int count = 0;       // write only, units for SetRegisterData
};

// Checks the read or write the command line names; says what is wrong.
bool PrepareOneOff(const Settings &settings, const DriverExports &driver, OneOff *request);

// A long read or write is handed to the driver in batches of at most this
// many requests, so that its queues (1024 entries) never drop one, and each
// batch is finished before the next is queued.
constexpr int kRequestsPerBatch = 1000;
// Host units (bits, registers, two per area-10 value) one batch carries.
int UnitsPerBatch(int area, int maxUnits, bool write);
// Requests the driver cuts `units` host units into.
int RequestsFor(int area, int units, int maxUnits, bool write);
// Elements of the area that `units` host units span.
int ElementsOf(int area, int units);

// Runs the communication loop until `turnDone` says the work is done, the
// driver has nothing left to send, or Ctrl-C. A turn with nothing to send
// resets the driver's turn counts, so a queue that still holds requests is
// served at the very next call: two empty turns in a row mean every queue
// is empty. `turnDone` sees each turn and the callbacks it brought.
void RunUntilDone(CommunicationLoop &loop,
                  const std::function<bool(const Turn &, const QList<CallbackEvent> &)> &turnDone);

// `sharedLog`: the log of several lines polled at once, opened and closed by
// their caller; null for the poll's own log (--log).
int Poll(const Settings &settings, const DriverExports &driver, CommunicationLoop &loop,
         HostLine &line, CsvLog *sharedLog = nullptr);
// Polls every line a tag file names at once, each on a thread of its own
// with a copy of the library of its own; `libraryPath` is the library loaded
// as `library`, served to the first line that names no library file. The
// exit code is the highest of the lines' codes.
int PollLines(const Settings &settings, const QString &libraryPath, const DriverLibrary &library);

int Read(const Settings &settings, const DriverExports &driver, CommunicationLoop &loop,
         ComInfo &info, const OneOff &request);
int Write(const Settings &settings, const DriverExports &driver, CommunicationLoop &loop,
          ComInfo &info, const OneOff &request);
int Scan(const Settings &settings, const DriverExports &driver, CommunicationLoop &loop,
         ComInfo &info, HostLine &line, const OneOff &request);

}  // namespace hdxpoll
