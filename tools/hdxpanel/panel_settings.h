// What the panel connects with: a tag file (hdxpoll's format) and the line and
// driver settings, from the command line, the connect dialog, or what the last
// run used (QSettings).
#pragma once

#include <QString>
#include <QStringList>

#include "tag_file.h"

class QSettings;

namespace hdxpanel {

struct ConnectionSettings {
    QString tagPath;
    hdxhost::LineSettings line;  // device, baud, parity, stop bits, reply timeout
    int retryLimit = 3;
    int maxUnitsPerRequest = 32;
    bool multiStation = false;
    bool simulate = false;  // start plcsim with the plant beside the tag file
};

// The command line: each line or driver option replaces the tag file's.
struct PanelOptions {
    QString tagPath;
    QString device, baud, parity, stopBits, timeoutMs, retryLimit, maxUnits, stationMode;
    bool simulate = false;
    QString libraryPath;
    QString simulatorPath;
    QString screenshot;  // a PNG of the window, then the program ends
    QString tableJson;   // the table as JSON, then the program ends
    QString show;        // the pane shown below the table: stations, trace or trends
    double afterS = 3;   // seconds after connecting that the picture and table are taken
    // --help or --version: the text to print; nothing else is done.
    QString answer;
    bool connectNow() const { return simulate || !tagPath.isEmpty() || !device.isEmpty(); }
    // Whether the run ends by itself once --after has passed.
    bool takesAndEnds() const { return !screenshot.isEmpty() || !tableJson.isEmpty(); }
};

// Reads the arguments; false with `error` naming the option (a refused
// command line). --help and --version leave their text in `answer`.
bool ReadPanelCommandLine(const QStringList &arguments, PanelOptions *options, QString *error);

// The tag file's own line and driver settings.
ConnectionSettings FromTagFile(const hdxhost::TagFile &file, const QString &path);
// `options` laid over `settings`; false with `error` for a value out of range.
bool ApplyOptions(const PanelOptions &options, ConnectionSettings *settings, QString *error);

// The settings of the last connection, and storing them for the next run.
ConnectionSettings Remembered(QSettings &store);
void Remember(QSettings &store, const ConnectionSettings &settings);

// The plant plcsim serves for the shipped example's tag file (hdxpoll's
// ExampleTagFile).
QString PlantBeside(const QString &tagPath);

}  // namespace hdxpanel
