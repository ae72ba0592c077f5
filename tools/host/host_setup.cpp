/*
 * Carries parsed settings the last steps to a driver record, an opened line and a configured loop.
 * On a simulated line, StartSimulatedLine has to run before OpenLine, because it rewrites the
 * device, parity and gap that OpenLine reads. Nothing is kept here between calls: results go into
 * the objects and pointers the caller passes in.
 */
#include "host_setup.h"

#include "modbus_tcp_line.h"

namespace hdxhost {

ComInfo HostComInfo(const DriverSettings &d) {
    // The braces value-initialise the record, so a field not assigned below is not left
    // indeterminate.
    ComInfo info{};
    info.maxUnitsPerRequest = d.maxUnitsPerRequest;
    info.defaultStation = d.defaultStation;
    info.retryLimit = d.retryLimit;
    info.multiStation = d.multiStation ? 1 : 0;
    info.relayMode = d.relayMode ? 1 : 0;
    info.localLinkId = d.localLinkId;
    info.writeMode = kQueuedWriteMode;
    return info;
}

QList<int> StationsOf(const DriverSettings &driver, const QList<Tag> &tags) {
    QList<int> stations;
    auto add = [&stations](int s) {
        // Station 0 is the broadcast address and gets no reply, so it is left out. A default of 1
        // with tags on 0, 3, 1 and 3 gives 1, 3.
        if (s > 0 && !stations.contains(s)) stations.append(s);
    };
    add(driver.defaultStation);
    for (const Tag &tag : tags) add(tag.station);
    return stations;
}

bool StartSimulatedLine(SimulatedController &simulator, const QString &program,
                        const QList<int> &stations, const QStringList &extra, LineSettings *line,
                        LineOptions *options, QString *error) {
    line->parity = SerialFormat::NoParity;  // a pseudo-terminal takes no parity
    // Zero counts as unset: a gap of 5 stays 5, while 0 becomes 20.
    if (options->gapMs == 0) options->gapMs = kSimulatedLineGapMs;
    if (!simulator.Start(program, stations, line->baud, extra, error)) return false;
    line->device = simulator.link();
    return true;
}

bool ParseWholeNumberOption(const QString &option, const QString &text, int low, int high, int *out,
                            QString *error) {
    bool ok = false;
    const int n = text.toInt(&ok);
    // toInt clears ok for empty text, trailing letters and overflow alike; *out is written only on
    // success, so a default in it survives.
    if (!ok || n < low || n > high) {
        *error = QStringLiteral("--%1 %2: not a whole number from %3 to %4")
                     .arg(option, text)
                     .arg(low)
                     .arg(high);
        return false;
    }
    *out = n;
    return true;
}

bool LineCarriesFrames(const LineSettings &line, const DriverSettings &driver, QString *error) {
    if (!driver.relayMode || !IsModbusTcpDevice(line.device)) return true;
    *error = QStringLiteral(
                 "%1: relay frames have no Modbus TCP form; use relay mode over a serial line or "
                 "tcp:// to a serial device server")
                 .arg(line.device);
    return false;
}

bool OpenLine(HostLine &line, const LineSettings &settings, const LineOptions &options,
              QString *error) {
    // The port takes its RS-485 levels and delays from the settings it is opened with.
    LineSettings opened = settings;
    opened.options = options;
    if (!line.Open(opened, options.gapMs, error)) return false;
    line.SetGuardMs(options.guardMs);
    line.SetLateMs(settings.lateMs);
    line.SetEcho(options.echo);
    // This needs the port open already, so a refusal closes it again and false never leaves an
    // open line behind.
    if (options.rs485 && !line.EnableRs485(error)) {
        line.Close();
        return false;
    }
    return true;
}

void ConfigureLoop(CommunicationLoop &loop, const LineOptions &options) {
    loop.SetRequestDelayMs(options.requestDelayMs);
    loop.SetRetriesPerRequest(options.retriesPerRequest);
}

}  // namespace hdxhost
