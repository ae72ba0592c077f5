#include "communication_thread.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <algorithm>
#include <chrono>

#include "frame_trace.h"
#include "turn_report.h"

namespace hdxpanel {
namespace {

using hdxhost::CallbackEvent;
using hdxhost::Turn;

// Request keys of the panel's own requests; the rebuilt read list holds 0.
using hdxhost::kWriteKey;
// Trace lines kept for the window between two takes; older ones go first.
constexpr int kMostTraceLines = 20000;
// Exchanges kept for the window between two takes; past that it reads every tag.
constexpr size_t kMostNoted = 20000;
// How often a lost line is opened again.
constexpr int kReopenMs = hdxhost::kDefaultReopenMs;

// The station a trace line names ("-> stn 1 fn 03 ..."), -1 for none.
int TraceStation(const QString &line) {
    const int at = line.indexOf(QLatin1String(" stn "));
    if (at < 0) return -1;
    int station = 0, digits = 0;
    for (int i = at + 5; i < line.size() && line.at(i).isDigit(); ++i, ++digits)
        station = station * 10 + line.at(i).digitValue();
    return digits > 0 ? station : -1;
}

// Requests SetRegisterData cuts a write into: one a bit, pieces of at most
// `maxUnits` otherwise (an area-10 value is two units, one element).
int WriteRequests(const Tag &tag, int units, int maxUnits) {
    if (hdxhost::IsBitArea(tag.area)) return units;
    int elements = hdxhost::IsDoubleWordArea(tag.area) ? (units + 1) / 2 : units;
    return (elements + maxUnits - 1) / std::max(1, maxUnits);
}

}  // namespace

void NoteReadBack(std::vector<WriteState> &writes, const QList<hdxhost::TagSpan> &served) {
    for (const hdxhost::TagSpan &span : served) {
        if (span.tag < 0 || static_cast<size_t>(span.tag) >= writes.size()) continue;
        WriteState &w = writes[static_cast<size_t>(span.tag)];
        // A request still queued may yet put its values in the image.
        if (w.unread.empty() || w.settled < w.requests) continue;
        std::vector<bool> &unread = w.unread;
        for (int e = std::max(0, span.first);
             e < span.first + span.count && static_cast<size_t>(e) < unread.size(); ++e)
            unread[static_cast<size_t>(e)] = false;
        if (std::none_of(unread.begin(), unread.end(), [](bool u) { return u; })) unread.clear();
    }
}

hdxhost::TagQuality ShownQuality(const LineSnapshot &line, int tag, qint64 nowMs) {
    const hdxhost::TagQuality quality = line.health.Quality(tag, nowMs);
    const bool unconfirmed = tag >= 0 && static_cast<size_t>(tag) < line.writes.size() &&
                             line.writes[static_cast<size_t>(tag)].ImageUnconfirmed();
    return quality == hdxhost::TagQuality::Good && unconfirmed ? hdxhost::TagQuality::Stale
                                                               : quality;
}

CommunicationThread::CommunicationThread(const hdxhost::DriverExports &driver, ComInfo &info,
                                         const hdxhost::LineSettings &line,
                                         const hdxhost::LineOptions &options,
                                         const QList<Tag> &tags)
    : driver_(driver),
      info_(info),
      lineSettings_(line),
      options_(options),
      tags_(tags),
      index_(tags),
      health_(tags) {
    shared_.writes.resize(static_cast<size_t>(tags.size()));
}

CommunicationThread::~CommunicationThread() {
    Stop();
}

bool CommunicationThread::Start(QString *error) {
    if (running()) return true;
    hdxhost::RegisterPollList(driver_, tags_);
    stop_ = false;
    opening_ = Opening::Waiting;
    thread_.reset(QThread::create([this] { Run(); }));
    thread_->start();
    std::unique_lock<std::mutex> lock(stopMutex_);
    stopWake_.wait(lock, [this] { return opening_ != Opening::Waiting; });
    if (opening_ == Opening::Open) return true;
    *error = openError_;
    lock.unlock();
    thread_->wait();
    thread_.reset();
    return false;
}

void CommunicationThread::Stop() {
    if (!thread_) return;
    {
        std::lock_guard<std::mutex> lock(stopMutex_);
        stop_ = true;
    }
    stopWake_.notify_all();
    thread_->wait();
    thread_.reset();
}

bool CommunicationThread::WaitStop(int ms) {
    std::unique_lock<std::mutex> lock(stopMutex_);
    return stopWake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_.load(); });
}

