// Replies as the host sees them before the driver does: what a reply to a
// request may look like, where a reply frame ends in the bytes that came, and
// whether a whole frame fits a request. The driver checks only the length and
// the CRC; a reply with an intact CRC that names another station or function,
// counts other data bytes than were asked for, or repeats another write, is
// the answer to some other request and is never handed to it.
#pragma once

#include <QByteArray>
#include <QString>

namespace hdxhost {

// The longest RTU frame: station, 253 bytes of PDU, CRC.
constexpr int kLongestFrame = 256;

// What a reply to one request may look like, from the request's own frame.
struct ReplyShape {
    int station = -1;
    int function = -1;   // -1: relay frames, whose requests carry no function code
    int length = 0;      // the whole reply, CRC included; 0: none expected (broadcast)
    int byteCount = -1;  // reads (1 to 4): the data bytes the reply must count; -1 unchecked
    QByteArray echo;     // writes (5, 6, 15, 16): the four bytes after the function it repeats
};

// The shape of the reply to `request` (a Modbus frame, or a relay frame in
// relay mode), which the driver expects `expectedLength` bytes long.
ReplyShape ShapeOf(const QByteArray &request, int expectedLength, bool relay);

// Whether replies to two requests could be taken one for the other: the same
// station, function, length, byte count and echo.
bool Confusable(const ReplyShape &a, const ReplyShape &b);

// The length of the reply frame that starts `bytes`, from its function code:
// exception replies 5, reads 5 plus their byte count, writes 8. 0 while too few
// bytes have come to tell; -1 when the bytes start no reply frame.
int ReplyFrameLength(const QByteArray &bytes);

// Whether `bytes` start with a whole reply frame with an intact CRC; its
// length, else 0.
int WholeFrameAtHead(const QByteArray &bytes);

// How a whole, intact reply frame stands to a request's shape.
enum class Fit {
    Fits,           // it answers the request (an exception reply to it included)
    OtherStation,   // from another station
    OtherFunction,  // for another function
    OtherCount,     // a read reply counting other data bytes than asked for
    OtherEcho,      // a write reply repeating another address, value or count
};
Fit FitOf(const QByteArray &frame, const ReplyShape &shape);

// What a frame that does not fit says, for the trace and the messages: "a reply
// from station 2 function 03, not this request's", "a reply counting 6 data
// bytes, 8 asked for".
QString MisfitText(const QByteArray &frame, const ReplyShape &shape, Fit fit);

}  // namespace hdxhost
