// The host's communication loop: ask the driver for a frame, send it, collect
// the reply, hand it back, on one thread, one exchange after the other.
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QString>

#include "driver_library.h"
#include "serial_line.h"

namespace hdxpoll {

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
    qint64 exchanges = 0;  // frames sent
    qint64 failures = 0;   // replies that failed their check, or never came
    qint64 retries = 0;    // failed exchanges the driver sends again
    qint64 givenUp = 0;    // requests given up after the retry limit
    qint64 strays = 0;     // replies from another station or function, not taken
    qint64 bytesOut = 0;
    qint64 bytesIn = 0;
};

// One turn of the loop, as the host saw it.
struct Turn {
    bool sent = false;      // false: the driver had nothing to send
    int resultCode = 1;     // ComResult's result code after DataCom
    int sourceList = 100;   // the list the request came from
    VarRecord request;      // ComResult's copy of the request finished or given up
    bool finished = false;  // the request left its list or moved on (not a retry)
    QByteArray frame;
    QByteArray reply;
};

bool IsSuccess(int resultCode);
// What a result code says, in a few words.
QString DescribeResult(int resultCode);

class CommunicationLoop {
  public:
    CommunicationLoop(const DriverExports &driver, SerialLine &line, ComInfo &info);
    ~CommunicationLoop();

    // ComCommunication, send, collect, DataCom.
    Turn Step();

    const LineCounters &counters() const { return counters_; }
    // Callback calls since the last take.
    QList<CallbackEvent> TakeEvents();
    // Wire time of the bytes exchanged over the time since the loop began.
    double Utilisation() const;
    qint64 ElapsedMs() const { return clock_.elapsed(); }

  private:
    const DriverExports &driver_;
    SerialLine &line_;
    ComInfo &info_;
    LineCounters counters_;
    QElapsedTimer clock_;
};

}  // namespace hdxpoll
