/*
 * Runs the program named by HDXPOLL_PROGRAM as a child process, gathers what it leaves behind, and
 * works out the values its tags should show. RunHost turns one command line into a HostRun holding
 * exit code, both output streams and the JSON objects found on standard output. On the expected
 * side, ReadFileTags yields FileTag records and SeedValue computes their values from the plcsim
 * seed functions. TagIn picks a tag out of a JSON line, and SameValue compares its value with the
 * computed one. RunHost and TempFile call EnsureApplication before they use Qt's process and
 * temporary directory classes.
 */
#include "hdxpoll_process.h"

#include <signal.h>
#include <sys/prctl.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <cstring>

#include "framing/area_map.h"
#include "plcsim_pattern.h"
#include "varlists/address.h"

namespace hdxpoll_test {
namespace {

bool IsBit(int area) {
    return hdx::IsBitArea(area);
}

// Gives the 32 bits behind one value. Area 10 counts in whole 32-bit values, so index moves the
// address by one; elsewhere a value spans two registers and index moves it by two. With area 5
// based at 40000, address 10 and index 1 give register 40012 as the low word and 40013 as the high
// word.
uint32_t Wide(const FileTag &tag, int index) {
    if (tag.area == 10)
        return plcsim::DWordSeed(tag.station,
                                 static_cast<uint32_t>(hdx::ParseAddress(10, tag.address) + index));
    const hdx::AreaInfo &info = *hdx::FindArea(tag.area);
    const uint32_t first =
        info.base + static_cast<uint32_t>(hdx::ParseAddress(tag.area, tag.address) + 2 * index);
    // Two registers, low word first.
    return plcsim::RegisterSeed(tag.station, first) |
           (static_cast<uint32_t>(plcsim::RegisterSeed(tag.station, first + 1)) << 16);
}

}  // namespace

// Runs in the child between fork and exec. The parent-death signal survives exec, so it holds for
// the started program.
void ChildProcess::setupChildProcess() {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
}

void EnsureApplication() {
    if (QCoreApplication::instance() != nullptr) return;
    // QCoreApplication keeps references to argc and argv, so they must live as long as the
    // application; hence static.
    static int argc = 1;
    static char name[] = "hdxpoll_tests";
    static char *argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
}

HostRun RunHost(const QStringList &arguments, int timeoutMs, const QString &workingDirectory) {
    EnsureApplication();
    HostRun run;
    ChildProcess process;
    if (!workingDirectory.isEmpty()) process.setWorkingDirectory(workingDirectory);
    process.start(QStringLiteral(HDXPOLL_PROGRAM), arguments);
    // A program that fails to start leaves exitCode at -1 with empty output.
    if (!process.waitForStarted(5000)) return run;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // Waits for the killed child to end, so that the output it wrote before the timeout can
        // still be collected below; exitCode stays -1.
        process.waitForFinished(2000);
    } else if (process.exitStatus() == QProcess::NormalExit) {
        run.exitCode = process.exitCode();
    }
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    // Lines that are not JSON objects are skipped here but remain in run.out.
    for (const QString &line : run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8());
        if (document.isObject()) run.lines.append(document.object());
    }
    return run;
}

QList<FileTag> ReadFileTags(const QString &path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    const QJsonObject top = QJsonDocument::fromJson(file.readAll()).object();
    const int defaultStation = top.value(QStringLiteral("driver"))
                                   .toObject()
                                   .value(QStringLiteral("defaultStation"))
                                   .toInt(1);
    QList<FileTag> tags;
    for (const QJsonValue &v : top.value(QStringLiteral("tags")).toArray()) {
        const QJsonObject o = v.toObject();
        FileTag tag;
        tag.name = o.value(QStringLiteral("name")).toString();
        tag.area = o.value(QStringLiteral("area")).toInt();
        tag.address = o.value(QStringLiteral("address")).toString();
        tag.count = o.value(QStringLiteral("count")).toInt(1);
        tag.station = o.value(QStringLiteral("station")).toInt(defaultStation);
        // The default depends on tag.area, so the area must be read first: area 1 gives bit, area
        // 10 s32, area 5 u16.
        tag.display = o.value(QStringLiteral("display"))
                          .toString(IsBit(tag.area)  ? QStringLiteral("bit")
                                    : tag.area == 10 ? QStringLiteral("s32")
                                                     : QStringLiteral("u16"));
        tags.append(tag);
    }
    return tags;
}

QJsonValue SeedValue(const FileTag &tag, int index) {
    const int start = hdx::ParseAddress(static_cast<uint32_t>(tag.area), tag.address);
    const hdx::AreaInfo &info = *hdx::FindArea(tag.area);
    if (IsBit(tag.area))
        return plcsim::CoilSeed(tag.station, info.base + static_cast<uint32_t>(start + index)) ? 1
                                                                                               : 0;
    if (tag.display == QLatin1String("u16") || tag.display == QLatin1String("s16")) {
        const uint16_t r =
            plcsim::RegisterSeed(tag.station, info.base + static_cast<uint32_t>(start + index));
        return tag.display == QLatin1String("s16") ? static_cast<int16_t>(r) : static_cast<int>(r);
    }
    const uint32_t bits = Wide(tag, index);
    // Widening to 64 bits keeps the sign right: 0xFFFFFFFF shows as 4294967295 for u32 and as -1
    // for s32.
    if (tag.display == QLatin1String("u32")) return static_cast<qint64>(bits);
    if (tag.display == QLatin1String("s32")) return static_cast<qint64>(static_cast<int32_t>(bits));
    float f = 0;
    // Copies the bit pattern instead of converting the number: 0x3F800000 becomes 1.0.
    std::memcpy(&f, &bits, sizeof f);
    return static_cast<double>(f);
}

QJsonValue SeedValue(const FileTag &tag) {
    if (tag.count == 1) return SeedValue(tag, 0);
    QJsonArray values;
    for (int i = 0; i < tag.count; ++i) values.append(SeedValue(tag, i));
    return values;
}

bool SameValue(const QJsonValue &shown, const QJsonValue &expected, const QString &display) {
    if (shown.isArray() != expected.isArray()) return false;
    if (shown.isArray()) {
        const QJsonArray a = shown.toArray(), b = expected.toArray();
        if (a.size() != b.size()) return false;
        for (int i = 0; i < a.size(); ++i)
            if (!SameValue(a.at(i), b.at(i), display)) return false;
        return true;
    }
    if (!shown.isDouble() || !expected.isDouble()) return false;
    // Both sides are narrowed first, so a printed 0.1 equals the float 0.1 that was widened to
    // 0.10000000149.
    if (display == QLatin1String("float"))
        return static_cast<float>(shown.toDouble()) == static_cast<float>(expected.toDouble());
    return shown.toDouble() == expected.toDouble();
}

// Returns the first match, or an empty object when no tag has that name.
QJsonObject TagIn(const QJsonObject &line, const QString &name) {
    for (const QJsonValue &v : line.value(QStringLiteral("tags")).toArray()) {
        if (v.toObject().value(QStringLiteral("name")).toString() == name) return v.toObject();
    }
    return QJsonObject();
}

QString ExampleFile(const QString &name) {
    return QStringLiteral(HDXPOLL_EXAMPLES_DIR "/") + name;
}

QString TempFile(const QString &name, const QByteArray &content) {
    EnsureApplication();
    // One directory serves all calls and is removed at program exit; a repeated name overwrites
    // the earlier file.
    static QTemporaryDir dir;
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(content);
    return path;
}

}  // namespace hdxpoll_test
