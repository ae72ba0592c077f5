#include "modbus_tcp_line.h"

#include <algorithm>

#include "frame_trace.h"
#include "modbus_exception.h"
#include "reply_frames.h"
#include "tcp_line.h"

namespace hdxhost {

namespace {

// Earlier requests whose late replies are still known for theirs.
constexpr size_t kKeptEarlier = 64;
constexpr qint64 kNsPerMs = 1000000;

quint16 Word(const QByteArray &bytes, int at) {
    return static_cast<quint16>(static_cast<quint8>(bytes.at(at)) << 8 |
                                static_cast<quint8>(bytes.at(at + 1)));
}

void AppendWord(QByteArray *bytes, quint16 word) {
    bytes->append(static_cast<char>(word >> 8));
    bytes->append(static_cast<char>(word & 0xFF));
}

// A Modbus TCP frame's unit and PDU as the RTU frame a serial line would carry.
QByteArray RtuFrame(const QByteArray &frame) {
    QByteArray rtu = frame.mid(kMbapHeader - 1);
    const quint16 crc = ModbusCrc(rtu.constData(), rtu.size());
    rtu.append(static_cast<char>(crc & 0xFF));
    rtu.append(static_cast<char>(crc >> 8));
    return rtu;
}

}  // namespace

bool IsModbusTcpDevice(const QString &device) {
    return device.startsWith(QLatin1String("modbus-tcp://"));
}

bool ModbusTcpLine::Open(const QString &device, QString *error) {
    auto tcp = std::make_unique<TcpLine>();
    if (!tcp->Open(device, error)) return false;
    stream_ = std::move(tcp);
    ForgetWhatWasUnderway();
    return true;
}

bool ModbusTcpLine::Send(const QByteArray &frame, int timeoutMs) {
    // Station, function, CRC at least, and the CRC intact: a relay frame or
    // other bytes have no Modbus TCP form.
    if (!stream_ || frame.size() < 4 || !CrcMatches(frame)) return false;
    if (awaiting_) {
        earlier_.push_back(current_);
        if (earlier_.size() > kKeptEarlier) earlier_.pop_front();
    }
    // What the last request's reply left unread answers nothing now.
    ready_.clear();
    const quint8 unit = static_cast<quint8>(frame.at(0));
    QByteArray out;
    out.reserve(kMbapHeader + frame.size() - 3);
    AppendWord(&out, nextId_);
    AppendWord(&out, 0);                                       // protocol: Modbus
    AppendWord(&out, static_cast<quint16>(frame.size() - 2));  // unit and PDU
    out += frame.left(frame.size() - 2);
    current_ = {nextId_, unit};
    ++nextId_;  // wraps at 65535, as the id is 16 bits
    // A broadcast (unit 0) is answered by nobody: no reply is awaited, and one
    // that comes all the same is refused as answering no request.
    awaiting_ = unit != 0;
    return stream_->Send(out, timeoutMs);
}

void ModbusTcpLine::ForgetWhatWasUnderway() {
    awaiting_ = false;
    earlier_.clear();
    in_.clear();
    ready_.clear();
}

void ModbusTcpLine::Refuse(const QString &why, const QByteArray &bytes) {
    // "why: bytes", the reason before the first ": ". Bounded, as the trace
    // reads them once an exchange.
    if (refused_.size() < 16) refused_ << QStringLiteral("%1: %2").arg(why, HexBytes(bytes));
}

void ModbusTcpLine::SortFrames() {
    while (in_.size() >= kMbapHeader) {
        const quint16 id = Word(in_, 0);
        const quint16 protocol = Word(in_, 2);
        const int length = Word(in_, 4);
        // The length counts the unit and the PDU: 2 to 254. Any other length
        // leaves no way to tell where the next frame starts: everything the
        // stream holds is dropped, and frames start anew with the next bytes.
        if (length < 2 || length > kLongestMbapFrame - kMbapHeader + 1) {
            Refuse(QStringLiteral("header of length %1 (2 to 254 can be), %2 bytes dropped")
                       .arg(length)
                       .arg(in_.size()),
                   in_.left(kMbapHeader));
            in_.clear();
            return;
        }
        const int size = kMbapHeader - 1 + length;
        if (in_.size() < size) return;  // the rest still to come
        const QByteArray frame = in_.left(size);
        in_.remove(0, size);
        if (protocol != 0) {
            Refuse(QStringLiteral("protocol id %1, not Modbus").arg(protocol), frame);
            continue;
        }
        if (!awaiting_ || id != current_.id) {
            const auto it = std::find_if(earlier_.begin(), earlier_.end(),
                                         [id](const Sent &s) { return s.id == id; });
            if (it == earlier_.end()) {
                Refuse(QStringLiteral("transaction %1 answers no request awaited").arg(id), frame);
                continue;
            }
            earlier_.erase(it);
            late_ << RtuFrame(frame);  // its own request's answer, late
            continue;
        }
        // The reply's own PDU must say the length its header says; a read
        // whose byte count disagrees with the frame is not handed up.
        QByteArray rtu = RtuFrame(frame);
        const int own = ReplyFrameLength(rtu);
        if (own >= 0 && own != rtu.size()) {
            Refuse(QStringLiteral("transaction %1 of length %2, its PDU makes %3")
                       .arg(id)
                       .arg(length)
                       .arg(own == 0 ? 0 : own - 2),
                   frame);
            continue;
        }
        // Another unit's reply is handed up as such: the host line finds it
        // answers another station, and credits it to nothing.
        awaiting_ = false;
        ready_ = rtu;
    }
}

bool ModbusTcpLine::Receive(QByteArray *into, int waitMs, int most) {
    if (!stream_ || most <= 0) return false;
    const qint64 until = NowNs() + std::max(0, waitMs) * kNsPerMs;
    for (;;) {
        SortFrames();
        if (!ready_.isEmpty()) {
            *into += ready_.left(most);
            ready_.remove(0, most);
            return true;
        }
        const qint64 left = until - NowNs();
        const int leftMs = left <= 0 ? 0 : static_cast<int>((left + kNsPerMs - 1) / kNsPerMs);
        if (!stream_->Receive(&in_, leftMs, kLongestMbapFrame)) return false;
        if (left <= 0) {
            SortFrames();
            if (ready_.isEmpty()) return false;
        }
    }
}

void ModbusTcpLine::TakeSetAside(QList<QByteArray> *late, QStringList *refused) {
    *late += late_;
    *refused += refused_;
    late_.clear();
    refused_.clear();
}

bool ModbusTcpLine::lost() const {
    return stream_ && stream_->lost();
}

QString ModbusTcpLine::lostReason() const {
    return stream_ ? stream_->lostReason() : QString();
}

bool ModbusTcpLine::Reopen(QString *error) {
    // What was on its way went with the old connection.
    ForgetWhatWasUnderway();
    if (!stream_) {
        *error = QStringLiteral("the Modbus TCP line was never opened");
        return false;
    }
    return stream_->Reopen(error);
}

void ModbusTcpLine::Close() {
    if (stream_) stream_->Close();
}

bool ModbusTcpLine::EnableRs485(QString *error) {
    *error = QStringLiteral(
        "--rs485: the line is a Modbus TCP connection; the gateway drives its own RS-485 port");
    return false;
}

qint64 ModbusTcpLine::NowNs() const {
    return stream_ ? stream_->NowNs() : Line::NowNs();
}

qint64 ModbusTcpLine::WallMs() const {
    return stream_ ? stream_->WallMs() : Line::WallMs();
}

}  // namespace hdxhost
