// Health per station and per tag: what a run of exchange results makes of a
// tag's quality, age and failures and of each station's counts, including
// tags that a read block carries only in part.
#include "health.h"

#include <gtest/gtest.h>

namespace {

using hdxhost::ExchangeReport;
using hdxhost::LineHealth;
using hdxhost::Tag;
using hdxhost::TagQuality;

Tag MakeTag(const char *name, int area, int start, int count, int station,
            hdxhost::Display display = hdxhost::Display::U16) {
    Tag tag;
    tag.name = QString::fromLatin1(name);
    tag.area = area;
    tag.start = start;
    tag.address = QString::number(start);
    tag.count = count;
    tag.station = station;
    tag.display = area <= 4 ? hdxhost::Display::Bit : display;
    return tag;
}

VarRecord Block(int area, int start, int count, int station) {
    VarRecord r{};
    r.area = area;
    r.startAddress = start;
    r.count = count;
    r.station = station;
    return r;
}

// The poll's tags: a long register tag cut into two blocks, a float over two
// registers, bits, and a tag on station 2.
const QList<Tag> kTags = {
    MakeTag("long", 5, 100, 40, 1),                         // registers 100..139
    MakeTag("flow", 9, 10, 1, 1, hdxhost::Display::Float),  // registers 10, 11
    MakeTag("bits", 1, 3, 10, 1),                           // bits 3..12
    MakeTag("far", 5, 100, 1, 2),
};

TEST(TagSpans, ABlockCarriesTheOverlapOfEachTagOnItsStation) {
    struct Row {
        const char *what;
        VarRecord block;
        QList<QList<int>> spans;  // tag, first, count
    } rows[] = {
        {"first block of the long tag", Block(5, 100, 32, 1), {{0, 0, 32}}},
        {"second block of the long tag", Block(5, 132, 32, 1), {{0, 32, 8}}},
        {"station 2's block", Block(5, 96, 8, 2), {{3, 0, 1}}},
        {"half the float", Block(9, 11, 4, 1), {{1, 1, 1}}},
        {"bit bytes 0 and 1 cover bits 0..15", Block(1, 0, 2, 1), {{2, 0, 10}}},
        {"bit byte 1 covers bits 8..15", Block(1, 8, 1, 1), {{2, 5, 5}}},
        {"a block ending where the tag starts", Block(5, 90, 10, 1), {}},
        {"another area", Block(6, 100, 32, 1), {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        QList<QList<int>> got;
        for (const hdxhost::TagSpan &s : hdxhost::TagSpansServed(row.block, kTags))
            got.append({s.tag, s.first, s.count});
        EXPECT_EQ(got, row.spans);
    }
}

ExchangeReport Report(int station, QList<hdxhost::TagSpan> served, ExchangeReport::Outcome outcome,
                      qint64 atMs, const char *error = "") {
    ExchangeReport r;
    r.station = station;
    r.served = served;
    r.outcome = outcome;
    r.atMs = atMs;
    r.error = QString::fromLatin1(error);
    return r;
}

TEST(LineHealth, ATagIsGoodOnlyOnceEveryPartOfItHasBeenRead) {
    LineHealth health(kTags);
    EXPECT_EQ(health.Quality(0), TagQuality::NeverRead);
    health.Record(Report(1, {{0, 0, 32}}, ExchangeReport::Good, 1000));
    EXPECT_EQ(health.Quality(0), TagQuality::NeverRead) << "registers 132..139 not read yet";
    EXPECT_EQ(health.AgeMs(0, 1500), -1);
    health.Record(Report(1, {{0, 32, 8}}, ExchangeReport::Good, 1200));
    EXPECT_EQ(health.Quality(0), TagQuality::Good);
    EXPECT_EQ(health.AgeMs(0, 1500), 500) << "the age is that of the oldest part";
    health.Record(Report(1, {{0, 0, 32}}, ExchangeReport::Good, 2000));
    EXPECT_EQ(health.AgeMs(0, 2100), 900);
    EXPECT_EQ(health.NeverRead(), (QList<int>{1, 2, 3}));
}

TEST(LineHealth, AFailedPartMakesTheTagStaleUntilItIsReadAgain) {
    LineHealth health(kTags);
    health.Record(Report(1, {{0, 0, 32}}, ExchangeReport::Good, 1000));
    health.Record(Report(1, {{0, 32, 8}}, ExchangeReport::Good, 1010));
    health.Record(Report(1, {{0, 32, 8}}, ExchangeReport::Failed, 2000, "no reply within 200 ms"));
    EXPECT_EQ(health.Quality(0), TagQuality::Stale) << "a retry is pending: the value is old";
    health.Record(
        Report(1, {{0, 32, 8}}, ExchangeReport::GivenUp, 2200, "02 illegal data address"));
    EXPECT_EQ(health.Quality(0), TagQuality::Stale);
    EXPECT_EQ(health.AgeMs(0, 3000), 2000) << "registers 100..131, read at 1000, are the oldest";
    EXPECT_EQ(health.Failures(0), 2);
    health.Record(Report(1, {{0, 0, 32}}, ExchangeReport::Good, 3000));
    EXPECT_EQ(health.Quality(0), TagQuality::Stale) << "the failed part is still not read";
    health.Record(Report(1, {{0, 32, 8}}, ExchangeReport::Good, 3100));
    EXPECT_EQ(health.Quality(0), TagQuality::Good);
    EXPECT_EQ(health.Failures(0), 2) << "failures are counted, not forgotten";
}

TEST(LineHealth, AFirstReadThatFailsLeavesTheTagNeverRead) {
    LineHealth health(kTags);
    health.Record(Report(2, {{3, 0, 1}}, ExchangeReport::GivenUp, 500, "no reply within 200 ms"));
    EXPECT_EQ(health.Quality(3), TagQuality::NeverRead);
    EXPECT_EQ(health.Failures(3), 1);
    EXPECT_EQ(health.NeverRead(), (QList<int>{0, 1, 2, 3}));
}

TEST(LineHealth, StationsCountTheirOwnExchangesAndKeepTheLastError) {
    LineHealth health(kTags);
    health.Record(Report(1, {{1, 0, 2}}, ExchangeReport::Good, 100));
    health.Record(Report(2, {{3, 0, 1}}, ExchangeReport::Failed, 200, "wrong CRC"));
    health.Record(Report(2, {{3, 0, 1}}, ExchangeReport::GivenUp, 300, "02 illegal data address"));
    health.Record(Report(1, {}, ExchangeReport::Good, 400));  // a write: no tag
    health.Record(Report(2, {{3, 0, 1}}, ExchangeReport::Good, 500));
    ASSERT_EQ(health.Stations().size(), 2);
    const hdxhost::StationHealth &one = health.Stations().at(0);
    EXPECT_EQ(one.station, 1);
    EXPECT_EQ(one.exchanges, 2);
    EXPECT_EQ(one.failures, 0);
    EXPECT_EQ(one.lastGoodMs, 400);
    EXPECT_EQ(one.lastErrorMs, -1);
    const hdxhost::StationHealth &two = health.Stations().at(1);
    EXPECT_EQ(two.station, 2);
    EXPECT_EQ(two.exchanges, 3);
    EXPECT_EQ(two.failures, 2);
    EXPECT_EQ(two.givenUp, 1);
    EXPECT_EQ(two.lastError, QStringLiteral("02 illegal data address"));
    EXPECT_EQ(two.lastErrorMs, 300);
    EXPECT_EQ(two.lastGoodMs, 500);
    const QString line = hdxhost::StationLine(two);
    EXPECT_TRUE(line.contains(QStringLiteral("failures 2"))) << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("last error 02 illegal data address")))
        << line.toStdString();
    EXPECT_FALSE(hdxhost::StationLine(one).contains(QStringLiteral("last error")));
}

// A station is lost when a request of it is given up with nothing heard from
// it; every tag of that station is stale at once, the other station's not, and
// each stays stale until its own block is read again. An exception reply is
// the station answering: not lost.
TEST(LineHealth, AStationSilentThroughAGivenUpRequestIsLostAndItsTagsStale) {
    LineHealth health(kTags);
    health.Record(Report(1, {{0, 0, 32}}, ExchangeReport::Good, 100));
    health.Record(Report(1, {{0, 32, 8}}, ExchangeReport::Good, 110));
    health.Record(Report(1, {{1, 0, 2}}, ExchangeReport::Good, 120));
    health.Record(Report(2, {{3, 0, 1}}, ExchangeReport::Good, 130));
    ExchangeReport refused = Report(1, {{1, 0, 2}}, ExchangeReport::GivenUp, 200, "exception 02");
    refused.answered = true;
    health.Record(refused);
    EXPECT_TRUE(health.LostStations().isEmpty()) << "an exception is an answer";
    EXPECT_EQ(health.Quality(1), TagQuality::Stale);
    EXPECT_EQ(health.StaleSinceMs(1, 250), 200);
    EXPECT_EQ(health.Quality(0), TagQuality::Good) << "not carried by the refused block";

    health.Record(Report(1, {{0, 0, 32}}, ExchangeReport::Failed, 300, "no reply"));
    EXPECT_TRUE(health.LostStations().isEmpty()) << "a repeat is still to come";
    health.Record(Report(1, {{0, 0, 32}}, ExchangeReport::GivenUp, 350, "no reply"));
    EXPECT_EQ(health.LostStations(), QList<int>{1});
    EXPECT_EQ(health.Stations().at(0).lostSinceMs, 350);
    EXPECT_EQ(health.Stations().at(0).silentSinceMs, 300);
    EXPECT_TRUE(
        hdxhost::StationLine(health.Stations().at(0)).contains(QStringLiteral("LOST since")));
    for (int tag : {0, 1, 2}) {
        SCOPED_TRACE(tag);
        EXPECT_NE(health.Quality(tag), TagQuality::Good) << "every tag of station 1";
    }
    EXPECT_EQ(health.StaleSinceMs(0, 400), 300) << "since its own first failure";
    EXPECT_EQ(health.Quality(3), TagQuality::Good) << "station 2 answers";

    // Back: the block read clears its own elements; the others wait for theirs.
    health.Record(Report(1, {{0, 0, 32}}, ExchangeReport::Good, 500));
    EXPECT_TRUE(health.LostStations().isEmpty());
    EXPECT_EQ(health.Quality(0), TagQuality::Stale) << "registers 132..139 not read since";
    health.Record(Report(1, {{0, 32, 8}}, ExchangeReport::Good, 510));
    EXPECT_EQ(health.Quality(0), TagQuality::Good);
    EXPECT_EQ(health.StaleSinceMs(0, 520), -1);
    EXPECT_EQ(health.Quality(1), TagQuality::Stale);
}

// The line lost: every station lost with it, every tag read so far stale;
// no station is silent on its own account for that.
TEST(LineHealth, ALostLineMakesEveryTagStale) {
    LineHealth health(kTags);
    health.Record(Report(1, {{1, 0, 2}}, ExchangeReport::Good, 100));
    health.Record(Report(2, {{3, 0, 1}}, ExchangeReport::Good, 110));
    health.LineLost(200);
    for (const hdxhost::StationHealth &s : health.Stations()) {
        EXPECT_TRUE(s.lost()) << s.station;
        EXPECT_EQ(s.lostSinceMs, 200) << s.station;
        EXPECT_FALSE(s.silent()) << s.station;
    }
    EXPECT_TRUE(health.LostStations().isEmpty()) << "lost with the line, not on their own";
    EXPECT_EQ(health.Quality(1), TagQuality::Stale);
    EXPECT_EQ(health.Quality(3), TagQuality::Stale);
    EXPECT_EQ(health.StaleSinceMs(3, 300), 200);
    EXPECT_EQ(health.Quality(0), TagQuality::NeverRead) << "never read stays never read";
}

// A tag not refreshed within the stale age is stale with no failure reported,
// since the moment it passed the age.
TEST(LineHealth, ATagOlderThanTheStaleAgeIsStale) {
    LineHealth health(kTags);
    health.Record(Report(1, {{1, 0, 2}}, ExchangeReport::Good, 1000));
    EXPECT_EQ(health.Quality(1, 100000), TagQuality::Good) << "no stale age before one is set";
    health.SetStaleAgeMs(600);
    const struct {
        qint64 now;
        TagQuality quality;
        qint64 since;
    } rows[] = {{1000, TagQuality::Good, -1},
                {1600, TagQuality::Good, -1},
                {1601, TagQuality::Stale, 1600},
                {9000, TagQuality::Stale, 1600}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.now);
        EXPECT_EQ(health.Quality(1, row.now), row.quality);
        EXPECT_EQ(health.StaleSinceMs(1, row.now), row.since);
    }
    EXPECT_EQ(health.Quality(1), TagQuality::Good) << "without a time, the age is not judged";
    health.Record(Report(1, {{1, 0, 2}}, ExchangeReport::Good, 9000));
    EXPECT_EQ(health.Quality(1, 9100), TagQuality::Good);
}

