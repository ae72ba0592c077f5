/*
 * Presents the tags as a Qt table whose cells are worked out on demand from the last readings and
 * line snapshot given to Refresh. Quality and age are computed against the current clock at each
 * call, so a cell can turn stale between two refreshes. Refresh compares each row's changing cells
 * with the texts it last announced and signals only the differences. Edits run the other way:
 * setData checks and encodes the typed text, then passes it to the confirm callback if one is set,
 * otherwise to Write, which calls the write callback. The outcome of a write comes back in a later
 * snapshot.
 */
#include "tag_table.h"

#include <QBrush>
#include <QColor>
#include <QDateTime>

#include "framing/area_map.h"
#include "health.h"
#include "value_cells.h"

namespace hdxpanel {
namespace {

using hdxhost::TagQuality;

// Quality colours: a calm green, an amber that says "old value", a grey.
QColor QualityColour(TagQuality quality) {
    switch (quality) {
        case TagQuality::Good:
            return QColor(0xd8, 0xf0, 0xd8);
        case TagQuality::Stale:
            return QColor(0xff, 0xe0, 0xa0);
        case TagQuality::NeverRead:
            break;
    }
    // NeverRead ends here, as would a value outside the enumeration; with no default label a
    // compiler can warn when a new quality has no case.
    return QColor(0xe0, 0xe0, 0xe0);
}

QColor WriteColour(WriteState::Kind kind) {
    switch (kind) {
        case WriteState::Pending:
            return QColor(0xd8, 0xe8, 0xff);
        case WriteState::Acknowledged:
            return QColor(0xd8, 0xf0, 0xd8);
        case WriteState::GivenUp:
            return QColor(0xff, 0xc8, 0xc8);
        case WriteState::None:
            break;
    }
    return QColor();
}

}  // namespace

// An area that FindArea does not know counts as read-only, as does one whose write function is 0.
// Both flags and setData rely on this test, so the view and the model agree on what can be edited.
bool IsWritable(const Tag &tag) {
    const hdx::AreaInfo *area = hdx::FindArea(tag.area);
    return area != nullptr && area->writeFunction != 0;
}

TagTable::TagTable(const QList<Tag> &tags, QObject *parent)
    : QAbstractTableModel(parent), tags_(tags) {
    // The health record is built from the tags at once, so cells can be asked for before the first
    // Refresh. The writes and readings may still be shorter than the tag list then, which is why
    // their lookups check the size.
    line_.health = hdxhost::LineHealth(tags);
}

int TagTable::rowCount(const QModelIndex &parent) const {
    // The table is flat: Qt asks for the children of a cell with a valid parent, and the answer
    // must be 0.
    return parent.isValid() ? 0 : tags_.size();
}

int TagTable::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QVariant TagTable::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QVariant();
    // The order must match the column enumeration, since the section number indexes this array
    // directly.
    static const char *const kNames[kColumns] = {"tag",   "station", "area", "address",  "display",
                                                 "value", "quality", "age",  "failures", "write"};
    return section >= 0 && section < kColumns ? QString::fromLatin1(kNames[section]) : QVariant();
}

QString TagTable::WriteText(const WriteState &w) {
    const QString values = w.values.join(QLatin1Char(' '));
    switch (w.kind) {
        case WriteState::Pending:
            return QStringLiteral("%1: pending").arg(values);
        case WriteState::Acknowledged:
            return QStringLiteral("%1: acknowledged %2").arg(values, hdxhost::ClockText(w.atMs));
        case WriteState::GivenUp:
            // Both texts go in with a single arg call, so a percent sign and digit inside the
            // values or the reason are not taken for a place marker.
            return QStringLiteral("%1: given up: %2").arg(values, w.reason);
        case WriteState::None:
            break;
    }
    return QString();
}

// Meant for a write whose ImageUnconfirmed holds: anything but Pending gets the given-up wording.
QString TagTable::WriteStaleText(const WriteState &w) {
    const QString values = w.values.join(QLatin1Char(' '));
    if (w.kind == WriteState::Pending)
        return QStringLiteral(
                   "stale since %1: the write of %2 is not answered yet; the value shown "
                   "may be the write's, not one read")
            .arg(hdxhost::ClockText(w.atMs), values);
    return QStringLiteral(
               "stale since %1: the write of %2 was given up (%3); the value shown may be "
               "the write's, kept in the driver's image until the tag is read again")
        .arg(hdxhost::ClockText(w.atMs), values, w.reason);
}

QString TagTable::ValueText(int i, TagQuality quality) const {
    // The size check covers the time before the first Refresh, when a tag may have no reading yet.
    return quality == TagQuality::NeverRead || i >= readings_.size() ? QStringLiteral("--")
                                                                     : readings_.at(i).text;
}

qint64 TagTable::Now() const {
    return clock_ ? clock_() : QDateTime::currentMSecsSinceEpoch();
}

