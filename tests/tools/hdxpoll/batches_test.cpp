// hdxpoll's one-shot reads and writes that the driver's queues cannot hold whole, sent
// to plcsim in batches: bit writes past one batch reach every coil, a read given up
// names the requests dropped with it, and a read stopped by Ctrl-C in the middle of a
// batch is reported as not finished, never as read.
#include <gtest/gtest.h>
#include <signal.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QProcess>

#include "hdxpoll_process.h"
#include "support/plcsim_process.h"

namespace {

using hdxpoll_test::HostRun;
using hdxpoll_test::RunHost;

using hdxpoll_test::Text;

QStringList Line(const plcsim_test::PlcsimProcess &sim) {
    return {QStringLiteral("--device"), QString::fromStdString(sim.link())};
}

// Bit writes go one coil a request, so 1100 coils are two batches of the write list.
TEST(Batches, BitWritesPastOneBatchReachEveryCoil) {
    plcsim_test::PlcsimProcess sim({"--stations", "1", "--quiet"});
    ASSERT_TRUE(sim.started());
    constexpr int kCoils = 1100;
    QStringList values;
    QJsonArray expected;
    for (int k = 0; k < kCoils; ++k) {
        const int bit = (k % 3 == 0 || k % 7 == 0) ? 1 : 0;
        values << QString::number(bit);
        expected.append(bit);
    }
    const QStringList target = {QStringLiteral("1"), QStringLiteral("100")};
    const HostRun write = RunHost(QStringList{QStringLiteral("write")} + target + values +
                                      Line(sim) + QStringList{QStringLiteral("--json")},
                                  120000);
    ASSERT_EQ(write.exitCode, 0) << Text(write.err);
    ASSERT_EQ(write.lines.size(), 1);
    EXPECT_EQ(write.lines.first().value(QStringLiteral("requests")).toInt(), kCoils);

    const HostRun read =
        RunHost(QStringList{QStringLiteral("read")} + target +
                QStringList{QString::number(kCoils), QStringLiteral("--json")} + Line(sim));
    ASSERT_EQ(read.exitCode, 0) << Text(read.err);
    ASSERT_EQ(read.lines.size(), 1);
    EXPECT_EQ(read.lines.first().value(QStringLiteral("value")).toArray(), expected);
}

// A read cut into three requests from a station nobody answers: the first is given up,
// and the two after it go with it; the report names each.
TEST(Batches, AGivenUpReadNamesTheRequestsDroppedWithIt) {
    plcsim_test::PlcsimProcess sim({"--stations", "1", "--quiet"});
    ASSERT_TRUE(sim.started());
    const QStringList options =
        Line(sim) + QStringList{QStringLiteral("--station"),     QStringLiteral("9"),
                                QStringLiteral("--timeout"),     QStringLiteral("50"),
                                QStringLiteral("--retry-limit"), QStringLiteral("0"),
                                QStringLiteral("--max-units"),   QStringLiteral("2")};
    const QStringList read = {QStringLiteral("read"), QStringLiteral("5"), QStringLiteral("10"),
                              QStringLiteral("6")};
    const HostRun plain = RunHost(read + options);
    EXPECT_EQ(plain.exitCode, 1);
    EXPECT_TRUE(plain.err.contains(QStringLiteral("read given up: area 5 address 10 station 9")))
        << Text(plain.err);
    for (const char *dropped : {"; dropped with it: area 5 address 12 station 9, 2 registers",
                                "; dropped with it: area 5 address 14 station 9, 2 registers"})
        EXPECT_TRUE(plain.err.contains(QLatin1String(dropped))) << dropped << Text(plain.err);
    EXPECT_TRUE(plain.out.isEmpty()) << Text(plain.out);

    const HostRun json = RunHost(read + options + QStringList{QStringLiteral("--json")});
    EXPECT_EQ(json.exitCode, 1);
    ASSERT_EQ(json.lines.size(), 1) << Text(json.out);
    const QJsonArray dropped = json.lines.first().value(QStringLiteral("dropped")).toArray();
    ASSERT_EQ(dropped.size(), 2) << Text(json.out);
    EXPECT_EQ(dropped.at(0).toObject().value(QStringLiteral("address")).toString(),
              QStringLiteral("12"));
    EXPECT_EQ(dropped.at(1).toObject().value(QStringLiteral("address")).toString(),
              QStringLiteral("14"));
}

// Ctrl-C while a long read is on the line: the read stops, says it did not finish, and
// shows no value, though the batch it stopped in was its last.
TEST(Batches, AReadStoppedByCtrlCInTheMiddleOfABatchIsNotReportedAsRead) {
    // One register a request at 9600 baud, paced: 1000 requests, the whole of one batch,
    // the last one of the read, a quarter of a minute on the line.
    plcsim_test::PlcsimProcess sim({"--stations", "1", "--quiet", "--pace", "--baud", "9600"});
    ASSERT_TRUE(sim.started());
    hdxpoll_test::ChildProcess host;
    host.setProcessChannelMode(QProcess::SeparateChannels);
    host.start(
        QStringLiteral(HDXPOLL_PROGRAM),
        QStringList{QStringLiteral("read"), QStringLiteral("5"), QStringLiteral("0"),
                    QStringLiteral("1000"), QStringLiteral("--max-units"), QStringLiteral("1"),
                    QStringLiteral("--baud"), QStringLiteral("9600"), QStringLiteral("--trace")} +
            Line(sim));
    ASSERT_TRUE(host.waitForStarted(10000));
    // The first traced exchange: the read is on the line.
    QByteArray seen;
    QElapsedTimer waited;
    waited.start();
    while (!seen.contains("->") && waited.elapsed() < 30000 && host.state() == QProcess::Running) {
        host.waitForReadyRead(200);
        seen += host.readAllStandardOutput() + host.readAllStandardError();
    }
    ASSERT_TRUE(seen.contains("->")) << seen.toStdString();
    const qint64 pid = host.processId();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(static_cast<pid_t>(pid), SIGINT), 0);
    ASSERT_TRUE(host.waitForFinished(30000));
    EXPECT_EQ(host.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(host.exitCode(), 1);
    const QString err =
        QString::fromLocal8Bit(seen + host.readAllStandardError() + host.readAllStandardOutput());
    EXPECT_TRUE(err.contains(QStringLiteral(
        "read of area 5 address 0 station 1 not finished: stopped before it finished")))
        << Text(err.right(2000));
    EXPECT_FALSE(err.contains(QStringLiteral("(u16): "))) << "no value shown";
}

}  // namespace
