// The host's communication loop: ask the driver for a frame, send it, collect
// the reply, hand it back, on one thread, one exchange after the other. It is
// the one place that drives the driver's ComCommunication and DataCom.
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <functional>
#include <map>

#include "driver_library.h"
#include "frame_trace.h"
#include "health.h"
#include "host_line.h"
#include "tag_file.h"

namespace hdxhost {

// What the driver's callbacks told the host; they only record, since they run
// while the driver holds its list lock and must not call back into it.
struct CallbackEvent {
    enum Kind { OnceRead, GivenUp } kind;
    int requestKey;
    int requestSubKey;         // OnceRead only
    int status;                // OnceRead: 1 complete, 2 failed
    QList<VarRecord> dropped;  // GivenUp: queued requests that went with it
};

struct LineCounters {
    qint64 exchanges = 0;   // frames sent
    qint64 failures = 0;    // replies that failed their check, or never came
    qint64 retries = 0;     // failed exchanges the driver sends again
    qint64 givenUp = 0;     // requests given up after the retry limit
    qint64 strays = 0;      // replies that answer another request (station, function, count, write)
    qint64 exceptions = 0;  // exception replies: the controller refused the request
    qint64 lateDrops = 0;   // times late bytes were dropped before a request went out
    qint64 lateReplies = 0;  // whole late replies to earlier requests, taken off the line
    qint64 held = 0;         // requests held back until an earlier request's late reply came
    qint64 barriers = 0;     // the host\'s own reads sent to settle what a station still owes
    qint64 skipped = 0;      // poll blocks of lost stations passed over, not sent
    qint64 probes = 0;       // poll blocks sent to a lost station to see whether it is back
    qint64 bytesOut = 0;
    qint64 bytesIn = 0;
};

// What the host saw of one exchange, beside the driver's result code.
enum class Outcome {
    None,       // nothing was sent
    Answered,   // the driver took the reply
    Broadcast,  // station 0: sent, no reply expected
    NoReply,    // nothing within the response timeout
    Stray,      // a reply that answers another request (station, function, count, write), not taken
    Exception,  // the controller answered with a Modbus exception
    WrongLength,  // a reply of another length than the request asks for
    CrcWrong,     // the right length, its CRC does not match
    Refused,      // the driver refused it for another reason
};

// Result codes 1 and 100 (answered directly or routed) are success.
bool IsSuccess(int resultCode);

// One turn of the loop, as the host saw it.
struct Turn {
    bool sent = false;  // false: the driver had nothing to send, or it was passed over
    // A poll block of a lost station between two probes: given up at once in
    // the driver, never sent; it tells nothing of the station.
    bool skipped = false;
    // The one try a lost station gets at each probe interval.
    bool probe = false;
    int resultCode = 1;     // ComResult's result code after DataCom
    int sourceList = 100;   // the list the request came from
    VarRecord request;      // ComResult's copy of the request finished or given up
    VarRecord served;       // the request this exchange served, finished or not
    bool finished = false;  // the request left its list or moved on (not a retry)
    QByteArray frame;
    QByteArray reply;
    int station = -1;   // the request's station byte
    int function = -1;  // the request's function code; -1 for relay frames
    Outcome outcome = Outcome::None;
    int exception = 0;             // the exception code of an exception reply
    int tries = 0;                 // sends of this request so far, this one included
    QString problem;               // what went wrong, exception named; empty when answered
    qint64 exchangeNs = 0;         // from the request handed over to the reply's end
    int lateReplies = 0;           // late replies to earlier requests taken off the line meanwhile
    qint64 heldMs = 0;             // waited before sending for an earlier request's late reply
    bool answeredEarlier = false;  // answered by the late reply to its own earlier sending

