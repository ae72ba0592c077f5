// The panel's communication thread: the same communication loop hdxpoll runs,
// on a thread of its own, as an HMI runtime runs its driver. It alone calls
// ComCommunication and DataCom, one after the other; the window reads values
// with GetRegisterData and queues writes with SetRegisterData from its own
// thread, and takes what the line did from a snapshot this thread keeps
// under a lock. No Qt signal crosses between the two: the window asks, on its
// timer, and never waits for the line.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "communication_loop.h"
#include "driver_library.h"
#include "health.h"
#include "host_line.h"
#include "host_setup.h"
#include "tag_file.h"

namespace hdxpanel {

using hdxhost::Tag;

// A write the window queued, as its row shows it.
struct WriteState {
    enum Kind { None, Pending, Acknowledged, GivenUp };
    Kind kind = None;
    int id = 0;            // the write's request sub-key
    QStringList values;    // as the operator typed them
    int requests = 0;      // requests the driver cut it into
    int acknowledged = 0;  // of those, answered
    int settled = 0;       // of those, answered, refused or dropped: off the driver's queue
    QString reason;        // GivenUp: why, exception named or "no reply"
    qint64 atMs = 0;       // queued, then acknowledged or given up
    // GivenUp: the tag's elements not read since its last request settled.
    // The driver's image takes a request's values as it goes out, before the
    // controller answers, and keeps refused ones until the tag is read again.
    std::vector<bool> unread;

    // Whether the image may hold values the controller has not taken: this
    // write's while it is pending, a given-up one's while requests of it are
    // queued and then until the tag is read again.
    bool ImageUnconfirmed() const {
        return kind == Pending || (kind == GivenUp && (settled < requests || !unread.empty()));
    }
};

// One frame trace line and the station it names (-1: none, a late reply).
struct TraceLine {
    QString text;
    int station = -1;
};

// What the line did, as the window takes it.
struct LineSnapshot {
    hdxhost::LineHealth health{QList<Tag>()};
    hdxhost::LineCounters counters;
    std::vector<WriteState> writes;  // per tag
    QList<TraceLine> trace;          // lines since the last take
    // The exchanges since the last take, for the window's readings
    // (hdxhost::NoteTurn): only the tags they may have changed are read
    // again. `notedAll`: anything may have changed (a write queued, or more
    // exchanges than are kept).
    std::vector<hdxhost::Turn> noted;
    bool notedAll = false;
    qint64 cycles = 0;
    qint64 cycleMs = 0;        // the last whole poll cycle
    double utilisation = 0.0;  // share of the time the bytes took on the wire
    double wireMs = 0.0;       // the wire time of the bytes exchanged at the baud
    qint64 elapsedMs = 0;      // since the loop began
    bool lineLost = false;
    QString lostReason;
    qint64 lostAtMs = -1;
};

// A good read carried `served`: those elements of each tag hold the
// controller's values again, whatever a write left in the image.
void NoteReadBack(std::vector<WriteState> &writes, const QList<hdxhost::TagSpan> &served);

// The quality the window shows for a tag at `nowMs`: the outcome of its own
// reads, but never good while the image may hold values of a write the
// controller has not taken.
hdxhost::TagQuality ShownQuality(const LineSnapshot &line, int tag, qint64 nowMs);

class CommunicationThread {
  public:
    // `tags` have their stations resolved; `info` is the host's settings
    // record the driver holds, which outlives this object.
    CommunicationThread(const hdxhost::DriverExports &driver, ComInfo &info,
                        const hdxhost::LineSettings &line, const hdxhost::LineOptions &options,
                        const QList<Tag> &tags);
    ~CommunicationThread();
    CommunicationThread(const CommunicationThread &) = delete;
    CommunicationThread &operator=(const CommunicationThread &) = delete;

    // Hands the tags to the driver's read list and starts the thread, which
    // opens the line (the port belongs to the thread that uses it) and runs
    // the loop; waits until the line is open, so that a refusal is seen here.
    bool Start(QString *error);
    // Ends the loop and waits for it; the line is closed.
    void Stop();
    bool running() const { return thread_ != nullptr; }

    // Queues a write of `tag` through SetRegisterData on the caller's thread;
    // its row then shows it pending until every request of it is answered or
    // one is given up. False with `error` when the driver queued nothing.
    bool Write(int tag, const QByteArray &data, int count, const QStringList &values,
               QString *error);

    // What happened since the last take: trace lines are handed out once,
    // the rest is the state now.
    LineSnapshot Take();
    // Frame trace lines are made and kept while this is on.
    void SetTracing(bool on) { tracing_ = on; }

  private:
    void Run();
    bool OpenLine(QString *error);
    void NoteWrites(const hdxhost::Turn &turn, const QList<hdxhost::CallbackEvent> &events,
                    const hdxhost::ExchangeReport &report);
    // A request of the write of `tag` left the driver's queue, acknowledged
    // or not (then `reason` says why). Called under `mutex_`.
    void Settle(int tag, bool acknowledged, const QString &reason, qint64 atMs);
    void RunLoop(hdxhost::CommunicationLoop &loop);
    void Publish(const hdxhost::CommunicationLoop &loop);
    bool WaitStop(int ms);

    const hdxhost::DriverExports &driver_;
    ComInfo &info_;
    hdxhost::LineSettings lineSettings_;
    hdxhost::LineOptions options_;
    QList<Tag> tags_;
    // Made, used and closed on the thread.
    std::unique_ptr<hdxhost::HostLine> line_;
    std::unique_ptr<QThread> thread_;
    std::atomic<bool> stop_{false};
    // The line's opening, as the thread tells Start.
    enum class Opening { Waiting, Open, Refused } opening_ = Opening::Waiting;
    QString openError_;
    std::atomic<bool> tracing_{true};
    std::mutex stopMutex_;
    std::condition_variable stopWake_;

    // The tags by station and area, made once with the poll list.
    hdxhost::TagIndex index_;

    // Shared with the window, under `mutex_`.
    mutable std::mutex mutex_;
    // Health and cycle counting: changed by the thread, copied by Take, so
    // that a copy of every tag's health is made as often as the window asks,
    // not at every exchange.
    hdxhost::LineHealth health_;
    hdxhost::PollCycles cycles_;
    LineSnapshot shared_;
    int nextWriteId_ = 1;
};

}  // namespace hdxpanel
