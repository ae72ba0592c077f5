// The simulated controller as a child process on a pseudo-terminal link, so
// that the host runs out of the box.
#pragma once

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

namespace hdxhost {

class SimulatedController {
  public:
    ~SimulatedController();
    // Starts `program` serving `stations` at `baud`, with `extra` arguments
    // (fault settings and the like), and waits for its ready line. The device
    // to open is then link().
    bool Start(const QString &program, const QList<int> &stations, int baud,
               const QStringList &extra, QString *error);
    // Stops it and returns what it said on its error output (its stats line).
    QString Stop();
    QString link() const { return link_; }

  private:
    QTemporaryDir dir_;
    QProcess process_;
    QString link_;
};

// plcsim beside this program's binary, or where the build put it.
QString DefaultSimulatorPath();

}  // namespace hdxhost
