// Shared set-up of the end-to-end tests: a fresh driver with settings the
// test owns, libmodbus controllers on pty lines, a record of the driver's
// callbacks, and the values in host byte format on both sides.
#pragma once

#include <gtest/gtest.h>

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <memory>
#include <vector>

#include "core/driver.h"
#include "support/controller_line.h"
#include "support/modbus_controller.h"

namespace e2e {

using hdx::test::ControllerLine;
using hdx::test::Exchange;
using hdx::test::ModbusController;
using hdx::test::SeedRegister;

constexpr int32_t kStation = 17;       // the controller of single-station tests
constexpr int32_t kOtherStation = 23;  // a second controller on the same line
constexpr int32_t kLocalLink = 0;      // ComInfo's localLinkId: the direct reply check

// What the driver called back, since the last Reset.
struct CallbackLog {
    int onceDone = 0;              // onceReadCallback with status 1
    int onceFailed = 0;            // onceReadCallback with status 2
    std::vector<int32_t> givenUp;  // requestKey of every failureCallback
    void Reset() { *this = CallbackLog{}; }
};
CallbackLog &Callbacks();

// The address text that names `start` in `area`: octal in areas 0 and 1.
QString AddressText(int32_t area, int32_t start);

// `count` elements from `start` of `area` as the controller holds them, in the
// host byte format: one byte per bit, registers low byte first.
QByteArray ControllerValues(const ModbusController &controller, int32_t area, int32_t start,
                            int32_t count);

// Hex text of bytes, for readable failure messages.
std::string Hex(const QByteArray &bytes);

class LineTest : public ::testing::Test {
  protected:
    void SetUp() override { Callbacks().Reset(); }
    void TearDown() override;

    // Starts one controller per station and a fresh driver with `settings`;
    // relayMode 0 and the local link are filled in.
    void Start(const ComInfo &settings, const std::vector<int32_t> &stations);

    const ModbusController &Controller(int32_t station) const;

    // Turns until no write or one-shot read is left and nothing is pending.
    std::vector<Exchange> RunQueues(int maxTurns = 2000);
    // Turns until ComInfo's cycleComplete reads 1.
    std::vector<Exchange> RunCycle(int maxTurns = 2000);
    // The local image through GetRegisterData, in host byte format.
    QByteArray Image(int32_t area, int32_t start, int32_t station, int32_t count);

    // Every exchange succeeded and no reply was an exception.
    void ExpectAllAccepted(const std::vector<Exchange> &exchanges) const;

    ComInfo info_{};
    std::unique_ptr<NR_HdxSeries> driver_;
    std::vector<std::unique_ptr<ModbusController>> controllers_;
    std::unique_ptr<ControllerLine> line_;
};

}  // namespace e2e
