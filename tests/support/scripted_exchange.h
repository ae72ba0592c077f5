// The host's communication loop, scripted: each Step() asks the driver for
// its next frame (ComCommunication), lets the controller answer it, spoils
// the answer as the script says, and hands the bytes back (DataCom).
//
//   ScriptedController plc;
//   ScriptedExchange host(*driver, plc);
//   host.Script({ReplyFault::CorruptCrc, ReplyFault::Drop});  // the next two exchanges
//   ExchangeOutcome first = host.Step();   // result code 0: the frame stays pending
//
// After the scripted faults run out every reply is good.
#pragma once

#include <QtCore/QByteArray>
#include <deque>
#include <initializer_list>
#include <vector>

#include "NR_HdxSeries.h"
#include "support/scripted_controller.h"

class NR_HdxSeries;

namespace hdx::test {

enum class ReplyFault {
    None,        // the controller's reply as it is
    Drop,        // nothing arrives: DataCom gets no bytes
    CorruptCrc,  // the last CRC byte has one bit flipped
    SwapCrc,     // the two CRC bytes change places
    Cut,         // the last byte is lost on the line
    Late,        // nothing arrives now; the reply turns up in the next exchange, in
                 // place of that exchange's own reply
};

struct ExchangeOutcome {
    bool sent = false;        // ComCommunication returned a frame; otherwise DataCom was not called
    QByteArray frame;         // the frame's bytes
    VarRecord served{};       // the frame's copy of the request it serves
    QByteArray reply;         // the bytes handed to DataCom
    int32_t resultCode = -1;  // ComResult's resultCode after DataCom
    int32_t sourceList = -1;  // ComResult's sourceList after ComCommunication
};

class ScriptedExchange {
  public:
    ScriptedExchange(NR_HdxSeries &driver, ScriptedController &controller);

    // Faults for the coming exchanges that send a frame, one each, in order.
    void Script(std::initializer_list<ReplyFault> faults);

    // One turn of the host loop with the next scripted fault (or none).
    ExchangeOutcome Step();
    // One turn with this fault, leaving the script alone.
    ExchangeOutcome Step(ReplyFault fault);
    // `turns` turns in a row.
    std::vector<ExchangeOutcome> Run(int turns);

    // The reply with a fault applied; Late and Drop give nothing.
    static QByteArray Spoil(QByteArray reply, ReplyFault fault);

  private:
    NR_HdxSeries &driver_;
    ScriptedController &controller_;
    std::deque<ReplyFault> script_;
    bool lateReplyWaiting_ = false;
    QByteArray lateReply_;
};

}  // namespace hdx::test