TagTable::Shown TagTable::RowAt(int i, qint64 nowMs) const {
    Shown shown;
    const Tag &tag = tags_.at(i);
    // Stands in when the snapshot has no write entry for this row. It has to be a named local
    // because the reference below may bind to it.
    const WriteState none;
    const WriteState &write =
        static_cast<size_t>(i) < line_.writes.size() ? line_.writes[static_cast<size_t>(i)] : none;
    shown.quality = ShownQuality(line_, i, nowMs);
    const hdxhost::StationHealth *station = line_.health.Station(tag.station);
    // Stays empty when the station is unknown or has no error. The stale branch below relies on
    // this: a non-empty text proves that station is not null.
    const QString lastError =
        station != nullptr && !station->lastError.isEmpty()
            ? QStringLiteral("%1 at %2")
                  .arg(station->lastError, hdxhost::ClockText(station->lastErrorMs))
            : QString();
    shown.ageMs = line_.health.AgeMs(i, nowMs);
    const QString age = hdxhost::AgeText(shown.ageMs);
    switch (shown.quality) {
        case TagQuality::Good:
            shown.why = QStringLiteral("good: its last read was answered, %1 ago").arg(age);
            break;
        case TagQuality::Stale: {
            // The image holds what a write left there, not what was read.
            if (write.ImageUnconfirmed()) {
                shown.why = WriteStaleText(write);
                break;
            }
            // Causes are tried from the widest to the narrowest: line, station, last error, then
            // plain age. An error counts only if it is no older than the last good exchange: with
            // an error at 5000 and a good one at 5000 it is named, but with the good one at 7000
            // the age is given instead.
            QString cause;
            if (line_.lineLost)
                cause = QStringLiteral("the line was lost at %1 (%2)")
                            .arg(hdxhost::ClockText(line_.lostAtMs), line_.lostReason);
            else if (station != nullptr && station->lost())
                cause = QStringLiteral("station %1 is lost, nothing heard from it since %2")
                            .arg(station->station)
                            .arg(hdxhost::ClockText(station->silentSinceMs));
            else if (!lastError.isEmpty() && station->lastErrorMs >= station->lastGoodMs)
                cause = QStringLiteral("the last read for it failed: %1").arg(lastError);
            else
                cause = QStringLiteral("it has not been read for %1").arg(age);
            shown.why =
                QStringLiteral(
                    "stale since %1: %2; the value is the last one read, "
                    "%3 ago")
                    .arg(hdxhost::ClockText(line_.health.StaleSinceMs(i, nowMs)), cause, age);
            break;
        }
        case TagQuality::NeverRead:
            shown.why = lastError.isEmpty()
                            ? QStringLiteral("never read: no reply has carried it yet")
                            : QStringLiteral(
                                  "never read: no good reply has carried it; "
                                  "last error %1")
                                  .arg(lastError);
            break;
    }
    shown.value = ValueText(i, shown.quality);
    return shown;
}

QVariant TagTable::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= tags_.size()) return QVariant();
    const int i = index.row();
    const Tag &tag = tags_.at(i);
    const WriteState none;
    const WriteState &write =
        static_cast<size_t>(i) < line_.writes.size() ? line_.writes[static_cast<size_t>(i)] : none;
    const int column = index.column();
    // Kept as a lambda so that only the tooltips that need the explanation pay for building a
    // whole row's texts.
    const auto shown = [&] { return RowAt(i, Now()); };
    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        switch (column) {
            case Name:
                return tag.name;
            case Station:
                return tag.station;
            case Area:
                return tag.area;
            case Address:
                return tag.address;
            case Format:
                return hdxhost::DisplayText(tag);
            case Value:
                return ValueText(i, ShownQuality(line_, i, Now()));
            case Quality:
                return hdxhost::QualityName(ShownQuality(line_, i, Now()));
            case Age:
                return hdxhost::AgeText(line_.health.AgeMs(i, Now()));
            case Failures:
                return line_.health.Failures(i);
            case Written:
                return WriteText(write);
        }
    }
    // Bits are drawn as lamps; their text stays the value and its tooltip.
    if (role == kBitsRole) return column == Value && hdxhost::IsBitArea(tag.area);
    // A cell without a colour of its own, including one with no write to show, falls through to
    // the empty QVariant and keeps the view's normal background.
    if (role == Qt::BackgroundRole) {
        if (column == Quality || column == Value)
            return QBrush(QualityColour(ShownQuality(line_, i, Now())));
        if (column == Written && write.kind != WriteState::None)
            return QBrush(WriteColour(write.kind));
    }
    if (role == Qt::ToolTipRole) {
        if (column == Value && hdxhost::IsBitArea(tag.area))
            return QStringLiteral("%1\n%2").arg(data(index, Qt::DisplayRole).toString(),
                                                shown().why);
        if (column == Quality || column == Value || column == Age) return shown().why;
        if (column == Written) return WriteText(write);
        if (column == Name && IsWritable(tag))
            return QStringLiteral("double-click the value, or Write..., to write it");
    }
    if (role == Qt::TextAlignmentRole &&
        (column == Station || column == Area || column == Failures || column == Age))
        return static_cast<int>(Qt::AlignRight | Qt::AlignVCenter);
    return QVariant();
}

