// The command line: the settings it gives, read over the tag file's own.
#pragma once

#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>

#include "driver_library.h"
#include "host_setup.h"
#include "tag_file.h"

namespace hdxpoll {

// The host library's names are hdxpoll's own.
using namespace hdxhost;

struct Settings {
    QString command;
    QStringList arguments;  // after the command
    TagFile file;
    QString libraryPath;
    QString simulatorPath;
    QStringList simulatorOptions;
    bool simulate = false;
    bool paced = true;  // the simulated line runs at the baud
    bool json = false;
    bool plain = false;
    int cycles = 0;        // 0: until stopped
    double durationS = 0;  // 0: until stopped
    int gapMs = 0;         // 0: 3.5 characters at the baud
    int station = -1;      // read and write: -1 the line's default
    QString display;       // read and write: how values are given
    int intervalMs = 0;    // poll: pause between poll cycles
    int delayMs = 0;       // pause before each request
    int guardMs = 0;       // quiet time after a timeout; 0: the response timeout
    bool trace = false;    // frame trace on stderr
    QString traceFile;     // frame trace into this file
    bool rs485 = false;    // the kernel's RS-485 mode on the port
    // The driver's own retry rule: failures of different requests add up
    // against one limit, as a success leaves the count as it is.
    bool sharedRetries = false;
    int reopenMs = 1000;          // poll: a lost device is opened again this often
    bool stopOnLostLine = false;  // poll: stop instead, exit 3
    QList<int> scanStations;      // scan: the stations asked, in order

    // How values are shown, and the poll log.
    QString order;            // read and write: word order of 32-bit values
    QString format;           // read: dec, hex or bin
    QString length;           // read and write: a text's registers
    QString byteOrder;        // read and write: a text's byte order
    QString scale, offset;    // read and write: engineering value = raw * scale + offset
    QString unit;             // read and write: the engineering value's unit
    QString logPath;          // poll: the CSV log, empty for none
    bool logChanges = false;  // poll: log a tag only when it changes
};

// Reads the command line into `settings`, all but the tag file; false with
// `error` for a mistake, an option that does not apply to the command
// included. With --help or --version set in `parser` nothing else is read.
bool ParseCommandLine(const QStringList &argv, Settings *settings, QCommandLineParser &parser,
                      QString *error);
// Then the tag file, its addresses checked by the driver's own parse, and the
// command line's line and driver settings over the file's.
bool ReadCommandLine(const DriverExports &driver, Settings *settings,
                     const QCommandLineParser &parser, QString *error);

// What --help adds after the options: exit codes and the areas.
QString HelpEpilogue();

// The tags' stations, and any the command names, for the simulated controller.
QList<int> StationsToServe(const Settings &settings);
// The line options the command line sets.
LineOptions LineOptionsOf(const Settings &settings);

}  // namespace hdxpoll
