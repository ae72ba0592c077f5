// Health of the line per station and per tag, as a poll sees it: one call per
// exchange result, nothing read from a clock or the driver, so the tables
// below follow from the exchanges alone.
//
// A tag is made of elements (bits, registers, or area-10 values); a read
// block may carry all of a tag or only part of it. Per element the tracker
// keeps the time of its last good read and whether an exchange for it has
// failed since. A tag's quality is the outcome of its own last reads:
//   good        every element has been read, the last exchange for each succeeded,
//               and none is older than the stale age;
//   stale       every element has been read, but the last exchange for some of them
//               failed (retried or given up), its station or the line was lost since,
//               or some element is older than the stale age: the value shown is from
//               the last good reads;
//   never read  some element has never come in a good reply.
//
// A station is lost once one of its requests has been given up with nothing
// heard from it (no good reply, no exception) since its silence began; every
// tag of a lost station is stale from then until its own blocks are read
// again. An exception reply is the station's answer: it is not lost. When the
// line is lost, every station is lost with it, but not on its own account: it
// is not silent, and answers again as soon as the line is back.
#pragma once

#include <QList>
#include <QString>
#include <vector>

#include "driver_library.h"
#include "tag_file.h"

namespace hdxhost {

enum class TagQuality { Good, Stale, NeverRead };
QString QualityName(TagQuality quality);  // good, stale, never read

// The part of a tag's elements one request carried.
struct TagSpan {
    int tag = 0;    // index in the poll's tag list
    int first = 0;  // first element of the tag carried
    int count = 0;  // elements carried
};

// One exchange as the poll loop saw it: a frame sent and its reply judged.
struct ExchangeReport {
    enum Outcome { Good, Failed, GivenUp };  // GivenUp: failed, and the request left its list
    int station = 0;
    QList<TagSpan> served;  // empty for a write or a request no tag overlaps
    Outcome outcome = Good;
    // For Failed and GivenUp: the station answered all the same (an exception
    // reply), so it is there.
    bool answered = false;
    QString error;    // for Failed and GivenUp: what went wrong, e.g. "02 illegal data address"
    qint64 atMs = 0;  // wall-clock time, ms since the epoch
};

struct StationHealth {
    int station = 0;
    qint64 exchanges = 0;
    qint64 failures = 0;  // exchanges that failed, retried or not
    qint64 givenUp = 0;   // requests given up
    QString lastError;
    qint64 lastErrorMs = -1;    // -1: none yet
    qint64 lastGoodMs = -1;     // -1: no good exchange yet
    qint64 silentSinceMs = -1;  // first exchange unanswered since the last answer; -1 none
    qint64 lostSinceMs = -1;    // lost since then; -1 not lost
    // Lost only because the line was: not silent on its own account, so it is
    // polled as before once the line is back, and neither lost nor back is said.
    bool lostWithLine = false;
    bool lost() const { return lostSinceMs >= 0; }
    // Lost on its own account: a request given up with nothing heard from it.
    bool silent() const { return lost() && !lostWithLine; }
};

// Elements a tag is made of: bits, registers, or area-10 values.
int TagElements(const Tag &tag);
// The parts of `tags` that a read block (bit areas: start in bits, count in
// bytes) carries.
QList<TagSpan> TagSpansServed(const VarRecord &block, const QList<Tag> &tags);

class LineHealth {
  public:
    explicit LineHealth(const QList<Tag> &tags);

    void Record(const ExchangeReport &report);
    // The line itself went away at `atMs`: every station is lost and every
    // tag stale until read again.
    void LineLost(qint64 atMs);
    // A tag whose oldest element is older than this is stale even with no
    // failure reported; 0 (the start) for no such rule.
    void SetStaleAgeMs(qint64 ms) { staleAgeMs_ = ms; }
    qint64 staleAgeMs() const { return staleAgeMs_; }