bool CommunicationThread::Write(int tag, const QByteArray &data, int count,
                                const QStringList &values, QString *error) {
    if (tag < 0 || tag >= tags_.size()) return false;
    const Tag &t = tags_.at(tag);
    const int requests = WriteRequests(t, count, info_.maxUnitsPerRequest);
    int id = 0;
    {
        // The row says pending before the driver holds the write, so that
        // an answer the thread sees at once finds it.
        std::lock_guard<std::mutex> lock(mutex_);
        id = nextWriteId_++;
        WriteState &w = shared_.writes[static_cast<size_t>(tag)];
        w = WriteState();
        w.kind = WriteState::Pending;
        w.id = id;
        w.values = values;
        w.requests = requests;
        w.atMs = QDateTime::currentMSecsSinceEpoch();
    }
    // Outside the lock: SetRegisterData waits for the driver's list lock,
    // which the thread holds while DataCom checks a reply.
    const int queued = driver_.SetRegisterData(&t.name, static_cast<uint32_t>(t.area), &t.address,
                                               t.station, &data, count, kWriteKey, id);
    std::lock_guard<std::mutex> lock(mutex_);
    // The driver may have put some of the values into its image already.
    shared_.notedAll = true;
    if (queued == requests) return true;
    WriteState &w = shared_.writes[static_cast<size_t>(tag)];
    if (w.id != id) return queued > 0;
    if (queued == 0) {
        // After a failed exchange the driver mirrors a piece as it queues it,
        // queued or not: the row waits for the tag to be read again.
        w.requests = 0;
        w.kind = WriteState::GivenUp;
        w.reason = QStringLiteral("the driver queued none of its %1 request(s)").arg(requests);
        w.atMs = QDateTime::currentMSecsSinceEpoch();
        w.unread.assign(static_cast<size_t>(hdxhost::TagElements(t)), true);
        *error = w.reason;
        return false;
    }
    // Fewer pieces than worked out: wait for those the driver holds.
    w.requests = queued;
    return true;
}

void CommunicationThread::Settle(int tag, bool acknowledged, const QString &reason, qint64 atMs) {
    WriteState &w = shared_.writes[static_cast<size_t>(tag)];
    ++w.settled;
    if (acknowledged && w.kind == WriteState::Pending) {
        if (++w.acknowledged >= w.requests) {
            w.kind = WriteState::Acknowledged;
            w.atMs = atMs;
        }
        return;
    }
    if (w.kind == WriteState::Pending) {
        w.kind = WriteState::GivenUp;
        w.reason = reason;
        w.atMs = atMs;
    }
    // Whatever went out of it so far may sit in the image: all of it is read again.
    if (w.kind == WriteState::GivenUp)
        w.unread.assign(static_cast<size_t>(hdxhost::TagElements(tags_.at(tag))), true);
}

void CommunicationThread::NoteWrites(const Turn &turn, const QList<CallbackEvent> &events,
                                     const hdxhost::ExchangeReport &report) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The tag of the write `id`; -1 for none (a write since queued on its tag).
    const auto byId = [this](int id) {
        for (size_t i = 0; i < shared_.writes.size(); ++i) {
            const WriteState &w = shared_.writes[i];
            if (w.id == id && w.kind != WriteState::None) return static_cast<int>(i);
        }
        return -1;
    };
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (turn.sent && report.outcome == hdxhost::ExchangeReport::Good)
        NoteReadBack(shared_.writes, report.served);
    const bool writeTurn =
        turn.sent && turn.finished && turn.sourceList == 1 && turn.request.requestKey == kWriteKey;
    const int tag = writeTurn ? byId(turn.request.requestSubKey) : -1;
    if (tag >= 0) {
        const bool acknowledged = hdxhost::IsSuccess(turn.resultCode);
        Settle(tag, acknowledged, acknowledged ? QString() : hdxhost::GivenUpReason(turn), now);
    }
    // The driver drops queued writes with a given-up request (in single-station
    // mode, with any of them): each is named with the request it went with.
    for (const CallbackEvent &event : events) {
        if (event.kind != CallbackEvent::GivenUp) continue;
        for (const VarRecord &r : event.dropped) {
            if (r.requestKey != kWriteKey) continue;
            const int dropped = byId(r.requestSubKey);
            if (dropped < 0) continue;
            Settle(dropped, false,
                   QStringLiteral("dropped unsent with the given-up request of area %1 "
                                  "address %2 station %3: %4")
                       .arg(turn.request.area)
                       .arg(turn.request.startAddress)
                       .arg(turn.request.station)
                       .arg(hdxhost::GivenUpReason(turn)),
                   now);
        }
    }
}

