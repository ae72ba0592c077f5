// The host's side of the serial line in tests against libmodbus: it takes each
// frame the driver builds, sends it to the controller of the frame's station,
// reads the reply up to the length the frame announces and hands the bytes to
// DataCom, as the HMI runtime's communication loop does.
#pragma once

#include <QtCore/QByteArray>
#include <functional>
#include <optional>
#include <vector>

#include "core/driver.h"
#include "support/modbus_controller.h"

namespace hdx::test {

// One turn of the host's loop that put a frame on the line.
struct Exchange {
    QByteArray frame;        // the request as the driver built it
    QByteArray reply;        // the bytes handed to DataCom
    int32_t resultCode = 0;  // ComResult's result code after DataCom
    int32_t sourceList = 0;  // the list the request came from
};

class ControllerLine {
  public:
    // The controllers share the line; each answers its own station. A frame
    // to station 0 reaches all of them.
    explicit ControllerLine(std::vector<const ModbusController *> controllers);

    // One turn: next frame, send, collect the reply, DataCom. Nothing when the
    // driver had no frame to send.
    std::optional<Exchange> Turn(NR_HdxSeries &driver);

    // Turns until `done` holds, at most `maxTurns` of them; the exchanges made.
    std::vector<Exchange> RunUntil(NR_HdxSeries &driver, const std::function<bool()> &done,
                                   int maxTurns);

    int strayBytes() const { return strayBytes_; }  // bytes no request asked for
    int exceptionReplies() const { return exceptionReplies_; }
    int unansweredBroadcasts() const { return unansweredBroadcasts_; }

  private:
    void Send(const ModbusController &controller, const QByteArray &frame);
    QByteArray ReadReply(const ModbusController &controller, int expectedLength);
    void DrainStrayBytes(const ModbusController &controller);

    std::vector<const ModbusController *> controllers_;
    int strayBytes_ = 0;
    int exceptionReplies_ = 0;
    int unansweredBroadcasts_ = 0;  // station-0 frames a controller never took
};

}  // namespace hdx::test
