// hdxpoll polling plcsim end to end: every tag shows the simulator's value, in
// single- and multi-station mode and with relay frames, also while the line
// drops and corrupts replies; a station that never answers is given up.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include "hdxpoll_process.h"
#include "support/plcsim_process.h"

namespace {

using hdxpoll_test::FileTag;
using hdxpoll_test::HostRun;
using hdxpoll_test::RunHost;
using hdxpoll_test::TagIn;

using hdxpoll_test::Text;

// Every tag of a poll line that has been read shows its seed value; with
// `allRead` every tag must have been read.
void ExpectSeedValues(const QJsonObject &line, const QList<FileTag> &tags, bool allRead) {
    for (const FileTag &tag : tags) {
        const QJsonObject shown = hdxpoll_test::TagIn(line, tag.name);
        ASSERT_FALSE(shown.isEmpty()) << Text(tag.name);
        if (allRead) {
            EXPECT_TRUE(shown.value(QStringLiteral("read")).toBool()) << Text(tag.name);
        }
        if (!shown.value(QStringLiteral("read")).toBool()) continue;
        const QJsonValue expected = hdxpoll_test::SeedValue(tag);
        EXPECT_TRUE(
            hdxpoll_test::SameValue(shown.value(QStringLiteral("value")), expected, tag.display))
            << Text(tag.name) << " shows "
            << Text(
                   QString::fromUtf8(QJsonDocument(QJsonArray{shown.value(QStringLiteral("value"))})
                                         .toJson(QJsonDocument::Compact)))
            << ", the simulator holds "
            << Text(QString::fromUtf8(
                   QJsonDocument(QJsonArray{expected}).toJson(QJsonDocument::Compact)));
    }
}

struct PollCase {
    const char *name;
    const char *tagFile;
    const char *stations;
};
void PrintTo(const PollCase &c, std::ostream *os) {
    *os << c.name;
}

class PollExample : public ::testing::TestWithParam<PollCase> {};

TEST_P(PollExample, EveryTagShowsTheSimulatorsValue) {
    const PollCase &c = GetParam();
    plcsim_test::PlcsimProcess sim({"--stations", c.stations, "--quiet"});
    ASSERT_TRUE(sim.started());
    const QString tags = hdxpoll_test::ExampleFile(QString::fromLatin1(c.tagFile));
    const HostRun run = RunHost(
        {QStringLiteral("poll"), QStringLiteral("--tags"), tags, QStringLiteral("--device"),
         QString::fromStdString(sim.link()), QStringLiteral("--cycles"), QStringLiteral("3"),
         QStringLiteral("--json"), QStringLiteral("--parity"), QStringLiteral("none")});
    ASSERT_EQ(run.exitCode, 0) << Text(run.err);
    ASSERT_FALSE(run.lines.isEmpty());
    const QJsonObject final = run.lines.last();
    EXPECT_EQ(final.value(QStringLiteral("final")).toInt(), 3);
    const QJsonObject status = final.value(QStringLiteral("status")).toObject();
    EXPECT_EQ(status.value(QStringLiteral("failures")).toInt(), 0);
    EXPECT_GT(status.value(QStringLiteral("exchanges")).toInt(), 0);
    ExpectSeedValues(final, hdxpoll_test::ReadFileTags(tags), true);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, PollExample,
    ::testing::Values(PollCase{"single_station", "single_controller.json", "1"},
                      PollCase{"multi_station", "panel.json", "1,2"},
                      PollCase{"relay_frames", "relay.json", "1"}),
    [](const ::testing::TestParamInfo<PollCase> &info) { return std::string(info.param.name); });

TEST(PollSimulate, StartsTheSimulatorWithTheShippedPanel) {
    const HostRun json =
        RunHost({QStringLiteral("poll"), QStringLiteral("--simulate"), QStringLiteral("--cycles"),
                 QStringLiteral("2"), QStringLiteral("--json")});
    ASSERT_EQ(json.exitCode, 0) << Text(json.err);
    ASSERT_FALSE(json.lines.isEmpty());
    // The shipped panel reads the shipped plant: set points as the plant file holds them,
    // the moving values inside the plant's ranges.
    const QJsonObject &last = json.lines.last();
    auto value = [&last](const char *name) {
        return hdxpoll_test::TagIn(last, QString::fromLatin1(name)).value(QStringLiteral("value"));
    };
    EXPECT_EQ(value("setpoints"), QJsonValue(QJsonArray{70, 30, 40}));
    EXPECT_EQ(value("valve_open"), QJsonValue(QJsonArray{1, 1, 0, 1}));
    EXPECT_EQ(value("line2_recipe").toDouble(-1), 3);
    EXPECT_GE(value("tank_level").toDouble(-1), 20);
    EXPECT_LE(value("tank_level").toDouble(-1), 80);
    EXPECT_GE(value("flow_rate").toDouble(-1), 0);
    EXPECT_LE(value("flow_rate").toDouble(-1), 12.5);

    // Not a terminal: plain lines, a status line each cycle, and the
    // simulator's stats once it is stopped.
    const HostRun plain = RunHost({QStringLiteral("poll"), QStringLiteral("--simulate"),
                                   QStringLiteral("--cycles"), QStringLiteral("2")});
    ASSERT_EQ(plain.exitCode, 0) << Text(plain.err);
    EXPECT_TRUE(plain.out.contains(QStringLiteral("cycles 2  exchanges"))) << Text(plain.out);
    EXPECT_TRUE(plain.out.contains(QStringLiteral("tank_level"))) << Text(plain.out);
    EXPECT_FALSE(plain.out.contains(QLatin1Char('\x1b'))) << "no terminal codes off a terminal";
    EXPECT_TRUE(plain.err.contains(QStringLiteral("plcsim stats requests="))) << Text(plain.err);
}

TEST(PollSilentStation, GivesUpItsBlocksAndKeepsPollingTheOthers) {
    plcsim_test::PlcsimProcess sim({"--stations", "1", "--quiet"});
    ASSERT_TRUE(sim.started());
    const QString tags = hdxpoll_test::TempFile(QStringLiteral("silent.json"), R"({
      "driver": {"multiStation": true, "retryLimit": 1},
      "tags": [
        {"name": "here", "area": 5, "address": "7", "count": 2, "station": 1},
        {"name": "gone", "area": 5, "address": "7", "count": 2, "station": 9}
      ]})");
    const HostRun run = RunHost(
        {QStringLiteral("poll"), QStringLiteral("--tags"), tags, QStringLiteral("--device"),
         QString::fromStdString(sim.link()), QStringLiteral("--cycles"), QStringLiteral("2"),
         QStringLiteral("--timeout"), QStringLiteral("50"), QStringLiteral("--json")});
    EXPECT_EQ(run.exitCode, 4) << "station 9 lost; its tag never read";
    ASSERT_FALSE(run.lines.isEmpty());
    int givenUp = 0, lostEvents = 0;
    for (const QJsonObject &line : run.lines) {
        if (line.value(QStringLiteral("event")).toString() == QLatin1String("stationLost")) {
            ++lostEvents;
            EXPECT_EQ(line.value(QStringLiteral("station")).toInt(), 9);
        }
        if (line.value(QStringLiteral("event")).toString() != QLatin1String("givenUp")) continue;
        ++givenUp;
        EXPECT_EQ(line.value(QStringLiteral("station")).toInt(), 9);
        EXPECT_EQ(line.value(QStringLiteral("result")).toInt(), 41) << "no reply, request key 0";
        EXPECT_TRUE(line.value(QStringLiteral("failureCallback")).toBool());
    }
    EXPECT_GE(givenUp, 2);
    EXPECT_EQ(lostEvents, 1) << "said once, when it was lost";
    const QJsonObject final = run.lines.last();
    for (const QJsonValue &station : final.value(QStringLiteral("status"))
                                         .toObject()
                                         .value(QStringLiteral("stations"))
                                         .toArray()) {
        const QJsonObject s = station.toObject();
        EXPECT_EQ(s.value(QStringLiteral("lost")).toBool(),
                  s.value(QStringLiteral("station")).toInt() == 9);
        EXPECT_EQ(s.value(QStringLiteral("lostTime")).isString(),
                  s.value(QStringLiteral("lost")).toBool());
        // A lost station says when it is probed next; the others have no probe.
        EXPECT_EQ(s.value(QStringLiteral("nextProbeMs")).isDouble(),
                  s.value(QStringLiteral("lost")).toBool());
    }
    EXPECT_FALSE(TagIn(final, QStringLiteral("gone")).value(QStringLiteral("read")).toBool());
    ExpectSeedValues(final, {hdxpoll_test::ReadFileTags(tags).first()}, true);
    const QJsonObject status = final.value(QStringLiteral("status")).toObject();
    EXPECT_EQ(status.value(QStringLiteral("givenUp")).toInt(), givenUp);
    // Lost at its first give-up, station 9 is probed at once: one try, no repeat.
    EXPECT_EQ(status.value(QStringLiteral("probes")).toInt(), 1);
    EXPECT_EQ(status.value(QStringLiteral("retries")).toInt(), givenUp - 1)
        << "retry limit 1: one repeat each but the probe";
    // JSON mode says it in JSON only: the final line names the tags never read.
    EXPECT_EQ(final.value(QStringLiteral("neverRead")).toArray(),
              QJsonArray{QStringLiteral("gone")});
    EXPECT_FALSE(run.err.contains(QStringLiteral("never read"))) << Text(run.err);
    EXPECT_TRUE(TagIn(final, QStringLiteral("gone")).value(QStringLiteral("value")).isNull())
        << "a value never read is null, not 0";
}