    // The tag's quality at `nowMs`; the stale age is left out for -1.
    TagQuality Quality(int tag, qint64 nowMs = -1) const;
    // Since when the tag is stale at `nowMs`: its first failure, its station's
    // or the line's loss, or the moment it passed the stale age; -1 when not stale.
    qint64 StaleSinceMs(int tag, qint64 nowMs) const;
    // Age of the oldest element of the tag's value at `nowMs`; -1 never read.
    qint64 AgeMs(int tag, qint64 nowMs) const;
    // Failed exchanges that carried some of the tag.
    qint64 Failures(int tag) const;
    // Stations in the order they were first seen.
    const QList<StationHealth> &Stations() const { return stations_; }
    // Indices of the tags some element of which never came in a good reply.
    QList<int> NeverRead() const;
    // Stations lost on their own account now (silent, not only with the
    // line), in the order they were first seen.
    QList<int> LostStations() const;
    // Whether `station` is lost on its own account now.
    bool Silent(int station) const;

  private:
    struct TagState {
        int station = 0;
        std::vector<qint64> lastGoodMs;  // per element; -1 never read
        std::vector<bool> failedSince;   // per element: an exchange failed since its last good read
        qint64 failures = 0;
        qint64 failedAtMs = -1;  // when the first element now failed did; -1 none
    };
    StationHealth &StationOf(int station);
    // Every element of the station's tags (all stations for -1) failed at `atMs`.
    void MarkStationFailed(int station, qint64 atMs);
    qint64 OldestMs(const TagState &t) const;

    std::vector<TagState> tags_;
    QList<StationHealth> stations_;
    qint64 staleAgeMs_ = 0;
};

// A station lost on its own account, or back, since a host last said so.
struct StationChange {
    int station = 0;
    bool lost = false;          // false: back
    qint64 silentSinceMs = -1;  // lost: nothing heard from it since then
};
// The changes since `said` (the stations said lost so far), which then holds
// the stations lost now. A station lost only with the line is neither.
QList<StationChange> StationChanges(const LineHealth &health, QList<int> *said);

// Whether two requests ask for the same block: area, start, station, count.
bool SameBlock(const VarRecord &a, const VarRecord &b);

// A poll tag's stale age for a poll cycle of `cycleMs` (pause included):
// three cycles, and at least a second, so that a tag refreshed less often
// than that is stale even with no failure reported.
qint64 PollStaleAgeMs(qint64 cycleMs);

// A host's poll cycles, counted the same way by every host. A cycle is one
// pass over the read list: it ends when the list's first block is about to go
// out again, not when that block is tried again. At each end the line's
// health takes the stale age that follows from the cycle just ended.
class PollCycles {
  public:
    // `pauseMs`: the host's pause between two cycles, which a tag waits too.
    explicit PollCycles(qint64 pauseMs = 0) : pauseMs_(pauseMs) {}
    // `next` is about to go out at `nowMs` (any steady clock), `repeating`
    // when it is a retry. True when it ends a cycle: count() and lastMs() then
    // include it, `health` has its stale age, and the next cycle starts now.
    bool Ends(const VarRecord &next, bool repeating, qint64 nowMs, LineHealth &health);
    // The next cycle starts at `nowMs` instead: after the host's pause.
    void StartAt(qint64 nowMs) { startMs_ = nowMs; }
    qint64 count() const { return count_; }
    qint64 lastMs() const { return lastMs_; }  // the last whole cycle, pause left out

  private:
    bool haveFirst_ = false;
    VarRecord first_{};  // the block that starts each cycle
    qint64 pauseMs_ = 0;
    qint64 startMs_ = 0;
    qint64 count_ = 0;
    qint64 lastMs_ = 0;
};

// Texts for the live view.
QString AgeText(qint64 ageMs);   // "0.4 s", "12 s", "3 min 5 s", "--" when never read
QString ClockText(qint64 atMs);  // local time of day with milliseconds, "--" for -1
// `nextProbeMs`: ms until a lost station's next probe, -1 for none.
QString StationLine(const StationHealth &station, qint64 nextProbeMs = -1);

}  // namespace hdxhost
