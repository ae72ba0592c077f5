/*
 * Runs the driver against simulated controllers and gathers what the tests compare. Start must
 * come first: it builds the controllers, the line that joins them and then the driver, which works
 * on the fixture's own settings record. The run methods pass turns through the line until the
 * driver's lists or its cycle flag say it is done. Values from the controllers and from the
 * driver's image are brought into the same byte format, and TearDown checks that the line stayed
 * free of refused or stray traffic.
 */
#include "e2e/line_fixture.h"

#include "framing/area_map.h"
#include "support/qt_compat.h"

namespace e2e {

namespace {
void NR_HDX_CALL RecordOnceRead(int32_t, int32_t, int32_t, int32_t status) {
    if (status == 1) ++Callbacks().onceDone;
    if (status == 2) ++Callbacks().onceFailed;
}

void NR_HDX_CALL RecordGivenUp(QList<VarRecord> *, int32_t requestKey, int32_t) {
    Callbacks().givenUp.push_back(requestKey);
}
}  // namespace

// The callbacks are plain functions with no link to a fixture, so they share this one log, created
// on first use and reset before each test.
CallbackLog &Callbacks() {
    static CallbackLog log;
    return log;
}

QString AddressText(int32_t area, int32_t start) {
    // In areas 0 and 1, start 8 becomes the text "10"; elsewhere it stays "8".
    return QString::number(start, area == 0 || area == 1 ? 8 : 10);
}

QByteArray ControllerValues(const ModbusController &controller, int32_t area, int32_t start,
                            int32_t count) {
    // The lookup result is used unchecked, so area must be one that the area map knows.
    const hdx::AreaInfo &info = *hdx::FindArea(area);
    QByteArray values;
    for (int32_t i = 0; i < count; ++i) {
        const uint16_t address = hdx::ModbusAddress(info, start + i);
        if (info.unit == hdx::Unit::Bit) {
            values.append(static_cast<char>(controller.Coil(address)));
        } else {
            const uint16_t value = controller.Register(address);
            // A register holding 0x1234 gives the bytes 34 12.
            values.append(static_cast<char>(value & 0xFF));
            values.append(static_cast<char>(value >> 8));
        }
    }
    return values;
}

std::string Hex(const QByteArray &bytes) {
    return hdx::test::SpacedHex(bytes).constData();
}

void LineTest::Start(const ComInfo &settings, const std::vector<int32_t> &stations) {
    info_ = settings;
    info_.relayMode = 0;
    info_.localLinkId = kLocalLink;
    std::vector<const ModbusController *> line;
    for (int32_t station : stations) {
        controllers_.push_back(std::make_unique<ModbusController>(station));
        // The line gets plain pointers while controllers_ keeps ownership. They stay valid when
        // the vector grows, because only the owning pointers move.
        line.push_back(controllers_.back().get());
    }
    line_ = std::make_unique<ControllerLine>(line);
    driver_ = std::make_unique<NR_HdxSeries>();
    driver_->SetComInfo(&info_);
    driver_->RegistCallBackFuncIntf(RecordOnceRead, RecordGivenUp);
}

void LineTest::TearDown() {
    for (const auto &c : controllers_) {
        EXPECT_EQ(c->rejected(), 0) << "station " << c->station() << " refused frames";
    }
    // A test that never called Start has no line to check.
    if (line_) {
        EXPECT_EQ(line_->strayBytes(), 0) << "bytes arrived that no request asked for";
        EXPECT_EQ(line_->unansweredBroadcasts(), 0);
    }
    driver_.reset();
}

const ModbusController &LineTest::Controller(int32_t station) const {
    for (const auto &c : controllers_) {
        if (c->station() == station) return *c;
    }
    ADD_FAILURE() << "no controller for station " << station;
    // A reference must be returned even after the failure is recorded, so this needs at least one
    // started controller.
    return *controllers_.front();
}

std::vector<Exchange> LineTest::RunQueues(int maxTurns) {
    return line_->RunUntil(
        *driver_,
        [&] {
            // Cyclic reads stay in their own list and are not waited for, but a frame of theirs
            // still pending holds the run open.
            return driver_->writeVarList().isEmpty() && driver_->onceReadVarList().isEmpty() &&
                   driver_->pendingFrameList().isEmpty();
        },
        maxTurns);
}

std::vector<Exchange> LineTest::RunCycle(int maxTurns) {
    return line_->RunUntil(
        *driver_, [&] { return info_.cycleComplete == 1; }, maxTurns);
}

QByteArray LineTest::Image(int32_t area, int32_t start, int32_t station, int32_t count) {
    QByteArray output;
    EXPECT_EQ(driver_->GetRegisterData(static_cast<uint32_t>(area), AddressText(area, start),
                                       station, &output, count),
              1);
    return output;
}

void LineTest::ExpectAllAccepted(const std::vector<Exchange> &exchanges) const {
    for (const Exchange &e : exchanges) {
        EXPECT_EQ(e.resultCode, 1) << "request " << Hex(e.frame) << " reply " << Hex(e.reply);
    }
    // The count belongs to the line, so an exception reply outside the exchanges passed in fails
    // this check too.
    EXPECT_EQ(line_->exceptionReplies(), 0);
}

}  // namespace e2e