// Since when a tag is stale, over a run of events on station 2's one-element tag: the
// earliest of its own first failure since its last good read and the moment it passed
// the stale age; a good read in between forgets the failure before it. A station given
// up silent and then the line lost stays lost since it was given up.
struct StaleEvent {
    char kind;  // G good, F failed (a retry to come), U given up unanswered, L line lost
    qint64 atMs;
};
struct StaleCase {
    const char *name;
    qint64 staleAgeMs;
    std::vector<StaleEvent> events;
    qint64 nowMs;
    qint64 staleSinceMs;
    qint64 lostSinceMs;  // station 2's; -1 not lost
};

const StaleCase kStaleCases[] = {
    {"AFailureBeforeTheAgePassed", 1000, {{'G', 0}, {'F', 200}}, 1500, 200, -1},
    {"AFailureAfterTheAgePassed", 1000, {{'G', 0}, {'F', 1500}}, 1600, 1000, -1},
    {"AGoodReadForgetsTheFailureBefore",
     0,
     {{'G', 0}, {'F', 100}, {'G', 200}, {'F', 300}},
     400,
     300,
     -1},
    {"GivenUpThenTheLineLost", 0, {{'G', 0}, {'U', 1000}, {'L', 5000}}, 6000, 1000, 1000},
    {"TheLineLostAlone", 0, {{'G', 0}, {'L', 5000}}, 6000, 5000, 5000},
};

