#include "communication_loop.h"

namespace hdxpoll {
namespace {

// The driver calls back on the loop's own thread; the one loop collects.
QList<CallbackEvent> g_events;
bool g_collecting = false;

void NR_HDX_CALL OnOnceRead(int32_t /*callbackTag*/, int32_t requestKey, int32_t requestSubKey,
                            int32_t status) {
    if (g_collecting) {
        g_events.append({CallbackEvent::OnceRead, requestKey, requestSubKey, status, {}});
    }
}

void NR_HDX_CALL OnGivenUp(QList<VarRecord> *records, int32_t requestKey, int32_t /*one*/) {
    // The list lives for the call only: keep copies.
    if (g_collecting) {
        g_events.append({CallbackEvent::GivenUp, requestKey, 0, 0,
                         records != nullptr ? *records : QList<VarRecord>()});
    }
}

// The station byte of a request, and the function code in Modbus mode.
struct Addressed {
    int station;
    int function;  // -1 in relay frames, which carry none
};

Addressed AddressOf(const FrameRecord &frame, bool relay) {
    const QByteArray &f = frame.frame;
    if (relay) return {f.size() > 4 ? static_cast<uint8_t>(f.at(4)) : -1, -1};
    return {f.size() > 0 ? static_cast<uint8_t>(f.at(0)) : -1,
            f.size() > 1 ? static_cast<uint8_t>(f.at(1)) : -1};
}

// A reply that names another station or function answers some other request,
// a late one; the CRC cannot tell, since it is intact.
bool AnswersRequest(const QByteArray &reply, const Addressed &request) {
    if (reply.size() < 2) return true;  // too short to tell; the driver's check decides
    if (static_cast<uint8_t>(reply.at(0)) != request.station) return false;
    if (request.function < 0) return true;
    const int function = static_cast<uint8_t>(reply.at(1)) & 0x7F;  // exception replies set bit 7
    return function == request.function;
}

}  // namespace

bool IsSuccess(int resultCode) {
    return resultCode == 1 || resultCode == 100;
}

QString DescribeResult(int code) {
    if (code == 1) return QStringLiteral("answered");
    if (code == 100) return QStringLiteral("answered (routed)");
    if (code == 0) return QStringLiteral("failed, sent again");
    const int kind = (code % 100) / 30;  // 11-22 bad reply, 41-52 none, 71-82 wrong length
    const QString routed = code > 100 ? QStringLiteral(" (routed)") : QString();
    switch (kind) {
        case 0:
            return QStringLiteral("given up: reply failed its check") + routed;
        case 1:
            return QStringLiteral("given up: no reply") + routed;
        case 2:
            return QStringLiteral("given up: reply of the wrong length") + routed;
        default:
            return QStringLiteral("result %1").arg(code);
    }
}

CommunicationLoop::CommunicationLoop(const DriverExports &driver, SerialLine &line, ComInfo &info)
    : driver_(driver), line_(line), info_(info) {
    g_events.clear();
    g_collecting = true;
    driver_.RegistCallBackFuncIntf(&OnOnceRead, &OnGivenUp);
    clock_.start();
}

CommunicationLoop::~CommunicationLoop() {
    driver_.RegistCallBackFuncIntf(nullptr, nullptr);
    g_collecting = false;
    g_events.clear();
}

QList<CallbackEvent> CommunicationLoop::TakeEvents() {
    QList<CallbackEvent> taken;
    taken.swap(g_events);
    return taken;
}

double CommunicationLoop::Utilisation() const {
    const qint64 ms = clock_.elapsed();
    if (ms <= 0) return 0.0;
    const double wire = (counters_.bytesOut + counters_.bytesIn) * line_.CharacterSeconds();
    return wire / (ms / 1000.0);
}

Turn CommunicationLoop::Step() {
    Turn turn;
    FrameRecord *frame = driver_.ComCommunication();
    if (frame == nullptr) return turn;
    turn.sent = true;
    turn.frame = frame->frame.left(frame->frameLength);
    const Addressed request = AddressOf(*frame, info_.relayMode != 0);
    QByteArray reply = line_.Exchange(turn.frame, frame->expectedReplyLength);
    ++counters_.exchanges;
    counters_.bytesOut += turn.frame.size();
    counters_.bytesIn += reply.size();
    if (!AnswersRequest(reply, request)) {
        ++counters_.strays;
        reply.clear();
    }
    turn.reply = reply;
    // `frame` is dropped by this call; nothing of it is touched afterwards.
    ComResult *result = driver_.DataCom(&reply, reply.size());
    turn.resultCode = result->var.resultCode;
    turn.sourceList = result->sourceList;
    turn.request = result->var;
    turn.finished = turn.resultCode != 0;
    if (!IsSuccess(turn.resultCode)) {
        ++counters_.failures;
        if (turn.resultCode == 0)
            ++counters_.retries;
        else
            ++counters_.givenUp;
    }
    return turn;
}

}  // namespace hdxpoll
