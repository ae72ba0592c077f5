/*
 * Plays the host between a driver and a scripted controller, one exchange per step. A frame from
 * ComCommunication goes to the controller, its reply is spoilt if the script says so, and the
 * resulting bytes go to DataCom. The fault touches only the reply: a write the controller accepted
 * has already changed its memory, even when the answer is dropped.
 */
#include "support/scripted_exchange.h"

#include "core/driver.h"

namespace hdx::test {

ScriptedExchange::ScriptedExchange(NR_HdxSeries &driver, ScriptedController &controller)
    : driver_(driver), controller_(controller) {}

void ScriptedExchange::Script(std::initializer_list<ReplyFault> faults) {
    script_.insert(script_.end(), faults.begin(), faults.end());
}

QByteArray ScriptedExchange::Spoil(QByteArray reply, ReplyFault fault) {
    switch (fault) {
        case ReplyFault::None:
            break;
        case ReplyFault::Drop:
        case ReplyFault::Late:
            return QByteArray();
        case ReplyFault::CorruptCrc:
            if (!reply.isEmpty())
                reply[reply.size() - 1] = static_cast<char>(reply.at(reply.size() - 1) ^ 0x01);
            break;
        case ReplyFault::SwapCrc:
            if (reply.size() >= 2) {
                const char low = reply.at(reply.size() - 2);
                reply[reply.size() - 2] = reply.at(reply.size() - 1);
                reply[reply.size() - 1] = low;
            }
            break;
        case ReplyFault::Cut:
            reply.chop(1);
            break;
    }
    return reply;
}

ExchangeOutcome ScriptedExchange::Step() {
    // A turn that sends nothing uses up no scripted fault. Asking again is
    // harmless: a pending frame is offered unchanged.
    if (driver_.ComCommunication() == nullptr) {
        ExchangeOutcome nothing;
        nothing.sourceList = driver_.comResult().sourceList;
        return nothing;
    }
    ReplyFault fault = ReplyFault::None;
    if (!script_.empty()) {
        fault = script_.front();
        script_.pop_front();
    }
    return Step(fault);
}

ExchangeOutcome ScriptedExchange::Step(ReplyFault fault) {
    ExchangeOutcome outcome;
    const FrameRecord *frame = driver_.ComCommunication();
    outcome.sourceList = driver_.comResult().sourceList;
    // With nothing to send, resultCode keeps its -1 and a held-back reply goes on waiting.
    if (frame == nullptr) return outcome;
    outcome.sent = true;
    outcome.frame = frame->frame;
    outcome.served = frame->var;

    const QByteArray answer = controller_.Answer(*frame);
    QByteArray reply = Spoil(answer, fault);
    // Taking the old reply out before storing a new one lets two Late exchanges follow each other:
    // the first delivers nothing, the second delivers the first's reply and holds back its own. A
    // held-back reply arrives unspoilt, replacing whatever this exchange's fault made.
    if (lateReplyWaiting_) {
        reply = lateReply_;  // the held-back reply arrives now
        lateReplyWaiting_ = false;
    }
    if (fault == ReplyFault::Late) {
        lateReply_ = answer;
        lateReplyWaiting_ = true;
    }
    // Recorded before DataCom, which gets a pointer to the local reply.
    outcome.reply = reply;
    const ComResult *result = driver_.DataCom(&reply, reply.size());
    outcome.resultCode = result->var.resultCode;
    return outcome;
}

std::vector<ExchangeOutcome> ScriptedExchange::Run(int turns) {
    std::vector<ExchangeOutcome> outcomes;
    for (int i = 0; i < turns; ++i) outcomes.push_back(Step());
    return outcomes;
}

}  // namespace hdx::test