TEST(LineHealth, StaleSinceTheEarliestCause) {
    for (const StaleCase &c : kStaleCases) {
        SCOPED_TRACE(c.name);
        LineHealth health(kTags);
        health.SetStaleAgeMs(c.staleAgeMs);
        for (const StaleEvent &e : c.events) {
            if (e.kind == 'L') {
                health.LineLost(e.atMs);
                continue;
            }
            const ExchangeReport::Outcome outcome = e.kind == 'G'   ? ExchangeReport::Good
                                                    : e.kind == 'F' ? ExchangeReport::Failed
                                                                    : ExchangeReport::GivenUp;
            health.Record(Report(2, {{3, 0, 1}}, outcome, e.atMs, e.kind == 'G' ? "" : "no reply"));
        }
        EXPECT_EQ(health.Quality(3, c.nowMs), TagQuality::Stale);
        EXPECT_EQ(health.StaleSinceMs(3, c.nowMs), c.staleSinceMs);
        ASSERT_FALSE(health.Stations().isEmpty());
        EXPECT_EQ(health.Stations().first().station, 2);
        EXPECT_EQ(health.Stations().first().lostSinceMs, c.lostSinceMs);
    }
}

// Cycles as both hosts count them: one pass over the read list, ended when its
// first block goes out again but not by a retry of it; each end sets the stale
// age to three cycles with the pause between them, at least a second.
TEST(PollCycles, EndWhenTheFirstBlockGoesOutAgainAndSetTheStaleAge) {
    LineHealth health(kTags);
    hdxhost::PollCycles cycles(100);  // a 100 ms pause between cycles
    const VarRecord a = Block(5, 100, 32, 1), b = Block(5, 132, 8, 1), c = Block(1, 0, 1, 2);
    const struct {
        const char *what;
        VarRecord next;
        bool repeating;
        qint64 now;
        bool ends;
        qint64 count, lastMs, staleAgeMs;
    } steps[] = {
        {"the first block starts the first cycle", a, false, 50, false, 0, 0, 0},
        {"the other blocks", b, false, 80, false, 0, 0, 0},
        {"", c, false, 120, false, 0, 0, 0},
        {"a retry of the last block", c, true, 300, false, 0, 0, 0},
        {"the first block again", a, false, 450, true, 1, 400, 1500},
        {"a retry of the first block is the same cycle", a, true, 700, false, 1, 400, 1500},
        {"", b, false, 720, false, 1, 400, 1500},
        {"a quick cycle: at least a second", a, false, 750, true, 2, 300, 1200},
        {"", b, false, 760, false, 2, 300, 1200},
        {"", a, false, 800, true, 3, 50, 1000},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        SCOPED_TRACE(step.now);
        EXPECT_EQ(cycles.Ends(step.next, step.repeating, step.now, health), step.ends);
        EXPECT_EQ(cycles.count(), step.count);
        EXPECT_EQ(cycles.lastMs(), step.lastMs);
        EXPECT_EQ(health.staleAgeMs(), step.staleAgeMs);
    }
    // The host's pause is no part of the next cycle's time.
    cycles.StartAt(2000);
    EXPECT_TRUE(cycles.Ends(a, false, 2600, health));
    EXPECT_EQ(cycles.lastMs(), 600);
    EXPECT_EQ(health.staleAgeMs(), 2100);
}

