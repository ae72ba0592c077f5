// hdxpoll over Modbus TCP against pymodbus's own TCP server
// (pymodbus_server.py), a peer nobody here wrote: reads of registers and coils
// give the values it serves, writes read back, a broadcast to unit 0 reaches
// both units, and a scan lists the units it serves as answering and the others
// with the gateway's exception 0B. Skipped where Python has no pymodbus.
//
// The family's areas reach a generic device's addresses through the area
// table: area 5 address N is holding register 40000 + N, area 0 address N is
// coil N (read only), area 1 address N is coil 10000 + N. Holding register 0
// itself lies past the end of every register area, so the server keeps its
// registers at 40000.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>

#include "hdxpoll_process.h"

namespace {

using hdxpoll_test::HostRun;
using hdxpoll_test::RunHost;

std::string Text(const QString &s) {
    return s.toStdString();
}

const QString kPython = QStringLiteral(HDX_PYMODBUS_PYTHON);
const QString kServer = QStringLiteral(HDX_PYMODBUS_SERVER);

bool HavePymodbus() {
    if (!QFileInfo(kPython).isExecutable()) return false;
    hdxpoll_test::EnsureApplication();
    QProcess probe;
    probe.start(kPython, {QStringLiteral("-c"), QStringLiteral("import pymodbus")});
    return probe.waitForFinished(30000) && probe.exitStatus() == QProcess::NormalExit &&
           probe.exitCode() == 0;
}

// The server for one test: started on any free port, stopped with SIGTERM.
class PymodbusServer {
  public:
    PymodbusServer() {
        hdxpoll_test::EnsureApplication();
        process_.start(kPython, {kServer, QStringLiteral("0")});
        QElapsedTimer waited;
        waited.start();
        QByteArray out;
        // Generous: Python starts slowly on a loaded machine.
        while (!out.contains('\n') && waited.elapsed() < 30000 &&
               process_.state() != QProcess::NotRunning) {
            process_.waitForReadyRead(1000);
            out += process_.readAllStandardOutput();
        }
        const QList<QByteArray> words = out.trimmed().split(' ');
        if (words.size() == 2 && words[0] == "ready")
            device_ =
                QStringLiteral("modbus-tcp://127.0.0.1:%1").arg(QString::fromLatin1(words[1]));
    }
    ~PymodbusServer() {
        if (process_.state() != QProcess::NotRunning && process_.processId() > 0) {
            process_.terminate();
            if (!process_.waitForFinished(10000)) process_.kill();
            process_.waitForFinished(10000);
        }
    }
    bool started() const { return !device_.isEmpty(); }
    QStringList Device() const { return {QStringLiteral("--device"), device_}; }
    QString ErrorText() { return QString::fromUtf8(process_.readAllStandardError()); }

