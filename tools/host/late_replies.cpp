/*
 * Keeps unanswered requests in one queue in the order Expect added them, and searches it from the
 * front for the one a frame fits. Claim and ConfusableUntil drop expired entries first; Answers
 * and ShapesOf take no time and may still see them. Deadlines and nowNs must come from the same
 * clock.
 */
#include "late_replies.h"

#include <algorithm>

namespace hdxhost {

namespace {

// More requests than any retry run leaves unanswered before a station is lost.
constexpr size_t kMostWaiting = 64;

}  // namespace

void LateReplies::Expect(const QByteArray &request, const ReplyShape &shape, qint64 deadlineNs) {
    if (shape.length <= 0) return;  // a broadcast gets no reply, late or not
    // At 64 entries the oldest makes room, so the newest request is always recorded.
    if (waiting_.size() >= kMostWaiting) waiting_.pop_front();
    waiting_.push_back(Waiting{request, shape, deadlineNs});
}

bool LateReplies::Claim(const QByteArray &frame, qint64 nowNs, QByteArray *answered) {
    Expire(nowNs);
    if (frame.isEmpty()) return false;
    // Where char is signed, station 200 would read as -56 without the cast and match no entry.
    const int station = static_cast<quint8>(frame.at(0));
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        if (it->shape.station == station && FitOf(frame, it->shape) == Fit::Fits) {
            *answered = it->request;
            // The request is copied out first because erase destroys the entry; it also
            // invalidates the iterator, so the loop must not go on.
            waiting_.erase(it);
            return true;
        }
    }
    return false;
}

bool LateReplies::Answers(const QByteArray &frame, QByteArray *answered) const {
    if (frame.isEmpty()) return false;
    const int station = static_cast<quint8>(frame.at(0));
    for (const Waiting &w : waiting_) {
        if (w.shape.station == station && FitOf(frame, w.shape) == Fit::Fits) {
            *answered = w.request;
            return true;
        }
    }
    return false;
}

qint64 LateReplies::ConfusableUntil(const QByteArray &request, const ReplyShape &shape,
                                    qint64 nowNs) {
    Expire(nowNs);
    qint64 until = 0;
    for (const Waiting &w : waiting_) {
        // The latest deadline counts: with confusable entries ending at 300 and 500, the result is
        // 500.
        if (w.request != request && Confusable(w.shape, shape))
            until = std::max(until, w.deadlineNs);
    }
    return until;
}

void LateReplies::Forget(int station) {
    waiting_.erase(
        std::remove_if(waiting_.begin(), waiting_.end(),
                       [station](const Waiting &w) { return w.shape.station == station; }),
        waiting_.end());
}

QList<ReplyShape> LateReplies::ShapesOf(int station) const {
    QList<ReplyShape> shapes;
    for (const Waiting &w : waiting_)
        if (w.shape.station == station) shapes.append(w.shape);
    return shapes;
}

void LateReplies::Expire(qint64 nowNs) {
    // A deadline equal to nowNs has already expired. remove_if keeps the order of the rest, which
    // the oldest-first search relies on.
    waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(),
                                  [nowNs](const Waiting &w) { return w.deadlineNs <= nowNs; }),
                   waiting_.end());
}

}  // namespace hdxhost
