// The live table of a poll, or its plain and JSON forms.
#pragma once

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

class PollView {
  public:
    // `health` says which tags were read, how long ago, and how each station fares.
    PollView(const Settings &settings, const QList<Tag> &tags, const DriverExports &driver,
             const LineHealth &health);

    // A request was given up; `dropped` went with it.
    void GivenUp(const Turn &turn, bool calledBack, const QList<VarRecord> &dropped);
    // Draws the table (terminal), prints changed rows (plain) or a JSON line.
    void Show(const CommunicationLoop &loop, qint64 cycles, qint64 cycleMs, bool final);

    bool terminal() const { return terminal_; }

  private:
    // A tag's row: in the table with its age and failures in columns, in
    // plain lines with its failures said in words when there are any.
    QString Row(int i, const TagReading &reading, bool table) const;

    const Settings &settings_;
    const QList<Tag> &tags_;
    const DriverExports &driver_;
    const LineHealth &health_;
    bool terminal_;
    bool drawn_ = false;
    QStringList shown_;
    QStringList events_;
};

}  // namespace hdxpoll
