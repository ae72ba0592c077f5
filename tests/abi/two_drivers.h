// What two lines' drivers must keep to themselves, checked through their
// exports alone: whichever way the two copies came into the process, each
// has its own settings record, lists, pending frame, result record, local
// image, queued writes and callbacks.
#pragma once

#include <QtCore/QByteArray>

#include "support/driver_copy.h"

namespace hdx_two_lines {

using hdx_copies::DriverExports;

// One line as the test host serves it: its driver, the host's settings
// record for it and the station on it. Letter 'A' or 'B' picks the line's
// own callbacks.
struct Line {
    Line(char letter, int station);
    char letter;
    int station;
    ComInfo info{};
};

// The driver is as a load leaves it: empty lists, no request served yet,
// nothing to send, a zeroed image.
void ExpectFresh(const DriverExports &x, const char *which);

// Sets the line's driver up and gives it what a fresh one lacks: the line's
// settings, a cyclic read list of one block, area 5 registers 0 and 1,
// answered with `fill` in every data byte. Used or fresh, the driver ends
// in the same state.
void GiveState(const DriverExports &x, Line &line, uint8_t fill);
// The driver still holds what GiveState gave it.
void ExpectState(const DriverExports &x, const Line &line, uint8_t fill);

// Closing and opening `reopened` again while the driver `other` stays loaded
// gives a fresh driver, the file is out of the process in between, and
// `other` keeps its state. Both end without a settings record.
void ExpectReopenedFresh(hdx_copies::DriverCopy &reopened, const hdx_copies::LoadWay &way,
                         const DriverExports &other);

// `again`, the same file loaded a second time, is the driver `first`: one
// file, one driver, whatever the number of loads. Ends without a settings
// record.
void ExpectSameDriver(const DriverExports &first, const DriverExports &again);

// The eight checks of two drivers on two lines, run on fresh drivers: own
// cyclic lists, own pending frame, own result record, own settings record,
// own image, a write queued on one line only, own once-read callback, own
// failure callback. Leaves both drivers without a settings record.
void ExpectIndependent(const DriverExports &a, const DriverExports &b);

// The reply a controller gives to the driver's pending frame: a read
// answered with `fill` in every data byte, a write acknowledged.
QByteArray ReplyTo(const FrameRecord &frame, uint8_t fill);

}  // namespace hdx_two_lines
