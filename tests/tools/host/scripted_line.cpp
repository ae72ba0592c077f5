/*
 * Plays a controller on a serial line, and a Modbus TCP gateway, on simulated time. Sending notes
 * the frame, picks the fault set for its place in the sequence, and files the reply under its due
 * time in a time-ordered map. Receiving takes the earliest entry due and moves the clock, which
 * sending leaves alone, so a delay of seconds costs no real waiting. Both ends build their replies
 * with one pattern function, which tests can call for the expected bytes.
 */
#include "scripted_line.h"

#include <algorithm>

#include "modbus_crc.h"
#include "plcsim_pattern.h"

namespace host_test {

namespace {

// Wire time of a byte at 115200 baud, 11 bits, and the controller's turnaround.
constexpr qint64 kByteNs = 95486;
constexpr qint64 kTurnaroundNs = 2 * kMs;

quint8 At(const QByteArray &b, int i) {
    return static_cast<quint8>(b.at(i));
}

// CRC low byte first, unlike the register values, which go high byte first.
void AppendCrc(QByteArray *frame) {
    const uint16_t crc = tool_crc::Crc16(reinterpret_cast<const uint8_t *>(frame->constData()),
                                         static_cast<size_t>(frame->size()));
    frame->append(static_cast<char>(crc & 0xFF));
    frame->append(static_cast<char>(crc >> 8));
}

// The first bytes due by `until`, at most `most` of them (the rest stays on the
// line); the clock moves to their arrival, or to `until` when none came.
bool TakeArrival(std::multimap<qint64, QByteArray> *arrivals, qint64 *nowNs, qint64 until,
                 QByteArray *into, int most) {
    // An entry due exactly at `until` still counts as arrived.
    if (arrivals->empty() || arrivals->begin()->first > until) {
        *nowNs = until;
        return false;
    }
    // Bytes may have been due before this call; taking the later time keeps the clock from running
    // backwards.
    auto first = arrivals->begin();
    *nowNs = std::max(*nowNs, first->first);
    QByteArray bytes = first->second;
    arrivals->erase(first);
    if (bytes.size() > most) {
        // The remainder is due at once, so the next call gets it without waiting.
        arrivals->emplace(*nowNs, bytes.mid(most));
        bytes.truncate(most);
    }
    into->append(bytes);
    return true;
}

}  // namespace

// The answer depends only on the request, so a repeat gets identical bytes. Four registers give 3
// + 2 * 4 + 2 = 13 bytes.
QByteArray PatternReply(const QByteArray &request) {
    const int station = At(request, 0);
    const int function = At(request, 1);
    const int address = At(request, 2) << 8 | At(request, 3);
    QByteArray reply;
    reply.append(static_cast<char>(station));
    reply.append(static_cast<char>(function));
    if (function == 3) {
        const int count = At(request, 4) << 8 | At(request, 5);
        reply.append(static_cast<char>(2 * count));
        for (int i = 0; i < count; ++i) {
            const uint16_t value =
                plcsim::RegisterSeed(station, static_cast<uint32_t>(address + i));
            reply.append(static_cast<char>(value >> 8));
            reply.append(static_cast<char>(value & 0xFF));
        }
    } else if (function == 1) {
        const int count = At(request, 4) << 8 | At(request, 5);
        // Rounded up to whole bytes: 10 coils take 2, and the inner loop leaves the last 6 bits
        // zero.
        const int bytes = (count + 7) / 8;
        reply.append(static_cast<char>(bytes));
        for (int b = 0; b < bytes; ++b) {
            int byte = 0;
            for (int bit = 0; bit < 8 && 8 * b + bit < count; ++bit)
                if (plcsim::CoilSeed(station, static_cast<uint32_t>(address + 8 * b + bit)))
                    byte |= 1 << bit;
            reply.append(static_cast<char>(byte));
        }
    } else {
        reply += request.mid(2, 4);  // a write repeats its address and value or count
    }
    AppendCrc(&reply);
    return reply;
}

bool ScriptedLine::Send(const QByteArray &frame, int /*timeoutMs*/) {
    heard_.push_back({nowNs_, frame});
    if (echo_) Arrive(nowNs_ + frame.size() * kByteNs, frame);
    if (frame.size() >= 6 && At(frame, 1) == 3)
        largestRead_ = std::max(largestRead_, 2 * (At(frame, 4) << 8 | At(frame, 5)));
    // Counted from 1 after the frame is noted, over every frame heard: repeats and the host's own
    // reads use up places too.
    const int index = static_cast<int>(heard_.size());
    const auto it = faults_.find(index);
    Answer(frame, it != faults_.end() ? it->second : Fault());
    return true;
}

void ScriptedLine::Answer(const QByteArray &request, const Fault &fault) {
    const int station = At(request, 0);
    if (station == 0 || fault.silent) return;
    if (std::find(dead_.begin(), dead_.end(), station) != dead_.end()) return;
    const qint64 heardAt = nowNs_ + request.size() * kByteNs;
    qint64 start = heardAt + kTurnaroundNs;
    if (stallFromNs_ >= 0 && heardAt >= stallFromNs_ && heardAt < stallToNs_) {
        if (!queueing_) return;
        start = stallToNs_ + kTurnaroundNs;
    }
    // Requests queued during a stall also pass here: the first reply sets the busy time, and each
    // later one starts a turnaround after the one before.
    if (heardAt < busyUntilNs_) {
        if (!queueing_) return;  // deaf while its last reply is still to go
        start = std::max(start, busyUntilNs_ + kTurnaroundNs);
    }
    // The delay counts into the busy time below, so a deaf controller with a late reply pending
    // also ignores the repeat.
    start += fault.delayMs * kMs;
    QByteArray reply = PatternReply(request);
    if (fault.otherStation != 0) reply[0] = static_cast<char>(fault.otherStation);
    if (fault.otherFunction != 0) reply[1] = static_cast<char>(fault.otherFunction);
    if (fault.countOff != 0) reply[2] = static_cast<char>(At(reply, 2) + fault.countOff);
    // A fresh CRC keeps the altered frame intact, so a CRC check alone can't reject it. Cutting
    // comes afterwards and leaves the CRC wrong or gone.
    if (fault.otherStation != 0 || fault.otherFunction != 0 || fault.countOff != 0) {
        reply.chop(2);
        AppendCrc(&reply);
    }
    if (fault.cutTo > 0) reply = reply.left(fault.cutTo);
    const qint64 end = start + reply.size() * kByteNs;
    busyUntilNs_ = end;
    // 13 bytes in pieces of 4 every 16 ms arrive as 4, 4, 4 and 1, at 16, 32, 48 and 64 ms after
    // the start. This path returns before `twice` is looked at.
    if (pieceBytes_ > 0) {
        // The adapter holds the bytes and hands them over a piece a timer tick.
        qint64 at = start;
        for (int i = 0; i < reply.size(); i += pieceBytes_) {
            at += pieceEveryMs_ * kMs;
            Arrive(at, reply.mid(i, pieceBytes_));
        }
        busyUntilNs_ = std::max(end, at);
        return;
    }
    Arrive(end, reply);
    if (fault.twice) {
        Arrive(end + reply.size() * kByteNs, reply);
        busyUntilNs_ = end + reply.size() * kByteNs;
    }
}

void ScriptedLine::Arrive(qint64 atNs, const QByteArray &bytes) {
    arrivals_.emplace(atNs, bytes);
}

bool ScriptedLine::Receive(QByteArray *into, int waitMs, int most) {
    if (most <= 0) return false;
    const qint64 until = nowNs_ + std::max(0, waitMs) * kMs;
    // At least one byte comes even on a zero wait, and the clock moves with it, so a caller's
    // deadline is reached. A 1 ms wait gives up to 10 bytes.
    if (streaming_) {
        // A byte every byte time, for ever: as many as the wait and `most` allow.
        const int bytes = static_cast<int>(
            std::min<qint64>(most, std::max<qint64>(1, (until - nowNs_) / kByteNs)));
        into->append(QByteArray(bytes, '\x55'));
        nowNs_ += bytes * kByteNs;
        return true;
    }
    return TakeArrival(&arrivals_, &nowNs_, until, into, most);
}

bool ScriptedGateway::Send(const QByteArray &frame, int /*timeoutMs*/) {
    heard_.push_back(frame);
    const int index = static_cast<int>(heard_.size());
    const auto it = faults_.find(index);
    const GatewayFault fault = it != faults_.end() ? it->second : GatewayFault();
    if (frame.size() < 8) return true;
    const int unit = At(frame, 6);
    if (unit == 0 || fault.silent) return true;  // a broadcast is answered by nobody
    // Unit and PDU plus a CRC have the shape of a serial request; station and CRC are then
    // stripped from the answer to leave the bare PDU.
    QByteArray request = frame.mid(6);
    AppendCrc(&request);
    QByteArray pdu = PatternReply(request).mid(1);
    pdu.chop(2);
    if (fault.lengthOff > 0) pdu += QByteArray(fault.lengthOff, '\0');
    if (fault.lengthOff < 0) pdu.chop(-fault.lengthOff);
    // Counts the unit byte as well: a 10-byte PDU gives 11. `lengthOff` has already resized the
    // PDU, so the header agrees with it, whereas `length` overrides the header alone.
    const int length = fault.length >= 0 ? fault.length : 1 + pdu.size();
    const int id = (At(frame, 0) << 8 | At(frame, 1)) + fault.idOff;
    QByteArray reply;
    for (int word : {id, fault.protocol, length}) {
        reply.append(static_cast<char>((word >> 8) & 0xFF));
        reply.append(static_cast<char>(word & 0xFF));
    }
    reply.append(static_cast<char>(fault.otherUnit != 0 ? fault.otherUnit : unit));
    reply += pdu;
    // Kept until a later request is answered, then sent in front of that reply as one segment.
    if (fault.withNext) {
        held_ += reply;
        return true;
    }
    reply.prepend(held_);
    held_.clear();
    // Timed from its own request, with no busy time, so a delayed reply can arrive after the reply
    // to a later request.
    const qint64 at = nowNs_ + kTurnaroundNs + fault.delayMs * kMs;
    if (fault.splitAt > 0) {
        arrivals_.emplace(at, reply.left(fault.splitAt));
        arrivals_.emplace(at + kMs, reply.mid(fault.splitAt));
    } else {
        arrivals_.emplace(at, reply);
    }
    return true;
}

bool ScriptedGateway::Receive(QByteArray *into, int waitMs, int most) {
    if (most <= 0) return false;
    return TakeArrival(&arrivals_, &nowNs_, nowNs_ + std::max(0, waitMs) * kMs, into, most);
}

}  // namespace host_test
