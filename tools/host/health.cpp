#include "health.h"

#include <QDateTime>
#include <algorithm>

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
    return IsDoubleWordArea(tag.area) ? tag.count : tag.DriverUnits();
}

QList<TagSpan> TagSpansServed(const VarRecord &block, const QList<Tag> &tags) {
    QList<TagSpan> spans;
    const qint64 first = block.startAddress;
    const qint64 end = first + (IsBitArea(block.area) ? 8LL * block.count : block.count);
    for (int i = 0; i < tags.size(); ++i) {
        const Tag &tag = tags.at(i);
        if (block.area != tag.area || block.station != tag.station) continue;
        const qint64 from = std::max<qint64>(first, tag.start);
        const qint64 to = std::min<qint64>(end, tag.start + static_cast<qint64>(TagElements(tag)));
        if (from >= to) continue;
        spans.append(TagSpan{i, static_cast<int>(from - tag.start), static_cast<int>(to - from)});
    }
    return spans;
}

LineHealth::LineHealth(const QList<Tag> &tags) {
    for (const Tag &tag : tags) {
        const size_t n = static_cast<size_t>(TagElements(tag));
        tags_.push_back(
            TagState{tag.station, std::vector<qint64>(n, -1), std::vector<bool>(n, false), 0, -1});
    }
}

StationHealth &LineHealth::StationOf(int station) {
    for (StationHealth &s : stations_) {
        if (s.station == station) return s;
    }
    StationHealth fresh;
    fresh.station = station;
    stations_.append(fresh);
    return stations_.last();
}