    bool givenUp() const { return sent && finished && !IsSuccess(resultCode); }
};

// What a result code says, in a few words.
QString DescribeResult(int resultCode);
// What a finished request's result says: the result code's meaning, or, for
// an exception reply, that the controller refused it.
QString DescribeTurn(const Turn &turn);
// A given-up request's reason: "no reply within 200 ms after 4 tries (result
// 44: given up: no reply)"; an exception reply, the controller's own answer,
// is that alone: "exception 02 illegal data address".
QString GivenUpReason(const Turn &turn);

// Hands the tags to the driver as its cyclic poll list (ReCreatReadVarList);
// the variable descriptions are the host's and live only through the call.
// Each tag's station must be set.
void RegisterPollList(const DriverExports &driver, const QList<Tag> &tags);

class CommunicationLoop {
  public:
    CommunicationLoop(const DriverExports &driver, HostLine &line, ComInfo &info);
    ~CommunicationLoop();

    // Waited before each request goes out, for a slow controller or a bus
    // shared with another master.
    void SetRequestDelayMs(int ms) { requestDelayMs_ = ms; }
    // Frames are traced there while it is active; null for none.
    void SetTrace(FrameTrace *trace) { trace_ = trace; }
    // Per request (the default): after each good exchange the host sets
    // ComInfo's retryCount back to 0, so that --retry-limit N means N repeats
    // for every request. Off: the driver's own rule, under which a success
    // leaves the count as it is and the failures of different requests add up
    // against one limit.
    void SetRetriesPerRequest(bool perRequest) { retriesPerRequest_ = perRequest; }
    // Stations `health` has lost on their own account get one poll block sent
    // at once and then every `probeMs` (one try each) and their other poll
    // blocks passed over, so a dead station costs the others one timeout a
    // probe, not every cycle's retries; its writes and one-shot reads still go
    // out. Null or 0 ms: no probing, a lost station is polled as any other.
    void SetLostStationProbe(const LineHealth *health, int probeMs) {
        health_ = health;
        probeMs_ = probeMs;
    }
    int probeMs() const { return probeMs_; }
    // Ms until `station`'s next probe (0: due), -1 when it is not lost.
    qint64 NextProbeInMs(int station) const;
    // Whether the request about to go out (as BeforeSend sees it) is a repeat
    // of one that failed, not a fresh request.
    bool repeating() const { return tries_ > 0; }

    // Asked with the request about to go out; false holds it back: it stays
    // pending in the driver, and the turn reports nothing sent.
    using BeforeSend = std::function<bool(const VarRecord &next)>;
    // ComCommunication, send, collect, DataCom.
    Turn Step(const BeforeSend &beforeSend = BeforeSend());

    const LineCounters &counters() const { return counters_; }
    // Callback calls since the last take.
    QList<CallbackEvent> TakeEvents();
    // Share of the time since the loop began that the bytes exchanged took
    // on the wire at the baud, with the line's framing; at most 1. A
    // pseudo-terminal carries bytes faster than any baud, so there it tells
    // only what the same traffic would take on a real line.
    double Utilisation() const;
    // The wire time of the bytes exchanged, in ms.
    double WireMs() const;
    qint64 ElapsedMs() const { return clock_.elapsed(); }

  private:
    void TraceExchange(const Turn &turn, const LineExchange &x);
    // A lost station's poll block between probes: given up in the driver unsent.
    void Skip(Turn *turn);
    // Whether `station`'s poll block goes out as a probe now; false: pass it over.
    bool ProbeNow(int station);
    // The probe interval in force: the host's, at least the line's late window.
    int ProbeIntervalMs() const;

    const DriverExports &driver_;
    HostLine &line_;
    ComInfo &info_;
    LineCounters counters_;
    QElapsedTimer clock_;
    FrameTrace *trace_ = nullptr;
    int requestDelayMs_ = 0;
    int tries_ = 0;  // sends of the request in flight
    bool retriesPerRequest_ = true;
    const LineHealth *health_ = nullptr;
    int probeMs_ = 0;
    std::map<int, qint64> lastProbeNs_;  // lost stations: their loss or last probe, steady ns
    int skipsInRow_ = 0;                 // poll blocks passed over since the last one sent
    VarRecord firstSkipped_{};           // the first of them: met again, the whole list is lost
};

// A poll list's block (the rebuilt cyclic list holds request key 0), not a
// write or a one-shot read.
bool IsPollBlock(const VarRecord &request);
// The default probe interval of a lost station.
constexpr int kDefaultProbeMs = 5000;

}  // namespace hdxhost