void CommunicationThread::Publish(const hdxhost::CommunicationLoop &loop) {
    std::lock_guard<std::mutex> lock(mutex_);
    shared_.counters = loop.counters();
    shared_.cycles = cycles_.count();
    shared_.cycleMs = cycles_.lastMs();
    shared_.utilisation = loop.Utilisation();
    shared_.wireMs = loop.WireMs();
    shared_.elapsedMs = loop.ElapsedMs();
}

LineSnapshot CommunicationThread::Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    LineSnapshot taken = shared_;
    taken.health = health_;
    taken.health.Unshare();  // read by the window while this thread writes its own
    shared_.trace.clear();
    shared_.noted.clear();
    shared_.notedAll = false;
    return taken;
}

bool CommunicationThread::OpenLine(QString *error) {
    if (!line_) line_.reset(new hdxhost::HostLine);
    return hdxhost::OpenLine(*line_, lineSettings_, options_, error);
}

void CommunicationThread::Run() {
    QString error;
    const bool open = OpenLine(&error);
    // The callbacks are registered here, before the first exchange and while
    // Start waits: they are set-up calls and take no lock.
    std::unique_ptr<hdxhost::CommunicationLoop> loop;
    if (open) {
        loop.reset(new hdxhost::CommunicationLoop(driver_, *line_, info_));
        hdxhost::ConfigureLoop(*loop, options_);
    }
    {
        std::lock_guard<std::mutex> lock(stopMutex_);
        opening_ = open ? Opening::Open : Opening::Refused;
        openError_ = error;
    }
    stopWake_.notify_all();
    if (!open) {
        line_.reset();
        return;
    }
    RunLoop(*loop);
    loop.reset();
    line_->Close();
    line_.reset();
}

void CommunicationThread::RunLoop(hdxhost::CommunicationLoop &loop) {
    hdxhost::FrameTrace trace;
    trace.ToSink([this](const QString &line) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (shared_.trace.size() >= kMostTraceLines) shared_.trace.removeFirst();
        shared_.trace.append(TraceLine{line, TraceStation(line)});
    });
    loop.SetLostStationProbe(&health_, lineSettings_.probeMs);
    QElapsedTimer sincePublished;  // passed-over blocks publish at this pace, not each
    sincePublished.start();

    // Poll cycles counted as hdxpoll counts them, with no pause between them:
    // the stale age follows from each.
    const hdxhost::CommunicationLoop::BeforeSend beforeSend = [&](const VarRecord &next) {
        std::lock_guard<std::mutex> lock(mutex_);
        cycles_.Ends(next, loop.repeating(), loop.ElapsedMs(), health_);
        return true;
    };
    while (!stop_) {
        if (line_->lost()) {
            // Opened again every second; the tags stay stale, the stations
            // lost, until their own blocks are read again.
            if (WaitStop(kReopenMs)) break;
            QString why;
            if (!line_->Reopen(&why)) continue;
            std::lock_guard<std::mutex> lock(mutex_);
            shared_.lineLost = false;
            continue;
        }
        // Lines are made only while the window takes them.
        loop.SetTrace(tracing_ ? &trace : nullptr);
        const Turn turn = loop.Step(beforeSend);
        const QList<CallbackEvent> events = loop.TakeEvents();
        if (line_->lost()) {
            // The exchange the line went away in tells nothing of the stations;
            // the line's loss makes every tag stale and every station lost.
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            Publish(loop);
            std::lock_guard<std::mutex> lock(mutex_);
            health_.LineLost(now);
            shared_.lineLost = true;
            shared_.lostReason = line_->lostReason();
            shared_.lostAtMs = now;
            continue;
        }
        if (turn.skipped) {  // a lost station's block between probes: nothing sent
            if (sincePublished.elapsed() >= 100) {
                Publish(loop);
                sincePublished.restart();
            }
            continue;
        }
        hdxhost::ExchangeReport report;
        if (turn.sent) {
            report = hdxhost::ReportOfTurn(turn, index_);
            std::lock_guard<std::mutex> lock(mutex_);
            health_.Record(report);
        }
        NoteWrites(turn, events, report);
        if (turn.sent) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (shared_.noted.size() >= kMostNoted) {
                shared_.noted.clear();
                shared_.notedAll = true;
            }
            if (!shared_.notedAll) {
                shared_.noted.push_back(turn);
                shared_.noted.back().frame.clear();  // only the block and its reply are needed
            }
        }
        Publish(loop);
        sincePublished.restart();
        if (!turn.sent) WaitStop(5);  // nothing to send: the driver is asked again shortly
    }
}

}  // namespace hdxpanel
