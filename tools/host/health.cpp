/*
 * Judges how current each tag's value is from the outcomes of the exchanges on the line. TagIndex
 * or TagSpansServed finds the tags a block covers; their spans and the outcome go into
 * LineHealth::Record, which updates the station first and then the tag's elements, each with a
 * last good time and a failed mark. These are condensed into one number per tag, so that Quality
 * need not walk the elements. A station given up unheard fails all its tags at once, as a lost
 * line does for every station. PollCycles times the cycles and sets the age at which a value turns
 * stale.
 */
#include "health.h"

#include <QSet>
#include <algorithm>
#include <limits>

#include "local_time.h"

namespace hdxhost {

QString QualityName(TagQuality quality) {
    switch (quality) {
        case TagQuality::Good:
            return QStringLiteral("good");
        case TagQuality::Stale:
            return QStringLiteral("stale");
        case TagQuality::NeverRead:
            break;
    }
    return QStringLiteral("never read");
}

int TagElements(const Tag &tag) {
    return tag.Elements();
}

QList<TagSpan> TagSpansServed(const VarRecord &block, const QList<Tag> &tags) {
    QList<TagSpan> spans;
    const qint64 first = block.startAddress;
    const qint64 end = first + (IsBitArea(block.area) ? 8LL * block.count : block.count);
    for (int i = 0; i < tags.size(); ++i) {
        const Tag &tag = tags.at(i);
        if (block.area != tag.area || block.station != tag.station) continue;
        // Both ranges are half open. A bit block from 0 with count 2 covers 0 to 15; a tag of 10
        // bits from 10 is then served from 10 up to 16, which gives the span first 0, count 6.
        const qint64 from = std::max<qint64>(first, tag.start);
        const qint64 to = std::min<qint64>(end, tag.start + static_cast<qint64>(TagElements(tag)));
        if (from >= to) continue;
        spans.append(TagSpan{i, static_cast<int>(from - tag.start), static_cast<int>(to - from)});
    }
    return spans;
}

namespace {

// The range of elements a read block carries: bit areas count bytes of eight bits.
std::pair<qint64, qint64> BlockRange(const VarRecord &block) {
    const qint64 first = block.startAddress;
    return {first, first + (IsBitArea(block.area) ? 8LL * block.count : block.count)};
}

}  // namespace

TagIndex::TagIndex(const QList<Tag> &tags) : tagCount_(tags.size()) {
    for (int i = 0; i < tags.size(); ++i) {
        const Tag &tag = tags.at(i);
        const Entry entry{tag.start, tag.start + static_cast<qint64>(TagElements(tag)), i};
        // Each tag is filed twice: by station and area for Served, and by area alone for
        // Overlapping when the station does not matter.
        groups_[Key(tag.station, tag.area)].entries.push_back(entry);
        areas_[tag.area].entries.push_back(entry);
    }
    const auto sort = [](Group &group) {
        std::stable_sort(group.entries.begin(), group.entries.end(),
                         [](const Entry &a, const Entry &b) { return a.start < b.start; });
        group.reach.resize(group.entries.size());
        // The reach is the highest end so far. Ends alone need not rise with the starts, so they
        // could not be searched by halving; the reach can. Tags 0 to 100, 10 to 12 and 20 to 25
        // have the reaches 100, 100, 100.
        qint64 reach = std::numeric_limits<qint64>::min();
        for (size_t i = 0; i < group.entries.size(); ++i) {
            reach = std::max(reach, group.entries[i].end);
            group.reach[i] = reach;
        }
    };
    for (auto &g : groups_) sort(g.second);
    for (auto &g : areas_) sort(g.second);
}

void TagIndex::Collect(const Group &group, qint64 first, qint64 end, std::vector<Entry> *out) {
    // Entries before `from` all end at or before `first`; from `to` on they
    // start at or after `end`.
    const auto from = std::partition_point(group.reach.begin(), group.reach.end(),
                                           [first](qint64 reach) { return reach <= first; });
    const auto to = std::partition_point(group.entries.begin(), group.entries.end(),
                                         [end](const Entry &e) { return e.start < end; });
    for (auto e = group.entries.begin() + (from - group.reach.begin()); e < to; ++e) {
        // An entry between the two bounds can still miss the block: for a block from 50 to 60 a
        // tag from 0 to 100 keeps the search at the front, and a tag from 10 to 12 behind it is
        // dropped here.
        if (std::max(first, e->start) < std::min(end, e->end)) out->push_back(*e);
    }
}

QList<TagSpan> TagIndex::Served(const VarRecord &block) const {
    thread_local std::vector<TagSpan> found;
    Served(block, &found);
    QList<TagSpan> spans;
    spans.reserve(static_cast<int>(found.size()));
    for (const TagSpan &span : found) spans.append(span);
    return spans;
}

void TagIndex::Served(const VarRecord &block, std::vector<TagSpan> *spans) const {
    spans->clear();
    const auto group = groups_.find(Key(block.station, block.area));
    if (group == groups_.end()) return;
    const std::pair<qint64, qint64> range = BlockRange(block);
    // Kept from call to call: an exchange allocates none.
    thread_local std::vector<Entry> found;
    found.clear();
    Collect(group->second, range.first, range.second, &found);
    // Collect yields address order; sorting by tag index gives the order TagSpansServed has.
    std::sort(found.begin(), found.end(),
              [](const Entry &a, const Entry &b) { return a.tag < b.tag; });
    for (const Entry &e : found) {
        const qint64 from = std::max(range.first, e.start);
        const qint64 to = std::min(range.second, e.end);
        spans->push_back(
            TagSpan{e.tag, static_cast<int>(from - e.start), static_cast<int>(to - from)});
    }
}

std::vector<int> TagIndex::Overlapping(const VarRecord &block, bool anyStation) const {
    std::vector<int> tags;
    const Group *group = nullptr;
    if (anyStation) {
        const auto g = areas_.find(block.area);
        if (g != areas_.end()) group = &g->second;
    } else {
        const auto g = groups_.find(Key(block.station, block.area));
        if (g != groups_.end()) group = &g->second;
    }
    if (group == nullptr) return tags;
    const std::pair<qint64, qint64> range = BlockRange(block);
    thread_local std::vector<Entry> found;
    found.clear();
    Collect(*group, range.first, range.second, &found);
    for (const Entry &e : found) tags.push_back(e.tag);
    std::sort(tags.begin(), tags.end());
    return tags;
}

LineHealth::LineHealth(const QList<Tag> &tags) {
    for (int i = 0; i < tags.size(); ++i) {
        const Tag &tag = tags.at(i);
        const size_t n = static_cast<size_t>(TagElements(tag));
        TagState state;
        state.station = tag.station;
        // The elements of all tags lie end to end in two shared arrays, and `first` is where a
        // tag's own begin: tags of 3 and 2 elements begin at 0 and 3. A last good time of -1 means
        // never read.
        state.first = static_cast<int>(lastGoodMs_.size());
        state.elements = static_cast<int>(n);
        lastGoodMs_.insert(lastGoodMs_.end(), n, -1);
        failedSince_.insert(failedSince_.end(), n, 0);
        Summarize(state);
        tags_.push_back(std::move(state));
        briefs_.push_back(Brief(tags_.back()));
        std::vector<int> &own = byStation_[tag.station];
        // Added with the station's first tag only, so each station is listed once.
        if (own.empty()) tagStations_.push_back(tag.station);
        own.push_back(i);
    }
}

// Recounts the tag from its elements. One element never read pulls `oldest` down to -1, since no
// time is lower: 500, -1, 700 gives unread 1 and oldest -1. A tag without elements gets -1 too.
void LineHealth::Summarize(TagState &t) const {
    t.unread = 0;
    t.failed = 0;
    const qint64 *lastGood = lastGoodMs_.data() + t.first;
    const char *failed = failedSince_.data() + t.first;
    t.oldest = t.elements == 0 ? -1 : lastGood[0];
    for (int e = 0; e < t.elements; ++e) {
        if (lastGood[e] < 0) ++t.unread;
        if (failed[e]) ++t.failed;
        t.oldest = std::min(t.oldest, lastGood[e]);
    }
}

// Null for a station that had no exchange and was not entered by LineLost. Do not keep the pointer
// over a later Record or LineLost, which may append to the list it points into.
const StationHealth *LineHealth::Station(int station) const {
    const auto at = stationAt_.constFind(station);
    return at == stationAt_.constEnd() ? nullptr : &stations_.at(*at);
}

StationHealth &LineHealth::StationOf(int station) {
    const auto at = stationAt_.constFind(station);
    if (at != stationAt_.constEnd()) return stations_[*at];
    StationHealth fresh;
    fresh.station = station;
    // The index is the size before the append, so these two lines must stay in this order.
    stationAt_.insert(station, stations_.size());
    stations_.append(fresh);
    return stations_.last();
}

void LineHealth::Record(const ExchangeReport &report) {
    const bool lostNow = RecordStation(report);
    const bool good = report.outcome == ExchangeReport::Good;
    for (const TagSpan &span : report.served) RecordSpan(span, good, report.atMs);
    // The exchange served only some of the station's tags; when it loses the station, the others
    // fail with it.
    if (lostNow) MarkStationFailed(report.station, report.atMs);
}

// As above, with further spans held by the caller. Failures are counted per span, so a tag named
// in both lists counts two.
void LineHealth::Record(const ExchangeReport &report, const std::vector<TagSpan> &served) {
    const bool lostNow = RecordStation(report);
    const bool good = report.outcome == ExchangeReport::Good;
    for (const TagSpan &span : report.served) RecordSpan(span, good, report.atMs);
    for (const TagSpan &span : served) RecordSpan(span, good, report.atMs);
    if (lostNow) MarkStationFailed(report.station, report.atMs);
}

bool LineHealth::RecordStation(const ExchangeReport &report) {
    StationHealth &station = StationOf(report.station);
    ++station.exchanges;
    const bool good = report.outcome == ExchangeReport::Good;
    bool lostNow = false;
    // Any answer ends the silence, even one that reports an error, but only a good one moves the
    // last good time.
    if (good || report.answered) {
        if (good) station.lastGoodMs = report.atMs;
        station.silentSinceMs = -1;
        station.lostSinceMs = -1;
        station.lostWithLine = false;
    } else if (station.silentSinceMs < 0) {
        // Only the first unanswered exchange sets this. Unanswered at 1000 and 1200 and given up
        // at 1400, a station is silent since 1000 and lost since 1400.
        station.silentSinceMs = report.atMs;
    }
    if (!good) {
        ++station.failures;
        if (report.outcome == ExchangeReport::GivenUp) {
            ++station.givenUp;
            // Given up with nothing heard since the silence began: lost on
            // its own account, also when the line's loss had it lost already
            // (since then, the earlier).
            if (!report.answered && !station.silent()) {
                if (!station.lost()) station.lostSinceMs = report.atMs;
                station.lostWithLine = false;
                lostNow = true;
            }
        }
        station.lastError = report.error;
        station.lastErrorMs = report.atMs;
    }
    return lostNow;
}

void LineHealth::RecordSpan(const TagSpan &span, bool good, qint64 atMs) {
    if (span.tag < 0 || static_cast<size_t>(span.tag) >= tags_.size()) return;
    TagState &tag = tags_[static_cast<size_t>(span.tag)];
    if (!good) ++tag.failures;
    const size_t from = static_cast<size_t>(std::max(span.first, 0));
    // Cut at the tag's end: a span of 5 from element 6 of an 8-element tag touches 6 and 7 only.
    const size_t to =
        std::min(static_cast<size_t>(tag.elements), from + static_cast<size_t>(span.count));
    for (size_t e = from; e < to; ++e) {
        // A failure leaves the last good time alone, so the age of the value still held goes on
        // growing.
        if (good) lastGoodMs_[tag.first + e] = atMs;
        failedSince_[tag.first + e] = !good;
    }
    Summarize(tag);
    briefs_[static_cast<size_t>(span.tag)] = Brief(tag);
    // The first failure's time stands until no element is marked failed. If elements 0 to 4 fail
    // at 2000 and 5 to 9 are read well at 2100, five are still failed and 2000 stays. This needs
    // the count Summarize has just renewed.
    if (!good && tag.failedAtMs < 0) tag.failedAtMs = atMs;
    if (good && tag.failed == 0) tag.failedAtMs = -1;
}

// Marks every element of the station's tags failed, or of all tags when `station` is negative.
// Good times and failure counts stay as they are, so setting `failed` directly is enough and no
// Summarize is needed.
void LineHealth::MarkStationFailed(int station, qint64 atMs) {
    const auto mark = [this, atMs](size_t i) {
        TagState &tag = tags_[i];
        std::fill(failedSince_.begin() + tag.first, failedSince_.begin() + tag.first + tag.elements,
                  1);
        tag.failed = tag.elements;
        if (tag.failedAtMs < 0) tag.failedAtMs = atMs;
        briefs_[i] = Brief(tag);
    };
    if (station < 0) {
        for (size_t i = 0; i < tags_.size(); ++i) mark(i);
        return;
    }
    const auto own = byStation_.find(station);
    if (own == byStation_.end()) return;
    for (int i : own->second) mark(static_cast<size_t>(i));
}

void LineHealth::LineLost(qint64 atMs) {
    // Stations not yet asked get an entry too, so that they are shown as lost. This is a loop of
    // its own because StationOf may append to the list the next loop walks.
    for (int station : tagStations_) StationOf(station);
    for (StationHealth &s : stations_) {
        if (s.silentSinceMs < 0) s.silentSinceMs = atMs;
        // A station already lost keeps its earlier time and its own cause.
        if (!s.lost()) {
            s.lostSinceMs = atMs;
            s.lostWithLine = true;
        }
    }
    MarkStationFailed(-1, atMs);
}

TagQuality LineHealth::Quality(int tag, qint64 nowMs) const {
    const qint64 brief = briefs_.at(static_cast<size_t>(tag));
    if (brief == kBriefNeverRead) return TagQuality::NeverRead;
    bool stale = brief == kBriefFailed;
    // The age counts only when a stale age is set and a time is given. With a stale age of 1000, a
    // brief of 5000 is good at 6000 and stale at 6001.
    if (!stale && staleAgeMs_ > 0 && nowMs >= 0) stale = nowMs - brief > staleAgeMs_;
    return stale ? TagQuality::Stale : TagQuality::Good;
}

qint64 LineHealth::StaleSinceMs(int tag, qint64 nowMs) const {
    if (Quality(tag, nowMs) != TagQuality::Stale) return -1;
    const TagState &t = tags_.at(static_cast<size_t>(tag));
    qint64 since = t.failedAtMs;
    // A tag can be stale by failure and by age, and the earlier start wins: last read at 5000 with
    // a stale age of 3000 and failed at 9000, it is stale since 8000.
    if (staleAgeMs_ > 0 && nowMs - OldestMs(t) > staleAgeMs_) {
        const qint64 aged = OldestMs(t) + staleAgeMs_;
        since = since < 0 ? aged : std::min(since, aged);
    }
    return since;
}

qint64 LineHealth::AgeMs(int tag, qint64 nowMs) const {
    const qint64 oldest = OldestMs(tags_.at(static_cast<size_t>(tag)));
    // A time before the oldest reading gives 0, since a negative age would be taken for the -1
    // that means none.
    return oldest < 0 ? -1 : std::max<qint64>(0, nowMs - oldest);
}

qint64 LineHealth::Failures(int tag) const {
    return tags_.at(static_cast<size_t>(tag)).failures;
}

// `said` holds the stations already reported as lost. It is read to find what changed and then
// replaced by the present list, so each change is returned once. With 3 in it, 3 answering and 7
// gone silent give two changes and leave 7.
QList<StationChange> StationChanges(const LineHealth &health, QList<int> *said) {
    QList<StationChange> changes;
    // Asked after every exchange: one look per station, however many are lost.
    QSet<int> saidSet;
    for (int station : *said) saidSet.insert(station);
    for (const StationHealth &s : health.Stations()) {
        const bool wasSaid = saidSet.contains(s.station);
        if (s.silent() && !wasSaid) changes.append({s.station, true, s.silentSinceMs});
        if (!s.silent() && wasSaid) changes.append({s.station, false, -1});
    }
    *said = health.LostStations();
    return changes;
}

bool SameBlock(const VarRecord &a, const VarRecord &b) {
    return a.area == b.area && a.startAddress == b.startAddress && a.station == b.station &&
           a.count == b.count;
}

qint64 PollStaleAgeMs(qint64 cycleMs) {
    constexpr int kStaleCycles = 3;
    constexpr qint64 kLeastStaleAgeMs = 1000;
    // Cycles of 200 ms would give 600 and are raised to 1000; cycles of 500 ms give 1500.
    return std::max(kLeastStaleAgeMs, kStaleCycles * cycleMs);
}

// A cycle ends when the first block ever passed in comes round again; the first call only starts
// the clock.
bool PollCycles::Ends(const VarRecord &next, bool repeating, qint64 nowMs, LineHealth &health) {
    if (!haveFirst_) {
        haveFirst_ = true;
        first_ = next;
        startMs_ = nowMs;
        return false;
    }
    // A repeat of the first block is no new round and must not end the cycle.
    if (repeating || !SameBlock(next, first_)) return false;
    ++count_;
    lastMs_ = nowMs - startMs_;
    startMs_ = nowMs;
    // The stale age follows the measured pace: a round of 400 ms and a pause of 100 make 500, so
    // values turn stale after 1500.
    health.SetStaleAgeMs(PollStaleAgeMs(lastMs_ + pauseMs_));
    return true;
}

QList<int> LineHealth::NeverRead() const {
    QList<int> never;
    for (int i = 0; i < static_cast<int>(tags_.size()); ++i) {
        // No time is needed, as Quality decides on never read before it looks at the age.
        if (Quality(i) == TagQuality::NeverRead) never.append(i);
    }
    return never;
}

QList<int> LineHealth::LostStations() const {
    QList<int> lost;
    for (const StationHealth &s : stations_) {
        // The same test as in StationChanges, which stores this list; with another one it would
        // report a change again and again.
        if (s.silent()) lost.append(s.station);
    }
    return lost;
}

bool LineHealth::Silent(int station) const {
    const StationHealth *s = Station(station);
    return s != nullptr && s->silent();
}

QString AgeText(qint64 ageMs) {
    if (ageMs < 0) return QStringLiteral("--");
    // Seconds have a decimal only below ten; longer ages are cut, not rounded: 12999 ms is "12 s",
    // 125000 is "2 min 5 s" and 3725000 is "1 h 2 min".
    if (ageMs < 10000) return QString::number(ageMs / 1000.0, 'f', 1) + QStringLiteral(" s");
    const qint64 s = ageMs / 1000;
    if (s < 60) return QStringLiteral("%1 s").arg(s);
    if (s < 3600) return QStringLiteral("%1 min %2 s").arg(s / 60).arg(s % 60);
    return QStringLiteral("%1 h %2 min").arg(s / 3600).arg((s % 3600) / 60);
}

QString ClockText(qint64 atMs) {
    if (atMs < 0) return QStringLiteral("--");
    return LocalTimeText(atMs, TimeForm::TimeOfDay);
}

QString StationLine(const StationHealth &s, qint64 nextProbeMs) {
    QString text =
        QStringLiteral("station %1: exchanges %2  failures %3  given up %4  last good %5")
            .arg(s.station)
            .arg(s.exchanges)
            .arg(s.failures)
            .arg(s.givenUp)
            .arg(ClockText(s.lastGoodMs));
    // Both texts are put in by one call, so a percent sign and digit within the error text are not
    // taken for a place to fill.
    if (s.lastErrorMs >= 0)
        text += QStringLiteral("  last error %1 at %2").arg(s.lastError, ClockText(s.lastErrorMs));
    if (s.lost()) text += QStringLiteral("  LOST since %1").arg(ClockText(s.lostSinceMs));
    // A negative time means that no probe is to be shown.
    if (nextProbeMs >= 0) text += QStringLiteral(", next probe in %1").arg(AgeText(nextProbeMs));
    return text;
}

}  // namespace hdxhost
