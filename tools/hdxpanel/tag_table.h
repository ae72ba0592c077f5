// The tag table: one row per tag of the tag file, refreshed from the driver's
// local image (GetRegisterData) and from what the communication thread saw of
// the line. A row's quality and age are worked out from the clock each time
// they are drawn, so that a value the line has not refreshed turns stale and
// its age counts on however late the last refresh was. A writable tag's value
// is edited in place; the edit is queued as a write through SetRegisterData,
// and the row follows it until it is acknowledged or given up.
#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <array>
#include <functional>
#include <vector>

#include "communication_thread.h"
#include "tag_values.h"

namespace hdxpanel {

class TagTable : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column { Name, Station, Area, Address, Format, Value, Quality, Age, Failures, Written };
    static constexpr int kColumns = Written + 1;

    // Queues a write; false with a reason when it was not queued.
    using WriteRequest = std::function<bool(int tag, const QByteArray &data, int count,
                                            const QStringList &values, QString *error)>;

    // The time a row is drawn at, in ms since the epoch.
    using Clock = std::function<qint64()>;

    // Asked before an edit is written, with the values it would write; the
    // write is made later through Write, or not at all.
    using WriteConfirm =
        std::function<void(int tag, const QByteArray &data, int count, const QStringList &values)>;

    TagTable(const QList<Tag> &tags, QObject *parent = nullptr);
    void SetWriteRequest(WriteRequest write) { write_ = std::move(write); }
    // Unset: an edit is written at once.
    void SetWriteConfirm(WriteConfirm confirm) { confirm_ = std::move(confirm); }
    // Queues a write of checked values; false, with the refusal noted and
    // announced, when nothing was queued.
    bool Write(int tag, const QByteArray &data, int count, const QStringList &values);
    // The wall clock unless set (tests draw at a time of their own).
    void SetClock(Clock clock) { clock_ = std::move(clock); }

    // Values read from the image, with the line's state as last taken (its
    // trace and exchanges are not kept); every row is announced.
    void Refresh(const QList<hdxhost::TagReading> &readings, const LineSnapshot &line);
    // The line's state the rows are drawn from.
    const LineSnapshot &line() const { return line_; }

    // What a row shows at `nowMs`.
    struct Shown {
        QString value;
        hdxhost::TagQuality quality = hdxhost::TagQuality::NeverRead;
        QString why;        // the quality's reason
        qint64 ageMs = -1;  // -1: never read
    };
    Shown RowAt(int row, qint64 nowMs) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;

    const QList<Tag> &tags() const { return tags_; }
    // The last refusal of an edit, for the status bar.
    QString lastRefusal() const { return lastRefusal_; }

    // What the write column says of `w`.
    static QString WriteText(const WriteState &w);

  signals:
    void editRefused(const QString &why);

  private:
    qint64 Now() const;
    // The value cell's text for row `i` shown at `quality`: "--" never read.
    QString ValueText(int i, hdxhost::TagQuality quality) const;
    // The cells a refresh can change (value to write), as row `i` would be
    // drawn at `nowMs`; a tooltip is asked for when shown and is not among them.
    static constexpr int kChanging = Written - Value + 1;
    std::array<QString, kChanging> Drawn(int i, qint64 nowMs) const;
    // Why a row is stale while the image may hold a write's values.
    static QString WriteStaleText(const WriteState &w);

    QList<Tag> tags_;
    QList<hdxhost::TagReading> readings_;
    LineSnapshot line_;
    WriteRequest write_;
    WriteConfirm confirm_;
    Clock clock_;
    // Per row: what its changing cells were drawn with at the last refresh.
    std::vector<std::array<QString, kChanging>> drawn_;
    QString lastRefusal_;
};

// Whether a tag's area can be written at all (areas 0 and 8 cannot).
bool IsWritable(const Tag &tag);

}  // namespace hdxpanel