TEST(LineHealth, AgesAreShownInUnitsThatFit) {
    const struct {
        qint64 ms;
        const char *text;
    } rows[] = {{-1, "--"},      {0, "0.0 s"},          {420, "0.4 s"},        {9949, "9.9 s"},
                {12000, "12 s"}, {185000, "3 min 5 s"}, {7380000, "2 h 3 min"}};
    for (const auto &row : rows) EXPECT_EQ(hdxhost::AgeText(row.ms).toStdString(), row.text);
}

// Lost with the line, then given up with nothing heard once the line is back:
// silent on its own account from then, lost since the line's loss (the
// earlier). A station silent before the line went keeps its own time.
TEST(LineHealth, AStationLostWithTheLineIsSilentOnlyWhenItsOwnRequestIsGivenUp) {
    LineHealth health(kTags);
    health.Record(Report(1, {{1, 0, 2}}, ExchangeReport::Good, 100));
    health.Record(Report(2, {{3, 0, 1}}, ExchangeReport::GivenUp, 1000));
    ASSERT_TRUE(health.Silent(2));
    health.LineLost(5000);
    EXPECT_FALSE(health.Silent(1));
    EXPECT_TRUE(health.Silent(2)) << "silent before the line went";
    health.Record(Report(1, {{1, 0, 2}}, ExchangeReport::Failed, 6000));
    EXPECT_FALSE(health.Silent(1)) << "a retry is still to come";
    health.Record(Report(1, {{1, 0, 2}}, ExchangeReport::GivenUp, 6100));
    EXPECT_TRUE(health.Silent(1));
    EXPECT_EQ(health.LostStations(), (QList<int>{1, 2}));
    for (const hdxhost::StationHealth &s : health.Stations())
        EXPECT_EQ(s.lostSinceMs, s.station == 1 ? 5000 : 1000) << s.station;
    health.Record(Report(1, {{1, 0, 2}}, ExchangeReport::Good, 7000));
    EXPECT_FALSE(health.Stations().at(0).lost());
    EXPECT_FALSE(health.Silent(1));
}

