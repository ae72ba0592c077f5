// The Modbus TCP line against a scripted gateway: each request goes out as a
// Modbus TCP frame with the next transaction id, and a reply is handed to the
// driver only when its header names that transaction, protocol 0, a length its
// PDU has, and the request's unit. A late reply is known by its id for the
// earlier request's, never credited to the one awaited, however alike the two
// requests are; no request is held back for it and no read of the host's own
// is sent to flush it.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "host_line.h"
#include "modbus_exception.h"
#include "modbus_tcp_line.h"
#include "scripted_line.h"

namespace {

using hdxhost::Fit;
using hdxhost::HostLine;
using hdxhost::LineExchange;
using hdxhost::ModbusTcpLine;
using host_test::GatewayFault;
using host_test::PatternReply;
using host_test::ScriptedGateway;

// Station 1, function 3, four registers at Modbus address 40000.
QByteArray ReadRequest(int station = 1) {
    QByteArray frame;
    for (int b : {station, 3, 0x9C, 0x40, 0, 4}) frame.append(static_cast<char>(b));
    const quint16 crc = hdxhost::ModbusCrc(frame.constData(), frame.size());
    frame.append(static_cast<char>(crc & 0xFF));
    frame.append(static_cast<char>(crc >> 8));
    return frame;
}

struct GatewayLine {
    ScriptedGateway *gateway;
    std::unique_ptr<HostLine> line;
};

GatewayLine MakeLine(const std::map<int, GatewayFault> &faults) {
    auto gateway = std::make_unique<ScriptedGateway>();
    for (const auto &f : faults) gateway->SetFault(f.first, f.second);
    ScriptedGateway *raw = gateway.get();
    hdxhost::LineSettings settings;
    settings.baud = 115200;
    settings.timeoutMs = 200;
    return {raw, std::make_unique<HostLine>(std::make_unique<ModbusTcpLine>(std::move(gateway)),
                                            settings, 0)};
}

enum class Got { Own, Nothing, OtherStation };

struct Expect {
    Got got;
    int late;     // replies to earlier requests taken off during this exchange
    int refused;  // replies the line refused during it
};

struct Case {
    const char *name;
    std::map<int, GatewayFault> faults;
    std::vector<Expect> exchanges;  // one per request, the same read each time
};

GatewayFault Delayed(int ms) {
    GatewayFault f;
    f.delayMs = ms;
    return f;
}
GatewayFault Silent() {
    GatewayFault f;
    f.silent = true;
    return f;
}
GatewayFault IdOff(int off) {
    GatewayFault f;
    f.idOff = off;
    return f;
}
GatewayFault Protocol(int id) {
    GatewayFault f;
    f.protocol = id;
    return f;
}
GatewayFault LengthOff(int off) {
    GatewayFault f;
    f.lengthOff = off;
    return f;
}
GatewayFault Length(int length) {
    GatewayFault f;
    f.length = length;
    return f;
}
GatewayFault Unit(int unit) {
    GatewayFault f;
    f.otherUnit = unit;
    return f;
}
GatewayFault Split(int at) {
    GatewayFault f;
    f.splitAt = at;
    return f;
}
GatewayFault WithNext() {
    GatewayFault f;
    f.withNext = true;
    return f;
}

const Expect kOwn{Got::Own, 0, 0};
const Expect kRefused{Got::Nothing, 0, 1};

const Case kCases[] = {
    {"every reply its own", {}, {kOwn, kOwn, kOwn}},
    {"a transaction id never sent", {{1, IdOff(100)}}, {kRefused, kOwn}},
    {"the id of a transaction answered already", {{2, IdOff(-1)}}, {kOwn, kRefused, kOwn}},
    {"protocol id 1", {{1, Protocol(1)}}, {kRefused, kOwn}},
    {"protocol id 0x0100", {{1, Protocol(0x100)}}, {kRefused, kOwn}},
    {"a PDU one byte longer than its read says", {{1, LengthOff(1)}}, {kRefused, kOwn}},
    {"a PDU one byte shorter than its read says", {{1, LengthOff(-1)}}, {kRefused, kOwn}},
    {"a header of length 0", {{1, Length(0)}}, {kRefused, kOwn}},
    {"a header of length 1", {{1, Length(1)}}, {kRefused, kOwn}},
    {"a header of length 300", {{1, Length(300)}}, {kRefused, kOwn}},
    {"another unit's reply", {{1, Unit(2)}}, {{Got::OtherStation, 0, 0}, kOwn}},
    {"split inside the header", {{1, Split(3)}}, {kOwn, kOwn}},
    {"split after the header", {{1, Split(7)}}, {kOwn, kOwn}},
    {"split inside the PDU", {{1, Split(10)}}, {kOwn, kOwn}},
    {"joined with the next reply in one segment",
     {{1, WithNext()}},
     {{Got::Nothing, 0, 0}, {Got::Own, 1, 0}}},
    {"late while the next request, the same read, waits for nothing",
     {{1, Delayed(250)}, {2, Silent()}},
     {{Got::Nothing, 0, 0}, {Got::Nothing, 1, 0}, kOwn}},
    {"late, coming just before the next request's own reply to the same read",
     {{1, Delayed(250)}, {2, Delayed(60)}},
     {{Got::Nothing, 0, 0}, {Got::Own, 1, 0}, kOwn}},
    {"late twice, each known for its own",
     {{1, Delayed(450)}, {2, Delayed(250)}, {3, Silent()}},
     {{Got::Nothing, 0, 0}, {Got::Nothing, 0, 0}, {Got::Nothing, 2, 0}, kOwn}},
};

TEST(ModbusTcpLine, CreditsAReplyOnlyToItsOwnTransaction) {
    const QByteArray request = ReadRequest();
    const hdxhost::ReplyShape shape = hdxhost::ShapeOf(request, 13, false);
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        GatewayLine s = MakeLine(c.faults);
        for (size_t i = 0; i < c.exchanges.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "request " << i + 1);
            const Expect &want = c.exchanges[i];
            const LineExchange x = s.line->Exchange(request, shape);
            switch (want.got) {
                case Got::Own:
                    EXPECT_EQ(x.reply.toHex(), PatternReply(request).toHex());
                    EXPECT_EQ(x.fit, Fit::Fits);
                    break;
                case Got::Nothing:
                    EXPECT_TRUE(x.reply.isEmpty()) << x.reply.toHex().constData();
                    break;
                case Got::OtherStation:
                    EXPECT_EQ(x.fit, Fit::OtherStation) << x.reply.toHex().constData();
                    break;
            }
            EXPECT_FALSE(x.answeredEarlier);
            EXPECT_EQ(x.late.size(), want.late);
            for (const QByteArray &late : x.late)
                EXPECT_EQ(late.toHex(), PatternReply(request).toHex());
            EXPECT_EQ(x.refused.size(), want.refused)
                << x.refused.join(QStringLiteral("; ")).toStdString();
            // Nothing held back, and no read of the host's own: the id tells.
            EXPECT_EQ(x.heldMs, 0);
            EXPECT_TRUE(x.barrier.isEmpty());
        }
        EXPECT_EQ(s.gateway->heard().size(), c.exchanges.size());
    }
}

