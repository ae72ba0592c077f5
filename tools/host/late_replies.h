// Replies that may still be on their way. A request whose reply did not come
// whole within the timeout may be answered later: a slow controller, or a
// serial device server that queued the requests it received while stalled and
// answers them all afterwards. A controller answers in the order it was asked,
// so a whole reply that comes is the answer to the oldest request of its
// station still waiting for one that it fits. Such a reply is taken off the
// line and never credited to another request; a request whose reply could be
// taken for one still on its way (the same station and the same shape) waits
// before it goes out until that reply came or can no longer come.
#pragma once

#include <QByteArray>
#include <QList>
#include <deque>

#include "reply_frames.h"

namespace hdxhost {

class LateReplies {
  public:
    // `request` went unanswered; its reply may still come until `deadlineNs`.
    void Expect(const QByteArray &request, const ReplyShape &shape, qint64 deadlineNs);
    // A whole, intact reply frame came at `nowNs`. The oldest request of its
    // station still waited for that it fits is taken off and returned in
    // `answered`: true then. The others stay waited for to their deadlines: a
    // controller late once may be as late again with the next reply it owes.
    bool Claim(const QByteArray &frame, qint64 nowNs, QByteArray *answered);
    // The request Claim would take off for `frame`, without taking it.
    bool Answers(const QByteArray &frame, QByteArray *answered) const;
    // Until when a reply to `request` could be taken for a reply still on its
    // way to another request (a confusable one, not the same frame again); 0
    // when it could not be at `nowNs`.
    qint64 ConfusableUntil(const QByteArray &request, const ReplyShape &shape, qint64 nowNs);
    // Forgets every request of `station` still waited for: it answered a
    // later request, and a controller answers in the order it was asked.
    void Forget(int station);
    // The shapes of `station`'s requests still waited for.
    QList<ReplyShape> ShapesOf(int station) const;
    // Forgets the requests whose replies can no longer come.
    void Expire(qint64 nowNs);
    void Clear() { waiting_.clear(); }
    int size() const { return static_cast<int>(waiting_.size()); }

  private:
    struct Waiting {
        QByteArray request;
        ReplyShape shape;
        qint64 deadlineNs;
    };
    // Oldest first. Bounded: a line that answers nothing for long forgets its
    // oldest requests first.
    std::deque<Waiting> waiting_;
};

}  // namespace hdxhost
