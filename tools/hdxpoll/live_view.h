// The live table of a poll, or its plain and JSON forms.
#pragma once

#include <QElapsedTimer>
#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <vector>

#include "command_line.h"
#include "communication_loop.h"
#include "driver_library.h"
#include "health.h"
#include "tag_file.h"
#include "tag_values.h"

namespace hdxpoll {

// The host library's names are hdxpoll's own.
using namespace hdxhost;

class PollView {
  public:
    // `health` says which tags were read, how long ago, and how each station
    // fares; `readings` holds the tags' values, read again as the poll notes
    // its exchanges.
    PollView(const Settings &settings, const QList<Tag> &tags, TagReadings &readings,
             const DriverExports &driver, const LineHealth &health);

    // A request was given up; `dropped` went with it.
    void GivenUp(const Turn &turn, bool calledBack, const QList<VarRecord> &dropped);
    // The line or a station lost or back: `kind` names the JSON event
    // (lineLost, lineBack, stationLost, stationBack), `text` says it in words.
    void LineEvent(const QString &kind, const QString &text, int station = -1);
    // At the end of a poll cycle, and once at the end (`final`): draws the
    // table (terminal), prints the changed rows (plain) and the status line
    // (at most once a second until the end), or prints a JSON line.
    void Show(const CommunicationLoop &loop, qint64 cycles, qint64 cycleMs, bool final);
    // Between cycles, as often as the loop likes: the table redrawn ten times
    // a second, plain changes and status once a second; JSON waits for the cycle.
    void Tick(const CommunicationLoop &loop, qint64 cycles, qint64 cycleMs);

    bool terminal() const { return terminal_; }

  private:
    // An event as a JSON line, a line under the table, or a plain line.
    void Tell(QJsonObject event, QString text);
    // "line NAME: " for one line of several, else nothing.
    QString LinePrefix() const;
    // A tag's row: in the table with its age and failures in columns, in
    // plain lines with its failures said in words when there are any.
    QString Row(int i, const TagReading &reading, bool table) const;

    const Settings &settings_;
    const QList<Tag> &tags_;
    const DriverExports &driver_;
    const LineHealth &health_;
    bool terminal_;
    bool drawn_ = false;
    QElapsedTimer sinceDrawn_;   // terminal: since the table was last drawn
    QElapsedTimer sinceStatus_;  // plain: since the status line was last printed
    qint64 lineLostMs_ = -1;     // when the line was lost; -1 while it is there
    // What a plain line of a tag was made from: the line is made again only
    // when one of these moved.
    struct Shown {
        bool made = false;
        quint64 version = 0;  // the reading's, TagReadings::Version
        TagQuality quality = TagQuality::NeverRead;
        qint64 staleSinceMs = -1;
        qint64 failures = 0;
    };
    // The table's rows that fit the terminal beside the lines around them;
    // all of them when its height is not known.
    int TableRows(int stations) const;

    QStringList shown_;
    std::vector<Shown> shownFrom_;
    QStringList events_;
    TagReadings &readings_;  // the tags' values, decoded again when they change
};

}  // namespace hdxpoll