// What a host says of its stations: lost and back for a station given up on
// its own account, nothing for one lost only with the line, also when its
// first exchange after the line came back fails.
TEST(StationChanges, NothingIsSaidOfAStationLostOnlyWithTheLine) {
    LineHealth health(kTags);
    QList<int> said;
    health.Record(Report(1, {{1, 0, 2}}, ExchangeReport::Good, 100));
    EXPECT_TRUE(hdxhost::StationChanges(health, &said).isEmpty());
    health.LineLost(200);
    EXPECT_TRUE(hdxhost::StationChanges(health, &said).isEmpty()) << "lost with the line";
    health.Record(Report(1, {{1, 0, 2}}, ExchangeReport::Failed, 300));
    EXPECT_TRUE(hdxhost::StationChanges(health, &said).isEmpty()) << "a retry is to come";
    health.Record(Report(1, {{1, 0, 2}}, ExchangeReport::Good, 310));
    EXPECT_TRUE(hdxhost::StationChanges(health, &said).isEmpty()) << "never lost on its own";
    health.Record(Report(1, {{1, 0, 2}}, ExchangeReport::Failed, 400));
    health.Record(Report(1, {{1, 0, 2}}, ExchangeReport::GivenUp, 410));
    QList<hdxhost::StationChange> changes = hdxhost::StationChanges(health, &said);
    ASSERT_EQ(changes.size(), 1);
    EXPECT_TRUE(changes.first().lost);
    EXPECT_EQ(changes.first().station, 1);
    EXPECT_EQ(changes.first().silentSinceMs, 400);
    EXPECT_TRUE(hdxhost::StationChanges(health, &said).isEmpty()) << "said once";
    health.Record(Report(1, {{1, 0, 2}}, ExchangeReport::Good, 500));
    changes = hdxhost::StationChanges(health, &said);
    ASSERT_EQ(changes.size(), 1);
    EXPECT_FALSE(changes.first().lost);
    EXPECT_TRUE(said.isEmpty());
}

}  // namespace