// Every reply comes later than the host waits, so it lands in the next
// exchange, which asks the other station: the host must not take it, or the
// one station's values would show under the other's tags.
TEST(PollLateReplies, ALateReplyFromAnotherStationIsNotTaken) {
    plcsim_test::PlcsimProcess sim(
        {"--stations", "1,2", "--quiet", "--delay", "1", "--delay-ms", "70"});
    ASSERT_TRUE(sim.started());
    const QString tags = hdxpoll_test::TempFile(QStringLiteral("late.json"), R"({
      "driver": {"multiStation": true, "retryLimit": 0},
      "tags": [
        {"name": "first", "area": 5, "address": "20", "count": 2, "station": 1},
        {"name": "second", "area": 5, "address": "20", "count": 2, "station": 2}
      ]})");
    const HostRun run = RunHost(
        {QStringLiteral("poll"), QStringLiteral("--tags"), tags, QStringLiteral("--device"),
         QString::fromStdString(sim.link()), QStringLiteral("--cycles"), QStringLiteral("8"),
         QStringLiteral("--timeout"), QStringLiteral("50"), QStringLiteral("--json")});
    ASSERT_FALSE(run.lines.isEmpty()) << Text(run.err);
    const QList<FileTag> fileTags = hdxpoll_test::ReadFileTags(tags);
    for (const QJsonObject &line : run.lines) {
        if (line.contains(QStringLiteral("tags"))) ExpectSeedValues(line, fileTags, false);
    }
    const QJsonObject status = run.lines.last().value(QStringLiteral("status")).toObject();
    EXPECT_GT(status.value(QStringLiteral("lateReplies")).toInt(), 0)
        << "late replies reached the host and were known for late ones";
}