void LineHealth::Record(const ExchangeReport &report) {
    StationHealth &station = StationOf(report.station);
    ++station.exchanges;
    const bool good = report.outcome == ExchangeReport::Good;
    bool lostNow = false;
    if (good || report.answered) {
        if (good) station.lastGoodMs = report.atMs;
        station.silentSinceMs = -1;
        station.lostSinceMs = -1;
        station.lostWithLine = false;
    } else if (station.silentSinceMs < 0) {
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
    for (const TagSpan &span : report.served) {
        if (span.tag < 0 || static_cast<size_t>(span.tag) >= tags_.size()) continue;
        TagState &tag = tags_[static_cast<size_t>(span.tag)];
        if (!good) ++tag.failures;
        const size_t from = static_cast<size_t>(std::max(span.first, 0));
        const size_t to = std::min(tag.lastGoodMs.size(), from + static_cast<size_t>(span.count));
        for (size_t e = from; e < to; ++e) {
            if (good) tag.lastGoodMs[e] = report.atMs;
            tag.failedSince[e] = !good;
        }
        if (!good && tag.failedAtMs < 0) tag.failedAtMs = report.atMs;
        if (good && std::find(tag.failedSince.begin(), tag.failedSince.end(), true) ==
                        tag.failedSince.end())
            tag.failedAtMs = -1;
    }
    if (lostNow) MarkStationFailed(report.station, report.atMs);
}

void LineHealth::MarkStationFailed(int station, qint64 atMs) {
    for (TagState &tag : tags_) {
        if (station >= 0 && tag.station != station) continue;
        std::fill(tag.failedSince.begin(), tag.failedSince.end(), true);
        if (tag.failedAtMs < 0) tag.failedAtMs = atMs;
    }
}

void LineHealth::LineLost(qint64 atMs) {
    for (const TagState &tag : tags_) StationOf(tag.station);
    for (StationHealth &s : stations_) {
        if (s.silentSinceMs < 0) s.silentSinceMs = atMs;
        if (!s.lost()) {
            s.lostSinceMs = atMs;
            s.lostWithLine = true;
        }
    }
    MarkStationFailed(-1, atMs);
}

qint64 LineHealth::OldestMs(const TagState &t) const {
    if (t.lastGoodMs.empty()) return -1;
    return *std::min_element(t.lastGoodMs.begin(), t.lastGoodMs.end());
}

TagQuality LineHealth::Quality(int tag, qint64 nowMs) const {
    const TagState &t = tags_.at(static_cast<size_t>(tag));
    bool stale = false;
    for (size_t e = 0; e < t.lastGoodMs.size(); ++e) {
        if (t.lastGoodMs[e] < 0) return TagQuality::NeverRead;
        stale = stale || t.failedSince[e];
    }
    if (!stale && staleAgeMs_ > 0 && nowMs >= 0) stale = nowMs - OldestMs(t) > staleAgeMs_;
    return stale ? TagQuality::Stale : TagQuality::Good;
}

qint64 LineHealth::StaleSinceMs(int tag, qint64 nowMs) const {
    if (Quality(tag, nowMs) != TagQuality::Stale) return -1;
    const TagState &t = tags_.at(static_cast<size_t>(tag));
    qint64 since = t.failedAtMs;
    if (staleAgeMs_ > 0 && nowMs - OldestMs(t) > staleAgeMs_) {
        const qint64 aged = OldestMs(t) + staleAgeMs_;
        since = since < 0 ? aged : std::min(since, aged);
    }
    return since;
}

qint64 LineHealth::AgeMs(int tag, qint64 nowMs) const {
    const qint64 oldest = OldestMs(tags_.at(static_cast<size_t>(tag)));
    return oldest < 0 ? -1 : std::max<qint64>(0, nowMs - oldest);
}

qint64 LineHealth::Failures(int tag) const {
    return tags_.at(static_cast<size_t>(tag)).failures;
}

QList<StationChange> StationChanges(const LineHealth &health, QList<int> *said) {
    QList<StationChange> changes;
    for (const StationHealth &s : health.Stations()) {
        const bool wasSaid = said->contains(s.station);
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
    return std::max(kLeastStaleAgeMs, kStaleCycles * cycleMs);
}

bool PollCycles::Ends(const VarRecord &next, bool repeating, qint64 nowMs, LineHealth &health) {
    if (!haveFirst_) {
        haveFirst_ = true;
        first_ = next;
        startMs_ = nowMs;
        return false;
    }
    if (repeating || !SameBlock(next, first_)) return false;
    ++count_;
    lastMs_ = nowMs - startMs_;
    startMs_ = nowMs;
    health.SetStaleAgeMs(PollStaleAgeMs(lastMs_ + pauseMs_));
    return true;
}

QList<int> LineHealth::NeverRead() const {
    QList<int> never;
    for (int i = 0; i < static_cast<int>(tags_.size()); ++i) {
        if (Quality(i) == TagQuality::NeverRead) never.append(i);
    }
    return never;
}

QList<int> LineHealth::LostStations() const {
    QList<int> lost;
    for (const StationHealth &s : stations_) {
        if (s.silent()) lost.append(s.station);
    }
    return lost;
}

bool LineHealth::Silent(int station) const {
    for (const StationHealth &s : stations_) {
        if (s.station == station) return s.silent();
    }
    return false;
}

QString AgeText(qint64 ageMs) {
    if (ageMs < 0) return QStringLiteral("--");
    if (ageMs < 10000) return QString::number(ageMs / 1000.0, 'f', 1) + QStringLiteral(" s");
    const qint64 s = ageMs / 1000;
    if (s < 60) return QStringLiteral("%1 s").arg(s);
    if (s < 3600) return QStringLiteral("%1 min %2 s").arg(s / 60).arg(s % 60);
    return QStringLiteral("%1 h %2 min").arg(s / 3600).arg((s % 3600) / 60);
}

QString ClockText(qint64 atMs) {
    if (atMs < 0) return QStringLiteral("--");
    return QDateTime::fromMSecsSinceEpoch(atMs).toString(QStringLiteral("HH:mm:ss.zzz"));
}

QString StationLine(const StationHealth &s, qint64 nextProbeMs) {
    QString text =
        QStringLiteral("station %1: exchanges %2  failures %3  given up %4  last good %5")
            .arg(s.station)
            .arg(s.exchanges)
            .arg(s.failures)
            .arg(s.givenUp)
            .arg(ClockText(s.lastGoodMs));
    if (s.lastErrorMs >= 0)
        text += QStringLiteral("  last error %1 at %2").arg(s.lastError, ClockText(s.lastErrorMs));
    if (s.lost()) text += QStringLiteral("  LOST since %1").arg(ClockText(s.lostSinceMs));
    if (nextProbeMs >= 0) text += QStringLiteral(", next probe in %1").arg(AgeText(nextProbeMs));
    return text;
}

}  // namespace hdxhost
