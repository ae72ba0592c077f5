// The three commands hdxpoll runs over an open line: poll a tag table, read a
// run of values once, write values. Each drives the driver only through the
// communication loop.
#pragma once

#include <QByteArray>
#include <QStringList>

#include "command_line.h"
#include "communication_loop.h"
#include "driver_library.h"
#include "serial_line.h"
#include "tag_file.h"

namespace hdxpoll {

// Request keys the host gives its own requests; the rebuilt read list holds 0.
constexpr int32_t kWriteKey = 2;
constexpr int32_t kOnceReadKey = 3;
constexpr int32_t kQueuedWriteMode = 2;

// A read or write named on the command line, checked before the line opens.
struct OneOff {
    Tag tag;
    QStringList values;  // write only
    QByteArray data;     // write only, the host byte format
    int count = 0;       // write only, units for SetRegisterData
};

// Checks the read or write the command line names; says what is wrong.
bool PrepareOneOff(const Settings &settings, const DriverExports &driver, OneOff *request);

int Poll(const Settings &settings, const DriverExports &driver, CommunicationLoop &loop,
         SerialLine &line);
int Read(const Settings &settings, const DriverExports &driver, CommunicationLoop &loop,
         ComInfo &info, const OneOff &request);
int Write(const Settings &settings, const DriverExports &driver, CommunicationLoop &loop,
          ComInfo &info, const OneOff &request);

}  // namespace hdxpoll
