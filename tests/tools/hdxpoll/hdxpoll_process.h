// hdxpoll run as a child process against plcsim, and the values the
// simulator's seed pattern gives each tag as hdxpoll shows them.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <initializer_list>
#include <string>

namespace hdxpoll_test {

// A text as GoogleTest prints it in a failure's message.
inline std::string Text(const QString &s) {
    return s.toStdString();
}

// A command line from C strings.
inline QStringList Args(std::initializer_list<const char *> args) {
    QStringList list;
    for (const char *a : args) list.append(QString::fromUtf8(a));
    return list;
}

struct HostRun {
    int exitCode = -1;  // -1: did not finish in time or crashed
    QString out;
    QString err;
    QList<QJsonObject> lines;  // stdout lines that are JSON objects
};

// A child process that ends with the test however the test ends (a crash, a
// sanitizer's halt, ctest's kill at its timeout): killed when the test dies.
class ChildProcess : public QProcess {
  protected:
    void setupChildProcess() override;
};

// QProcess wants an application object; the tests have none of their own.
void EnsureApplication();

// Runs hdxpoll with `arguments` to its end, in `workingDirectory` when given.
HostRun RunHost(const QStringList &arguments, int timeoutMs = 20000,
                const QString &workingDirectory = QString());

// A tag as the test reads it from a tag file.
struct FileTag {
    QString name;
    int area = 0;
    QString address;
    int count = 1;
    int station = 1;
    QString display;
};

// Tags of a tag file, stations defaulted as the file says.
QList<FileTag> ReadFileTags(const QString &path);

// The seed value the simulator holds for value `index` of the tag.
QJsonValue SeedValue(const FileTag &tag, int index);
// The tag's whole value as hdxpoll prints it: a number, or an array.
QJsonValue SeedValue(const FileTag &tag);
// Whether `shown` is `expected`, floats compared as floats.
bool SameValue(const QJsonValue &shown, const QJsonValue &expected, const QString &display);

// The tag object named `name` in a poll line's "tags".
QJsonObject TagIn(const QJsonObject &line, const QString &name);

// Example files and built programs.
QString ExampleFile(const QString &name);
QString TempFile(const QString &name, const QByteArray &content);

}  // namespace hdxpoll_test
