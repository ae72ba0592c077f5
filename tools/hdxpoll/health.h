// Health of the line per station and per tag, as a poll sees it: one call per
// exchange result, nothing read from a clock or the driver, so the tables
// below follow from the exchanges alone.
//
// A tag is made of elements (bits, registers, or area-10 values); a read
// block may carry all of a tag or only part of it. Per element the tracker
// keeps the time of its last good read and whether an exchange for it has
// failed since. A tag's quality:
//   good        every element has been read, and the last exchange for each succeeded;
//   stale       every element has been read, but the last exchange for some of them
//               failed (retried or given up): the value shown is from the last good reads;
//   never read  some element has never come in a good reply.
#pragma once

#include <QList>
#include <QString>
#include <vector>

#include "driver_library.h"
#include "tag_file.h"

namespace hdxpoll {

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
    QString error;    // for Failed and GivenUp: what went wrong, e.g. "02 illegal data address"
    qint64 atMs = 0;  // wall-clock time, ms since the epoch
};

struct StationHealth {
    int station = 0;
    qint64 exchanges = 0;
    qint64 failures = 0;  // exchanges that failed, retried or not
    qint64 givenUp = 0;   // requests given up
    QString lastError;
    qint64 lastErrorMs = -1;  // -1: none yet
    qint64 lastGoodMs = -1;   // -1: no good exchange yet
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

    TagQuality Quality(int tag) const;
    // Age of the oldest element of the tag's value at `nowMs`; -1 never read.
    qint64 AgeMs(int tag, qint64 nowMs) const;
    // Failed exchanges that carried some of the tag.
    qint64 Failures(int tag) const;
    // Stations in the order they were first seen.
    const QList<StationHealth> &Stations() const { return stations_; }
    // Indices of the tags some element of which never came in a good reply.
    QList<int> NeverRead() const;

  private:
    struct TagState {
        std::vector<qint64> lastGoodMs;  // per element; -1 never read
        std::vector<bool> failedSince;   // per element: an exchange failed since its last good read
        qint64 failures = 0;
    };
    StationHealth &StationOf(int station);

    std::vector<TagState> tags_;
    QList<StationHealth> stations_;
};

// Texts for the live view.
QString AgeText(qint64 ageMs);   // "0.4 s", "12 s", "3 min 5 s", "--" when never read
QString ClockText(qint64 atMs);  // local time of day with milliseconds, "--" for -1
QString StationLine(const StationHealth &station);

}  // namespace hdxpoll