Qt::ItemFlags TagTable::flags(const QModelIndex &index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    // The validity test must come first, as the row is used to index the tags.
    if (index.isValid() && index.column() == Value && IsWritable(tags_.at(index.row())))
        f |= Qt::ItemIsEditable;
    return f;
}

bool TagTable::setData(const QModelIndex &index, const QVariant &value, int role) {
    // These refusals are silent; only a bad value or a failed write reaches editRefused.
    if (role != Qt::EditRole || !index.isValid() || index.column() != Value || !write_)
        return false;
    const Tag &tag = tags_.at(index.row());
    if (!IsWritable(tag)) return false;
    const QStringList values = hdxhost::WrittenValues(tag, value.toString());
    QString error;
    QByteArray data;
    int count = 0;
    // The count is checked before encoding, so a partial list never reaches the encoder. Three
    // values typed for a tag of four give "takes 4 values, not 3".
    if (values.size() != tag.count) {
        error = QStringLiteral("%1 takes %2 value%3, not %4")
                    .arg(tag.name)
                    .arg(tag.count)
                    .arg(tag.count > 1 ? QStringLiteral("s") : QString())
                    .arg(values.size());
    } else if (hdxhost::EncodeTagValues(tag, values, &data, &count, &error)) {
        // True here means the edit was handed over for confirmation, not that anything was
        // written. The callback receives the encoded bytes, so a later call to Write needs no
        // second parse.
        if (confirm_) {
            confirm_(index.row(), data, count, values);
            return true;
        }
        return Write(index.row(), data, count, values);
    }
    lastRefusal_ = QStringLiteral("%1 not written: %2").arg(tag.name, error);
    emit editRefused(lastRefusal_);
    return false;
}

// Takes data that is already encoded and asks no confirmation. Row and callback are checked again
// because a caller need not have come through setData. True means the write callback accepted it;
// the line's answer shows up in the write column after a Refresh.
bool TagTable::Write(int tag, const QByteArray &data, int count, const QStringList &values) {
    if (tag < 0 || tag >= tags_.size() || !write_) return false;
    QString error;
    if (write_(tag, data, count, values, &error)) return true;
    lastRefusal_ = QStringLiteral("%1 not written: %2").arg(tags_.at(tag).name, error);
    emit editRefused(lastRefusal_);
    return false;
}

void TagTable::Refresh(const QList<hdxhost::TagReading> &readings, const LineSnapshot &line) {
    readings_ = readings;
    // The snapshot is taken over field by field, so a new field that a cell depends on must be
    // added here too, or the table keeps showing its old value.
    line_.health = line.health;
    line_.counters = line.counters;
    line_.writes = line.writes;
    line_.cycles = line.cycles;
    line_.cycleMs = line.cycleMs;
    line_.utilisation = line.utilisation;
    line_.lineLost = line.lineLost;
    line_.lostReason = line.lostReason;
    line_.lostAtMs = line.lostAtMs;
    // Only cells that would be drawn otherwise than last time are announced:
    // a view draws again what it is told of, and drawing is the window's cost.
    // An age moves on at every refresh; the rest of a row seldom does.
    const qint64 now = Now();
    // New entries hold empty strings, so the first Refresh announces the value cells, whose text
    // is never empty.
    drawn_.resize(static_cast<size_t>(tags_.size()));
    for (int i = 0; i < tags_.size(); ++i) {
        const std::array<QString, kChanging> drawn = Drawn(i, now);
        std::array<QString, kChanging> &before = drawn_[static_cast<size_t>(i)];
        // Offsets of the first and last changed cell, counted from the Value column. If offsets 0
        // and 2 differ, one signal covers value to age, including the quality between them; -1
        // means the row is unchanged.
        int first = -1, last = -1;
        for (int c = 0; c < kChanging; ++c) {
            if (drawn[c] == before[c]) continue;
            if (first < 0) first = c;
            last = c;
        }
        if (first < 0) continue;
        before = drawn;
        emit dataChanged(index(i, Value + first), index(i, Value + last));
    }
}

// The entries must follow the column order from Value to Written without a gap, because Refresh
// turns an entry's position into a column by adding Value.
std::array<QString, TagTable::kChanging> TagTable::Drawn(int i, qint64 nowMs) const {
    const WriteState none;
    const WriteState &write =
        static_cast<size_t>(i) < line_.writes.size() ? line_.writes[static_cast<size_t>(i)] : none;
    const TagQuality quality = ShownQuality(line_, i, nowMs);
    const QString qualityName = hdxhost::QualityName(quality);
    // The value's cell is shaded by the quality.
    return {ValueText(i, quality) + QChar(0x1f) + qualityName, qualityName,
            hdxhost::AgeText(line_.health.AgeMs(i, nowMs)),
            QString::number(line_.health.Failures(i)), WriteText(write)};
}

}  // namespace hdxpanel