  private:
    hdxpoll_test::ChildProcess process_;
    QString device_;
};

struct ReadCase {
    int area;
    int address;
    int count;
    int station;
    QJsonValue value;  // as hdxpoll shows it
};

QJsonArray Numbers(std::initializer_list<int> values) {
    QJsonArray array;
    for (int v : values) array.append(v);
    return array;
}

const ReadCase kReads[] = {
    {5, 0, 4, 1, Numbers({1000, 1001, 1002, 1003})},
    {5, 196, 4, 5, Numbers({5196, 5197, 5198, 5199})},
    {5, 17, 1, 5, 5017},
    {0, 0, 8, 1, Numbers({1, 0, 0, 1, 0, 0, 1, 0})},
    {0, 60, 4, 5, Numbers({1, 0, 0, 1})},
};

TEST(Pymodbus, ReadsWhatItServes) {
    if (!HavePymodbus()) GTEST_SKIP() << "no pymodbus for " << Text(kPython);
    PymodbusServer server;
    ASSERT_TRUE(server.started()) << Text(server.ErrorText());
    for (const ReadCase &c : kReads) {
        SCOPED_TRACE(testing::Message()
                     << "area " << c.area << " address " << c.address << " station " << c.station);
        const HostRun read = RunHost(
            QStringList{QStringLiteral("read"), QString::number(c.area), QString::number(c.address),
                        QString::number(c.count), QStringLiteral("--station"),
                        QString::number(c.station), QStringLiteral("--json")} +
            server.Device());
        ASSERT_EQ(read.exitCode, 0) << Text(read.err) << Text(read.out);
        ASSERT_EQ(read.lines.size(), 1);
        EXPECT_EQ(read.lines.first().value(QStringLiteral("value")), c.value) << Text(read.out);
    }
}

struct WriteCase {
    int area;  // written there, and read back from `readArea`
    int readArea;
    int address;
    int station;  // 0: broadcast, read back from both units
    QStringList values;
};

const WriteCase kWrites[] = {
    {5, 5, 10, 1, {QStringLiteral("7"), QStringLiteral("65535"), QStringLiteral("0")}},
    {5, 5, 150, 0, {QStringLiteral("4242")}},
    {1, 1, 2, 5, {QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("1")}},
};

TEST(Pymodbus, AWriteReadsBack) {
    if (!HavePymodbus()) GTEST_SKIP() << "no pymodbus for " << Text(kPython);
    PymodbusServer server;
    ASSERT_TRUE(server.started()) << Text(server.ErrorText());
    for (const WriteCase &c : kWrites) {
        SCOPED_TRACE(testing::Message()
                     << "area " << c.area << " address " << c.address << " station " << c.station);
        const QStringList at = {QString::number(c.address)};
        const HostRun write =
            RunHost(QStringList{QStringLiteral("write"), QString::number(c.area)} + at + c.values +
                    QStringList{QStringLiteral("--station"), QString::number(c.station),
                                QStringLiteral("--json")} +
                    server.Device());
        ASSERT_EQ(write.exitCode, 0) << Text(write.err) << Text(write.out);
        ASSERT_EQ(write.lines.size(), 1);
        EXPECT_TRUE(write.lines.first().value(QStringLiteral("ok")).toBool());
        QJsonArray expected;
        for (const QString &v : c.values) expected.append(v.toInt());
        const QJsonValue want = c.values.size() == 1 ? expected.at(0) : QJsonValue(expected);
        for (int station : c.station == 0 ? std::vector<int>{1, 5} : std::vector<int>{c.station}) {
            const HostRun read =
                RunHost(QStringList{QStringLiteral("read"), QString::number(c.readArea)} + at +
                        QStringList{QString::number(c.values.size()), QStringLiteral("--station"),
                                    QString::number(station), QStringLiteral("--json")} +
                        server.Device());
            ASSERT_EQ(read.exitCode, 0) << Text(read.err);
            ASSERT_EQ(read.lines.size(), 1);
            EXPECT_EQ(read.lines.first().value(QStringLiteral("value")), want)
                << "station " << station << ": " << Text(read.out);
        }
    }
}

TEST(Pymodbus, AScanTellsServedUnitsFromTheGatewaysRefusal) {
    if (!HavePymodbus()) GTEST_SKIP() << "no pymodbus for " << Text(kPython);
    PymodbusServer server;
    ASSERT_TRUE(server.started()) << Text(server.ErrorText());
    const HostRun scan = RunHost(QStringList{QStringLiteral("scan"), QStringLiteral("--stations"),
                                             QStringLiteral("1-6"), QStringLiteral("--json")} +
                                 server.Device());
    ASSERT_EQ(scan.exitCode, 0) << Text(scan.err);
    ASSERT_EQ(scan.lines.size(), 1) << Text(scan.out);
    QMap<int, QJsonValue> exceptions;
    for (const QJsonValue &v : scan.lines.first().value(QStringLiteral("answered")).toArray())
        exceptions[v.toObject().value(QStringLiteral("station")).toInt()] =
            v.toObject().value(QStringLiteral("exception"));
    ASSERT_EQ(exceptions.keys(), (QList<int>{1, 2, 3, 4, 5, 6})) << Text(scan.out);
    for (int station : exceptions.keys()) {
        const bool served = station == 1 || station == 5;
        EXPECT_EQ(exceptions[station], served ? QJsonValue() : QJsonValue(11))
            << "station " << station;
    }
}

}  // namespace
