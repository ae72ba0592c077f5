// The live table of a poll, or its plain and JSON forms.
#pragma once

#include <QList>
#include <QStringList>
#include <vector>

#include "command_line.h"
#include "communication_loop.h"
#include "driver_library.h"
#include "tag_file.h"
#include "tag_values.h"

namespace hdxpoll {

class PollView {
  public:
    PollView(const Settings &settings, const QList<Tag> &tags, const DriverExports &driver);

    // A cyclic block finished: the tags it covers were read, or not.
    void BlockFinished(const VarRecord &block, bool answered);
    // A request was given up; `dropped` went with it.
    void GivenUp(const Turn &turn, bool calledBack, const QList<VarRecord> &dropped);
    // Draws the table (terminal), prints changed rows (plain) or a JSON line.
    void Show(const CommunicationLoop &loop, qint64 cycles, qint64 cycleMs, bool final);

    bool terminal() const { return terminal_; }
    bool AllRead() const;

  private:
    QString Row(int i, const TagReading &reading) const;

    const Settings &settings_;
    const QList<Tag> &tags_;
    const DriverExports &driver_;
    bool terminal_;
    bool drawn_ = false;
    std::vector<bool> fresh_;
    std::vector<bool> stale_;
    QStringList shown_;
    QStringList events_;
};

}  // namespace hdxpoll