struct FaultCase {
    const char *name;
    std::vector<std::string> faults;
};
void PrintTo(const FaultCase &c, std::ostream *os) {
    *os << c.name;
}

class PollUnderFaults : public ::testing::TestWithParam<FaultCase> {};

// Replies dropped, corrupted or cut short are repeated up to the retry limit:
// no cycle ever shows a value other than the simulator's, and by the end
// every tag has been read. The limit holds for each request: a request given
// up was sent limit + 1 times. With --shared-retries the driver's own rule
// holds, a success leaving the count as it is, so failures of different
// requests add up and some request goes after fewer tries.
TEST_P(PollUnderFaults, NothingWrongIsEverStored) {
    const QString tags = hdxpoll_test::ExampleFile(QStringLiteral("panel.json"));
    const QList<FileTag> fileTags = hdxpoll_test::ReadFileTags(tags);
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared retries" : "retries per request");
        std::vector<std::string> arguments = {"--stations", "1,2", "--quiet", "--seed", "11"};
        arguments.insert(arguments.end(), GetParam().faults.begin(), GetParam().faults.end());
        plcsim_test::PlcsimProcess sim(arguments);
        ASSERT_TRUE(sim.started());
        QStringList options = {
            QStringLiteral("poll"), QStringLiteral("--tags"), tags, QStringLiteral("--device"),
            QString::fromStdString(sim.link()), QStringLiteral("--cycles"), QStringLiteral("15"),
            QStringLiteral("--retry-limit"), QStringLiteral("3"), QStringLiteral("--timeout"),
            QStringLiteral("40"),
            // The retry rules under test, not the lost-station probe:
            // a station given up by chance is polled on as any other.
            QStringLiteral("--probe-ms"), QStringLiteral("0"), QStringLiteral("--json")};
        if (shared) options << QStringLiteral("--shared-retries");
        const HostRun run = RunHost(options);
        // Under the shared rule a request can be given up at its first failure,
        // so a station may be lost at the very end (exit 4); never anything else.
        if (shared && run.exitCode == 4) {
            ASSERT_FALSE(run.lines.isEmpty());
            bool someLost = false;
            for (const QJsonValue &st : run.lines.last()
                                            .value(QStringLiteral("status"))
                                            .toObject()
                                            .value(QStringLiteral("stations"))
                                            .toArray())
                someLost = someLost || st.toObject().value(QStringLiteral("lost")).toBool();
            EXPECT_TRUE(someLost) << "exit 4 names a station lost at the end";
        } else {
            ASSERT_EQ(run.exitCode, 0) << Text(run.err);
        }
        int cycles = 0, givenUp = 0, early = 0;
        for (const QJsonObject &line : run.lines) {
            if (line.value(QStringLiteral("event")).toString() == QLatin1String("givenUp")) {
                ++givenUp;
                const QString reason = line.value(QStringLiteral("reason")).toString();
                if (!reason.contains(QStringLiteral(" after 4 tries "))) ++early;
                if (!shared) {
                    EXPECT_TRUE(reason.contains(QStringLiteral(" after 4 tries "))) << Text(reason);
                }
            }
            if (!line.contains(QStringLiteral("tags"))) continue;
            ++cycles;
            ExpectSeedValues(line, fileTags, false);
        }
        EXPECT_GE(cycles, 15);
        ExpectSeedValues(run.lines.last(), fileTags, true);
        const QJsonObject status = run.lines.last().value(QStringLiteral("status")).toObject();
        EXPECT_GT(status.value(QStringLiteral("failures")).toInt(), 10)
            << "the faults reached the host";
        EXPECT_GT(status.value(QStringLiteral("retries")).toInt(), 10);
        EXPECT_EQ(status.value(QStringLiteral("givenUp")).toInt(), givenUp);
        if (shared) {
            EXPECT_GT(early, 0) << "failures of other requests count against each";
        }
        const double utilisation = status.value(QStringLiteral("utilisation")).toDouble(-1);
        EXPECT_GE(utilisation, 0.0);
        EXPECT_LE(utilisation, 1.0) << "a share of the time";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PollUnderFaults,
    ::testing::Values(FaultCase{"drop_20_percent", {"--drop", "0.2"}},
                      FaultCase{"corrupt_20_percent", {"--corrupt", "0.2"}},
                      FaultCase{"drop_corrupt_truncate",
                                {"--drop", "0.1", "--corrupt", "0.1", "--truncate", "0.1"}}),
    [](const ::testing::TestParamInfo<FaultCase> &info) { return std::string(info.param.name); });

}  // namespace