TEST(ModbusTcpLine, SendsEachRequestWithTheNextTransactionId) {
    GatewayLine s = MakeLine({});
    const QByteArray stations[] = {ReadRequest(1), ReadRequest(0), ReadRequest(247)};
    for (const QByteArray &request : stations) {
        const bool broadcast = request.at(0) == 0;
        const LineExchange x =
            s.line->Exchange(request, hdxhost::ShapeOf(request, broadcast ? 0 : 13, false));
        EXPECT_EQ(x.reply.isEmpty(), broadcast);
    }
    ASSERT_EQ(s.gateway->heard().size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const QByteArray &heard = s.gateway->heard()[static_cast<size_t>(i)];
        QByteArray want = QByteArray::fromHex("000000000006");
        want[1] = static_cast<char>(i + 1);  // transaction ids 1, 2, 3
        want += stations[i].left(6);         // unit and PDU, no CRC
        EXPECT_EQ(heard.toHex(), want.toHex()) << "request " << i + 1;
    }
}

TEST(ModbusTcpLine, NeverOpenedSendsNothing) {
    ModbusTcpLine line;
    EXPECT_FALSE(line.Send(ReadRequest(), 100));
    QByteArray into;
    EXPECT_FALSE(line.Receive(&into, 0, 16));
    QString error;
    EXPECT_FALSE(line.Reopen(&error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(ModbusTcpLine, RefusesARelayFrameItCannotCarry) {
    ModbusTcpLine line(std::make_unique<ScriptedGateway>());
    EXPECT_FALSE(line.Send(QByteArray::fromHex("0a0102030405"), 100));
    EXPECT_TRUE(line.Send(ReadRequest(), 100));
    EXPECT_EQ(line.nextTransaction(), 2);
}

}  // namespace
